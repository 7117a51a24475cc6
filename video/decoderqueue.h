#pragma once
// The unit queue both H.264 decoders share: a 64-entry ring that the receiver's thread fills
// and a decode thread of its own drains, holding back as many units as the requested delay
// asks, and gathering the units of one picture into one Annex B access unit for the codec.
// A full ring drops the new unit (and counts it) rather than overwrite unread ones.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class DecoderQueue
{
public:
    static constexpr int kEntries = 64;
    static constexpr int kEntryBytes = 262144;
    static constexpr int kPictureBytes = 4 << 20; // larger pictures are dropped

    // One whole picture in Annex B form, followed by the padding's zero bytes; the codec may
    // change nothing but what it reads. Called on the decode thread.
    using DecodePicture = std::function<void(uint8_t* data, int length, uint32_t timestamp)>;

    // padding [bytes]: zeros kept behind every picture handed on (what the codec reads ahead).
    explicit DecoderQueue(int padding = 0);
    ~DecoderQueue();
    DecoderQueue(const DecoderQueue&) = delete;
    DecoderQueue& operator=(const DecoderQueue&) = delete;

    // Starts the decode thread; units are taken from then on.
    void start(DecodePicture decode);
    // Ends the decode thread; the owner calls it before anything decode uses goes.
    void stop();
    // One unit, header byte first, no start code; last: it ends its picture (RTP marker). A
    // picture is handed on when its last unit or a unit with another timestamp arrives.
    // False when the unit was not queued (not running, too long, or the ring is full).
    bool queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last);
    // Units held back for a delay [ms]; returns the delay in effect.
    unsigned setDelay(unsigned ms);
    uint64_t droppedUnits() const { return m_dropped.load(); }

private:
    struct Entry {
        std::vector<uint8_t> data; // start code, then the unit
        int length = 0;
        uint32_t timestamp = 0;
        bool last = false;
    };

    void run();
    void gather(const Entry& e);
    void handOn();

    const int m_padding;
    std::vector<Entry> m_ring;
    int m_write = 0, m_read = 0;
    int m_holdBack = 0;
    bool m_running = false;
    std::mutex m_lock;
    std::condition_variable m_wake;

    DecodePicture m_decode;
    std::vector<uint8_t> m_picture; // the units of one picture in Annex B form, padded
    int m_pictureFill = 0;
    uint32_t m_pictureTimestamp = 0;
    std::atomic<uint64_t> m_dropped { 0 };
    std::thread m_thread;
};
