#include "video/videoreceiver.h"

#include "logging/log.h"
#include "video/decklinkoutput.h"
#include "video/decoderpreviewif.h"
#include "video/videodecoder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A decoder of the process-wide choice. An Intel decoder that does not start is replaced by
// the software one, which is then the choice for the rest of the process.
std::unique_ptr<VideoDecoder> makeDecoder()
{
    auto decoder = std::make_unique<VideoDecoder>();
    createVideoDecoder(*decoder, videoDecoderChoice());
    if (!decoder->usable()) {
        if (decoder->isIntel())
            log_printf(3, "Intel decoder not usable: video is decoded in software from now on");
        setVideoDecoderChoice(0);
        createVideoDecoder(*decoder, 0);
    }
    return decoder;
}

} // namespace

bool VideoReceiver::isRtpVideo(const uint8_t* datagram, ssize_t length)
{
    if (length < 12 || (datagram[0] >> 6) != 2)
        return false;
    const int payloadType = datagram[1] & 0x7F;
    return payloadType < 72 || payloadType > 76; // RTCP's packet types 200-204 read as 72-76
}

VideoReceiver::VideoReceiver(int videoPort, QString output)
    : m_output(std::move(output))
    , m_decoder(makeDecoder())
    , m_depacketizer([this](const uint8_t* n, int l, uint32_t t, bool last) { unit(n, l, t, last); },
          [this] { return m_decoder ? m_decoder->frameRate() : 0; })
{
    if (videoPort < 0)
        return;
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(videoPort));
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        log_printf(3, "Can not open port %d for listening", videoPort);
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        return;
    }
    int size = 524288;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t len = sizeof a;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        m_boundPort = ntohs(a.sin_port);
    m_running = true;
    m_worker = std::thread([this] { run(); });
}

VideoReceiver::~VideoReceiver()
{
    log_printf(3, "Delete video decoder");
    m_running = false;
    if (m_worker.joinable())
        m_worker.join();
    if (m_socket >= 0)
        ::close(m_socket);
    std::lock_guard<std::mutex> g(m_lock);
    m_decoder.reset();
    stopDeckLinkOutput();
}

void VideoReceiver::run()
{
    // One datagram larger than any RTP packet over Ethernet; longer ones are cut and then
    // fail the depacketiser's length checks.
    std::vector<uint8_t> buffer(65536);
    pollfd p { m_socket, POLLIN, 0 };
    while (m_running.load()) {
        if (::poll(&p, 1, 20) <= 0)
            continue;
        for (;;) {
            sockaddr_in from {};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(
                m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0 || !m_running.load())
                break;
            // Senders give their RTCP report before the first picture, often from another port
            // (ffmpeg: RTP port + 1); taking its source as the peer would refuse the stream.
            if (!isRtpVideo(buffer.data(), n))
                continue;
            if (!acceptFrom(from, std::chrono::steady_clock::now()))
                continue;
            processRtpPacket(buffer.data(), int(n));
        }
    }
}

bool VideoReceiver::acceptFrom(const sockaddr_in& from, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_peerKnown) {
        m_peer = from;
        m_peerKnown = true;
    } else if (from.sin_addr.s_addr != m_peer.sin_addr.s_addr) {
        return false; // not the peer of this call
    } else if (m_peer.sin_port == 0) {
        if (!m_anyPort)
            m_peer.sin_port = from.sin_port; // the call named the host: its first RTP port
    } else if (from.sin_port != m_peer.sin_port) {
        // The peer's sender started again from another port: followed once the old one fell
        // silent, so that two senders of one host never take turns.
        if (now - m_lastFromPeer < kPortSilence)
            return false;
        log_printf(3, "video sender moved from port %d to %d", ntohs(m_peer.sin_port), ntohs(from.sin_port));
        m_peer.sin_port = from.sin_port;
        m_depacketizer.newStream();
    }
    m_lastFromPeer = now;
    return true;
}

void VideoReceiver::setPeer(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_peer = {};
    m_peer.sin_addr.s_addr = htonl(address);
    m_peer.sin_port = htons(port);
    m_peerKnown = true;
    m_peerFixed = true;
    m_anyPort = port == 0;
}

void VideoReceiver::setPeerHost(uint32_t address)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_hostFixed = true;
    if (m_peerFixed || (m_peerKnown && m_peer.sin_addr.s_addr == htonl(address)))
        return;
    if (m_peerKnown)
        log_printf(3, "video from another host than the call's: taken from the call's from now on");
    m_peer = {};
    m_peer.sin_addr.s_addr = htonl(address);
    m_peerKnown = true;
    m_anyPort = false;
}

void VideoReceiver::processRtpPacket(const uint8_t* packet, int length)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_decoder)
        return;
    m_depacketizer.processRtpPacket(packet, length);
    m_skipped.store(m_depacketizer.lostFrames());
}

void VideoReceiver::unit(const uint8_t* nal, int length, uint32_t timestamp, bool last)
{
    // m_lock is held: called from processRtpPacket only.
    m_decoder->queueNal(nal, length, timestamp, last);
    if (m_tap && !m_fileMode)
        m_tap(nal, length, timestamp);
}

bool VideoReceiver::feedNal(const char* nal, unsigned length, uint32_t timestamp, bool last)
{
    if (!nal || length == 0)
        return true;
    std::lock_guard<std::mutex> g(m_lock);
    return m_decoder && m_decoder->queueNal(reinterpret_cast<const uint8_t*>(nal), int(length), timestamp, last);
}

void VideoReceiver::setParameter(int type, int* value)
{
    if (!value)
        return;
    std::lock_guard<std::mutex> g(m_lock);
    switch (type) {
    case 0:
        m_delay = unsigned(std::max(*value, 0));
        if (m_decoder)
            *value = int(m_decoder->setDelay(m_delay));
        break;
    case 1:
        m_fileMode = *value != 0;
        break;
    case 2:
        m_displayMode = *value;
        setDeckLinkDisplayMode(m_displayMode);
        break;
    default:
        break;
    }
}

void VideoReceiver::setPreview(DecoderPreviewIF* sink)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sink = sink;
    if (m_decoder)
        m_decoder->setPreview(sink);
}

void VideoReceiver::setOutput(DecoderPreviewIF* output)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_playout = output;
    if (m_decoder)
        m_decoder->setOutput(output);
}

void VideoReceiver::setSkipUntil(uint32_t timestamp)
{
    std::lock_guard<std::mutex> g(m_lock);
    // The pictures decoded on the way to a seek's target go out nowhere: not to the view, and
    // not to the play-out.
    if (m_sink)
        m_sink->setSkipUntil(timestamp);
    if (m_playout)
        m_playout->setSkipUntil(timestamp);
}

void VideoReceiver::setRecordingTap(RecordingTap tap)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_tap = std::move(tap);
}

void VideoReceiver::restartDecoder()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_decoder.reset(); // its thread ends here, before the new one starts
    m_depacketizer.reset();
    m_skipped.store(0);
    if (!m_peerFixed) {
        m_peerKnown = m_hostFixed; // the call's host stays; its port is heard again
        m_peer.sin_port = 0;
    }
    stopDeckLinkOutput(); // the new decoder starts it again with the picture format it finds
    m_decoder = makeDecoder();
    m_decoder->setDelay(m_delay);
    m_decoder->setPreview(m_sink);
    m_decoder->setOutput(m_playout);
    setDeckLinkDisplayMode(m_displayMode);
}

uint64_t VideoReceiver::pictures() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_decoder ? m_decoder->pictures() : 0;
}
