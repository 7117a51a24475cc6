/*
 * Answers questions about codecs and connection types from constant tables. Calls that take a
 * codec id go through codec_description, which gives null for an id outside the table, and its
 * callers turn that null into false, null or a default. Calls that look for an id walk
 * kDescriptions upward from 0 and stop at the first full match, so the order of the entries is
 * part of the result. Nothing is changed at run time, so no call order is needed.
 */
#include "engine/tables.h"

#include "engine/codec_description.h"

#include <strings.h>

// The codec table: one description per id, each in its own file under engine/descriptions/.
// A new codec is its description file and its line here (and its id in engine/tables.h).
extern const CodecDescription kMp2Description;
extern const CodecDescription kAacLdOldDescription;
extern const CodecDescription kAacOldDescription;
extern const CodecDescription kAacHeDescription;
extern const CodecDescription kAacHeV2Description;
extern const CodecDescription kHqSbrDescription;
extern const CodecDescription kEaptxDescription;
extern const CodecDescription kG711ADescription;
extern const CodecDescription kG711UDescription;
extern const CodecDescription kG722Description;
extern const CodecDescription kL16Description;
extern const CodecDescription kL16SurroundDescription;
extern const CodecDescription kZiveDescription;
extern const CodecDescription kZive24Description;
extern const CodecDescription kZive24SurroundDescription;
extern const CodecDescription kAacUnusedDescription;
extern const CodecDescription kZiveVoiceDescription;
extern const CodecDescription kFlacDescription;
extern const CodecDescription kOpusLowDelayDescription;
extern const CodecDescription kOpusVoiceDescription;
extern const CodecDescription kOpusAudioDescription;
extern const CodecDescription kL24Description;
extern const CodecDescription kL24SurroundDescription;
extern const CodecDescription kAacLcDescription;
extern const CodecDescription kAacLdDescription;
extern const CodecDescription kAacLdSurroundDescription;
extern const CodecDescription kAacEldDescription;
extern const CodecDescription kAacEldSurroundDescription;
extern const CodecDescription kAacEldV2Description;
extern const CodecDescription kMp2DualMonoDescription;
extern const CodecDescription kFollowCallerDescription;
extern const CodecDescription kNoEncodingDescription;
extern const CodecDescription kKeepAliveDescription;

namespace
{

// The position is the id, so the order must match CodecId. Ids 15, 16 and 17 share one
// description. The searches below dereference each entry without a null check, and an entry left
// out would shift the later ids and leave a null at the end.
const CodecDescription* const kDescriptions[kCodecCount] = {
    /* 0 */ &kMp2Description,
    /* 1 */ &kAacLdOldDescription,
    /* 2 */ &kAacOldDescription,
    /* 3 */ &kAacHeDescription,
    /* 4 */ &kAacHeV2Description,
    /* 5 */ &kHqSbrDescription,
    /* 6 */ &kEaptxDescription,
    /* 7 */ &kG711ADescription,
    /* 8 */ &kG711UDescription,
    /* 9 */ &kG722Description,
    /* 10 */ &kL16Description,
    /* 11 */ &kL16SurroundDescription,
    /* 12 */ &kZiveDescription,
    /* 13 */ &kZive24Description,
    /* 14 */ &kZive24SurroundDescription,
    /* 15 */ &kAacUnusedDescription,
    /* 16 */ &kAacUnusedDescription,
    /* 17 */ &kAacUnusedDescription,
    /* 18 */ &kZiveVoiceDescription,
    /* 19 */ &kFlacDescription,
    /* 20 */ &kOpusLowDelayDescription,
    /* 21 */ &kOpusVoiceDescription,
    /* 22 */ &kOpusAudioDescription,
    /* 23 */ &kL24Description,
    /* 24 */ &kL24SurroundDescription,
    /* 25 */ &kAacLcDescription,
    /* 26 */ &kAacLdDescription,
    /* 27 */ &kAacLdSurroundDescription,
    /* 28 */ &kAacEldDescription,
    /* 29 */ &kAacEldSurroundDescription,
    /* 30 */ &kAacEldV2Description,
    /* 31 */ &kMp2DualMonoDescription,
    /* 32 */ &kFollowCallerDescription,
    /* 33 */ &kNoEncodingDescription,
    /* 34 */ &kKeepAliveDescription,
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
    // The web kinds and numbers that name no connection type land here too, so a caller cannot
    // tell an unknown type from an RTP one.
    default:
        return ConnectionGroup::Rtp;
    }
}

const CodecDescription* codec_description(int codec)
{
    if (codec < 0 || codec >= kCodecCount)
        return nullptr;
    return kDescriptions[codec];
}

// Compares without regard to case and looks only at entries marked sdp_primary. The entry found
// then names its surround or dual variant by id, so the variants need no match of their own.
int codec_from_sdp_name(const char* name, bool surround, bool dual)
{
    if (!name)
        return -1;
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecDescription& d = *kDescriptions[c];
        if (!d.sdp_primary || !d.sdp_name || strcasecmp(d.sdp_name, name) != 0)
            continue;
        // Surround is tried before dual, so with both flags set and both variants present the
        // surround id is returned. A negative variant means there is none.
        if (surround && d.surround_variant >= 0)
            return d.surround_variant;
        if (dual && d.dual_variant >= 0)
            return d.dual_variant;
        return c;
    }
    return -1;
}

int codec_for_aac(AacKind kind, bool surround)
{
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecDescription& d = *kDescriptions[c];
        if (d.front == CodecFront::Aac && d.aac == kind && d.surround == surround)
            return c;
    }
    return -1;
}

// Works in two ways. With low_bits at 0 or more, the entry must carry exactly that number in
// format_channels, and surround is ignored. With low_bits negative, only entries without such a
// number count, and surround picks between them. A negative format_kind gives -1.
int codec_for_format(int format_kind, bool surround, int low_bits)
{
    int plain = -1;
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecDescription& d = *kDescriptions[c];
        if (d.format_kind != format_kind || format_kind < 0)
            continue;
        if (low_bits >= 0) {
            if (d.format_channels == low_bits)
                return c;
            continue;
        }
        if (d.format_channels >= 0)
            continue;
        if (d.surround == surround)
            return c;
        // True only when surround was asked for, as a plain request has already returned above.
        // The first plain entry is remembered while the search goes on for a real surround one.
        if (!d.surround && plain < 0)
            plain = c;
    }
    // A surround layout of a format that has none plays as the plain codec.
    return low_bits >= 0 ? -1 : plain;
}

// Only static numbers are resolved. RTP leaves 96 to 127 to be assigned per session, so such a
// number does not name a codec by itself.
int codec_for_payload_type(int payload_type)
{
    if (payload_type < 0 || payload_type >= 96)
        return -1;
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecDescription& d = *kDescriptions[c];
        if (d.front == CodecFront::None)
            continue;
        // 10 and 11 are the static numbers RTP gives to L16, stereo and mono, and both lead to the
        // plain entry marked static_l16. For other numbers both payload fields must agree, so an
        // entry announced in SDP under another number is not matched.
        if ((payload_type == 10 || payload_type == 11)
                ? d.static_l16 && !d.surround
                : d.payload_type == payload_type && d.sdp_payload_type == payload_type)
            return c;
    }
    return -1;
}

const CodecPreset* livelib_codec_preset(int codec, int /*unit_type*/)
{
    const CodecDescription* d = codec_description(codec);
    return d ? &d->preset : nullptr;
}

bool codec_is_aac(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && d->aac != AacKind::None;
}

bool codec_is_pcm(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && d->sample_bits > 0;
}

bool codec_is_surround(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && d->surround;
}

bool codec_is_g7xx(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && d->encodes_from_48k;
}

bool codec_wants_fast_polling(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && d->fast_polling;
}

bool codec_sends_audio(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && d->sends_audio;
}

const ProtocolEntry* livelib_protocol_table(int /*unit_type*/)
{
    return kProtocols;
}

// The rates are gathered in a local list first, so the size is known before they are copied out.
// Three rates need a capacity of 4, because the closing 0 takes a place too. A known codec without
// a bitrates function also gets the single 0xFFFFFFFF entry.
int livelib_codec_bitrates(uint32_t* list, int capacity, int codec, int channels, int rate)
{
    if (!list || capacity < 1)
        return -1;
    BitrateList l;
    const CodecDescription* d = codec_description(codec);
    if (d && d->bitrates)
        d->bitrates(l, channels, rate);
    else
        l.add(0xFFFFFFFFu);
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
        if (codec_selectable(c) && strcasecmp(kDescriptions[c]->preset.short_name, name) == 0)
            return c;
    return kCodecNotSet;
}

// With options 1 and 2, a request for 6 gives 2. With options 2 and 6, a request for 4 gives 2,
// and a request for 1, which has nothing below it, gives the smallest option, 2.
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
    // The bound of 32 ends the walk when all places are used and no closing 0 is there. The
    // options need not be sorted, as the whole list is looked at unless one matches exactly.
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
