#pragma once
// MPEG audio decoder front end over libmad (Layer II, and Layers I and III as libmad reads
// them), frame by frame, and the frame length from a header.
//
// Every object owns its own libmad state. Threads: one user at a time (the receiver under its
// decoder lock, or a file reader).

#include <chrono>
#include <cstdint>
#include <memory>

// Frame length [bytes] from the four header bytes of an MPEG-1 or MPEG-2 frame; 0 for anything
// else (no sync, free format, reserved indexes, MPEG-2.5).
int mpeg_frame_length(const uint8_t* header);

class Mp2Decoder
{
public:
    static constexpr int kMaxFrameBytes = 2048; // [bytes]
    static constexpr int kFrameSamples = 1152; // most samples per channel in a frame [samples]
    // Bytes of the next frame that decoding uses: its header, check word and where its Layer
    // III main data begins [bytes].
    static constexpr int kLookahead = 8;

    Mp2Decoder();
    ~Mp2Decoder();
    Mp2Decoder(const Mp2Decoder&) = delete;
    Mp2Decoder& operator=(const Mp2Decoder&) = delete;

    // Takes the first frame's header: sets up libmad and the frame length. Does nothing when
    // already initialised. Returns the frame length [bytes], 0 for an unusable header.
    int init(const uint8_t* header);
    // Decodes one frame: data holds the frame and, behind it, the start of the next one when
    // there is one (kLookahead bytes; Layer III needs them to carry its bit reservoir over).
    // The length comes from the frame's own header; a header that tells none (free format,
    // reserved values) or data shorter than the frame is refused. Writes mono or interleaved
    // stereo 16-bit samples, at most out_capacity; channels() and sample_rate() then describe
    // this frame. Returns samples per channel, 0 on error.
    int decode_frame(const uint8_t* data, int length, int16_t* out, int out_capacity);
    void close();

    bool is_initialised() const { return initialised_; }
    int frame_length() const { return frame_length_; } // [bytes]
    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; } // [Hz]
    int bitrate() const { return bitrate_; } // [bit/s]
    long errors() const { return errors_; }

private:
    struct Mad;
    std::unique_ptr<Mad> mad_;
    bool initialised_ = false;
    int frame_length_ = 0;
    int channels_ = 0;
    int sample_rate_ = 0;
    int bitrate_ = 0;
    long errors_ = 0;
    long unlogged_ = 0;
    std::chrono::steady_clock::time_point last_log_ {};

    void note_error(const char* what, int code);
};
