#pragma once
// One video receiving and decoding pipeline: a UDP socket on the station's video port with a
// thread of its own, the RTP H.264 depacketiser and a decoder whose pictures go to the frame
// sink. Without a port (file playback) whole units come in through feedNal.
//
// Only one sender is taken: the peer set with setPeer, else the source address and port of the
// first RTP datagram heard after construction or restartDecoder; datagrams from any other address are dropped. A
// new source port of that address is followed once the old port has been silent for a second
// (the far end restarted its sender); the depacketiser then starts a new stream.
// The decoder is swapped under the same lock the socket thread holds while it feeds it.

#include "video/rtph264depacketizer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/types.h>

class DecoderPreviewIF;
class VideoDecoder;

class VideoReceiver
{
public:
    // Every whole unit received from the network, for a running recording (never in file mode).
    using RecordingTap = std::function<void(const uint8_t* unit, int length, uint32_t timestamp)>;

    // videoPort < 0: no socket (file playback). output: "<driver>@<output>".
    VideoReceiver(int videoPort, QString output);
    // Stops the socket thread before anything it uses goes.
    ~VideoReceiver();
    VideoReceiver(const VideoReceiver&) = delete;
    VideoReceiver& operator=(const VideoReceiver&) = delete;

    // Port actually bound (0: none).
    int boundPort() const { return m_boundPort; }
    // type 0: decoder delay [ms] (the effective value is written back); 1: file-playback mode
    // flag; 2: display-mode code.
    void setParameter(int type, int* value);
    void setPreview(DecoderPreviewIF* sink);
    // The play-out output (NDI) that takes every picture beside the sink (null: none; not owned,
    // and must outlive the receiver or be replaced first). Kept across restartDecoder.
    void setOutput(DecoderPreviewIF* output);
    // Clears the reorder store, forgets the sender and recreates the decoder.
    void restartDecoder();
    // The one sender accepted from now on (IPv4, host order; port 0: any port of it).
    void setPeer(uint32_t address, uint16_t port);
    // The call's peer host (IPv4, host order), once the call knows it: only RTP from there is
    // taken, from the first port heard. A peer set with setPeer stays.
    void setPeerHost(uint32_t address);
    // Whether a datagram from there at that time is the peer's (socket thread; public for tests).
    bool acceptFrom(const sockaddr_in& from, std::chrono::steady_clock::time_point now);

    // Only an RTP datagram can make its sender the peer (RTCP and stray bytes cannot).
    static bool isRtpVideo(const uint8_t* datagram, ssize_t length);

    static constexpr std::chrono::milliseconds kPortSilence { 1000 };
    void setRecordingTap(RecordingTap tap);
    // One datagram as the socket thread hands it on (public for tests and the fuzz target).
    void processRtpPacket(const uint8_t* packet, int length);
    // One whole unit straight to the decoder (file playback); last: it ends its picture. False
    // when the decoder did not take it (its queue is full, or there is none).
    bool feedNal(const char* nal, unsigned length, uint32_t timestamp, bool last = false);
    void setSkipUntil(uint32_t timestamp);

    uint32_t skippedFrames() const { return m_skipped.load(); }
    void resetSkippedFrames() { m_skipped.store(0); }
    uint64_t pictures() const;

private:
    void run();
    void unit(const uint8_t* nal, int length, uint32_t timestamp, bool last);

    QString m_output;
    int m_socket = -1;
    int m_boundPort = 0;
    std::atomic<bool> m_running { false };
    std::thread m_worker;

    mutable std::mutex m_lock; // decoder, sink, tap, depacketiser, peer
    std::unique_ptr<VideoDecoder> m_decoder;
    RtpH264Depacketizer m_depacketizer;
    DecoderPreviewIF* m_sink = nullptr;
    DecoderPreviewIF* m_playout = nullptr;
    RecordingTap m_tap;
    unsigned m_delay = 0;
    int m_displayMode = 0;
    bool m_fileMode = false;
    bool m_peerFixed = false;
    bool m_peerKnown = false;
    bool m_hostFixed = false; // the address came from the call
    bool m_anyPort = false; // setPeer without a port: every port of the peer
    sockaddr_in m_peer {};
    std::chrono::steady_clock::time_point m_lastFromPeer {}; // the last datagram taken from it
    std::atomic<uint32_t> m_skipped { 0 };
};
