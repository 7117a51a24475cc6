// Encoder set-up and RTP packetiser.
#include "engine/rtp/rtp_sender.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "engine/codec_description.h"
#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"
#include "engine/codecs/mpeg_audio.h"
#include "engine/codecs/sample_convert.h"
#include "engine/codecs/zive.h"
#include "engine/initlive.h"
#include "engine/tables.h"
#include "engine/transports/shout_client.h"
#include "engine/transports/srt_transport.h"
#include "engine/util.h"
#include "logging/log.h"

namespace
{

// Turns frames of 32-bit PCM into encoded payloads and sends them as RTP packets, or as bare bytes
// to an Icecast or Shoutcast client. rtp_sender_init_codec comes first: it fixes codec, frame
// size, rates and packet counters, and until it succeeds there is no record and the send calls do
// nothing. After that a block passes through optional rate conversion, the encoder, optional
// aggregation, header building and the delayed duplicates before it is transmitted. Encoders and
// buffers live in RtpSender and are worked by the sending path alone, while links and settings
// that may change meanwhile are exchanged through atomics.
constexpr int kHeaderBytes = 12;
// The compatibility block is the longest extension build_extension writes; its other two forms
// take 12 and 8 bytes. A longer extension has to raise this figure, because kMaxPayload is what
// keeps a packet inside its buffer.
constexpr int kMaxExtensionBytes = kCompatBlockBytes;
// Room for what emit_packet puts between extension and payload: four bytes for payload type 14,
// one for types 21 and 22.
constexpr int kMaxPayloadPrefix = 4;
// Largest payload one packet carries [bytes].
constexpr int kMaxPayload = kSenderPacketBytes - kHeaderBytes - kMaxExtensionBytes - kMaxPayloadPrefix;

// A cheap generator for the dither: the audio path must not take a lock. The dither is bits
// 8-15 of a 32-bit linear congruential generator; those bits depend only on the low 16 bits of
// its state, so the generator runs in 16 bits, where one vector instruction multiplies eight
// lanes.
constexpr uint32_t kDitherMul = 1664525u;
constexpr uint32_t kDitherAdd = 1013904223u;
// One state per thread, so that no lock or atomic is needed; each thread runs through the same
// sequence from the same seed.
thread_local uint16_t dither_state = 0xF491u;

// The result is cut to 16 bits, so the full constants and their low 16 bits give the same next
// state. The unsigned arithmetic makes the overflow of the product well defined.
inline uint16_t dither_step(uint16_t state, uint32_t mul, uint32_t add)
{
    return uint16_t(uint32_t(state) * mul + add);
}

// The generator's step taken kDitherLanes times at once, so that as many lanes run the same
// sequence side by side.
constexpr int kDitherLanes = 16;
// kDitherMul to the power kDitherLanes, modulo 65536. Overflow of the 32-bit product does no harm,
// since the low 16 bits of a product depend only on the low 16 bits of its factors.
constexpr uint32_t dither_jump_mul()
{
    uint32_t m = 1;
    for (int i = 0; i < kDitherLanes; ++i)
        m *= kDitherMul;
    return m & 0xFFFF;
}
// The additive part of kDitherLanes steps: the state those steps reach from 0. Together with
// dither_jump_mul, state * mul + add lands where that many single steps would.
constexpr uint32_t dither_jump_add()
{
    uint32_t a = 0;
    for (int i = 0; i < kDitherLanes; ++i)
        a = a * kDitherMul + kDitherAdd;
    return a & 0xFFFF;
}

// floor((in + dither + 0.5 LSB) / 1 LSB) in 32-bit arithmetic: the top half plus the carry
// out of the bottom half.
inline int16_t dithered_16(int32_t in, uint16_t state)
{
    // The state's upper byte times 512 spans 0 to 130560, just under two 16-bit steps, so with the
    // rounding half the carry is 0 to 3. At in = 0x7FFFFFFF the bottom half is 65535 and the sum
    // at least 98303: the carry is then 1 or more on top of 32767, which is why the result is
    // saturated.
    const int32_t low = (in & 0xFFFF) + int32_t(state >> 8) * 512 + 0x8000;
    return saturate_16((in >> 16) + (low >> 16));
}

// The samples of a frame are independent of one another; the generator is the one chain, and
// it runs in lanes so that the conversion does not wait on it (the same sequence as one step a
// sample).
void to16_dither(const int32_t* in, int16_t* out, int n)
{
    uint16_t state = dither_state;
    int i = 0;
    if (n >= kDitherLanes) {
        uint16_t lane[kDitherLanes];
        // Lane k starts k + 1 single steps after the stored state, so the lanes hold the next
        // sixteen values in sample order.
        for (int k = 0; k < kDitherLanes; ++k) {
            state = dither_step(state, kDitherMul & 0xFFFF, kDitherAdd & 0xFFFF);
            lane[k] = state;
        }
        for (; i + kDitherLanes <= n; i += kDitherLanes) {
            for (int k = 0; k < kDitherLanes; ++k)
                out[i + k] = dithered_16(in[i + k], lane[k]);
            // The last lane holds the state that belongs to the last sample converted. Taking it
            // before the lanes jump ahead lets the tail loop, or the next call, go on without a
            // gap or a repeat.
            state = lane[kDitherLanes - 1];
            for (int k = 0; k < kDitherLanes; ++k)
                lane[k] = dither_step(lane[k], dither_jump_mul(), dither_jump_add());
        }
    }
    // What is left after the whole blocks, or everything when n is under 16. With n = 37 two
    // blocks cover 32 samples and this loop does the other 5.
    for (; i < n; ++i) {
        state = dither_step(state, kDitherMul & 0xFFFF, kDitherAdd & 0xFFFF);
        out[i] = dithered_16(in[i], state);
    }
    dither_state = state;
}

// A codec id outside the table is sent as "No encoding".
const CodecDescription& sender_description(int codec)
{
    // The CODEC_NO_ENCODING entry is dereferenced without a check, so the table has to keep it.
    const CodecDescription* d = codec_description(codec);
    return d ? *d : *codec_description(CODEC_NO_ENCODING);
}

// Releases whatever a set-up created. It also runs after one that failed half way, when some
// encoder slots were filled and others were not.
void free_encoders(RtpSender* s)
{
    s->mp2.close();
    s->aac.close();
    s->opus.free();
    if (s->g7xx) {
        fir_state_free(s->g7xx);
        s->g7xx = nullptr;
    }
    zive_free_all(s->zive);
    zive_free_all(s->zive_channel);
    s->zive_groups = 0;
}

// A length of 0 marks a slot as empty, and send_with_duplicates skips such a slot; the old bytes
// may stay. The index returns to 0 because a ring of another length may follow.
void clear_duplicates(RtpSender* s)
{
    for (int i = 0; i < kSenderDuplicateSlots; ++i)
        s->duplicates[i].length = 0;
    s->duplicate_index = 0;
}

// Converts the duplicate delay to a number of packets, rounded to the nearest and capped at
// kSenderMaxDuplicateDelay. 100 ms at 50 packets a second gives (5000 + 500) / 1000 = 5; 10 ms at
// 46 gives 960 / 1000 = 0, which means no duplicates.
int duplicate_packets(int ms, int pps)
{
    if (ms <= 0 || pps <= 0)
        return 0;
    int64_t d = (int64_t(ms) * pps + 500) / 1000;
    return d > kSenderMaxDuplicateDelay ? kSenderMaxDuplicateDelay : int(d);
}

// Prepares the two header extensions that build_extension sends with sequence numbers 2 and 3. The
// first describes comp_codec and its bit rate, the second the stream's own codec. The numbers
// inside are little-endian, unlike the RTP header around them.
void build_compat_blocks(RtpSender* s, const initlive* r)
{
    for (int b = 0; b < 2; ++b) {
        uint8_t* p = s->compat_block[b];
        std::memset(p, 0, kCompatBlockBytes);
        p[0] = 0x00;
        p[1] = 0x45;
        // The extension's length in 32-bit words, high byte first: 9 words, or 36 bytes, follow
        // the four-byte extension header.
        p[2] = 0x00;
        p[3] = 0x09;
        put_le16(p + 4, 1);
        put_le16(p + 6, b == 0 ? 1 : 0);
        put_le16(p + 10, 48000);
        p[19] = 0x10;
        p[20] = 1;
    }
    static constexpr uint16_t kCompCode[4] = { 2, 11, 0, 12 };
    uint16_t code1 = r->comp_codec < 4 ? kCompCode[r->comp_codec] : 0;
    const CodecDescription* d = codec_description(r->codec);
    // A codec without a compatibility code of its own, or outside the table, repeats the first
    // block's code. The flag at offset 22 falls back in the same way.
    const uint16_t code2 = d && d->compat_code >= 0 ? uint16_t(d->compat_code) : code1;
    uint8_t* b1 = s->compat_block[0];
    uint8_t* b2 = s->compat_block[1];
    put_le16(b1 + 8, code1);
    put_le16(b2 + 8, code2);
    put_le32(b1 + 14, uint32_t(r->comp_bitrate));
    put_le32(b2 + 14, uint32_t(r->bitrate));
    b1[18] = 3;
    b2[18] = r->channels == 2 ? 0 : 3;
    b1[22] = r->comp_codec == 0 ? 1 : 0;
    b2[22] = d && d->compat_flag >= 0 ? uint8_t(d->compat_flag) : b1[22];
    b1[23] = 1;
    b2[23] = 0;
}

// Makes the stream identifier when no password supplies one. It starts from the steady clock's
// tick count over a million and replaces each zero byte by a random non-zero one: 0x00012C05 keeps
// its lower three bytes and gets a new top byte. The result can therefore not be 0, the value
// rtp_ssrc_from_password uses for having none.
uint32_t clock_ssrc()
{
    uint32_t v = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count() / 1000000);
    std::random_device rd;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = (v >> (8 * i)) & 0xFF;
        while (byte == 0)
            byte = rd() & 0xFF;
        v = (v & ~(0xFFu << (8 * i))) | (byte << (8 * i));
    }
    return v;
}

// Keeps the last choice that does not exceed the wanted rate, which is the highest one as long as
// the choices rise with the index. A rate below all of them gives index 0. The division cuts off,
// so 127999 bit/s counts as 127 kbit/s and misses a 128 kbit/s choice.
int mp2_bitrate_index(int rate, int bitrate)
{
    const bool mpeg1 = rate >= 32000;
    int kbit = bitrate / 1000;
    int best = 0;
    for (int i = 0; i < kMpegLayer2Choices; ++i)
        if (mpeg_layer2_choice_kbps(mpeg1, i) <= kbit)
            best = i;
    return best;
}

// Translates a sampling rate to the encoder's code. Another rate gives -1, which makes
// setup_encoder refuse the codec before the encoder sees it.
int mp2_sampling_code(int rate)
{
    switch (rate) {
    case 44100:
        return 0;
    case 48000:
        return 1;
    case 32000:
        return 2;
    case 22050:
        return 3;
    case 24000:
        return 4;
    case 16000:
        return 5;
    default:
        return -1;
    }
}

// Channel groups of ZIVE24-SURR: first channel and width of each group.
bool zive_surround_groups(RtpSender* s, int channels)
{
    if (channels != 6 && channels != 8)
        return false;
    // Six channels use the first four widths, 2 + 1 + 1 + 2, and eight use all five. The widths
    // have to add up to the channel count, because encode_frame walks through the interleaved
    // samples by them.
    static constexpr int kWidth[5] = { 2, 1, 1, 2, 2 };
    s->zive_groups = channels == 6 ? 4 : 5;
    for (int g = 0; g < s->zive_groups; ++g) {
        s->zive_group_channels[g] = kWidth[g];
        s->zive[g] = zive_encoder_new(kWidth[g], 24);
        // Groups already created stay in place; rtp_sender_init_codec releases them through
        // free_encoders when set-up fails.
        if (!s->zive[g])
            return false;
    }
    return true;
}

int aac_profile(AacKind kind)
{
    switch (kind) {
    case AacKind::He:
        return kAacHe;
    case AacKind::HeV2:
        return kAacHeV2;
    case AacKind::Ld:
        return kAacLd;
    case AacKind::Eld:
        return kAacEld;
    case AacKind::EldV2:
        return kAacEldV2;
    default:
        return kAacLc;
    }
}

bool setup_aac(RtpSender* s, initlive* r, const CodecDescription& d)
{
    const bool sip = connection_is_sip(r->connection_type);
    const int profile = aac_profile(d.aac);
    // Over SIP the encoder gives bare access units, because the RTP payload carries their lengths
    // in AU headers. Elsewhere the stream has to frame itself: ADTS by default, and LOAS for the
    // low-delay profiles, which ADTS cannot describe.
    int transport = sip ? kAacRaw : kAacAdts;
    int granule = 0;
    s->frame_size = d.frame_length;
    // Over SIP, LD keeps a frame of 480 or 512 the peer asked for and ELD takes 480.
    if (sip && d.aac == AacKind::Ld)
        s->frame_size = r->samples_per_frame == 480 || r->samples_per_frame == 512 ? r->samples_per_frame : 480;
    else if (sip && d.aac == AacKind::Eld)
        s->frame_size = 480;
    if (profile == kAacLd || profile == kAacEld || profile == kAacEldV2) {
        granule = s->frame_size;
        if (!sip)
            transport = kAacLoas;
    }
    // HE-AAC v2 codes a stereo picture as parameters and so needs two input channels. Both the
    // record and the sender change, so that the caller delivers what the encoder reads.
    if (d.aac == AacKind::HeV2)
        r->channels = s->channels = 2;
    if (s->aac.open(r->sample_rate, profile, s->channels, r->bitrate, granule, transport) != 0)
        return false;
    if ((profile == kAacEld || profile == kAacEldV2) && sip && r->engine_text) {
        uint8_t asc[64];
        int n = s->aac.config(asc, sizeof asc);
        char* t = r->engine_text;
        t[0] = 0;
        // Each pass writes two hex digits and a terminator, which the next pass overwrites. All 64
        // bytes make 128 digits and a terminator, so engine_text must have room for 129
        // characters.
        for (int i = 0; i < n && i < 64; ++i) {
            std::snprintf(t + 2 * i, 3, "%02X", asc[i]);
            log_printf(4, "LD,asctxt:%s", t);
        }
        log_printf(4, profile == kAacEld ? "ELD,ascsize:%d,ASC:%s" : "ELDV2,ascsize:%d,ASC:%s", n, t);
    }
    return true;
}

// Sets up the encoder front end the codec's description names; false when the codec cannot be
// set up with these settings.
bool setup_encoder(RtpSender* s, initlive* r, const CodecDescription& d)
{
    const int ch = r->channels;
    const int rate = r->sample_rate;
    // The description's frame length is the starting point; several front ends below replace it.
    // The caller learns the final value through samples_per_frame.
    s->frame_size = d.frame_length;
    switch (d.front) {
    case CodecFront::Mpeg: {
        if (ch < 1 || ch > 2)
            return false;
        int sf = mp2_sampling_code(rate);
        int br = mp2_bitrate_index(rate, r->bitrate);
        log_printf(3, "mp2 Encode init,bitrate=%d,sf=%d", br, sf);
        // The dual-mono flag is tested before the channel count, so it wins for a stereo stream
        // too.
        int mode = d.dual_mono ? 2 : ch == 2 ? 1 : 3;
        return sf >= 0 && s->mp2.init(sf, br, mode) == 0;
    }
    case CodecFront::Aac:
        return setup_aac(s, r, d);
    case CodecFront::G711:
        s->g7xx = g711_encoder_new();
        return s->g7xx != nullptr;
    case CodecFront::G722:
        s->g7xx = g722_encoder_new();
        return s->g7xx != nullptr;
    case CodecFront::Linear:
        // The frame holds the same bytes whatever the channel count.
        s->frame_size = d.frame_length / (ch > 0 ? ch : 1);
        return true;
    case CodecFront::Zive:
        // A frame count of 2, 3 or 4 selects a shorter frame here, and other values keep the
        // description's length. In return rtp_send_packet leaves this front end out of the
        // aggregation.
        switch (r->frames_per_packet) {
        case 2:
            s->frame_size = 192;
            break;
        case 3:
            s->frame_size = 96;
            break;
        case 4:
            s->frame_size = 64;
            break;
        default:
            break;
        }
        s->zive[0] = zive_encoder_new(ch, 16);
        return s->zive[0] != nullptr;
    case CodecFront::Zive24:
        // One or two channels share a single encoder. Above that each channel gets its own mono
        // encoder, and encode_frame appends their outputs in channel order.
        if (ch <= 2) {
            s->zive[0] = zive_encoder_new(ch, 24);
            return s->zive[0] != nullptr;
        }
        s->frame_size = ch == 8 ? 224 : 256;
        for (int c = 0; c < ch && c < 16; ++c)
            if (!(s->zive_channel[c] = zive_encoder_new(1, 24)))
                return false;
        // The loop stops at 16 encoders, so more channels than that are refused here and not left
        // partly covered.
        return ch <= 16;
    case CodecFront::ZiveSurround:
        s->frame_size = ch == 8 ? 224 : 256;
        return zive_surround_groups(s, ch);
    case CodecFront::ZiveVoice:
        s->zive[0] = zive_s_encoder_new();
        return s->zive[0] != nullptr;
    case CodecFront::Opus: {
        s->frame_size = rtp_opus_frame_size(r->codec, r->ptime, rate);
        // The flags from the table, the run-time setting and the constant-rate bit are combined
        // once, at set-up. A later PARAM_OPUS_CONTROL therefore waits for the next
        // rtp_sender_init_codec to reach the encoder.
        int control = d.opus_application | s->opus_control.load() | (r->opus_cbr ? 1 << 10 : 0);
        return s->opus.create(rate, r->bitrate, ch, control) == 0 && s->opus_join.create();
    }
    case CodecFront::KeepAlive:
        // Starts far above the limit of 10, so the very first frame sends a keep-alive and the
        // sender does not stay silent for ten frames. rtp_sender_init_codec clears the counter
        // before it calls this set-up; the other order would lose the value.
        s->keep_alive = 100000;
        return true;
    case CodecFront::None:
        break;
    }
    // Nothing to encode: the stream still has a frame and a rate.
    r->sample_rate = 48000;
    return true;
}

// Sends one finished packet on its way: the SRT transport for the SRT transmitter, nothing for
// the SRT receiver, the record's callback for everything else.
void transmit(RtpSender* s, const uint8_t* data, int length)
{
    if (s->connection_type == CONN_SRT_TX) {
        // The acquire load pairs with the release store in rtp_sender_set_srt. While no transport
        // is attached the packet is dropped.
        if (SrtTransport* t = s->srt.load(std::memory_order_acquire))
            srt_transport_send(t, data, length);
        return;
    }
    if (s->connection_type == CONN_SRT_RX)
        return;
    if (s->rec && s->rec->send_callback)
        s->rec->send_callback(data, length);
}

// The frame length as the RTP clock counts it, which a codec may run at a fraction of its input
// rate. choose_payload may scale the figure further. The divisor in the codec table must not be 0.
int timestamp_samples(const RtpSender* s)
{
    return s->frame_size / s->description->timestamp_divisor;
}

// Encodes one frame into s->scratch with the codec's front end; returns the bytes (0 = nothing
// to send).
int encode_frame(RtpSender* s, int32_t* frame)
{
    const CodecDescription& d = *s->description;
    const int ch = s->channels;
    const int n = s->frame_size * ch;
    uint8_t* out = s->scratch;
    switch (d.front) {
    case CodecFront::Mpeg: {
        int16_t* left = s->pcm16;
        int16_t* right = s->pcm16 + Mp2Encoder::kFrameSamples;
        // The dithered samples need a place of their own, because pcm16 receives the two separate
        // channels. channel_scratch is free at this point and is borrowed as 16-bit storage.
        int16_t* inter = reinterpret_cast<int16_t*>(s->channel_scratch);
        to16_dither(frame, inter, n);
        // The encoder takes whole frames of kFrameSamples per channel, so frame_size has to match
        // that constant. A mono stream leaves the right channel silent.
        for (int i = 0; i < Mp2Encoder::kFrameSamples; ++i) {
            left[i] = inter[i * ch];
            right[i] = ch == 2 ? inter[i * ch + 1] : 0;
        }
        int bytes = s->mp2.encode_frame(left, right, out, int(sizeof s->scratch));
        return bytes > 0 ? bytes : 0;
    }
    case CodecFront::Aac: {
        to16_dither(frame, s->pcm16, n);
        const bool sip = connection_is_sip(s->connection_type);
        // Over SIP the encoder writes four bytes further on, which leaves room for an AU-header
        // section without moving the data.
        int off = sip ? 4 : 0;
        int bytes = s->aac.encode(s->pcm16, n, out + off, int(sizeof s->scratch) - off);
        if (bytes <= 0)
            return 0;
        if (sip) {
            // The section says that 16 bits of headers follow, then gives one header with a 13-bit
            // size and three zero bits. For 300 bytes the last two bytes are 9 and 0x60, together
            // 0x0960 = 300 * 8. aggregate_frame relies on this layout when it takes the header off
            // again.
            out[0] = 0x00;
            out[1] = 0x10;
            out[2] = uint8_t(bytes >> 5);
            out[3] = uint8_t((bytes << 3) & 0xFF);
            bytes += 4;
        }
        return bytes;
    }
    case CodecFront::G711:
    case CodecFront::G722: {
        // The encoder works in place, so it gets a copy and the caller's samples stay intact
        // during encoding.
        std::memcpy(s->channel_scratch, frame, size_t(n) * 4);
        int bytes = d.front == CodecFront::G722 ? g722_encode(s->channel_scratch, n, s->g7xx)
                                                : g711_encode(d.mu_law, s->channel_scratch, n, s->g7xx);
        if (bytes <= 0)
            return 0;
        std::memcpy(out, s->channel_scratch, size_t(bytes));
        return bytes;
    }
    case CodecFront::Linear: {
        // Big-endian, the top sample_bits of each 32-bit sample.
        const int width = d.sample_bits / 8;
        for (int i = 0; i < n; ++i) {
            // Taken as unsigned so that the shifts act on the plain bit pattern. At 24 bits
            // 0x12345678 goes out as 12 34 56; the lower bits are cut off without rounding or
            // dither.
            const uint32_t v = uint32_t(frame[i]);
            for (int b = 0; b < width; ++b)
                out[width * i + b] = uint8_t(v >> (24 - 8 * b));
        }
        return width * n;
    }
    case CodecFront::Zive: {
        for (int i = 0; i < n; ++i)
            s->pcm16[i] = int16_t(round_to_16(frame[i]));
        int bytes = zive_encode16(s->pcm16, n, s->zive[0]);
        if (bytes <= 0)
            return 0;
        std::memcpy(out, s->pcm16, size_t(bytes));
        return bytes;
    }
    case CodecFront::Zive24:
    case CodecFront::ZiveSurround: {
        if (d.front == CodecFront::Zive24 && ch <= 2) {
            std::memcpy(s->channel_scratch, frame, size_t(n) * 4);
            int bytes = zive_encode24(s->channel_scratch, n, s->zive[0]);
            if (bytes <= 0)
                return 0;
            std::memcpy(out, s->channel_scratch, size_t(bytes));
            return bytes;
        }
        // Channel groups one after the other: a group's frame is taken out of the interleaved
        // block, encoded in place and appended.
        const bool surround = d.front == CodecFront::ZiveSurround;
        const int groups = surround ? s->zive_groups : ch;
        int total = 0;
        int first = 0;
        for (int g = 0; g < groups; ++g) {
            const int w = surround ? s->zive_group_channels[g] : 1;
            ZiveEncoder* enc = surround ? s->zive[g] : s->zive_channel[g];
            // Picks the group's channels out of the interleaved frame, starting at the channel
            // number in first. For six channels in surround the groups start at 0, 2, 3 and 4.
            for (int i = 0; i < s->frame_size; ++i)
                for (int c = 0; c < w; ++c)
                    s->channel_scratch[i * w + c] = frame[i * ch + first + c];
            int bytes = zive_encode24(s->channel_scratch, s->frame_size * w, enc);
            if (bytes > 0) {
                std::memcpy(out + total, s->channel_scratch, size_t(bytes));
                total += bytes;
            }
            first += w;
        }
        return total;
    }
    case CodecFront::ZiveVoice: {
        std::memcpy(s->channel_scratch, frame, size_t(n) * 4);
        int bytes = zive_s_encode(s->channel_scratch, n, s->zive[0]);
        if (bytes <= 0)
            return 0;
        std::memcpy(out, s->channel_scratch, size_t(bytes));
        return bytes;
    }
    case CodecFront::Opus: {
        std::memcpy(s->channel_scratch, frame, size_t(n) * 4);
        int bytes = s->opus.encode(s->channel_scratch, s->frame_size, ch);
        if (bytes <= 0)
            return 0;
        std::memcpy(out, s->channel_scratch, size_t(bytes));
        return bytes;
    }
    case CodecFront::KeepAlive:
        // After a keep-alive the counter restarts at 0, so ten frames pass in silence and the
        // eleventh sends the next four zero bytes.
        if (++s->keep_alive > 10) {
            s->keep_alive = 0;
            std::memset(out, 0, 4);
            return 4;
        }
        return 0;
    case CodecFront::None:
        break;
    }
    return 0;
}

bool is_opus(const RtpSender* s)
{
    return s->description->front == CodecFront::Opus;
}

// What choose_payload tells emit_packet. With ninety set the increment is ignored and ninety_ticks
// works out the step, because that needs a remainder kept in the sender, which choose_payload may
// not change.
struct PayloadChoice {
    int type;
    int increment; // [clock ticks], unless ninety
    bool ninety; // the increment is counted on a 90 kHz clock from the samples
};

// The payload type and timestamp step of a packet, from the codec's description; a payload
// type argument (the one SIP negotiated) wins over the codec's own.
PayloadChoice choose_payload(const RtpSender* s, int samples, int argument)
{
    const CodecDescription& d = *s->description;
    const bool sip = connection_is_sip(s->connection_type);
    PayloadChoice c { d.payload_type, samples, false };
    // The first match wins: the type set aside for SIP, then the static RTP types for 44.1 kHz
    // linear audio (10 stereo, 11 mono), then 97 for framed MPEG in compatibility mode. Otherwise
    // the codec's own type stays.
    if (sip && d.sip_payload_type >= 0)
        c.type = d.sip_payload_type;
    else if (d.static_l16 && s->network_rate == 44100 && (s->channels == 1 || s->channels == 2))
        c.type = s->channels == 2 ? 10 : 11;
    else if (d.mpeg_framed && s->compat)
        c.type = 97;
    switch (d.clock) {
    case RtpClock::HalfSamples:
        c.increment = samples / 2;
        break;
    case RtpClock::Opus48k:
        // Opus counts 48 kHz ticks whatever rate it codes at.
        if (s->network_rate > 0)
            c.increment = int(int64_t(samples) * 48000 / s->network_rate);
        break;
    case RtpClock::Ninety:
        // The 90 kHz clock applies when no type was handed in or when it lies in 1 to 95. With
        // type 0 or a dynamic type from 96 up the timestamp counts samples.
        c.ninety = argument == -1 || (argument >= 1 && argument <= 95);
        break;
    case RtpClock::Samples:
        break;
    }
    // Done last so that it overrides each choice above. A negative argument means none was given;
    // 0 is a real type, and rtp_sender_stop uses it.
    if (argument >= 0)
        c.type = argument & 0x7F;
    return c;
}

// The 90 kHz ticks of a packet's samples at the stream rate; the fraction is carried to the
// next packet, so 44.1 kHz frames do not drift.
uint32_t ninety_ticks(RtpSender* s, int samples)
{
    const int rate = s->network_rate > 0 ? s->network_rate : 48000;
    // 1152 samples at 44100 Hz are 103680000 / 44100 = 2351 ticks with 900 left over. The
    // remainders add up to 44100 at the 49th packet, which then advances by 2352.
    const uint64_t total = uint64_t(samples) * 90000 + s->clock_remainder;
    s->clock_remainder = uint32_t(total % uint64_t(rate));
    return uint32_t(total / uint64_t(rate));
}

// Writes at most one header extension at p and returns its length; 0 tells emit_packet to leave
// the extension bit off. The tests run in order of priority.
int build_extension(RtpSender* s, uint8_t* p)
{
    const uint32_t seq = s->sequence;
    if (s->compat && (seq == 2 || seq == 3)) {
        std::memcpy(p, s->compat_block[seq - 2], kCompatBlockBytes);
        return kCompatBlockBytes;
    }
    uint8_t lf[8];
    std::memcpy(lf, &s->rec->lf_value, 8);
    // Sent with one packet in sixteen, and only when the value's first byte is set. Number 4 of
    // each sixteen falls neither on the compatibility packets 2 and 3 nor on a multiple of 8,
    // where the status goes out.
    if (lf[0] != 0 && seq % 16 == 4) {
        p[0] = 'L';
        p[1] = 'F';
        put_be16(p + 2, 2);
        std::memcpy(p + 4, lf, 8);
        return 12;
    }
    // The receiver is loaded before its function, the reverse of the order in which
    // rtp_sender_set_receiver stores them. Whoever sees a new receiver therefore sees its function
    // as well.
    void* receiver = s->receiver.load(std::memory_order_acquire);
    SenderReceiveStatusFn status_fn = s->receive_status.load(std::memory_order_acquire);
    if (seq % 8 == 0 && s->status_mode.load(std::memory_order_relaxed) == 1 && receiver && status_fn
        && !(initlive_load(s->rec->peer_flags) & 2)) {
        SenderReceiveStatus st {};
        if (!status_fn(receiver, &st))
            return 0;
        int64_t figure = 0;
        if (st.latency_ms > 0) {
            // Peak jitter as thousandths of the total latency, cut down to a multiple of ten.
            // 25500 us against 100 ms gives 25500 / 1000 = 25, hence 250. The result is held to 0
            // to 1000, and a latency of 0 leaves it at 0 and avoids the division.
            figure = 10 * (int64_t(st.peak_jitter_us) / (10 * int64_t(st.latency_ms)));
            if (figure > 1000)
                figure = 1000;
            if (figure < 0)
                figure = 0;
        }
        p[0] = 'B';
        p[1] = 'R';
        put_be16(p + 2, 1);
        // Only the low 16 bits travel, so the reported count of missing packets wraps at 65536.
        put_be16(p + 4, uint32_t(st.missing) & 0xFFFF);
        put_be16(p + 6, uint32_t(figure));
        return 8;
    }
    return 0;
}

// Sends the packet in s->packet and, with a delay set, the copy of the packet sent that many
// packets earlier. A burst of loss shorter than the delay then cannot take both.
void send_with_duplicates(RtpSender* s, int length)
{
    // A changed counter means that rtp_sender_set_param stored a new delay. The ring is rebuilt
    // here, on the sending path, so the setter does not touch slots in use. The acquire load makes
    // the new duplicate_ms visible along with the count.
    const uint32_t reset = s->duplicate_reset.load(std::memory_order_acquire);
    if (reset != s->duplicate_reset_seen) {
        s->duplicate_reset_seen = reset;
        s->duplicate_delay = duplicate_packets(s->duplicate_ms.load(), s->packets_per_second);
        clear_duplicates(s);
    }
    uint8_t* pk = s->packet;
    s->packet_length = length;
    const int d = s->duplicate_delay;
    if (d <= 0) {
        transmit(s, pk, length);
        return;
    }
    // With duplicates on, the top byte of the timestamp gives way to the delay in steps of 20 ms,
    // shifted left by two. 100 ms gives 5 and so 0x14; the stored copy gets bit 0 as well and goes
    // out as 0x15. The running s->timestamp is not touched.
    pk[4] = uint8_t(((s->duplicate_ms.load() / 20) % 64) << 2);
    transmit(s, pk, length);
    // The ring is d slots long, so the slot at the index was filled d packets ago. Its content has
    // to be sent before the current packet overwrites it.
    DuplicateSlot& slot = s->duplicates[s->duplicate_index];
    if (slot.length > 0 && (slot.data[0] || slot.data[1]))
        transmit(s, slot.data, slot.length);
    pk[4] |= 1;
    std::memcpy(slot.data, pk, size_t(length));
    slot.length = length;
    s->duplicate_index = (s->duplicate_index + 1) % d;
}

// Builds the packet around a payload that is known to fit and sends it.
void emit_packet(RtpSender* s, const uint8_t* payload, int length, int samples, int argument)
{
    PayloadChoice pc = choose_payload(s, samples, argument);
    uint8_t* pk = s->packet;
    // Besides the packet numbered 1, each AAC packet over SIP carries the marker, since it holds
    // whole access units.
    const bool marker = s->sequence == 1 || (connection_is_sip(s->connection_type) && codec_is_aac(s->codec));
    pk[1] = uint8_t((marker ? 0x80 : 0) | pc.type);
    put_be16(pk + 2, s->sequence & 0xFFFF);
    put_be32(pk + 4, s->timestamp);
    // Copied in the machine's own byte order, unlike the fields before it. rtp_sender_stop copies
    // it the same way, so both show the peer the same identifier.
    std::memcpy(pk + 8, &s->ssrc, 4);
    int at = kHeaderBytes;
    int ext = build_extension(s, pk + at);
    // Version 2, with the extension bit added when build_extension wrote something. This byte can
    // be set only after that call.
    pk[0] = ext ? 0x90 : 0x80;
    at += ext;
    // Some payload types need a prefix, and the final type decides, a negotiated one included.
    // Type 14 takes the four-byte MPEG audio header, here all zero; type 22 takes a byte that
    // tells the format; type 21 takes the bit rate in units of 4000, so 128000 gives 32.
    switch (pc.type) {
    case 14:
        std::memset(pk + at, 0, 4);
        at += 4;
        break;
    case 22:
        pk[at++] = rtp_format_byte(s->codec, s->channels, s->network_rate);
        break;
    case 21:
        pk[at++] = uint8_t(s->rec->bitrate / 4000);
        break;
    default:
        break;
    }
    if (length > 0)
        std::memcpy(pk + at, payload, size_t(length));
    at += length;
    send_with_duplicates(s, at);
    s->packets_sent.fetch_add(1, std::memory_order_relaxed);
    // Both counters move only after the packet is built, so a packet's timestamp belongs to its
    // own first sample and its duration is charged to the next one.
    ++s->sequence;
    s->timestamp += pc.ninety ? ninety_ticks(s, samples) : uint32_t(pc.increment);
}

// AAC over SIP: the access units of a packet share one AU-header section.
bool sip_aac_au(const RtpSender* s)
{
    return connection_is_sip(s->connection_type) && codec_is_aac(s->codec);
}

// Empties the held packet after a flush and at set-up. agg_payload_type may stay, because
// aggregate_frame compares it only while frames are held.
void clear_aggregate(RtpSender* s)
{
    s->agg_frames = 0;
    s->agg_bytes = 0;
    s->agg_samples = 0;
    s->opus_join.reset();
}

// Sends what the aggregation holds as one packet and clears it.
void flush_aggregate(RtpSender* s)
{
    if (s->agg_frames == 0)
        return;
    const uint8_t* payload = s->aggregate;
    int length = s->agg_bytes;
    if (sip_aac_au(s)) {
        // AU-header section in front of the access units: 16 bits per header.
        const int m = s->agg_frames;
        // Two bytes give the section's length in bits, then come two bytes per access unit. Three
        // units make a head of 8 bytes with 48 in the length field. The held data moves up within
        // the same buffer, hence memmove.
        const int head = 2 + 2 * m;
        std::memmove(s->aggregate + head, s->aggregate, size_t(length));
        put_be16(s->aggregate, uint32_t(m * 16));
        for (int i = 0; i < m; ++i)
            put_be16(s->aggregate + 2 + 2 * i, s->au_headers[i]);
        length += head;
    } else if (is_opus(s)) {
        // Opus frames cannot simply stand one after the other in a packet; the joiner writes them
        // as a single Opus packet into a buffer of its own.
        length = s->opus_join.out(s->joined, int(sizeof s->joined));
        payload = s->joined;
        if (length <= 0) {
            s->frames_dropped.fetch_add(uint32_t(s->agg_frames), std::memory_order_relaxed);
            log_printf(4, "%d Opus frames could not be joined", s->agg_frames);
            clear_aggregate(s);
            return;
        }
    }
    emit_packet(s, payload, length, s->agg_samples, s->agg_payload_type);
    clear_aggregate(s);
}

// One frame into the aggregation; the packet leaves when it holds the station's frame count.
void aggregate_frame(RtpSender* s, const uint8_t* payload, int length, int samples, int payload_type)
{
    // A packet carries a single payload type, so frames held under the previous type leave first.
    if (s->agg_frames > 0 && payload_type != s->agg_payload_type)
        flush_aggregate(s);
    const bool au = sip_aac_au(s);
    const uint8_t* unit = payload;
    int unit_length = length;
    uint16_t au_header = 0;
    if (au) {
        // Takes off the four-byte section encode_frame wrote and keeps only the 16-bit unit
        // header; flush_aggregate writes one shared section for them all. Anything shorter than
        // four bytes counts as an empty unit.
        if (length >= 4) {
            au_header = uint16_t((payload[2] << 8) | payload[3]);
            unit += 4;
            unit_length -= 4;
        } else {
            unit_length = 0;
        }
    }
    // Room for the AU-header section that goes in front when the packet is made.
    const int head = au ? 2 + 2 * kSenderMaxFramesPerPacket : 0;
    // Checked with the head for the largest possible frame count, so the section still fits
    // whatever number is held. What is held leaves first; the next test drops the frame only if it
    // is too large for an empty packet as well.
    if (s->agg_bytes + unit_length + head > kMaxPayload)
        flush_aggregate(s);
    if (unit_length + head > kMaxPayload) {
        s->frames_dropped.fetch_add(1, std::memory_order_relaxed);
        log_printf(4, "frame of %d bytes does not fit a packet", unit_length);
        return;
    }
    if (unit_length > 0)
        std::memcpy(s->aggregate + s->agg_bytes, unit, size_t(unit_length));
    if (is_opus(s) && unit_length > 0) {
        // A frame the held ones cannot share a packet with starts the next packet.
        if (!s->opus_join.add(s->aggregate + s->agg_bytes, unit_length)) {
            // The flush emptied the joiner and set agg_bytes to 0, so the frame is copied again to
            // the start of the buffer. Being refused there too means that the frame itself is
            // unusable, since nothing else is held.
            flush_aggregate(s);
            std::memcpy(s->aggregate, unit, size_t(unit_length));
            if (!s->opus_join.add(s->aggregate, unit_length)) {
                s->frames_dropped.fetch_add(1, std::memory_order_relaxed);
                log_printf(4, "Opus frame of %d bytes not usable", unit_length);
                return;
            }
        }
    }
    if (au)
        s->au_headers[s->agg_frames] = au_header;
    s->agg_bytes += unit_length;
    s->agg_samples += samples;
    s->agg_payload_type = payload_type;
    // Sending at this count also bounds the index into au_headers, because rtp_sender_init_codec
    // holds frames_per_packet to kSenderMaxFramesPerPacket.
    if (++s->agg_frames >= s->frames_per_packet)
        flush_aggregate(s);
}

} // namespace

// Packs the stream format into one byte: channels in bits 0 to 2, a rate code in bits 3 to 5, the
// format kind in bits 6 and 7. Stereo at 48000 Hz with kind 1 gives 1 + 8 + 64 = 73. Surround
// formats count channels from 2 instead of 1, and a fixed format_channels replaces either. A rate
// not listed goes out with the code for 48000 Hz.
uint8_t rtp_format_byte(int codec, int channels, int rate)
{
    const CodecDescription* d = codec_description(codec);
    const int kind = d ? d->format_kind : -1;
    int low = kind >= 0 && d->surround ? channels - 2 : channels - 1;
    if (d && d->format_channels >= 0)
        low = d->format_channels;
    int rc = 1;
    switch (rate) {
    case 44100:
        rc = 0;
        break;
    case 88200:
        rc = 2;
        break;
    case 96000:
        rc = 3;
        break;
    case 176400:
        rc = 4;
        break;
    case 192000:
        rc = 5;
        break;
    case 384000:
        rc = 6;
        break;
    default:
        rc = 1;
        break;
    }
    const int fmt = kind > 0 ? kind : 0;
    return uint8_t((low & 7) | (rc << 3) | (fmt << 6));
}

// Derives the stream identifier from the password, so the same password gives the same identifier
// each time. 0 stands for no password; rtp_sender_init_codec then falls back to clock_ssrc, as it
// does for a password whose checksum happens to be 0.
uint32_t rtp_ssrc_from_password(int connection_type, const char* password)
{
    if (!connection_is_rtp(connection_type) || !password || !*password)
        return 0;
    return crc32_of_text(password, std::strlen(password));
}

int rtp_opus_frame_size(int codec, int ptime_ms, int rate)
{
    if (ptime_ms <= 0) {
        const CodecDescription* d = codec_description(codec);
        return d && d->front == CodecFront::Opus ? d->frame_length : 480;
    }
    // Opus codes 2.5 to 60 ms per frame; a peer's ptime outside that is held to the nearest
    // duration the codec has, so a frame always fits the queue slots.
    static constexpr int kDurations[5] = { 5, 10, 20, 40, 60 };
    int ms = kDurations[0];
    // Keeps the longest duration that does not exceed the request: 30 ms becomes 20, 100 becomes
    // 60, and 3 stays at the starting value of 5. 20 ms at 48000 Hz are then 960 samples.
    for (int d : kDurations)
        if (d <= ptime_ms)
            ms = d;
    return ms * rate / 1000;
}

RtpSender* rtp_sender_create()
{
    auto* s = new (std::nothrow) RtpSender;
    if (!s)
        return nullptr;
    s->duplicates.reset(new (std::nothrow) DuplicateSlot[kSenderDuplicateSlots]);
    if (!s->duplicates) {
        delete s;
        return nullptr;
    }
    clear_duplicates(s);
    // The description is set from the start, so the functions that read it find an entry even
    // before a codec is chosen.
    s->description = &sender_description(CODEC_NO_ENCODING);
    limiter_table();
    return s;
}

void rtp_sender_destroy(RtpSender* s)
{
    if (!s)
        return;
    rtp_sender_reset(s);
    delete s;
}

// Releases the encoders and lets go of the record, which belongs to the caller. With rec null the
// encode, send and stop calls return at once. The attached receiver, SIP, Shoutcast and SRT links
// stay.
void rtp_sender_reset(RtpSender* s)
{
    if (!s)
        return;
    free_encoders(s);
    s->rec = nullptr;
    s->codec = CODEC_NO_ENCODING;
    s->description = &sender_description(CODEC_NO_ENCODING);
}

// Prepares the sender for a stream and returns 0, or -1 with the sender left idle. The record is
// kept by pointer, so it has to outlive the stream. It is also written to: samples_per_frame, and
// for some codecs the channel count or sample rate, may differ afterwards.
int rtp_sender_init_codec(RtpSender* s, initlive* r)
{
    if (!s || !r)
        return -1;
    rtp_sender_reset(s);
    clear_aggregate(s);
    s->agg_payload_type = -1;
    s->sequence = 0;
    s->timestamp = 0;
    s->clock_remainder = 0;
    s->keep_alive = 0;
    s->src_left = 0;
    s->convert = false;
    s->compat = r->comp_mode == 1;
    if (s->compat)
        log_printf(3, "mayah On");
    s->connection_type = r->connection_type;
    s->channels = r->channels < 1 ? 1 : r->channels;
    if (s->channels > kSendPathChannels)
        s->channels = kSendPathChannels;
    s->device_rate = r->input_rate;
    s->frames_per_packet = r->frames_per_packet < 1        ? 1
        : r->frames_per_packet > kSenderMaxFramesPerPacket ? kSenderMaxFramesPerPacket
                                                           : r->frames_per_packet;
    s->ssrc = rtp_ssrc_from_password(r->connection_type, r->password);
    if (s->ssrc)
        log_printf(4, "SSRC from the connection password");
    else
        s->ssrc = clock_ssrc();
    s->rec = r;
    if (s->compat)
        build_compat_blocks(s, r);
    biquad_design(s->send_path, nullptr, 0.0, 0.0, r->input_rate > 0 ? r->input_rate : 48000);
    limiter_table();

    const CodecDescription& d = sender_description(r->codec);
    s->description = &d;
    bool ok = setup_encoder(s, r, d);
    // Tested after the set-up, because the front ends choose the frame size and may change the
    // channel count. The sample buffers hold kSenderMaxSamples over all channels.
    if (ok && s->frame_size * s->channels > kSenderMaxSamples)
        ok = false;
    if (!ok) {
        log_printf(3, "Encoder set-up refused: codec %d, %d channels, %d Hz, %d bit/s", r->codec, s->channels,
            r->sample_rate, r->bitrate);
        free_encoders(s);
        // Even after a refusal the record gets a usable block size: the codec's own if it fits,
        // otherwise 1024.
        r->samples_per_frame
            = s->frame_size > 0 && s->frame_size * s->channels <= kSenderMaxSamples ? s->frame_size : 1024;
        s->frame_size = r->samples_per_frame;
        s->codec = CODEC_NO_ENCODING;
        s->description = &sender_description(CODEC_NO_ENCODING);
        s->rec = nullptr;
        return -1;
    }
    r->samples_per_frame = s->frame_size;

    if (r->sample_rate < 1)
        r->sample_rate = r->input_rate;
    s->network_rate = r->sample_rate;
    // These encoders take 48 kHz and decimate themselves; converting to their wire rate first
    // would decimate twice.
    if (d.encodes_from_48k && s->network_rate != 48000) {
        log_printf(3, "Codec %d encodes from 48000 Hz, not %d", r->codec, s->network_rate);
        s->network_rate = 48000;
    }
    if (r->input_rate > 0 && r->input_rate != s->network_rate) {
        log_printf(3, "Sample rate converter On, Audio:%d Net:%d", r->input_rate, s->network_rate);
        // The input one output frame needs, with 16 samples to spare. From 44100 to 48000 Hz a
        // frame of 1024 gives 45158400 / 48000 = 940, plus 16 = 956.
        s->estimated_input = int(int64_t(r->input_rate) * s->frame_size / s->network_rate + 16);
        log_printf(3, "estimatesamples=%d", s->estimated_input);
        // The input buffer holds what is left over plus one captured block.
        bool fits = int64_t(s->estimated_input + s->frame_size) * s->channels <= int64_t(2 * kSenderMaxSamples);
        // The converter is set up only when its input buffer can hold the remainder and a new
        // block. A failure after this point has to release the encoders again, since they already
        // exist.
        if (!fits || !src_setup_sender(s->src, r->input_rate, s->network_rate)) {
            log_printf(3, "Sample rate conversion %d -> %d Hz not possible", r->input_rate, s->network_rate);
            free_encoders(s);
            s->codec = CODEC_NO_ENCODING;
            s->description = &sender_description(CODEC_NO_ENCODING);
            s->rec = nullptr;
            return -1;
        }
        s->convert = true;
    }
    s->packets_per_second = s->frame_size > 0 ? s->network_rate / s->frame_size : 0;
    s->duplicate_delay = duplicate_packets(s->duplicate_ms.load(), s->packets_per_second);
    // The delay was just computed from the current setting, so the pending count is marked as seen
    // and the first packet does not rebuild the ring again.
    s->duplicate_reset_seen = s->duplicate_reset.load();
    clear_duplicates(s);
    s->codec = r->codec;
    return 0;
}

// Encodes one frame and sends it the way the connection type asks for. The frame is overwritten
// with the encoded bytes and the return value is their count, so a caller must not expect its
// samples back. When the encoder yields nothing, no packet leaves and the timestamp stands still.
int rtp_sender_encode_send(RtpSender* s, int32_t* frame)
{
    if (!s || !s->rec || !frame)
        return 0;
    int bytes = encode_frame(s, frame);
    log_printf(4, "Encoded %d samples,send %d bytes", s->frame_size, bytes);
    if (bytes <= 0)
        return 0;
    const int type = s->connection_type;
    if (connection_is_rtp_family(type)) {
        rtp_send_packet(s, s->scratch, bytes, timestamp_samples(s), -1);
    } else if (connection_is_sip(type)) {
        int pt = -1;
        void* sip = s->sip.load(std::memory_order_acquire);
        SenderPayloadTypeFn fn = s->sip_payload_type.load(std::memory_order_acquire);
        if (sip && fn)
            pt = fn(sip);
        rtp_send_packet(s, s->scratch, bytes, timestamp_samples(s), pt < 0 ? -1 : pt);
    } else if (type == CONN_ICECAST || type == CONN_SHOUTCAST) {
        // Icecast and Shoutcast get the encoded bytes directly, without RTP headers or
        // aggregation.
        if (ShoutClient* c = s->shout.load(std::memory_order_acquire))
            shout_send(c, s->scratch, bytes);
    }
    // The encoded bytes also go back to the caller (the file converter writes them out); only
    // as many as the frame buffer holds.
    int room = s->frame_size * s->channels * 4;
    std::memcpy(frame, s->scratch, size_t(bytes < room ? bytes : room));
    return bytes < room ? bytes : room;
}

// Takes frame_size samples per channel at the device rate and returns the encoded bytes in the
// same buffer. With conversion on, one call may send no frame, one or several. From 48000 to 44100
// Hz with frames of 1152 the estimate is 1253 + 16 = 1269, so the first block of 1152 is only
// stored.
int rtp_sender_encode_block(RtpSender* s, int32_t* block)
{
    if (!s || !s->rec || !block)
        return 0;
    if (!s->convert)
        return rtp_sender_encode_send(s, block);
    const int ch = s->channels;
    const int fs = s->frame_size;
    std::memcpy(s->src_in + size_t(s->src_left) * ch, block, size_t(fs) * ch * 4);
    const int available = s->src_left + fs;
    const int room = fs * ch * 4;
    uint8_t* out = reinterpret_cast<uint8_t*>(block);
    int total = 0;
    int pos = 0;
    while (pos + s->estimated_input < available) {
        int produced = 0;
        int consumed
            = src_convert(s->src, s->src_in + size_t(pos) * ch, available - pos, s->src_out, fs, ch, &produced);
        if (produced < fs || consumed <= 0)
            break;
        int bytes = rtp_sender_encode_send(s, s->src_out);
        // The frame has already been sent at this point; bytes beyond the size of the block are
        // only left out of what the caller gets back.
        if (bytes > 0 && total + bytes <= room) {
            std::memcpy(out + total, s->src_out, size_t(bytes));
            total += bytes;
        }
        if (pos + consumed > available)
            break;
        pos += consumed;
    }
    s->src_left = available - pos;
    // The unused input moves to the front, where the next call appends its block. The ranges can
    // overlap, hence memmove.
    std::memmove(s->src_in, s->src_in + size_t(pos) * ch, size_t(s->src_left) * ch * 4);
    return total;
}

// Takes a finished payload and sends it at once or adds it to the aggregation. A payload_type of
// -1 selects the codec's own type. A payload too large for a packet is dropped and counted, and
// uses up no sequence number.
void rtp_send_packet(RtpSender* s, const uint8_t* payload, int length, int samples, int payload_type)
{
    if (!s || !s->rec || length < 0 || (length > 0 && !payload))
        return;
    // ZIVE takes the frame count as a shorter frame instead.
    if (s->frames_per_packet > 1 && s->description->front != CodecFront::Zive) {
        aggregate_frame(s, payload, length, samples, payload_type);
        return;
    }
    if (length > kMaxPayload) {
        s->frames_dropped.fetch_add(1, std::memory_order_relaxed);
        log_printf(4, "frame of %d bytes does not fit a packet", length);
        return;
    }
    emit_packet(s, payload, length, samples, payload_type);
}

void rtp_sender_stop(RtpSender* s)
{
    if (!s || !s->rec)
        return;
    // Frames still held leave with the stream's own payload type, ahead of the stop packets.
    flush_aggregate(s);
    if (s->compat) {
        for (int b = 0; b < 2; ++b) {
            // The end of the stream is told by 0xFFFF in place of the codec code. This changes the
            // stored blocks themselves; the next set-up in compatibility mode builds them anew.
            put_le16(s->compat_block[b] + 8, 0xFFFF);
            uint8_t pk[56] = {};
            pk[0] = 0x90;
            pk[1] = 14;
            put_be16(pk + 2, s->sequence & 0xFFFF);
            put_be32(pk + 4, s->timestamp);
            std::memcpy(pk + 8, &s->ssrc, 4);
            std::memcpy(pk + 12, s->compat_block[b], kCompatBlockBytes);
            if (s->rec->send_callback)
                s->rec->send_callback(pk, sizeof pk);
        }
        return;
    }
    // The stop packet stands alone, outside any aggregate.
    if (connection_is_rtp(s->connection_type))
        emit_packet(s, nullptr, 0, 0, 0);
}

void rtp_sender_set_param(RtpSender* s, int id, int value)
{
    if (!s)
        return;
    switch (id) {
    case PARAM_OPUS_CONTROL:
        s->opus_control.store(value);
        break;
    case PARAM_STATUS_EXTENSION:
        s->status_mode.store(value);
        break;
    case PARAM_DUPLICATE_DELAY:
        s->duplicate_ms.store(value < 0 ? 0 : value);
        // The counter goes up after the new delay is stored, with release order, so a sending path
        // that sees the count also sees the value. A negative delay was turned into 0, which
        // switches duplicates off.
        s->duplicate_reset.fetch_add(1, std::memory_order_release);
        break;
    case PARAM_RECORDING:
        s->recording = value;
        break;
    case PARAM_SENDER_SPARE:
        s->spare = value;
        break;
    default:
        break;
    }
}

void rtp_sender_set_receiver(RtpSender* s, void* receiver, SenderReceiveStatusFn fn)
{
    if (!s)
        return;
    // The receiver is taken away before its function changes and put back last. A sending path
    // that finds null in between leaves the status extension out of that packet.
    s->receiver.store(nullptr, std::memory_order_release);
    s->receive_status.store(fn, std::memory_order_release);
    s->receiver.store(receiver, std::memory_order_release);
}

void rtp_sender_set_sip(RtpSender* s, void* sip, SenderPayloadTypeFn fn)
{
    if (!s)
        return;
    // The same order as in rtp_sender_set_receiver. While the object is null,
    // rtp_sender_encode_send uses the codec's own payload type.
    s->sip.store(nullptr, std::memory_order_release);
    s->sip_payload_type.store(fn, std::memory_order_release);
    s->sip.store(sip, std::memory_order_release);
}

// Attaches the client or, with null, detaches it. The sender does not own it and does not close
// it.
void rtp_sender_set_shout(RtpSender* s, ShoutClient* c)
{
    if (s)
        s->shout.store(c, std::memory_order_release);
}

void rtp_sender_set_srt(RtpSender* s, SrtTransport* t)
{
    if (s)
        s->srt.store(t, std::memory_order_release);
}
