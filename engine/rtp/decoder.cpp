// Decoder dispatch: what a received stream carries (payload type, first payload bytes or the
// SIP-negotiated description), the matching decoder, concealment of missing packets, and
// conversion to the output rate and channels. Every decoder is given the room it may fill, and
// a packet that would decode to more than one block holds is refused whole.
#include <algorithm>
#include <cstring>
#include <new>
#include <strings.h>

#include "engine/codec_description.h"
#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"
#include "engine/codecs/mpeg_audio.h"
#include "engine/codecs/zive.h"
#include "engine/initlive.h"
#include "engine/rtp/mpeg_payload.h"
#include "engine/rtp/receiver.h"
#include "engine/rtp/shorten.h"
#include "engine/tables.h"
#include "logging/log.h"

namespace
{

// Unconverted input kept between packets, at most [frames].
constexpr int kMaxRemainder = 4096;

// The front end a codec id decodes with; None for an id outside the table.
CodecFront front_of(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d ? d->front : CodecFront::None;
}

void set_peer_flag0(RtpReceiver* r, bool on)
{
    if (!r->rec)
        return;
    std::atomic_ref<int32_t> f(r->rec->peer_flags);
    if (on)
        f.fetch_or(1);
    else
        f.fetch_and(~1);
}

// The detected stream into the record's requested fields (RTP types only).
void report_stream(RtpReceiver* r)
{
    if (!r->rec || !connection_is_rtp_family(r->connection_type))
        return;
    initlive_store(r->rec->req_channels, r->channels);
    initlive_store(r->rec->req_codec, r->codec);
    initlive_store(r->rec->req_sample_rate, r->net_rate);
    initlive_store(r->rec->req_bitrate, r->bitrate_kbps * 1000);
}

// Channel count allowed for a codec by its table entry (any 1..8 when it lists none).
bool channels_allowed(int codec, int channels)
{
    if (channels < 1 || channels > 8)
        return false;
    const CodecPreset* p = livelib_codec_preset(codec, kUnitType);
    if (!p || p->channels[0] <= 0)
        return true;
    for (int i = 0; i < 32 && p->channels[i] != 0; ++i)
        if (p->channels[i] == channels)
            return true;
    return false;
}

bool rate_allowed(int rate)
{
    return rate >= 8000 && rate <= 384000;
}

const int kAacRates[16]
    = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350, 0, 0, 0 };

// An MPEG audio header at p: fills the stream; false when it names no decodable stream.
bool detect_mpeg(RtpReceiver* r, const uint8_t* p, int len)
{
    if (len < 4 || p[0] != 0xFF)
        return false;
    bool mpeg1 = true;
    int layer = 2;
    static const int rates1[3] = { 44100, 48000, 32000 };
    static const int rates2[3] = { 22050, 24000, 16000 };
    const int* rates = rates1;
    switch (p[1]) {
    case 0xFC:
    case 0xFD:
        break;
    case 0xFA:
    case 0xFB:
        layer = 3;
        break;
    case 0xF4:
    case 0xF5:
        mpeg1 = false;
        rates = rates2;
        break;
    default:
        return false;
    }
    log_printf(4, "header %8X %2X %2X %2X %2X", 0, p[0], p[1], p[2], p[3]);
    int si = (p[2] >> 2) & 3;
    int bi = p[2] >> 4;
    const int kbps = mpeg_audio_kbps(mpeg1, layer, bi);
    if (si == 3 || kbps == 0)
        return false;
    r->net_rate = rates[si];
    r->bitrate_kbps = kbps;
    r->mpeg_frame_bytes = r->bitrate_kbps * 1000 * 1152 / r->net_rate / 8;
    int mode = p[3] >> 6;
    r->channels = mode == 3 ? 1 : 2;
    r->codec = codec_from_sdp_name("MPA", false, mode == 2);
    return true;
}

bool detect_adts_loas(RtpReceiver* r, const uint8_t* p, int len)
{
    if (len < 4)
        return false;
    if (p[0] == 0x56 && p[1] >= 0xE0) {
        log_printf(4, "loas header %8X %2X %2X %2X %2X", 0, p[0], p[1], p[2], p[3]);
        r->codec = codec_for_aac(AacKind::Ld, false);
        r->channels = 1;
        r->net_rate = 48000;
        r->bitrate_kbps = 64;
        return true;
    }
    if (p[0] == 0xFF && (p[1] == 0xF0 || p[1] == 0xF1 || p[1] == 0xF8 || p[1] == 0xF9)) {
        int ch = ((p[2] & 1) << 2) | (p[3] >> 6);
        if (ch == 7)
            ch = 8;
        int rate = kAacRates[(p[2] >> 2) & 0x0F];
        log_printf(4, "AAC chns=%d", ch);
        log_printf(4, "AAC fsp=%d", (p[2] >> 2) & 0x0F);
        if (ch < 1 || rate == 0)
            return false;
        log_printf(4, "AAC FsNetIn=%d", rate);
        r->channels = ch;
        if (rate >= 32000) {
            r->codec = codec_for_aac(AacKind::Lc, false);
            r->net_rate = rate;
        } else {
            // The core rate of HE-AAC is half the rate it plays at.
            r->codec = codec_for_aac(AacKind::He, false);
            r->net_rate = rate * 2;
        }
        r->bitrate_kbps = 64;
        return true;
    }
    return detect_mpeg(r, p, len);
}

// The payload-format byte of payload type 22.
bool detect_format_byte(RtpReceiver* r, uint8_t f)
{
    static const int rates[8] = { 44100, 48000, 88200, 96000, 176400, 192000, 384000, 48000 };
    int bits = f & 7;
    int format = f >> 6;
    int rate = rates[(f >> 3) & 7];
    bool surround = bits == 4 || bits == 6;
    int ch = surround ? bits + 2 : bits + 1;
    if (const int voice = codec_for_format(format, false, bits); voice >= 0) {
        // ZIVE-s; three-channel streams of the other formats carry the same low bits.
        const CodecDescription* d = codec_description(voice);
        r->codec = voice;
        r->channels = 1;
        r->net_rate = d->wire_rate;
        r->bitrate_kbps = 51;
        return true;
    }
    r->net_rate = rate;
    r->channels = ch;
    r->codec = codec_for_format(format, surround, -1);
    const CodecDescription* d = codec_description(r->codec);
    if (!d)
        return false;
    if (d->sample_bits > 0) {
        r->bitrate_kbps = rate * ch * d->sample_bits / 1000;
    } else if (d->front == CodecFront::Zive) {
        r->bitrate_kbps = rate * (ch == 2 ? 328 : 168) / 32000;
    } else {
        uint32_t list[kBitrateListMin + 2] = {};
        int n = livelib_codec_bitrates(list, kBitrateListMin + 2, r->codec, ch, rate);
        if (n > 0 && list[0] != 0 && list[0] != 0xFFFFFFFFu)
            r->bitrate_kbps = static_cast<int>(list[0] / 1000);
        else
            r->bitrate_kbps = rate * (ch == 2 ? 360 : 184) / 32000;
    }
    // Channel counts the codec table does not offer (three-channel PCM) still decode; what a
    // decoder cannot take fails when it is opened.
    return true;
}

// The stream as the SIP description gave it.
bool codec_from_rtpmap(RtpReceiver* r, uint8_t* p, int* len)
{
    const PayloadRecord& d = r->negotiated;
    if (r->clearmode || d.payload_type == -2) {
        const initlive* rec = r->rec;
        if (!rec)
            return false;
        r->codec = rec->codec;
        r->bitrate_kbps = rec->bitrate / 1000;
        r->channels = rec->channels;
        r->net_rate = rec->sample_rate;
        const CodecDescription* own = codec_description(r->codec);
        if (own && own->encodes_from_48k)
            r->net_rate = own->wire_rate;
        return channels_allowed(r->codec, r->channels) && rate_allowed(r->net_rate);
    }
    const char* n = d.name;
    int ch = d.channels;
    int rate = d.clock_rate;
    int codec = -1;
    bool surround = d.channel_order[0] != 0;
    const CodecDescription* desc = nullptr;
    if (!strcasecmp(n, "mpeg4-generic")) {
        const char* cd = d.constant_duration;
        if (!strcmp(cd, "2048"))
            codec = codec_for_aac(AacKind::He, false);
        else if (!strcmp(cd, "1024"))
            codec = codec_for_aac(AacKind::Lc, false);
        else if (!strcmp(cd, "512") || !strcmp(cd, "480"))
            codec = codec_for_aac(!strncasecmp(d.config, "F8", 2) ? AacKind::Eld : AacKind::Ld, ch > 2);
    } else if ((codec = codec_from_sdp_name(n, surround)) >= 0) {
        desc = codec_description(codec);
        switch (desc->front) {
        case CodecFront::Mpeg: {
            int br = atoi(d.bitrate);
            if (br <= 0 || br > 384000)
                br = 64000;
            if (!rate_allowed(rate))
                return false;
            r->mpeg_frame_bytes = br * 1152 / rate / 8;
            r->bitrate_kbps = br / 1000;
            if (*len >= 4 && p[0] == 0) {
                std::memmove(p, p + 4, static_cast<size_t>(*len - 4));
                *len -= 4;
            }
            break;
        }
        case CodecFront::Opus:
            rate = 48000;
            ch = 2; // the decoder reports what the stream carries
            break;
        case CodecFront::G711:
        case CodecFront::G722:
        case CodecFront::ZiveVoice:
            ch = 1;
            rate = desc->wire_rate;
            break;
        default:
            break;
        }
    }
    if (codec < 0)
        return false;
    // Channels and rate come from the peer's text: only what the codec can carry.
    if (!channels_allowed(codec, ch) || !rate_allowed(rate)) {
        log_printf(3, "Peer's stream %s/%d/%d not usable", n, rate, ch);
        return false;
    }
    r->codec = codec;
    r->channels = ch;
    r->net_rate = rate;
    if (!desc || desc->front != CodecFront::Mpeg)
        r->bitrate_kbps = atoi(d.bitrate) > 0 ? atoi(d.bitrate) / 1000 : 64;
    return true;
}

void free_zive(RtpReceiver* r)
{
    zive_decoder_free(r->zive_main);
    r->zive_main = nullptr;
    zive_free_all(r->zive_group);
    zive_free_all(r->zive_channel);
}

// Decodes a ZIVE payload; -1 when the decoded samples would not fit.
int decode_zive(RtpReceiver* r, const uint8_t* p, int len, int32_t* out, int cap)
{
    const int ch = r->channels;
    const CodecFront front = front_of(r->codec);
    switch (front) {
    case CodecFront::Zive: {
        if (!r->zive_main)
            return 0;
        int blocks = len / zive_decoder_block_bytes(r->zive_main);
        if (blocks * zive_decoder_block_samples(r->zive_main) * ch > cap)
            return -1;
        int n = zive_decode16(p, len, out, cap, r->zive_main);
        for (int i = 0; i < n * ch; ++i)
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) << 16);
        return n;
    }
    case CodecFront::ZiveVoice: {
        if (!r->zive_main)
            return 0;
        int blocks = len / zive_decoder_block_bytes(r->zive_main);
        if (blocks * zive_decoder_block_samples(r->zive_main) > cap)
            return -1;
        int n = zive_s_decode(p, len, out, cap, r->zive_main);
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) << 16);
        return n;
    }
    case CodecFront::Zive24:
    case CodecFront::ZiveSurround: {
        // Groups: channel count of each, one decoder each, laid out group after group.
        int group_ch[8] = {};
        ZiveDecoder* dec[8] = {};
        int groups = 0;
        if (front == CodecFront::Zive24 && ch <= 2) {
            group_ch[0] = ch;
            dec[0] = r->zive_main;
            groups = 1;
        } else if (front == CodecFront::Zive24) {
            for (int c = 0; c < ch && c < 16; ++c) {
                group_ch[c] = 1;
                dec[c] = r->zive_channel[c];
            }
            groups = ch;
        } else {
            static const int six[4] = { 2, 1, 1, 2 };
            static const int eight[5] = { 2, 1, 1, 2, 2 };
            groups = ch == 6 ? 4 : 5;
            for (int g = 0; g < groups; ++g) {
                group_ch[g] = ch == 6 ? six[g] : eight[g];
                dec[g] = r->zive_group[g];
            }
        }
        int set_bytes = 0;
        for (int g = 0; g < groups; ++g) {
            if (!dec[g])
                return 0;
            set_bytes += zive_decoder_block_bytes(dec[g]);
        }
        const int sets = set_bytes ? len / set_bytes : 0;
        const int block = zive_decoder_block_samples(dec[0]);
        if (sets == 0)
            return 0;
        if (sets * block * ch > cap)
            return -1;
        if (groups == 1) {
            int n = zive_decode24(p, sets * set_bytes, out, cap, dec[0]);
            for (int i = 0; i < n * ch; ++i)
                out[i] = static_cast<int32_t>(static_cast<uint32_t>(out[i]) << 4);
            return n;
        }
        int32_t* tmp = r->convert_out.get(); // free until the conversion step
        const uint8_t* q = p;
        int first = 0;
        int frames = sets * block;
        for (int g = 0; g < groups; ++g) {
            int bytes = sets * zive_decoder_block_bytes(dec[g]);
            int n = zive_decode24(q, bytes, tmp, kPoolSamples, dec[g]);
            if (n != frames)
                return 0;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < group_ch[g]; ++c)
                    out[i * ch + first + c]
                        = static_cast<int32_t>(static_cast<uint32_t>(tmp[i * group_ch[g] + c]) << 4);
            q += bytes;
            first += group_ch[g];
        }
        return frames;
    }
    default:
        return 0;
    }
}

int decode_mp2(RtpReceiver* r, const uint8_t* p, int len, int32_t* out, int cap)
{
    // The MPEG audio header: kept in front of a payload that continues a frame (its offset in
    // the frame) and on SIP streams; a payload that starts with a frame starts with its sync.
    int offset = 0;
    if (len >= 4 && p[0] == 0) {
        offset = (p[2] << 8) | p[3];
        p += 4;
        len -= 4;
    }
    MpegPayload& m = *r->mpeg;
    m.push(offset, p, len);
    const int ch = r->channels;
    // A packet that would decode to more than a block holds is refused whole.
    if (int64_t(m.frames()) * Mp2Decoder::kFrameSamples * ch > cap) {
        m.reset();
        return -1;
    }
    int16_t pcm[Mp2Decoder::kFrameSamples * 2];
    int produced = 0;
    const uint8_t* frame = nullptr;
    int fl = 0, available = 0;
    while (m.next(&frame, &fl, &available)) {
        log_printf(4, "Decoding %d bytes of mp2", fl);
        int n = r->mp2.decode_frame(frame, available, pcm, Mp2Decoder::kFrameSamples * 2);
        m.consume(fl);
        if (n <= 0)
            continue;
        if (r->mp2.sample_rate() != r->net_rate) {
            // Another stream: find it again rather than play it at the wrong speed.
            log_printf(3, "MPEG stream changes from %d to %d Hz", r->net_rate, r->mp2.sample_rate());
            m.reset();
            r->new_payload = true;
            break;
        }
        // Read by the channels of the frame decoded, which may differ from the stream's.
        const int dch = r->mp2.channels();
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c)
                out[(produced + i) * ch + c]
                    = static_cast<int32_t>(static_cast<uint32_t>(pcm[i * dch + std::min(c, dch - 1)]) << 16);
        produced += n;
    }
    return produced;
}

// Decoder channels of the last AAC frame; adapts the stream to what the decoder reports.
int aac_unit(RtpReceiver* r, const uint8_t* unit, int size, int32_t* out, int cap, int produced)
{
    int ch = r->channels;
    int room = cap - produced * ch;
    if (room <= 0)
        return -1;
    int n = r->aac.decode(out + produced * ch, room, unit, size);
    if (n < 0) {
        switch (n) {
        case -1:
            log_printf(4, "FDK can not fill");
            break;
        case -2:
            log_printf(4, "FDK not enough bits");
            break;
        case -3:
            log_printf(4, "FDK can not decode,err=%X", r->aac.info().last_error);
            break;
        default:
            log_printf(4, "FDK nothing decoded");
            break;
        }
        return -2;
    }
    AacStreamInfo info = r->aac.info();
    if (info.channels > 0 && info.channels != ch) {
        if (produced == 0 && info.channels <= 8 && n * info.channels <= room) {
            // The stream carries another channel count than announced: follow it.
            r->channels = info.channels;
            r->convert_remainder = 0;
        } else {
            return -2;
        }
    }
    if (n * r->channels > room)
        return -1;
    return n;
}

// A SIP stream counts as received by the same rule as the others: more AAC payloads decoded
// than packets per second. Without it the controller never learns that a SIP call's AAC
// stream arrived (no first-stream report, "No Input" in the statistics).
int sip_aac_decoded(RtpReceiver* r, int produced)
{
    if (produced > 0 && ++r->aac_frames > r->jb.packets_per_second())
        set_peer_flag0(r, true);
    return produced;
}

// The payload is made of AU-header sections (16-bit headers: 13-bit size, 3-bit index), each
// followed by its access units, ending exactly at the payload's end.
bool au_sections_fit(const uint8_t* p, int len)
{
    int pos = 0;
    while (pos < len) {
        if (len - pos < 2)
            return false;
        const int bits = (p[pos] << 8) | p[pos + 1];
        if (bits == 0 || bits % 16 != 0)
            return false;
        const int count = bits / 16;
        if (pos + 2 + 2 * count > len)
            return false;
        int sum = 0;
        for (int i = 0; i < count; ++i)
            sum += ((p[pos + 2 + 2 * i] << 8) | p[pos + 3 + 2 * i]) >> 3;
        pos += 2 + 2 * count + sum;
    }
    return pos == len;
}

int decode_aac(RtpReceiver* r, const uint8_t* p, int len, int32_t* out, int cap)
{
    int produced = 0;
    if (connection_is_sip(r->connection_type) && len >= 2) {
        if (au_sections_fit(p, len)) {
            // One AU-header section with a 16-bit header per unit, then the units; senders
            // of our own family once sent one such section per unit, one after the other.
            int pos = 0;
            while (pos < len) {
                const int count = ((p[pos] << 8) | p[pos + 1]) / 16;
                const uint8_t* head = p + pos + 2;
                const uint8_t* unit = head + 2 * count;
                for (int i = 0; i < count; ++i) {
                    int size = ((head[2 * i] << 8) | head[2 * i + 1]) >> 3;
                    int n = aac_unit(r, unit, size, out, cap, produced);
                    if (n < 0)
                        return n == -1 ? -1 : 0;
                    produced += n;
                    unit += size;
                    AacStreamInfo info = r->aac.info();
                    log_printf(4, "FDK stream info SIP,chns:%d,Fs:%d,aot:%x,flags:%d,bitrate:%d", info.channels,
                        info.sample_rate, info.object_type, info.flags, info.bit_rate);
                }
                pos = int(unit - p);
            }
            return sip_aac_decoded(r, produced);
        }
        log_printf(4, "Decoding raw without AU");
        int n = aac_unit(r, p, len, out, cap, 0);
        return n < 0 ? (n == -1 ? -1 : 0) : sip_aac_decoded(r, n);
    }
    if (len >= 2 && p[0] == 0xFF && p[1] > 0xEF) {
        int pos = 0;
        while (len - pos >= 7 && p[pos] == 0xFF && (p[pos + 1] & 0xF0) == 0xF0) {
            int fl = ((p[pos + 3] & 3) << 11) | (p[pos + 4] << 3) | (p[pos + 5] >> 5);
            // A frame length below its own header or beyond the payload ends the packet.
            if (fl < 7 || fl > len - pos)
                break;
            int n = aac_unit(r, p + pos, fl, out, cap, produced);
            if (n == -1)
                return -1;
            if (n > 0) {
                produced += n;
                if (log_detail())
                    log_printf(4, "Decoded %d samples of aac-lc/ld/eld", n);
            }
            pos += fl;
        }
    } else {
        int n = aac_unit(r, p, len, out, cap, 0);
        if (n == -1)
            return -1;
        produced = std::max(n, 0);
    }
    if (log_detail())
        log_printf(4, "Decoded %d bytes of aac-lc/ld/eld to %d samples", len, produced);
    if (produced <= 0)
        return 0;
    AacStreamInfo info = r->aac.info();
    const int64_t weight = std::max(1, r->jb.packets_per_second() / 4);
    r->aac_average_bitrate += (info.bit_rate - r->aac_average_bitrate) / weight;
    int64_t step = r->aac_average_bitrate <= 32000 ? 4000 : r->aac_average_bitrate <= 96000 ? 8000 : 16000;
    int64_t rounded = (r->aac_average_bitrate + step / 2) / step * step;
    if (r->rec && !connection_is_sip(r->connection_type))
        initlive_store(r->rec->req_bitrate, static_cast<int32_t>(rounded));
    if (log_detail())
        log_printf(4, "FDK stream info2,chns:%d,Fs:%d,aot:%d,flags:%d,bitrate:%d", info.channels, info.sample_rate,
            info.object_type, info.flags, info.bit_rate);
    if (++r->aac_frames > r->jb.packets_per_second())
        set_peer_flag0(r, true);
    int old = r->codec;
    if ((info.flags & 0x8000) && codec_description(r->codec)->aac == AacKind::He) {
        log_printf(4, "switch to AAC_HEV2");
        r->codec = codec_for_aac(AacKind::HeV2, false);
    }
    if (info.object_type == 23)
        r->codec = codec_for_aac(AacKind::Ld, r->channels > 2);
    if (info.object_type == 39) {
        if (info.flags & 0x40000) {
            log_printf(4, "switch to AAC_ELDV2");
            r->codec = codec_for_aac(AacKind::EldV2, false);
        } else {
            r->codec = codec_for_aac(AacKind::Eld, r->channels > 2);
        }
    }
    if (old != r->codec) {
        r->decoder_codec = r->codec;
        report_stream(r);
    }
    return produced;
}

// Eight at a time, which the compiler makes vector code of.
void unpack_l16(const uint8_t* __restrict p, int32_t* __restrict out, int samples)
{
    int i = 0;
    for (; i + 8 <= samples; i += 8)
        for (int k = 0; k < 8; ++k)
            out[i + k] = static_cast<int32_t>((uint32_t(p[2 * (i + k)]) << 24) | (uint32_t(p[2 * (i + k) + 1]) << 16));
    for (; i < samples; ++i)
        out[i] = static_cast<int32_t>((uint32_t(p[2 * i]) << 24) | (uint32_t(p[2 * i + 1]) << 16));
}

uint64_t load_be64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Eight samples from three 64-bit words, rather than one byte at a time: a packet of 24-bit
// audio unpacks in a fraction of the time.
void unpack_l24(const uint8_t* __restrict p, int32_t* __restrict out, int samples)
{
    constexpr uint32_t kTop = 0xFFFFFF00u;
    int i = 0;
    for (; i + 8 <= samples; i += 8, p += 24) {
        const uint64_t a = load_be64(p), b = load_be64(p + 8), c = load_be64(p + 16);
        out[i] = static_cast<int32_t>(uint32_t(a >> 32) & kTop);
        out[i + 1] = static_cast<int32_t>(uint32_t(a >> 8) & kTop);
        out[i + 2] = static_cast<int32_t>((uint32_t(a << 16) | uint32_t(b >> 48)) & kTop);
        out[i + 3] = static_cast<int32_t>(uint32_t(b >> 24) & kTop);
        out[i + 4] = static_cast<int32_t>(uint32_t(b) & kTop);
        out[i + 5] = static_cast<int32_t>((uint32_t(b) << 24) | (uint32_t(c >> 40) & 0x00FFFF00u));
        out[i + 6] = static_cast<int32_t>(uint32_t(c >> 16) & kTop);
        out[i + 7] = static_cast<int32_t>(uint32_t(c) << 8);
    }
    for (; i < samples; ++i, p += 3)
        out[i] = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8));
}

// L16 / L24 big-endian samples.
int decode_linear(RtpReceiver* r, const uint8_t* p, int len, int32_t* out, int cap, int bytes)
{
    const int ch = r->channels;
    int frames = len / (bytes * ch);
    if (frames * ch > cap)
        return -1;
    // One loop per width, so that each is a plain loop the compiler can widen.
    const int samples = frames * ch;
    if (bytes == 2)
        unpack_l16(p, out, samples);
    else
        unpack_l24(p, out, samples);
    return frames;
}

// Concealment fades by time, the same for every packet length: the first kFadeStartMs at full
// level, then down to silence at kFadeEndMs, so that a stream that ends has no long tail.
constexpr int kFadeStartMs = 20; // [ms]
constexpr int kFadeEndMs = 100; // [ms]

// [1/1024] at `frame` frames into a concealment run.
int64_t fade_gain(const RtpReceiver* r, int64_t frame)
{
    const int64_t rate = std::max(r->net_rate, 1);
    const int64_t start = rate * kFadeStartMs / 1000;
    const int64_t end = rate * kFadeEndMs / 1000;
    if (frame <= start)
        return 1024;
    if (frame >= end)
        return 0;
    return 1024 * (end - frame) / (end - start);
}

// The last decoded block, copied from its pool entry first if it was not yet.
int32_t* kept_block(RtpReceiver* r)
{
    if (r->last_at) {
        std::memcpy(r->last_block.get(), r->last_at, sizeof(int32_t) * size_t(r->last_at_samples));
        r->last_at = nullptr;
    }
    return r->last_block.get();
}

// The decoded block of frames x channels at d: concealment and crossfade for 1 or 2 channels.
// A block that stays where it is (a pool entry the output side plays) is only pointed at.
void keep_last_block(RtpReceiver* r, int32_t* d, int frames, bool stays)
{
    const int ch = r->channels;
    if (r->crossfade && ch <= 2) {
        const int32_t* last = kept_block(r);
        // From where the concealment would have gone on, at the level it would have had.
        const int L = std::min(r->last_frames, frames);
        for (int i = 0; i < L; ++i) {
            const int64_t g = fade_gain(r, r->conceal_frames + i);
            for (int c = 0; c < ch; ++c)
                d[i * ch + c] = static_cast<int32_t>(
                    (int64_t(d[i * ch + c]) * i + int64_t(last[i * ch + c]) * g / 1024 * (L - i)) / L);
        }
        log_printf(4, "crossfaded interpolated %d samples with decode samples", frames);
    } else if (log_detail()) {
        log_printf(4, "decoded %d samples", frames);
    }
    r->crossfade = false;
    r->conceal_run = 0;
    r->conceal_frames = 0;
    if (frames * ch <= kLastBlockSamples) {
        if (stays) {
            r->last_at = d;
            r->last_at_samples = frames * ch;
        } else {
            std::memcpy(r->last_block.get(), d, sizeof(int32_t) * size_t(frames) * ch);
            r->last_at = nullptr;
        }
        r->last_frames = frames;
    }
}

bool is_opus(int codec)
{
    return front_of(codec) == CodecFront::Opus;
}

// The codec's own concealment where it has one; 0 when it has none or it failed.
int codec_conceal(RtpReceiver* r, int32_t* d, int cap)
{
    std::lock_guard<std::mutex> lock(r->decoder_lock);
    if (is_opus(r->decoder_codec))
        return r->opus.conceal(d, cap, r->last_frames);
    if (codec_is_aac(r->decoder_codec))
        return std::max(r->aac.conceal(d, cap), 0);
    return 0;
}

// A missing Opus packet rebuilt from the in-band FEC of the next one, when that waits already
// and carries it: frames per channel, 0 when it cannot be.
int recover_from_next(RtpReceiver* r, int32_t* d, int cap, const PoppedPacket& packet, const uint8_t* p, bool stays)
{
    int len = packet.next_length;
    if (len <= 0 || !is_opus(r->decoder_codec))
        return 0;
    if (r->payload_type == 21)
        ++p, --len; // the bit-rate byte
    // The packet is looked at outside the lock: only the decoder needs it.
    if (!OpusDecoderFront::carries_fec(p, len))
        return 0;
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(r->decoder_lock);
        n = r->opus.decode_fec(d, cap, p, len, r->last_frames > 0 ? r->last_frames : 960);
    }
    if (n <= 0)
        return 0;
    r->fec_recovered.fetch_add(1, std::memory_order_relaxed);
    log_printf(4, "recovered %d samples from the next packet's FEC", n);
    keep_last_block(r, d, n, stays);
    return n;
}

// Fades the frames of d by how far the concealment run has gone, and moves it on.
void fade(RtpReceiver* r, int32_t* d, int frames, int ch)
{
    for (int i = 0; i < frames; ++i) {
        const int64_t g = fade_gain(r, r->conceal_frames + i);
        if (g == 1024)
            continue;
        for (int c = 0; c < ch; ++c)
            d[i * ch + c] = static_cast<int32_t>(int64_t(d[i * ch + c]) * g / 1024);
    }
    r->conceal_frames += frames;
}

int conceal(RtpReceiver* r, int32_t* d, int cap)
{
    receiver_set_state(r, kStateConcealing);
    r->concealed_blocks.fetch_add(1, std::memory_order_relaxed);
    ++r->conceal_run;
    const int ch = r->channels;
    const int own = codec_conceal(r, d, cap);
    if (own > 0) {
        log_printf(4, "codec concealed %d samples", own);
        fade(r, d, own, std::max(ch, 1));
        return own;
    }
    const int L = std::min(r->last_frames, cap / std::max(ch, 1));
    if (L <= 0)
        return 0;
    int32_t* last = kept_block(r);
    if (ch <= 2) {
        // The last block played backwards, so that a gap does not loop the same sound; the
        // copy kept for the next one is not faded, the block played is.
        for (int i = 0; i < L; ++i)
            for (int c = 0; c < ch; ++c)
                d[i * ch + c] = last[(L - 1 - i) * ch + c];
        std::memcpy(last, d, sizeof(int32_t) * size_t(L) * ch);
        r->crossfade = true;
        fade(r, d, L, ch);
    } else {
        // More channels: the gap keeps its length and stays silent.
        std::memset(d, 0, sizeof(int32_t) * size_t(L) * ch);
        r->conceal_frames += L;
    }
    r->last_frames = L;
    log_printf(4, "interpolated %d samples", L);
    return L;
}

// Detects the stream of a new payload; true when a decoder is open for it.
bool detect_stream(RtpReceiver* r, uint8_t* p, int* len)
{
    const int pt = r->payload_type;
    log_printf(4, "Checking new payload:%d", pt);
    r->codec = -1;
    r->net_rate = 48000;
    r->jb.forget_packet_size();
    const bool sip = connection_is_sip(r->connection_type);
    if (sip)
        log_printf(4, "doruv new payload:%d", r->negotiated.payload_type);
    bool found = false;
    bool opus_open = false;
    if (sip && pt >= 96) {
        if (r->negotiated.payload_type >= 0 && r->negotiated.payload_type != pt)
            log_printf(4, "wrong incoming payload:%d , SIP says:%d", pt, r->negotiated.payload_type);
        found = codec_from_rtpmap(r, p, len);
        if (found && r->codec == codec_from_sdp_name("opus")) {
            std::lock_guard<std::mutex> lock(r->decoder_lock);
            net_decoder_close(r);
            int c = r->opus.create(p, *len);
            if (c < 1)
                return false;
            r->channels = c;
            r->decoder_codec = r->codec;
            opus_open = true;
        }
    } else if (pt == 14 || (pt == 97 && !sip)) {
        found = detect_adts_loas(r, p, *len);
    } else if (pt == 22) {
        found = *len >= 1 && detect_format_byte(r, p[0]);
    } else if (pt == 21) {
        if (*len >= 2) {
            std::lock_guard<std::mutex> lock(r->decoder_lock);
            net_decoder_close(r);
            int c = r->opus.create(p + 1, *len - 1);
            if (c >= 1) {
                r->codec = codec_from_sdp_name("opus");
                r->net_rate = 48000;
                r->bitrate_kbps = p[0] * 4;
                r->channels = c;
                r->decoder_codec = r->codec;
                found = opus_open = true;
                log_printf(4, "detected opus, %d channels, %d bitrate", c, r->bitrate_kbps);
            }
        }
    } else if (pt == 11 || pt == 10) {
        r->codec = codec_for_payload_type(pt), r->channels = pt == 11 ? 1 : 2, r->bitrate_kbps = pt == 11 ? 705 : 1410;
        r->net_rate = 44100;
        found = r->codec >= 0;
    } else if (const int fixed = codec_for_payload_type(pt); fixed >= 0) {
        // The static types of G.711 and G.722.
        r->codec = fixed, r->channels = 1, r->bitrate_kbps = 64;
        r->net_rate = codec_description(fixed)->wire_rate;
        found = true;
    }
    if (!found || r->codec < 0)
        return false;
    if (!opus_open) {
        log_printf(3, "init decoder: %d", r->codec);
        if (net_decoder_init(r, r->codec, r->channels, p, *len) < 0) {
            log_printf(3, "Decoder %d could not be opened", r->codec);
            return false;
        }
    } else {
        set_peer_flag0(r, false);
        report_stream(r);
    }
    r->new_payload = false;
    r->convert_remainder = 0;
    r->convert_on = r->net_rate != r->out_rate;
    if (r->convert_on && !src_setup_receiver(*r->converter, r->net_rate, r->out_rate)) {
        log_printf(3, "No conversion from %d Hz to %d Hz", r->net_rate, r->out_rate);
        net_decoder_close(r);
        r->new_payload = true;
        return false;
    }
    return true;
}

// Frames x from_ch at src into frames x to_ch at dst.
void adapt_channels(const int32_t* src, int from_ch, int32_t* dst, int to_ch, int frames)
{
    if (from_ch == to_ch) {
        std::memcpy(dst, src, sizeof(int32_t) * size_t(frames) * size_t(to_ch));
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const int32_t* s = src + size_t(i) * from_ch;
        int32_t* o = dst + size_t(i) * to_ch;
        if (from_ch == 1 && to_ch == 2) {
            o[0] = o[1] = s[0];
        } else if (from_ch == 2 && to_ch == 1) {
            o[0] = (s[0] >> 1) + (s[1] >> 1);
        } else if (from_ch > to_ch) {
            std::memcpy(o, s, sizeof(int32_t) * size_t(to_ch));
        } else {
            std::memcpy(o, s, sizeof(int32_t) * size_t(from_ch));
            std::memset(o + from_ch, 0, sizeof(int32_t) * size_t(to_ch - from_ch));
        }
    }
}

} // namespace

bool receiver_decoder_buffers(RtpReceiver* r)
{
    r->last_block.reset(new (std::nothrow) int32_t[kLastBlockSamples]());
    r->convert_in.reset(new (std::nothrow) int32_t[kConvertSamples]());
    r->convert_out.reset(new (std::nothrow) int32_t[kPoolSamples]());
    r->converter.reset(new (std::nothrow) SampleRateConverter);
    r->popped.reset(new (std::nothrow) uint8_t[kSlotBytes + 8]());
    r->mpeg.reset(new (std::nothrow) MpegPayload);
    r->g722 = g722_decoder_new();
    return r->last_block && r->convert_in && r->convert_out && r->converter && r->popped && r->mpeg && r->g722;
}

void net_decoder_close(RtpReceiver* r)
{
    if (r->decoder_codec >= 0)
        log_printf(3, "Decoder close:%d", r->decoder_codec);
    r->aac.close();
    r->opus.free();
    r->mp2.close();
    free_zive(r);
    r->decoder_codec = -1;
    set_peer_flag0(r, false);
}

void receiver_decoder_free(RtpReceiver* r)
{
    net_decoder_close(r);
    g722_decoder_free(r->g722);
    r->g722 = nullptr;
}

int net_decoder_init(RtpReceiver* r, int codec, int channels, const uint8_t* payload, int size)
{
    std::lock_guard<std::mutex> lock(r->decoder_lock);
    if (r->decoder_codec >= 0 && r->decoder_codec != codec)
        net_decoder_close(r);
    set_peer_flag0(r, false);
    r->aac_average_bitrate = 64000;
    r->crossfade = false;
    const bool sip = connection_is_sip(r->connection_type);
    bool ok = true;
    const CodecDescription* desc = codec_description(codec);
    const AacKind aac = desc ? desc->aac : AacKind::None;
    switch (desc ? desc->front : CodecFront::None) {
    case CodecFront::Mpeg: {
        log_printf(4, "MP2 dec init, chns:%d", channels);
        const uint8_t* h = payload;
        if (size >= 8 && h[0] == 0) {
            h += 4;
            size -= 4;
        }
        r->mp2.close();
        r->mpeg->reset();
        ok = size >= 4 && r->mp2.init(h) > 0;
        if (ok && r->mpeg_frame_bytes <= 0)
            r->mpeg_frame_bytes = r->mp2.frame_length();
        log_printf(4, "mp2framenrbyte=%d", r->mpeg_frame_bytes);
        break;
    }
    case CodecFront::Aac:
        if (aac == AacKind::He || aac == AacKind::HeV2 || aac == AacKind::Lc) {
            log_printf(4, aac == AacKind::Lc ? "AAC-LC dec init" : "AAC-HE dec init");
            ok = (sip ? r->aac.open(kAacDecRaw, r->negotiated.config) : r->aac.open(kAacDecAdts, nullptr)) == 0;
        } else if (sip) {
            log_printf(4, "AAC-LD/ELD dec SIP init,ASC=%s", r->negotiated.config);
            if (!r->aac.is_open())
                ok = r->aac.open(kAacDecRaw, r->negotiated.config) == 0;
        } else if (!r->aac.is_open()) {
            int err = r->aac.open(kAacDecLoas, nullptr);
            if (err) {
                log_printf(4, "AAC-LD/ELD dec init ERROR %d", err);
                ok = false;
                break;
            }
            int n = r->aac.decode(r->convert_out.get(), kPoolSamples, payload, size);
            if (n > 0) {
                AacStreamInfo info = r->aac.info();
                log_printf(4, "FDK stream init info,chns:%d,Fs:%d,Aot:%d,flags:0x%x,bitrate:%d", info.channels,
                    info.sample_rate, info.object_type, info.flags, info.bit_rate);
                log_printf(4, "AAC-LD/ELD dec 1st decode Ok,size input:%d", size);
                if (info.channels >= 1 && info.channels <= 8)
                    channels = r->channels = info.channels;
                if (info.sample_rate >= 8000 && info.sample_rate <= 96000)
                    r->net_rate = info.sample_rate;
                r->bitrate_kbps = (info.bit_rate + 500) / 1000;
                if (info.object_type == 23)
                    codec = r->codec = codec_for_aac(AacKind::Ld, channels > 2);
                else if (info.object_type == 39)
                    codec = r->codec = codec_for_aac(AacKind::Eld, channels > 2);
                else
                    log_printf(4, "FDK unknown aot: %d", info.object_type);
            }
        }
        break;
    case CodecFront::G711:
        r->bitrate_kbps = 64;
        break;
    case CodecFront::G722:
        r->bitrate_kbps = 64;
        g722_decoder_reset(r->g722);
        break;
    case CodecFront::Zive:
        free_zive(r);
        r->zive_main = zive_decoder_new(channels, 16);
        ok = r->zive_main != nullptr;
        break;
    case CodecFront::Zive24:
        free_zive(r);
        if (channels <= 2) {
            r->zive_main = zive_decoder_new(channels, 24);
            ok = r->zive_main != nullptr;
        } else {
            for (int c = 0; c < channels && c < 16; ++c) {
                r->zive_channel[c] = zive_decoder_new(1, 24);
                ok = ok && r->zive_channel[c];
            }
        }
        break;
    case CodecFront::ZiveSurround: {
        free_zive(r);
        static const int six[4] = { 2, 1, 1, 2 };
        static const int eight[5] = { 2, 1, 1, 2, 2 };
        if (channels != 6 && channels != 8) {
            ok = false;
            break;
        }
        int groups = channels == 6 ? 4 : 5;
        for (int g = 0; g < groups; ++g) {
            r->zive_group[g] = zive_decoder_new(channels == 6 ? six[g] : eight[g], 24);
            ok = ok && r->zive_group[g];
        }
        break;
    }
    case CodecFront::ZiveVoice:
        free_zive(r);
        r->zive_main = zive_s_decoder_new();
        ok = r->zive_main != nullptr;
        break;
    case CodecFront::Opus: {
        int c = size > 0 ? r->opus.create(payload, size) : -1;
        ok = c >= 1;
        if (ok)
            channels = r->channels = c;
        break;
    }
    case CodecFront::Linear:
        break;
    case CodecFront::None:
    case CodecFront::KeepAlive:
        ok = false;
        break;
    }
    if (!ok) {
        net_decoder_close(r);
        return -1;
    }
    r->decoder_codec = codec;
    report_stream(r);
    return channels;
}

int net_decode(RtpReceiver* r, int32_t* out, int capacity, int size, const uint8_t* p)
{
    std::lock_guard<std::mutex> lock(r->decoder_lock);
    if (log_detail())
        log_printf(4, "Decoding %d bytes, with decoder:%d", size, r->decoder_codec);
    const bool sip = connection_is_sip(r->connection_type);
    const bool format_byte = r->payload_type == 22 || !sip;
    int n = 0;
    const CodecDescription* desc = codec_description(r->decoder_codec);
    switch (desc ? desc->front : CodecFront::None) {
    case CodecFront::Mpeg:
        n = decode_mp2(r, p, size, out, capacity);
        break;
    case CodecFront::Aac:
        return decode_aac(r, p, size, out, capacity);
    case CodecFront::G711:
        if (size > capacity)
            return -1;
        n = g711_decode(out, capacity, p, size, desc->mu_law);
        break;
    case CodecFront::G722:
        if (size * 2 > capacity)
            return -1;
        n = g722_decode(r->g722, out, capacity, p, size);
        break;
    case CodecFront::Linear:
        // The format byte in front: L16 has it on type 22 only, L24 on every plain RTP stream.
        if ((desc->sample_bits == 16 ? r->payload_type == 22 : !sip) && size > 0)
            ++p, --size;
        n = decode_linear(r, p, size, out, capacity, desc->sample_bits / 8);
        break;
    case CodecFront::Zive:
    case CodecFront::Zive24:
    case CodecFront::ZiveSurround:
    case CodecFront::ZiveVoice:
        if (format_byte && !sip && size > 0)
            ++p, --size;
        n = decode_zive(r, p, size, out, capacity);
        break;
    case CodecFront::Opus:
        if (log_detail())
            log_printf(4, "Decoding opus, %d bytes,%d channels", size, r->opus.channels());
        n = r->opus.decode(out, capacity, p, size);
        break;
    case CodecFront::None:
    case CodecFront::KeepAlive:
        return 0;
    }
    if (n > 0)
        set_peer_flag0(r, true);
    return n;
}

int rtp_check_payload(RtpReceiver* r, DecodedBlock* entry)
{
    std::unique_ptr<uint8_t[]>& p = r->popped;
    const PoppedPacket packet = r->jb.pop(p.get(), JitterBuffer::Conceal::WhenLaterWaits);
    if (packet.length == 0)
        return 0;
    receiver_count_popped(r, packet);
    const int n = rtp_decode_popped(r, packet, p.get(), entry);
    if (n > 0 && packet.length > 0)
        r->jb.update_targets(n);
    return n;
}

int rtp_shorten_block(RtpReceiver* r, DecodedBlock* entry, int frames, int want, int cap, bool any)
{
    if (!entry || frames <= 0 || frames * std::clamp(r->out_channels, 1, 8) > kPoolSamples)
        return 0;
    // A concealment that follows goes on from the block as it was decoded.
    if (r->last_at >= entry->samples && r->last_at < entry->samples + kPoolSamples)
        kept_block(r);
    return shorten_block(entry->samples, frames, std::clamp(r->out_channels, 1, 8), want, cap, r->out_rate, any);
}

int rtp_append_block(RtpReceiver* r, DecodedBlock* to, int frames, DecodedBlock* from, int more)
{
    const int ch = std::clamp(r->out_channels, 1, 8);
    if (!to || !from || frames <= 0 || more <= 0 || (frames + more) * ch > kPoolSamples)
        return 0;
    // A concealment that follows goes on from the block as it was decoded.
    if (r->last_at >= from->samples && r->last_at < from->samples + kPoolSamples)
        kept_block(r);
    std::memcpy(to->samples + size_t(frames) * ch, from->samples, sizeof(int32_t) * size_t(more) * ch);
    return frames + more;
}

int rtp_decode_popped(RtpReceiver* r, const PoppedPacket& packet, uint8_t* p, DecodedBlock* entry)
{
    int len = packet.length;
    if (len == 0)
        return 0;
    // The entry is written below: the last block it may hold is kept first.
    if (r->last_at >= entry->samples && r->last_at < entry->samples + kPoolSamples)
        kept_block(r);
    if (len > 0 && r->new_payload) {
        if (!detect_stream(r, p, &len))
            return 0;
    }
    if (r->decoder_codec < 0 || r->new_payload)
        return 0;
    r->jb.set_fixed_output_target(
        front_of(r->codec) == CodecFront::Zive && r->rec && r->rec->frames_per_packet > 2 ? 4 : 0);

    const int ch = std::clamp(r->channels, 1, 8);
    r->channels = ch;
    if (r->convert_remainder > kMaxRemainder)
        r->convert_remainder = 0;
    const int och = std::clamp(r->out_channels, 1, 8);
    // Nothing to convert: the block is decoded where it is played from.
    const bool in_place = !r->convert_on && ch == och && r->convert_remainder == 0;
    int32_t* d = in_place ? entry->samples : r->convert_in.get() + size_t(r->convert_remainder) * ch;
    const int cap = std::min(kLastBlockSamples, in_place ? kPoolSamples : kConvertSamples - r->convert_remainder * ch);
    int n;
    if (len < 0) {
        n = recover_from_next(r, d, cap, packet, p, d == entry->samples);
        if (n <= 0)
            n = conceal(r, d, cap);
    } else {
        if (is_opus(r->decoder_codec)) {
            if (r->payload_type == 21 && len > 0)
                ++p, --len; // the bit-rate byte
        }
        n = net_decode(r, d, cap, len, p);
        if (r->channels != ch && n > 0) {
            // The decoder found another channel count: what waited for conversion is dropped.
            std::memmove(r->convert_in.get(), d, sizeof(int32_t) * size_t(n) * r->channels);
            d = r->convert_in.get();
            r->convert_remainder = 0;
        }
        if (n == -1) {
            log_printf(4, "Packet of %d bytes decodes to more than a block holds: dropped", len);
            return 0;
        }
        if (n <= 0)
            return 0;
        keep_last_block(r, d, n, d == entry->samples);
    }
    if (n <= 0)
        return 0;
    const int dch = r->channels;
    const int out_cap = kPoolSamples / std::max(dch, och);
    int frames;
    const int32_t* src;
    if (r->convert_on) {
        const int available = r->convert_remainder + n;
        const int64_t expected = int64_t(available) * r->out_rate / std::max(r->net_rate, 1) + 2;
        if (expected > out_cap) {
            log_printf(4, "Converted block of %d frames would not fit: dropped", static_cast<int>(expected));
            return 0;
        }
        int produced = 0;
        int consumed
            = src_convert(*r->converter, r->convert_in.get(), available, r->convert_out.get(), out_cap, dch, &produced);
        consumed = std::clamp(consumed, 0, available);
        r->convert_remainder = available - consumed;
        if (r->convert_remainder > 0)
            std::memmove(r->convert_in.get(), r->convert_in.get() + size_t(consumed) * dch,
                sizeof(int32_t) * size_t(r->convert_remainder) * dch);
        frames = produced;
        src = r->convert_out.get();
    } else {
        if (n > out_cap)
            return 0;
        frames = n;
        src = d;
    }
    if (log_detail())
        log_printf(4, "Decoded samples: %d", frames);
    if (frames <= 0)
        return 0;
    if (src != entry->samples)
        adapt_channels(src, dch, entry->samples, och, frames);
    return frames;
}
