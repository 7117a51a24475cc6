#pragma once
// Play-out of decoded video on a Blackmagic DeckLink card, through the driver's run-time
// (platform/decklink). One output at a time, held in process-wide state: the decoders start it
// when their output names the "Blackmagic" driver and hand it every picture; the receiver sets
// the display mode and stops it. Pictures are placed, centred, into 8-bit UYVY frames of a ring
// of 32 made at start, and scheduled on the card by their own times; a completion callback on
// the driver's thread keeps the card's queue filled, repeating the last frame while the decoder
// is late. The times are carried across the RTP stamp's wrap; a step back, or forward by more
// than a few seconds (the far end restarted its sender), starts a new time line just after
// the frames the card holds.
//
// Without the run-time: the iterator message, no devices and no output; nothing else changes.

#include "video/decoderpreviewif.h"

#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <mutex>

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
// frame rate (height is not used). 0: running; 1: failed (logged, and no output runs).
int startDeckLinkOutput(int width, int height, int fps, const QString& device);
// One picture: NV12 (uv the interleaved chroma) or packed YUYV (uv null); width and height are
// the visible size, pitch the row length in pixels (0: width); timestamp [100 ns]. Ignored while
// no output runs; dropped (and counted) when the ring holds no free frame. A step back in the
// times, or one forward by more than three seconds, starts a new time line.
void queueDeckLinkFrame(int width, int height, const uint8_t* y, int64_t timestamp, const uint8_t* uv, int pitch = 0);
// Stops and lets go of everything; nothing when no output runs. Waits for a completion callback
// that is running.
void stopDeckLinkOutput();

// The output's state, for tests and statistics.
struct DeckLinkOutputStatus {
    bool running = false;
    int displayMode = 0;
    unsigned prerollCount = 0, holdCount = 0;
    uint64_t droppedFull = 0; // pictures dropped because every frame was taken
    uint64_t repeats = 0; // frames shown again while the decoder was late
};
DeckLinkOutputStatus deckLinkOutputStatus();

// Centres a picture (NV12, or packed YUYV when uv is null) in a UYVY frame of frameWidth x
// frameHeight with rowBytes per row, cutting what does not fit; the rest is left as it is.
void placeIntoUyvy(uint8_t* frame, int frameWidth, int frameHeight, int rowBytes, int width, int height, int pitch,
    const uint8_t* y, const uint8_t* uv);

// The decoder's side: a play-out output (like the NDI one) that starts the card's output when
// the decoder announces the picture format and queues every picture.
class DeckLinkVideoOutput final : public DecoderPreviewIF
{
public:
    explicit DeckLinkVideoOutput(QString device);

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

    const QString m_device;
    std::mutex m_lock;
    int m_width = 0, m_height = 0;
    int m_rateNumerator = 0, m_rateDenominator = 0;
    bool m_haveStamp = false;
    uint32_t m_lastStamp = 0;
    int64_t m_time = 0;
};
