// RTP receiver: datagrams into packet slots keyed by sequence number, header extensions of
// peers of our family, packets out again in sequence order with the sequence and jitter
// statistics. Every datagram is outside input: each read is bounded by the datagram, and a
// malformed one is dropped alone.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "engine/codec_description.h"
#include "engine/initlive.h"
#include "engine/rtp/receiver.h"
#include "engine/tables.h"
#include "engine/transports/srt_transport.h"
#include "logging/log.h"

namespace
{

// The steady clock does not go back when the wall time is set, so differences between two readings
// stay usable as intervals.
uint64_t process_clock_us(void*)
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// Network byte order: bytes 0x12 0x34 give 0x1234. The caller has to make sure that two bytes are
// there.
uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The second half is a range test on the enum's order, so a connection type inserted between
// CONN_SC_RTP and CONN_WEBCLIENT counts as RTP too. Types refused here get no header parsing:
// their datagrams are stored whole.
bool carries_rtp(int type)
{
    return type == CONN_RTP || type == CONN_SIP || type == CONN_MC_RCV || type == CONN_MC_SRC
        || (type >= CONN_SC_RTP && type <= CONN_WEBCLIENT);
}

// Sequence numbers a and b: b - a in -32768..32767.
int serial_diff(int a, int b)
{
    // The 16-bit wrap does the work: from 65535 to 0 the difference is 1, from 0 to 65535 it is
    // -1, so a stream passes the wrap without a sequence error.
    return static_cast<int16_t>(static_cast<uint16_t>(b - a));
}

// Replaces only the bits under kLinkStateMask; the other bits of the state word belong to someone
// else and are written back as read.
void store_state(RtpReceiver* r, int code)
{
    if (!r->rec)
        return;
    int32_t old = initlive_load(r->rec->state);
    initlive_store(r->rec->state, (old & ~kLinkStateMask) | (code & kLinkStateMask));
}

int read_state(const RtpReceiver* r)
{
    return r->rec ? initlive_load(r->rec->state) & kLinkStateMask : kStateIdle;
}

// The value keeps the byte order it had in the packet. 0 stands for no peer yet, which lets a SIP
// connection take the first SSRC without a trial.
void store_peer_ssrc(RtpReceiver* r, uint32_t ssrc)
{
    if (r->rec)
        std::atomic_ref<uint32_t>(r->rec->peer_ssrc).store(ssrc, std::memory_order_release);
}

uint32_t load_peer_ssrc(const RtpReceiver* r)
{
    return r->rec ? std::atomic_ref<uint32_t>(r->rec->peer_ssrc).load(std::memory_order_acquire) : 0;
}

// One atomic step, so changes made to the other flag bits at the same moment are not lost.
void clear_peer_flag0(RtpReceiver* r)
{
    if (r->rec)
        std::atomic_ref<int32_t>(r->rec->peer_flags).fetch_and(~1);
}

// Two of these values steer what comes next: last_key -1 makes update_statistics treat the next
// packet as the first, and watch_countdown 0 makes watch_step begin a watch with the next stored
// packet.
void reset_statistics(RtpReceiver* r)
{
    r->peer_status1 = -1;
    r->peer_status2 = -1;
    r->peer_value = 0;
    r->peak_jitter_us = 0;
    r->envelope_us = 0;
    r->previous_interarrival_us = 0;
    r->sequence_errors = 0;
    r->last_key = -1;
    r->concealed_blocks = 0;
    r->fec_recovered = 0;
    r->watched_key = 0;
    r->watched_copies = 0;
    r->watch_countdown = 0;
    r->last_copies = 0;
    r->ssrc_candidate = 0;
    r->ssrc_candidate_count = 0;
}

// The jitter-buffer and detection state a new stream starts from.
void reset_stream_state(RtpReceiver* r)
{
    r->codec = -1;
    r->channels = 1;
    r->net_rate = 48000;
    r->bitrate_kbps = 0;
    r->last_frames = 1024;
    r->crossfade = false;
    r->conceal_run = 0;
    r->conceal_frames = 0;
    r->convert_remainder = 0;
    r->convert_on = false;
    r->jb.restart();
    r->new_payload = true;
    r->aac_average_bitrate = 64000;
    r->aac_frames = 0;
}

// Header extensions we read: status words, the LF value and the peer's single status byte.
void read_extension(RtpReceiver* r, const uint8_t* id, const uint8_t* data, int bytes)
{
    // The id is the first two bytes of the extension header and bytes is the length of the data
    // behind it. A known id with too little data matches no branch and is ignored, leaving the
    // earlier values.
    if (id[0] == 'B' && id[1] == 'R' && bytes >= 4) {
        r->peer_status1 = be16(data);
        r->peer_status2 = be16(data + 2);
    } else if (id[0] == 'R' && id[1] == 'X' && bytes >= 8) {
        r->peer_status1 = be16(data + 4);
        r->peer_status2 = be16(data + 6);
    } else if (id[0] == 'L' && id[1] == 'F') {
        int n = std::min(bytes, 8);
        if (r->rec && n > 0)
            initlive_store_lf(*r->rec, data, static_cast<size_t>(n));
    } else if (id[0] == 'L' && id[1] == 'R' && bytes >= 4) {
        r->peer_value = data[3];
    } else if (id[0] == 'S' && id[1] == 'E' && bytes >= 1) {
        r->peer_value = data[0];
    }
}

// Where the payload of an RTP datagram lies. 0, or the error: 1 not version 2, 2 header,
// padding or extension beyond the datagram, 3 too long.
int parse_header(RtpReceiver* r, const uint8_t* d, int n, int* payload_offset, int* payload_length)
{
    // A datagram of exactly kSlotBytes is refused as well. The caller has already made sure of at
    // least 12 bytes, which the fixed header fields read below rely on.
    if (n >= kSlotBytes) {
        log_printf(4, "Error, recsize=%d,n=%d", n, kSlotBytes);
        return 3;
    }
    if ((d[0] >> 6) != 2)
        return 1;
    int end = n;
    if (d[0] & 0x20) {
        // The last byte gives the padding length, itself included: with 172 bytes and a last byte
        // of 4, the payload ends at 168. More than n - 12 would reach into the fixed header.
        int pad = d[n - 1];
        if (pad > n - 12)
            return 2;
        end -= pad;
    }
    // The low four bits count the contributing sources, four bytes each: a first byte of 0x82 puts
    // the end of the header at 12 + 8 = 20.
    int header = 12 + 4 * (d[0] & 0x0F);
    if (header > end)
        return 2;
    if (d[0] & 0x10) {
        if (header + 4 > end)
            return 2;
        // The length field counts 32-bit words without the extension's own four bytes. A value of
        // 2 means 8 bytes, moving a header end of 12 to 24.
        int bytes = 4 * be16(d + header + 2);
        if (header + 4 + bytes > end)
            return 2;
        // Must stay behind the bound check above: read_extension compares against bytes but knows
        // nothing of the datagram's end.
        read_extension(r, d + header, d + header + 4, bytes);
        header += 4 + bytes;
    }
    // The MPEG audio header of payload type 14 follows any extension. It stays in front of a
    // payload that continues a frame: the decoder needs the offset to put the frame together.
    if ((d[1] & 0x7F) == 14 && !(header + 4 <= end && (d[header + 2] || d[header + 3])))
        header += 4;
    // Catches a payload type 14 datagram with fewer than four bytes after its headers, where the
    // step above went past the end. From here on the payload length cannot be negative.
    if (header > end)
        return 2;
    *payload_offset = header;
    *payload_length = end - header;
    return 0;
}

// Updates the statistics for packet k (a sequence number) that arrived at t.
void update_statistics(RtpReceiver* r, int k, uint64_t t)
{
    // First packet of a stream: there is no interval to measure yet, so this only sets the
    // starting point. The error count begins at zero again here, also after a change of SSRC.
    if (r->last_key < 0) {
        r->peak_jitter_us = 0;
        r->envelope_us = 0;
        r->previous_interarrival_us = 0;
        r->sequence_errors = 0;
        r->peak_time_us = t;
        r->decay_time_us = t;
    } else if (k == r->last_key) {
        return;
    } else if (serial_diff(r->last_key, k) != 1) {
        // A gap or a step back says nothing about jitter, so the envelope stays as it is. Moving
        // peak_time_us holds the present peak for another second, and the next interval is
        // measured from this packet.
        r->sequence_errors.fetch_add(1, std::memory_order_relaxed);
        log_printf(4, "sequence error,new:%d - old:%d", k, r->last_key);
        r->peak_time_us = t;
    } else {
        // Packets come here in play-out order, not arrival order. If 6 arrived before 5, its time
        // lies before that of 5 and the unsigned difference would wrap to a huge value; the
        // envelope is used as the interval instead.
        int64_t inter = t >= r->last_arrival_us ? static_cast<int64_t>(t - r->last_arrival_us) : r->envelope_us;
        // Bounds what a long pause in the stream can add to the jitter: 20 seconds at most.
        inter = std::min<int64_t>(inter, 20000000);
        // Jitter is the change between two successive intervals: 20000 us followed by 26000 us
        // gives 6000.
        int64_t deviation = inter - r->previous_interarrival_us;
        if (deviation < 0)
            deviation = -deviation;
        r->previous_interarrival_us = inter;
        // Fast up, slow down: a larger deviation is taken at once, a smaller one closes a
        // twentieth of the distance per packet. An envelope of 6000 followed by a deviation of 0
        // becomes 5700.
        if (r->envelope_us > deviation)
            r->envelope_us -= (r->envelope_us - deviation) / 20;
        else
            r->envelope_us = deviation;
        // The peak is held for a second after it was last raised. After that it follows the
        // envelope down with every packet in sequence, until the envelope exceeds it again.
        int64_t peak = r->peak_jitter_us.load(std::memory_order_relaxed);
        if (r->envelope_us > peak) {
            peak = r->envelope_us;
            r->peak_time_us = t;
        } else if (t > r->peak_time_us + 1000000) {
            peak = r->envelope_us;
        }
        r->peak_jitter_us = static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX));

        const int64_t old = r->jb.dynamic_us();
        int64_t dyn = old;
        // The dynamic part covers what the fixed part does not: a peak of 35000 us with 20 ms
        // fixed asks for 15000 us. It grows to that in one step.
        int64_t target = peak - static_cast<int64_t>(r->jb.fixed_ms()) * 1000;
        if (target > dyn) {
            dyn = target;
        } else if (t > r->decay_time_us + 1000000) {
            // Shrinks by 1/256, rounded up, once more than a second has passed: 15000 loses 59 and
            // becomes 14941. Without the rounding, values below 256 would stay for good; with it 1
            // still goes to 0.
            dyn -= (dyn + 255) / 256;
            r->decay_time_us = t;
        }
        dyn = std::clamp<int64_t>(dyn, 0, int64_t(r->jb.dynamic_max_ms()) * 1000);
        r->jb.set_measured(dyn, peak);
        if (dyn / 1000 != old / 1000)
            log_printf(4, "New dyn latency:%d", static_cast<int>(dyn / 1000));
    }
    r->last_key = k;
    r->last_arrival_us = t;
}

// The duplicate watch for a packet with key k that is not yet waiting. A packet is watched for
// two seconds at least, so that a copy delayed by up to that long is seen.
void watch_step(RtpReceiver* r, int k)
{
    // Counts stored packets, not time. At 50 packets per second and no copies seen, a watch lasts
    // 100 packets; if the last one saw two copies, the next lasts 200.
    if (--r->watch_countdown > 0)
        return;
    // The finished count is published here before the counter is cleared; the statistics show this
    // value, not the one still growing.
    r->last_copies = r->watched_copies;
    r->watched_copies = 0;
    r->watched_key = k;
    r->watch_countdown = std::max(r->last_copies.load(std::memory_order_relaxed), 1) * r->jb.packets_per_second() * 2;
}

} // namespace

// Times in this receiver are read through here, so an injected clock governs arrival times, jitter
// and the state time-outs alike.
uint64_t receiver_now_us(RtpReceiver* r)
{
    return r->clock.now_us ? r->clock.now_us(r->clock.context) : process_clock_us(nullptr);
}

void rtp_receiver_set_clock(RtpReceiver* r, ReceiverClock clock)
{
    if (r)
        r->clock = clock;
}

// rec may be null: the receiver then runs with 48000 Hz, two channels and a jitter word of 0, and
// has no place to publish its state. When an allocation fails, nothing is left behind in the
// caller's hands but null.
RtpReceiver* rtp_receiver_create(initlive* rec)
{
    RtpReceiver* r = new (std::nothrow) RtpReceiver;
    if (!r)
        return nullptr;
    r->srt_buffer.reset(new (std::nothrow) uint8_t[kSlotBytes]);
    if (!r->srt_buffer || !r->jb.init() || !receiver_decoder_buffers(r)) {
        log_printf(0, "Fatal| receiver: out of memory");
        delete r;
        return nullptr;
    }
    r->rec = rec;
    // Until the SIP side hands over what it negotiated, a SIP stream is taken to be the one we
    // send ourselves.
    r->negotiated.payload_type = -2;
    r->connection_type = rec ? rec->connection_type : CONN_RTP;
    r->out_rate = rec && rec->output_rate > 0 ? rec->output_rate : 48000;
    r->out_channels = rec && rec->output_channels > 0 ? std::min(rec->output_channels, 8) : 2;
    r->jb.configure(r->out_rate, rec ? rec->output_latency : 0);
    reset_stream_state(r);
    reset_statistics(r);
    r->jb.set_word(rec ? rec->jitter : 0, false, false);
    // A no-input code already in the record survives the making of a new receiver;
    // receiver_restart, in contrast, overwrites it.
    if (read_state(r) != kStateNoInput)
        store_state(r, kStateIdle);
    if (rec) {
        initlive_store(rec->req_sample_rate, 0);
        clear_peer_flag0(r);
    }
    log_printf(3, "ResetReceiver :%d", -1);
    return r;
}

void rtp_receiver_destroy(RtpReceiver* r)
{
    if (!r)
        return;
    {
        // The block ends before the delete because the mutex is a member of r: destroying it while
        // locked would be undefined behaviour.
        std::lock_guard<std::mutex> lock(r->decoder_lock);
        receiver_decoder_free(r);
    }
    delete r;
}

void receiver_reset(RtpReceiver* r, int reason)
{
    r->jb.reset(reason);
}

void receiver_restart(RtpReceiver* r)
{
    if (!r)
        return;
    // Packet lock first, decoder lock second, the same order as in rtp_receiver_set_output. Taking
    // them the other way round anywhere could deadlock against these two.
    std::lock_guard<std::mutex> lock(r->packet_lock);
    {
        std::lock_guard<std::mutex> dlock(r->decoder_lock);
        net_decoder_close(r);
    }
    reset_stream_state(r);
    reset_statistics(r);
    r->jb.set_word(r->rec ? r->rec->jitter : 0, false, false);
    if (r->rec) {
        store_peer_ssrc(r, 0);
        // Clears the whole state word, the bits outside the mask included; store_state below then
        // sets the idle code, which it could not do alone without keeping those bits.
        initlive_store(r->rec->state, 0);
        clear_peer_flag0(r);
    }
    store_state(r, kStateIdle);
    log_printf(3, "ResetReceiver :%d", 0);
}

void rtp_receiver_set_output(RtpReceiver* r, int rate, int channels)
{
    if (!r)
        return;
    // Both locks are needed, since the decoding side uses the output format while converting. A
    // rate or channel count that is not positive falls back to 48000 or 2, and more than 8
    // channels are cut to 8.
    std::lock_guard<std::mutex> lock(r->packet_lock);
    std::lock_guard<std::mutex> dlock(r->decoder_lock);
    r->out_rate = rate > 0 ? rate : 48000;
    r->out_channels = channels > 0 ? std::min(channels, 8) : 2;
    r->jb.configure(r->out_rate, r->rec ? r->rec->output_latency : 0);
}

void rtp_receiver_set_param(RtpReceiver* r, int id, int value)
{
    if (!r)
        return;
    // The first two parameters are atomics and need no lock. The jitter word and the clear mode
    // are used during packet handling, so they wait for the packet lock. Unknown ids are ignored.
    switch (id) {
    case PARAM_TALK_TIMEOUT:
        r->talk_timeout_s = value;
        break;
    case PARAM_SSRC_FILTER:
        r->ssrc_filter = value != 0;
        break;
    case PARAM_JITTER: {
        std::lock_guard<std::mutex> lock(r->packet_lock);
        r->jb.set_word(static_cast<uint32_t>(value), true, r->decoder_codec >= 0);
        break;
    }
    case PARAM_CLEARMODE: {
        std::lock_guard<std::mutex> lock(r->packet_lock);
        r->clearmode = value != 0;
        break;
    }
    default:
        break;
    }
}

void rtp_receiver_set_srt(RtpReceiver* r, SrtTransport* t)
{
    if (r)
        r->srt = t;
}

void rtp_receiver_set_sip(RtpReceiver* r, SipClient* c)
{
    if (r)
        r->sip = c;
}

void rtp_receiver_set_payload(RtpReceiver* r, const PayloadRecord* payload)
{
    if (!r)
        return;
    std::lock_guard<std::mutex> lock(r->packet_lock);
    // Copied under the packet lock, so that a packet is not handled with half of the old record
    // and half of the new one. The caller keeps ownership of payload.
    r->negotiated = payload ? *payload : PayloadRecord {};
    if (!payload)
        r->negotiated.payload_type = -2;
    // Texts from a peer: always terminated.
    r->negotiated.name[sizeof r->negotiated.name - 1] = 0;
    r->negotiated.constant_duration[sizeof r->negotiated.constant_duration - 1] = 0;
    r->negotiated.config[sizeof r->negotiated.config - 1] = 0;
    r->negotiated.bitrate[sizeof r->negotiated.bitrate - 1] = 0;
    r->negotiated.mode[sizeof r->negotiated.mode - 1] = 0;
    r->negotiated.channel_order[sizeof r->negotiated.channel_order - 1] = 0;
}

// The SSRC filter runs first, without the lock. Under the packet lock the header is then parsed,
// the SSRC judged and the payload stored, and if the jitter buffer asks for it one decode step
// runs on this thread.
int rtp_receive_datagram(RtpReceiver* r, uint8_t* data, int length)
{
    if (!r)
        return -1;
    const uint8_t* d = data;
    int n = length;
    if ((r->connection_type == CONN_SRT_TX || r->connection_type == CONN_SRT_RX) && r->srt) {
        // SRT messages are read into our own buffer: the caller's length says nothing of its room.
        int got = 0;
        int res = srt_transport_receive(r->srt, r->srt_buffer.get(), kSlotBytes, &got);
        if (res != 0)
            return res;
        d = r->srt_buffer.get();
        n = std::clamp(got, 0, kSlotBytes);
    }
    // Twelve bytes are required of connection types without RTP too, because the four bytes at
    // offset 8 are read below in any case.
    if (!d || n < 12)
        return -1;
    uint32_t ssrc;
    std::memcpy(&ssrc, d + 8, 4);
    uint32_t peer_ssrc = load_peer_ssrc(r);
    if (log_detail())
        log_printf(4, "1.rtph->SSRC=%d,netinputSSRC=%d", static_cast<int>(ssrc), static_cast<int>(peer_ssrc));
    if (r->ssrc_filter && ssrc != peer_ssrc) {
        log_printf(4, "2.rtph->SSRC=%d,netinputSSRC=%d", static_cast<int>(ssrc), static_cast<int>(peer_ssrc));
        return 5;
    }

    std::lock_guard<std::mutex> lock(r->packet_lock);
    const uint64_t now = receiver_now_us(r);
    int offset = 0, size = 0, seq = 0;
    if (carries_rtp(r->connection_type)) {
        int err = parse_header(r, d, n, &offset, &size);
        if (err) {
            // Only this datagram goes: whoever sent it, the stream in the buffer plays on.
            log_printf(4, "CheckNewRTP error:%d", err);
            return err;
        }
        seq = be16(d + 2);
        r->payload_type = d[1] & 0x7F;
        r->ssrc = ssrc;
    } else {
        // parse_header makes this same check for RTP; here nothing else would keep an oversized
        // datagram from the slot.
        if (n >= kSlotBytes)
            return 3;
        size = n;
    }
    if (log_detail())
        log_printf(4, "RcvUDP,RTPpl=%d,size=%d,seq=%d,payloadsize=%d", r->payload_type, n, seq, size);
    // Placed before the SSRC handling, so a packet without payload neither counts towards a new
    // SSRC nor changes the peer's.
    if (size <= 0)
        return 1;

    if (carries_rtp(r->connection_type)) {
        if (connection_is_sip(r->connection_type) && peer_ssrc != 0 && ssrc != peer_ssrc) {
            // A new stream of the peer, or a stray packet: the new SSRC must hold for a few
            // packets before the buffer is given up for it.
            if (ssrc == r->ssrc_candidate) {
                ++r->ssrc_candidate_count;
            } else {
                r->ssrc_candidate = ssrc;
                r->ssrc_candidate_count = 1;
            }
            // With kSsrcSwitchPackets at 4, the first three packets of a new SSRC are dropped and
            // the fourth is played. A packet of the present peer in between clears the candidate
            // below, so the count starts over.
            if (r->ssrc_candidate_count < kSsrcSwitchPackets) {
                log_printf(4, "2.rtph->SSRC=%d,netinputSSRC=%d", static_cast<int>(ssrc), static_cast<int>(peer_ssrc));
                return 5;
            }
            r->jb.follow_new_stream(2);
            // The new stream starts at an unrelated sequence number; without this the jump would
            // be logged and counted as an error.
            r->last_key = -1;
        }
        r->ssrc_candidate = 0;
        r->ssrc_candidate_count = 0;
        store_peer_ssrc(r, ssrc);

        // One above the sequence number, giving 1 to 65536, so that watched_key 0 can mean that no
        // packet is watched.
        const int k = seq + 1;
        const PutResult put = r->jb.put(seq, d + offset, size, now, d[4]);
        if (put == PutResult::Copy) {
            // Another copy of a packet waiting or played (a second path, or a delayed duplicate).
            if (k == r->watched_key)
                ++r->watched_copies;
            return 0;
        }
        if (put == PutResult::Late)
            return 0;
        // Copies and late packets have returned above, so they do not shorten the running watch.
        watch_step(r, k);
    } else {
        store_peer_ssrc(r, ssrc);
        // These datagrams carry no number, so one is made up in arrival order, wrapping after
        // 65535. Loss on the way therefore does not show in the sequence statistics.
        r->jb.put(static_cast<int>(r->plain_counter & 0xFFFF), d, size, now, 0);
        ++r->plain_counter;
    }
    if (r->jb.wants_decode())
        r->jb.decode_step(*r);
    return 0;
}

int receiver_count_packets(const RtpReceiver* r)
{
    return r->jb.count_packets();
}

// Lengths of 0 and below stand for no packet, a missing one or a placeholder and have no arrival
// time to measure. A loss is counted when the next real packet shows a jump in the sequence.
void receiver_count_popped(RtpReceiver* r, const PoppedPacket& p)
{
    if (p.length > 0)
        update_statistics(r, p.seq, p.arrival_us);
}

int receiver_pop_packet(RtpReceiver* r, uint8_t* destination)
{
    const PoppedPacket p = r->jb.pop(destination, JitterBuffer::Conceal::WhenLaterWaits);
    receiver_count_popped(r, p);
    return p.length;
}

void jitter_buffer_decode(RtpReceiver* r)
{
    r->jb.decode_step(*r);
}

int jitter_buffer_balance(RtpReceiver* r, DecodedBlock** list)
{
    return r ? receiver_balance(r, list, -1) : 0;
}

int receiver_pull(RtpReceiver* r, DecodedBlock** list, int due_frames, OutputTiming out, FeedLook* look)
{
    // A negative count is raised to 0, as -1 would select the behaviour of jitter_buffer_balance.
    return r ? receiver_balance(r, list, std::max(due_frames, 0), out, look) : 0;
}

int receiver_balance(RtpReceiver* r, DecodedBlock** list, int due, OutputTiming out, FeedLook* look)
{
    if (!list)
        return 0;
    std::lock_guard<std::mutex> lock(r->packet_lock);
    const uint64_t now_us = receiver_now_us(r);
    const uint64_t now_ms = now_us / 1000;
    // A marked state stays visible for 500 ms: reported at 10000, it is left alone up to 10499 and
    // goes back to receiving with the first balance from 10500 on.
    if (r->state_marker && now_ms < r->state_time_ms + 500) {
        log_printf(4, "diff=%d", static_cast<int>(now_ms - r->state_time_ms));
    } else if (r->rec) {
        int32_t old = initlive_load(r->rec->state);
        int code = old & kLinkStateMask;
        // The idle and no-input codes belong to the audio paths.
        if (code != kStateIdle && code != kStateNoInput)
            initlive_store(r->rec->state, old & ~kLinkStateMask);
        r->state_marker = false;
        r->conceal_start_ms = 0;
    }
    // Runs after the state was expired above, so a code the buffer reports during this step is not
    // wiped by the same call.
    const int n = r->jb.balance(*r, list, now_us, due, out);
    if (look)
        *look = r->jb.next_look();
    return n;
}

int RtpReceiver::decode_block(const PoppedPacket& p, uint8_t* payload, DecodedBlock* out)
{
    // Counted before decoding, so the packet enters the statistics whatever the decoder makes of
    // it.
    receiver_count_popped(this, p);
    return rtp_decode_popped(this, p, payload, out);
}

int RtpReceiver::shorten_block(DecodedBlock* b, int frames, int want, int cap, bool any)
{
    return rtp_shorten_block(this, b, frames, want, cap, any);
}

int RtpReceiver::append_block(DecodedBlock* to, int frames, DecodedBlock* from, int more)
{
    return rtp_append_block(this, to, frames, from, more);
}

void RtpReceiver::stream_stopped()
{
    // The next packet goes through detection again; until then stream_settled and
    // holds_part_of_frame both answer false.
    new_payload = true;
}

void RtpReceiver::report_state(int code)
{
    receiver_set_state(this, code);
}

bool RtpReceiver::holds_part_of_frame() const
{
    const CodecDescription* d = codec_description(decoder_codec);
    const bool mpeg_audio = d && d->front == CodecFront::Mpeg;
    return !new_payload && mpeg_audio && mpeg && mpeg->held() > 0;
}

// Must not take the packet lock: report_state calls this from inside the balance step, which
// already holds it, and std::mutex cannot be locked twice by one thread.
void receiver_set_state(RtpReceiver* r, int code)
{
    if (!r || !r->rec)
        return;
    const uint64_t now_ms = receiver_now_us(r) / 1000;
    int current = read_state(r);
    // An idle report from the output side must not hide that the input has gone silent.
    if (code == kStateIdle && current == kStateNoInput)
        return;
    if (code == kStateConcealing || code == kStateConcealingLong) {
        // Concealment turns into the long code after 500 ms: in a run begun at 2000, a report at
        // 2500 is still the short code and one at 2501 the long one. A time of 0 is stored as 1,
        // since 0 means no run.
        if (r->conceal_start_ms == 0)
            r->conceal_start_ms = now_ms ? now_ms : 1;
        else if (now_ms > r->conceal_start_ms + 500)
            code = kStateConcealingLong;
        r->state_marker = true;
        r->state_time_ms = now_ms;
    } else if (code == kStateBuffering) {
        r->state_marker = true;
        r->state_time_ms = now_ms;
        r->conceal_start_ms = 0;
    } else {
        // Without the marker the code has no holding time: the next balance step resets it to
        // receiving, unless it is idle or no-input.
        r->state_marker = false;
        r->conceal_start_ms = 0;
    }
    store_state(r, code);
}

bool receiver_take_new_audio(RtpReceiver* r)
{
    return r && r->jb.take_new_audio();
}

void receiver_count_video_bytes(RtpReceiver* r, const uint8_t* data, int length)
{
    if (!r || !data || length < 12)
        return;
    r->video_bytes += length;
    r->video_timestamp = (uint32_t(data[4]) << 24) | (uint32_t(data[5]) << 16) | (uint32_t(data[6]) << 8) | data[7];
    uint64_t now = receiver_now_us(r);
    // The rate moves only when a packet arrives, so it keeps its last value after the video stops.
    // It is the sum since the last store: 250000 bytes give 2000.
    if (now > r->video_time_us + 1000000) {
        if (r->rec)
            std::atomic_ref<int32_t>(r->rec->received_video_rate)
                .store(static_cast<int32_t>(std::min<int64_t>(r->video_bytes * 8 / 1000, INT32_MAX)));
        r->video_bytes = 0;
        r->video_time_us = now;
    }
}

void rtp_receiver_statistics(RtpReceiver* r, ReceiverStatistics* out)
{
    if (!r || !out)
        return;
    // The order is swapped here: the second status word goes to index 0, the first to index 1.
    out->peer_status[0] = r->peer_status2.load(std::memory_order_relaxed);
    out->peer_status[1] = r->peer_status1.load(std::memory_order_relaxed);
    out->peak_jitter_us = r->peak_jitter_us.load(std::memory_order_relaxed);
    out->sequence_errors = r->sequence_errors.load(std::memory_order_relaxed);
    out->total_latency_ms = r->jb.total_latency_ms();
    out->copies = r->last_copies.load(std::memory_order_relaxed);
    out->packets_per_second = r->jb.packets_per_second();
    out->buffered = r->jb.total_buffered();
    // Packets that came but were dropped to bound the latency are missing for the listener too.
    out->missing
        = r->jb.missing.load(std::memory_order_relaxed) + r->jb.skipped_packets.load(std::memory_order_relaxed);
    out->fixed_latency_ms = static_cast<int32_t>(r->jb.fixed_ms());
    out->dynamic_latency_us = static_cast<int32_t>(r->jb.dynamic_us());
    out->peer_value = r->peer_value.load(std::memory_order_relaxed);
}

uint32_t rtp_receiver_jitter_word(RtpReceiver* r)
{
    if (!r)
        return 0;
    uint32_t dyn = static_cast<uint32_t>(r->jb.dynamic_max_ms());
    // The buffer's length as set and grown: fixed part plus the dynamic part now.
    int64_t latency = r->jb.fixed_ms() + r->jb.dynamic_us() / 1000;
    // The dynamic part is cut to whole milliseconds and the sum held to 16 bits: 40 ms fixed and
    // 12500 us dynamic give 52.
    return jitter_word(static_cast<uint32_t>(std::clamp<int64_t>(latency, 0, 65535)), dyn);
}
