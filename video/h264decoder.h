#pragma once
// The H.264 decoder of the video path on libavcodec (software; low delay, units handed in one by
// one). Units wait in a 64-entry ring that the decode thread drains, holding back as many as
// the requested delay asks; every picture goes to the play-out output, then to the frame sink,
// as NV12 with its 90 kHz timestamp. A full ring drops the new unit (and says so) rather than overwrite unread ones.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class DecoderPreviewIF;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class H264Decoder
{
public:
    static constexpr int kEntries = 64;
    static constexpr int kEntryBytes = 262144;
    static constexpr int kPictureBytes = 4 << 20; // larger pictures are dropped

    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // False when the codec could not be opened: such a decoder takes no units.
    bool usable() const { return m_codec != nullptr; }
    // One unit, header byte first, no start code; last: it ends its picture (RTP marker). A
    // picture is decoded when its last unit or a unit with another timestamp arrives.
    // False when the unit was not queued.
    bool queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last = false);
    // The sink (null: none; not owned). Never changes during a delivery.
    void setPreview(DecoderPreviewIF* sink);
    // The play-out output (NDI) beside the sink (null: none; not owned); told the frame rate and
    // size like the sink. Never changes during a delivery.
    void setOutput(DecoderPreviewIF* output);
    // Units held back for a delay [ms]; returns the delay in effect.
    unsigned setDelay(unsigned ms);
    // Frames per second from the stream, 0 while unknown. Any thread.
    int frameRate() const { return m_frameRate.load(); }
    // Pictures decoded so far (for tests and statistics).
    uint64_t pictures() const { return m_pictures.load(); }
    uint64_t droppedUnits() const { return m_dropped.load(); }

private:
    struct Entry {
        std::vector<uint8_t> data; // start code, then the unit
        int length = 0;
        uint32_t timestamp = 0;
        bool last = false;
    };

    void run();
    void decode(const Entry& e);
    void sendPicture();
    void receive();
    void deliver(const AVFrame* f);

    std::vector<Entry> m_ring;
    int m_write = 0, m_read = 0;
    int m_holdBack = 0;
    bool m_running = true;
    std::mutex m_queueLock;
    std::condition_variable m_wake;

    std::mutex m_sinkLock; // the sink, the output and their size announcements
    DecoderPreviewIF* m_sink = nullptr;
    bool m_announced = false;
    DecoderPreviewIF* m_output = nullptr;
    bool m_outputAnnounced = false;
    int m_width = 0, m_height = 0;
    int m_rateNumerator = 0, m_rateDenominator = 0; // of the stream; 0 while unknown

    AVCodecContext* m_codec = nullptr;
    std::vector<uint8_t> m_picture; // the units of one picture in Annex B form, padded
    int m_pictureFill = 0;
    uint32_t m_pictureTimestamp = 0;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    std::vector<uint8_t> m_nv12; // converted picture when the decoder's own is not 4:2:0
    std::vector<uint8_t> m_uv; // interleaved chroma beside the decoder's own luma
    std::atomic<int> m_frameRate { 0 };
    std::atomic<uint64_t> m_pictures { 0 };
    std::atomic<uint64_t> m_dropped { 0 };
    std::thread m_thread;
};
