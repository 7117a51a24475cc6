#include "engine/tables.h"

#include <initializer_list>

#include <strings.h>

namespace
{

constexpr int k = 1000;

#define RATES_44_48                                                                                                    \
    {                                                                                                                  \
        44100, 48000                                                                                                   \
    }
#define RATES_48                                                                                                       \
    {                                                                                                                  \
        48000                                                                                                          \
    }
#define RATES_HI                                                                                                       \
    {                                                                                                                  \
        44100, 48000, 96000, 192000                                                                                    \
    }
#define RATES_PEER                                                                                                     \
    {                                                                                                                  \
        -1                                                                                                             \
    }

const CodecPreset kPresets[kCodecCount] = {
    /* 0 */ { { 1, 2 }, { 16000, 24000, 32000, 44100, 48000 }, "MP2", "MP2" },
    /* 1 */ { {}, RATES_44_48, "AAC-LDOLD", "NI" },
    /* 2 */ { {}, RATES_44_48, "AAC", "NI" },
    /* 3 */ { { 1, 2 }, RATES_44_48, "AAC-HE", "AAC-HE" },
    /* 4 */ { { 2 }, RATES_44_48, "AAC-HEv2", "AAC-HEv2" },
    /* 5 */ { {}, RATES_44_48, "HQ SBR", "NI" },
    /* 6 */ { {}, RATES_44_48, "eAPTX", "NI" },
    /* 7 */ { { 1 }, RATES_48, "G711-A", "G711-A" },
    /* 8 */ { { 1 }, RATES_48, "G711-u", "G711-u" },
    /* 9 */ { { 1 }, RATES_48, "G722", "G722" },
    /* 10 */ { { 1, 2, 4, 6, 8 }, RATES_44_48, "L16", "Linear 16 bit" },
    /* 11 */ { { 6, 8 }, RATES_44_48, "L16-SURR", "Linear 16 bit Surround" },
    /* 12 */ { { 1, 2 }, RATES_HI, "ZIVE", "ZIVE" },
    /* 13 */ { { 1, 2, 4, 6, 8 }, RATES_HI, "ZIVE-24", "ZIVE-24" },
    /* 14 */ { { 6, 8 }, RATES_HI, "ZIVE24-SURR", "ZIVE-24 Surround" },
    /* 15 */ { {}, RATES_44_48, "AAC", "NI" },
    /* 16 */ { {}, RATES_44_48, "AAC", "NI" },
    /* 17 */ { {}, RATES_44_48, "AAC", "NI" },
    /* 18 */ { { 1 }, RATES_48, "ZIVE-s", "ZIVE Voice" },
    /* 19 */ { {}, RATES_48, "FLAC", "NI" },
    /* 20 */ { { 1 }, RATES_48, "Opus Low delay", "Opus Low delay" },
    /* 21 */ { { 1 }, RATES_48, "Opus Voice", "Opus Voice" },
    /* 22 */ { { 1, 2 }, RATES_48, "Opus Audio", "Opus Audio" },
    /* 23 */ { { 1, 2, 4, 6, 8 }, RATES_HI, "L24", "Linear 24 bit" },
    /* 24 */ { { 6, 8 }, RATES_HI, "L24-SURR", "Linear 24 bit Surround" },
    /* 25 */ { { 1, 2 }, RATES_44_48, "AAC-LC", "AAC-LC" },
    /* 26 */ { { 1, 2 }, RATES_44_48, "AAC-LD", "AAC-LD" },
    /* 27 */ { { 6 }, RATES_44_48, "AAC-LD-SURR", "AAC-LD Surround" },
    /* 28 */ { { 1, 2 }, RATES_44_48, "AAC-ELD", "AAC-ELD" },
    /* 29 */ { { 6 }, RATES_44_48, "AAC-ELD-SURR", "AAC-ELD Surround" },
    /* 30 */ { { 2 }, RATES_44_48, "AAC-ELDV2", "AAC-ELDV2" },
    /* 31 */ { { 2 }, { 32000, 44100, 48000 }, "MP2-DM", "MP2 Dual Mono" },
    /* 32 */ { { -1 }, RATES_PEER, "Follow caller", "Follow caller" },
    /* 33 */ { {}, RATES_PEER, "No encoding", "No encoding" },
    /* 34 */ { {}, RATES_PEER, "Keep Alive", "Keep Alive" },
};

const ProtocolEntry kProtocols[] = {
    { CONN_RTP, "RTP" },
    { CONN_SC_RTP, "SC-RTP" },
    { CONN_SIP, "SIP" },
    { CONN_SC_SIP, "SC-SIP" },
    { CONN_AVRTP, "Audio/Video via RTP" },
    { CONN_SRT_TX, "RTP over SRT transmitter" },
    { CONN_SRT_RX, "RTP over SRT receiver" },
    { CONN_MC_RCV, "RTP Multicast receiver" },
    { CONN_MC_SRC, "RTP Multicast source" },
    { CONN_SHOUTCAST, "SHOUTcast" },
    { CONN_ICECAST, "Icecast" },
    { -1, "" },
};

// Collects a list; never writes past the longest list (13 rates).
struct RateList {
    uint32_t v[kBitrateListMin];
    int n = 0;
    void add(uint32_t r) { v[n++] = r; }
    void add(std::initializer_list<int> rs)
    {
        for (int r : rs)
            add(static_cast<uint32_t>(r));
    }
};

void mp2_rates(RateList& l, int ch, int rate)
{
    if (rate <= 24000) {
        if (ch == 2)
            return;
        l.add({ 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k });
        if (rate != 16000)
            l.add({ 80 * k, 96 * k, 112 * k, 128 * k });
        return;
    }
    if (ch >= 3) {
        l.add({ 112 * k, 128 * k, 160 * k, 192 * k });
        return;
    }
    if (ch < 2) {
        if (rate <= 32000)
            l.add({ 32 * k, 48 * k, 56 * k, 64 * k, 80 * k, 96 * k });
        else
            l.add({ 48 * k, 56 * k, 64 * k, 80 * k, 96 * k });
    }
    l.add({ 112 * k, 128 * k, 160 * k, 192 * k });
    if (ch == 2) {
        l.add({ 224 * k, 256 * k });
        if (rate == 48000)
            l.add({ 320 * k, 384 * k });
    }
}

void fill(RateList& l, int codec, int ch, int rate)
{
    switch (codec) {
    case CODEC_MP2:
    case CODEC_MP2_DM:
        mp2_rates(l, ch, rate);
        break;
    case CODEC_AAC_HE:
        // fdk-aac takes HE-AAC stereo from 16 kbit/s only.
        if (ch < 2)
            l.add(12 * k);
        l.add({ 16 * k, 20 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k, 96 * k, 128 * k });
        break;
    case CODEC_AAC_HEV2:
        l.add({ 18 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k, 96 * k, 128 * k });
        break;
    case CODEC_G711A:
    case CODEC_G711U:
    case CODEC_G722:
        l.add(64 * k);
        break;
    case CODEC_L16:
    case CODEC_L16_SURR:
        l.add(static_cast<uint32_t>(ch) * static_cast<uint32_t>(rate) * 16u);
        break;
    case CODEC_ZIVE:
        l.add(static_cast<uint32_t>(ch == 2 ? int64_t(rate) * 328 / 32 : int64_t(rate) * 168 / 32));
        break;
    case CODEC_ZIVE24:
        l.add(static_cast<uint32_t>(ch == 2 ? int64_t(rate) * 360 / 32 : int64_t(ch) * rate * 184 / 32));
        break;
    case CODEC_ZIVE24_SURR:
        l.add(static_cast<uint32_t>(int64_t(rate) * 368 / 32 + int64_t(rate) * (ch == 8 ? 1080 : 720) / 32));
        break;
    case CODEC_ZIVE_S:
        l.add(static_cast<uint32_t>(int64_t(rate) * 16 / 15));
        break;
    case CODEC_OPUS_LOW_DELAY:
    case CODEC_OPUS_VOICE:
        l.add({ 16 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k });
        break;
    case CODEC_OPUS_AUDIO:
        if (ch < 2)
            l.add({ 16 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k });
        l.add({ 64 * k, 80 * k, 96 * k, 112 * k, 128 * k, 160 * k, 192 * k });
        if (ch == 2) {
            l.add({ 224 * k, 256 * k });
            if (rate == 48000)
                l.add({ 320 * k, 384 * k });
        }
        break;
    case CODEC_L24:
    case CODEC_L24_SURR:
        if (ch < 4 || (ch <= 6 && rate <= 96000) || rate <= 48000)
            l.add(static_cast<uint32_t>(ch) * static_cast<uint32_t>(rate) * 24u);
        break;
    case CODEC_AAC_LC:
        if (ch == 1)
            l.add({ 56 * k, 64 * k, 80 * k, 96 * k, 128 * k, 160 * k, 192 * k, 256 * k });
        else
            l.add({ 96 * k, 128 * k, 192 * k, 256 * k, 320 * k, 384 * k });
        break;
    case CODEC_AAC_LD:
        if (ch == 1)
            l.add({ 48 * k, 64 * k, 80 * k, 96 * k, 128 * k, 160 * k, 192 * k });
        else
            l.add({ 80 * k, 96 * k, 128 * k, 192 * k, 256 * k, 320 * k, 384 * k });
        break;
    case CODEC_AAC_LD_SURR:
        l.add({ 80 * k, 96 * k, 128 * k, 192 * k, 256 * k, 320 * k, 384 * k });
        break;
    case CODEC_AAC_ELD:
        if (ch == 1) {
            l.add({ 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k });
        } else {
            if (rate < 48000)
                l.add(32 * k);
            l.add({ 40 * k, 48 * k, 56 * k, 64 * k, 80 * k, 96 * k, 128 * k, 160 * k, 192 * k, 256 * k, 320 * k });
        }
        break;
    case CODEC_AAC_ELD_SURR:
        l.add({ 80 * k, 96 * k, 128 * k, 160 * k, 192 * k, 256 * k, 320 * k });
        break;
    case CODEC_AAC_ELDV2:
        // ELD with parametric stereo needs SBR, and fdk-aac then goes no higher than 64 kbit/s.
        if (rate < 48000)
            l.add({ 48 * k, 56 * k });
        l.add(64 * k);
        break;
    case CODEC_KEEP_ALIVE:
        l.add(12 * k);
        break;
    default:
        l.add(0xFFFFFFFFu);
        break;
    }
}

} // namespace

ConnectionGroup connection_group(int type)
{
    switch (type) {
    case CONN_ICECAST:
    case CONN_SHOUTCAST:
        return ConnectionGroup::Shout;
    case CONN_SIP:
    case CONN_AVSIP:
    case CONN_SC_SIP:
        return ConnectionGroup::Sip;
    case CONN_SRT_TX:
    case CONN_SRT_RX:
        return ConnectionGroup::Srt;
    default:
        return ConnectionGroup::Rtp;
    }
}

const CodecPreset* livelib_codec_preset(int codec, int /*unit_type*/)
{
    if (codec < 0 || codec >= kCodecCount)
        return nullptr;
    return &kPresets[codec];
}

const ProtocolEntry* livelib_protocol_table(int /*unit_type*/)
{
    return kProtocols;
}

int livelib_codec_bitrates(uint32_t* list, int capacity, int codec, int channels, int rate)
{
    if (!list || capacity < 1)
        return -1;
    RateList l;
    fill(l, codec, channels, rate);
    if (l.n + 1 > capacity) {
        list[0] = 0;
        return -1;
    }
    for (int i = 0; i < l.n; ++i)
        list[i] = l.v[i];
    list[l.n] = 0;
    return l.n;
}

bool codec_selectable(int codec)
{
    const CodecPreset* p = livelib_codec_preset(codec, kUnitType);
    return p && p->channels[0] != 0;
}

int codec_from_short_name(const char* name)
{
    if (!name)
        return kCodecNotSet;
    for (int c = 0; c < kCodecCount; ++c)
        if (codec_selectable(c) && strcasecmp(kPresets[c].short_name, name) == 0)
            return c;
    return kCodecNotSet;
}

int codec_clamp_channels(int codec, int channels)
{
    const CodecPreset* p = livelib_codec_preset(codec, kUnitType);
    if (!p || p->channels[0] <= 0) {
        if (channels < 1)
            return 1;
        return channels > 8 ? 8 : channels;
    }
    int below = 0;
    int smallest = p->channels[0];
    for (int i = 0; i < 32 && p->channels[i] != 0; ++i) {
        int c = p->channels[i];
        if (c == channels)
            return c;
        if (c < channels && c > below)
            below = c;
        if (c < smallest)
            smallest = c;
    }
    return below > 0 ? below : smallest;
}
