#pragma once
// The NDI run-time: a proprietary library that is not part of the system and is loaded only at
// run time, from "<NDI_RUNTIME_DIR_V5>/libndi.so.5" (an absolute directory; never the library
// search path). These are our own declarations of the few structures and entries we call, in
// the run-time's C layout; nothing else of its interface is declared.
//
// Threads: opening happens once on the GUI thread; the entries themselves are the run-time's,
// thread-safe per instance.

#include <cstdint>
#include <memory>
#include <string>

namespace brenva::ndi
{

using FindInstance = void*;
using SendInstance = void*;
using RecvInstance = void*;

// Let the run-time stamp the frame itself.
constexpr int64_t kTimecodeSynthesize = INT64_MAX;

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8
        | static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kFourccUYVY = fourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kFourccNV12 = fourcc('N', 'V', '1', '2');
constexpr uint32_t kFourccI420 = fourcc('I', '4', '2', '0');
constexpr uint32_t kFourccYV12 = fourcc('Y', 'V', '1', '2');
constexpr uint32_t kFourccBGRA = fourcc('B', 'G', 'R', 'A');

enum FrameType : int32_t { FrameNone = 0, FrameVideo = 1, FrameAudio = 2, FrameMetadata = 3, FrameError = 4 };
enum FrameFormat : int32_t { FrameProgressive = 1 };
enum RecvColorFormat : int32_t { ColorUyvyBgra = 1 };
enum RecvBandwidth : int32_t { BandwidthHighest = 100 };

struct Source {
    const char* ndiName;
    const char* urlAddress;
};

struct FindCreate {
    bool showLocalSources;
    const char* groups;
    const char* extraIps;
};

struct SendCreate {
    const char* ndiName;
    const char* groups;
    bool clockVideo;
    bool clockAudio;
};

struct RecvCreateV3 {
    Source sourceToConnectTo;
    RecvColorFormat colorFormat;
    RecvBandwidth bandwidth;
    bool allowVideoFields;
    const char* ndiRecvName;
};

struct MetadataFrame {
    int32_t length; // [bytes]; 0: up to the terminating zero
    int64_t timecode; // [100 ns]
    char* data;
};

// Planar float audio as the run-time captures it.
struct AudioFrameV2 {
    int32_t sampleRate; // [Hz]
    int32_t channels;
    int32_t samples; // [samples per channel]
    int64_t timecode; // [100 ns]
    float* data;
    int32_t channelStride; // [bytes] between the channels' planes
    const char* metadata;
    int64_t timestamp;
};

// Interleaved 32-bit audio; data is the caller's (channels * samples values).
struct AudioFrameInterleaved32s {
    int32_t sampleRate; // [Hz]
    int32_t channels;
    int32_t samples; // [samples per channel]
    int64_t timecode; // [100 ns]
    int32_t referenceLevel; // [dB]
    int32_t* data;
};

struct VideoFrameV2 {
    int32_t xres, yres; // [pixels]
    uint32_t fourCC;
    int32_t frameRateN, frameRateD;
    float pictureAspectRatio; // 0: square pixels
    FrameFormat frameFormat;
    int64_t timecode; // [100 ns]
    uint8_t* data;
    int32_t lineStride; // [bytes]
    const char* metadata;
    int64_t timestamp;
};

// The entries we call, each looked up by its exported name.
struct Api {
    bool (*initialize)();
    FindInstance (*findCreateV2)(const FindCreate*);
    bool (*findWaitForSources)(FindInstance, uint32_t timeoutMs);
    const Source* (*findGetCurrentSources)(FindInstance, uint32_t* count);
    SendInstance (*sendCreate)(const SendCreate*);
    void (*sendDestroy)(SendInstance);
    void (*sendAddConnectionMetadata)(SendInstance, const MetadataFrame*);
    RecvInstance (*recvCreateV3)(const RecvCreateV3*);
    void (*recvDestroy)(RecvInstance);
    FrameType (*recvCaptureV2)(RecvInstance, VideoFrameV2*, AudioFrameV2*, MetadataFrame*, uint32_t timeoutMs);
    void (*recvFreeAudioV2)(RecvInstance, const AudioFrameV2*);
    void (*audioToInterleaved32sV2)(const AudioFrameV2*, AudioFrameInterleaved32s*);
    void (*sendAudioInterleaved32s)(SendInstance, const AudioFrameInterleaved32s*);
    void (*sendVideoV2)(SendInstance, const VideoFrameV2*);
};

// One loaded run-time. Not copyable; unloads on destruction (the program keeps its one for the
// whole run).
class Runtime
{
public:
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // "<dir>/libndi.so.5" when dir is an absolute directory name; empty otherwise (a relative or
    // empty value would make the loader search).
    static std::string libraryPath(const char* dir);
    // Opens the library at an absolute path and looks up every entry. Null with the reason when
    // the file is missing, the path is not absolute or an entry is missing (another run-time).
    static std::unique_ptr<Runtime> open(const std::string& path, std::string& why);

    const Api& api() const { return m_api; }
    const std::string& path() const { return m_path; }

private:
    Runtime() = default;
    void* m_handle = nullptr;
    Api m_api {};
    std::string m_path;
};

} // namespace brenva::ndi
