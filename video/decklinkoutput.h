#pragma once
// Play-out of decoded video on a Blackmagic DeckLink card, through the driver's run-time
// (platform/decklink). One output at a time, held in process-wide state: the decoders start it
// when their output names the "Blackmagic" driver and hand it every picture; the receiver sets
// the display mode and stops it. Pictures are placed, centred, into 8-bit UYVY frames of a ring
// of 32 made at start.
//
// The output is a frame synchroniser: the card's clock decides. The completion callback, on the
// driver's thread, gives the card a frame for every one of its frame slots: the newest picture
// that is due by then (older ones waiting are skipped), or the one shown last again when none is.
// A picture is due a fixed lead after it arrived: the card's queue (prerollCount + 1 frames) and
// a margin for the decoder's jitter (holdCount frames). The stream's times are mapped onto the
// card's time line by an offset that follows the earliest arrivals, so a card a little slower or
// faster than the sender neither lets the delay grow nor starves; pictures late by more than the
// margin for a second, or times that step back or forward by more than a few seconds, set it
// again. The times are carried across the RTP stamp's wrap.
//
// Without the run-time: the iterator message, no devices and no output; nothing else changes.

#include "video/decoderpreviewif.h"

#include <QList>
#include <QSize>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct DisplayModeEntry {
    int32_t displayMode = 0; // FourCC such as 'Hp50'
    int32_t frameRate = 0; // [1/1000 frames per second]
    int32_t interlaced = 0; // 1: either field first
};

struct VideoModeInfo {
    QSize size;
    QList<DisplayModeEntry> entries; // one: the mode itself
    QList<int> pixelFormats; // Qt video pixel-format numbers: 16 UYVY, 4 BGRA8888, 1 ARGB8888
};

// The pixel format every picture goes to the card in (8-bit YUV, as a Qt number above).
inline constexpr int kDeckLinkOutputPixelFormat = 16;

struct VideoDeviceInfo {
    QString displayName;
    QString modelName;
    QList<VideoModeInfo> modes; // in the card's order
};

// The devices that have an output, with their modes; enumerates again on every call. GUI thread.
// runtimeFound (when given): false when the DeckLink run-time could not be used at all.
QList<VideoDeviceInfo> enumerateVideoDevices(bool* runtimeFound = nullptr);
// The display mode of the next start (FourCC; 0: match the input).
void setDeckLinkDisplayMode(int mode);
// Opens the device of that display name: width is the source's picture width, fps its integer
// frame rate (height is not used). 0: running; 1: failed (logged, and no output runs). Takes as
// long as the driver needs: the decoders start it through DeckLinkVideoOutput, off their thread.
int startDeckLinkOutput(int width, int height, int fps, const QString& device);
// One picture: NV12 (uv the interleaved chroma) or packed YUYV (uv null); width and height are
// the visible size, pitch the row length in pixels (0: width); timestamp [100 ns]. Ignored while
// no output runs. The first picture of a start starts the card's playback at once. When every
// frame is taken (the card stands still) the oldest waiting picture is dropped and counted. A
// step back in the times, or one forward by more than three seconds, starts a new time line.
void queueDeckLinkFrame(int width, int height, const uint8_t* y, int64_t timestamp, const uint8_t* uv, int pitch = 0);
// Stops and lets go of everything; nothing when no output runs. Waits for a completion callback
// that is running. A start that a DeckLinkVideoOutput asked for before it is not carried out.
void stopDeckLinkOutput();

// The output's state, for tests and statistics.
struct DeckLinkOutputStatus {
    bool running = false;
    int displayMode = 0;
    unsigned prerollCount = 0, holdCount = 0;
    uint64_t droppedFull = 0; // waiting pictures dropped because every frame was taken
    uint64_t repeats = 0; // card frames that showed the last picture again (none new was due)
    uint64_t skipped = 0; // pictures overtaken by a newer one due at the same card frame
};
DeckLinkOutputStatus deckLinkOutputStatus();

// Centres a picture (NV12, or packed YUYV when uv is null) in a UYVY frame of frameWidth x
// frameHeight with rowBytes per row, cutting what does not fit; the rest is left as it is.
void placeIntoUyvy(uint8_t* frame, int frameWidth, int frameHeight, int rowBytes, int width, int height, int pitch,
    const uint8_t* y, const uint8_t* uv);

// The decoder's side: a play-out output (like the NDI one) that starts the card's output when
// the decoder announces the picture format and queues every picture. The start runs on a thread
// of its own, so that the decoder never waits for the card (its queue would overflow and the
// pictures after the gap would lack their reference); the pictures handed meanwhile (up to 24)
// are kept, and the card, once it runs, shows them one a frame until it has caught up.
class DeckLinkVideoOutput final : public DecoderPreviewIF
{
public:
    explicit DeckLinkVideoOutput(QString device);
    ~DeckLinkVideoOutput() override;

    void setFrameSize(int width, int height) override;
    void setFrameRate(int numerator, int denominator) override;
    bool drawFrame(
        const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp) override;
    bool drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp) override;
    QGraphicsVideoItem* videoItem() override { return nullptr; }

    // True when the output name ("<driver>@<device>") names the DeckLink driver.
    static bool namesDeckLink(const QString& outputName);

private:
    // The picture's 32-bit RTP stamp [1/90000 s] carried on across its wraps. m_lock is held.
    int64_t carried(int64_t stamp);
    // To the card, or kept while its start runs. m_lock is held.
    void hand(int width, int height, const uint8_t* y, int64_t time, const uint8_t* uv, int pitch, size_t yBytes,
        size_t uvBytes);
    void starter();

    const QString m_device;
    std::mutex m_lock;
    int m_width = 0, m_height = 0;
    int m_rateNumerator = 0, m_rateDenominator = 0;
    bool m_haveStamp = false;
    uint32_t m_lastStamp = 0;
    int64_t m_time = 0;

    // The start thread and its request: the newest one counts.
    std::thread m_thread;
    std::condition_variable m_wake;
    bool m_quit = false;
    uint64_t m_request = 0, m_handled = 0; // requests made and carried out
    int m_startWidth = 0, m_startFps = 0;
    uint64_t m_stopsAtRequest = 0; // the output's stops when it was asked
    bool m_ready = false; // the start asked for last has run: pictures go to the card
    // The pictures handed while the card was starting, oldest first (copies of their bytes).
    struct Kept {
        std::vector<uint8_t> y, uv; // uv empty: packed YUYV
        int width = 0, height = 0, pitch = 0;
        int64_t time = 0; // [100 ns]
        std::chrono::steady_clock::time_point handed;
    };
    std::vector<Kept> m_kept;
};
