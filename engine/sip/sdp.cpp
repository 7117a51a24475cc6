/*
 * Turns SDP text into an SdpPeer and writes our own SDP, translating between payload records and
 * engine codec settings on the way. Incoming text is checked line by line, parsed by libosip2,
 * then read into the peer's media lines, offered payloads, streams and jitter profiles. A payload
 * is picked from that list, and sdp_offer_to_codec turns a payload record into send settings. When
 * writing, the session builder emits the header and calls the media builder per line; both append
 * to one buffer and share a payload record. Its final content sets the requested receive codec in
 * the initlive.
 */
#include "engine/sip/sdp.h"
#include "engine/codec_description.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "logging/log.h"

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace
{

// Whole decimal number in [lo, hi]; false for anything else.
bool parse_int(const char* text, long lo, long hi, long* out)
{
    // An empty string would make strtol return 0 without an error, so it is refused up front
    // together with null.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol sets errno only on failure and never clears it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The end pointer must have moved and must rest on the terminator, so "96x" and "x" both fail,
    // while "96" passes if it lies in the range. *out is written only on success, which lets
    // callers preset a default.
    if (errno != 0 || end == text || *end != 0 || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Leading decimal number of text clamped into [lo, hi]; fallback when there is none.
int leading_int_clamped(const char* text, int lo, int hi, int fallback)
{
    if (!text)
        return fallback;
    while (*text == ' ')
        ++text;
    // A minus sign is let through so that a negative number is clamped to lo instead of being
    // taken as missing. With limits 1 and 100, "20.5" gives 20, "-3" gives 1 and "abc" gives the
    // fallback.
    if (!std::isdigit(static_cast<unsigned char>(*text)) && *text != '-')
        return fallback;
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    // On overflow strtol returns the largest or smallest long, so the sign still tells which limit
    // to use.
    if (errno == ERANGE)
        v = v < 0 ? lo : hi;
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return static_cast<int>(v);
}

// Appends to out at *len; false (and out unchanged past *len) when it does not fit.
bool append(char* out, size_t size, size_t* len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool append(char* out, size_t size, size_t* len, const char* fmt, ...)
{
    // Keeps the subtraction size - *len below from wrapping around, as both are unsigned.
    if (*len >= size)
        return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out + *len, size - *len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would need, so a result equal to the space left
    // already means the last character was cut for the terminator. The partial text is removed by
    // ending the string at the old length, and *len stays put, so out still ends on the last
    // complete append.
    if (n < 0 || static_cast<size_t>(n) >= size - *len) {
        out[*len] = 0;
        return false;
    }
    *len += static_cast<size_t>(n);
    return true;
}

// A text fit for one SDP token (no white space or control characters).
bool is_token(const char* t, size_t max)
{
    // A length equal to max is refused because max is normally the size of the destination buffer,
    // terminator included.
    if (!t || !*t || std::strlen(t) >= max)
        return false;
    // Bytes are compared as unsigned, so characters from 0x80 up pass here instead of looking
    // negative and failing the comparison with a space.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); *p; ++p)
        if (*p <= ' ' || *p == 0x7f)
            return false;
    return true;
}

// A text fit for the value of one line: printable, no CR or LF.
void line_text(const char* in, char* out, size_t size)
{
    size_t o = 0;
    // Unwanted bytes are dropped, not replaced, and o + 1 < size holds back one byte for the
    // terminator. A null input behaves like an empty one. size must be at least 1, since the
    // terminator is written in any case.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in ? in : ""); *p && o + 1 < size; ++p)
        if (*p >= ' ' && *p != 0x7f)
            out[o++] = static_cast<char>(*p);
    out[o] = 0;
    // An SDP value may not be empty, so a text with nothing printable becomes "-".
    if (!o && size > 1) {
        out[0] = '-';
        out[1] = 0;
    }
}

// Payload type used when none was negotiated: the codec's own from its description, or 97 when the
// codec has no description.
int default_payload_type(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d ? d->sdp_payload_type : 97;
}

// Config text for an fmtp line, picked by sample rate and by mono or not; a channel count other
// than 1 gets the second string. A rate outside the three listed gives an empty string, never
// null, so the result can go straight into a %s.
const char* aac_lc_config(int rate, int ch)
{
    const bool mono = ch == 1;
    switch (rate) {
    case 48000:
        return mono ? "1188" : "1190";
    case 44100:
        return mono ? "1208" : "1210";
    case 32000:
        return mono ? "1288" : "1290";
    default:
        return "";
    }
}

const char* aac_he_config(int rate, int ch)
{
    const bool mono = ch == 1;
    switch (rate) {
    case 48000:
        return mono ? "2B098800" : "2B118800";
    case 44100:
        return mono ? "2B8A0800" : "2B920800";
    case 32000:
        return mono ? "2C0A8800" : "2C128800";
    default:
        return "";
    }
}

// Takes no channel count, unlike its two siblings: there is one string per rate.
const char* aac_hev2_config(int rate)
{
    switch (rate) {
    case 48000:
        return "EB098800";
    case 44100:
        return "EB8A0800";
    case 32000:
        return "EC0A8800";
    default:
        return "";
    }
}

// Null means there is no named layout for this channel count; the Linear case of sdp_build_media
// then writes a line without channel-order.
const char* surround_order(int ch)
{
    if (ch == 6)
        return "SVIP.(L,R,C,LFE,Ls,Rs)";
    if (ch == 8)
        return "SVIP.(L,R,C,LFE,Lss,Rss,Lrs,Rrs)";
    return nullptr;
}

// An encoding name some codec of ours is described with, or clearmode.
bool is_dynamic_name(const char* n)
{
    if (strcasecmp(n, "clearmode") == 0)
        return true;
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecDescription* d = codec_description(c);
        if (d->sdp_name && strcasecmp(n, d->sdp_name) == 0)
            return true;
    }
    return false;
}

// Finds the record of a payload type so that rtpmap and fmtp lines can fill it in. The list ends
// at the first negative payload type or at kSdpMaxOffered. If a type was offered twice, the first
// record gets the attributes. Null means the type was not in the m= line, and callers then ignore
// the attribute.
PayloadRecord* offered_of(SdpPeer* p, int pt)
{
    for (int i = 0; i < kSdpMaxOffered && p->offered[i].payload_type >= 0; ++i)
        if (p->offered[i].payload_type == pt)
            return &p->offered[i];
    return nullptr;
}

// "<pt> <name>/<rate>[/<channels>]": rate and channels are unsigned decimals the engine can play;
// anything else drops the payload (it stays unnamed, so it is never chosen).
void read_rtpmap(SdpPeer* p, const char* value)
{
    // For "111 opus/48000/2" the space is at 3, so pt is 111 and enc is "opus/48000/2". The
    // slashes at 4 and 10 split that into name "opus", rate "48000" and channels "2". A missing
    // channel part leaves ch at 1.
    const std::string v(value);
    const size_t sp = v.find(' ');
    long pt = 0;
    if (sp == std::string::npos || !parse_int(v.substr(0, sp).c_str(), 0, 127, &pt)) {
        log_printf(4, "sdp: rtpmap dropped: %.64s", value);
        return;
    }
    size_t at = v.find_first_not_of(' ', sp);
    const size_t end = v.find(' ', at);
    const std::string enc = at == std::string::npos ? "" : v.substr(at, end == std::string::npos ? end : end - at);
    const size_t s1 = enc.find('/');
    const size_t s2 = s1 == std::string::npos ? std::string::npos : enc.find('/', s1 + 1);
    const std::string name = enc.substr(0, s1);
    const std::string rate_text
        = s1 == std::string::npos ? "" : enc.substr(s1 + 1, s2 == std::string::npos ? s2 : s2 - s1 - 1);
    const std::string ch_text = s2 == std::string::npos ? "" : enc.substr(s2 + 1);
    long rate = 0, ch = 1;
    // parse_int alone would accept a sign or leading blanks through strtol, so the characters are
    // checked first. An empty channel text passes, an empty rate does not.
    const bool digits = !rate_text.empty() && rate_text.find_first_not_of("0123456789") == std::string::npos
        && ch_text.find_first_not_of("0123456789") == std::string::npos;
    if (name.empty() || name.size() >= 32 || !digits) {
        log_printf(4, "sdp: rtpmap dropped: %.64s", value);
        return;
    }
    // These are proper numbers outside the playable range, which is a different case from
    // malformed text: the payload stays unnamed as well, but bad_numbers records the reason for
    // the caller.
    if (!parse_int(rate_text.c_str(), kSdpMinClockRate, kSdpMaxClockRate, &rate)
        || (!ch_text.empty() && !parse_int(ch_text.c_str(), 1, kSdpMaxChannels, &ch))) {
        log_printf(3, "sdp: rtpmap %.64s names what cannot be played", value);
        p->bad_numbers = true;
        return;
    }
    // Opus is always announced with two channels in rtpmap, so that number says nothing about the
    // real signal. It starts as mono here, and read_fmtp raises it to 2 when sprop-stereo=1
    // follows.
    if (strcasecmp(name.c_str(), "OPUS") == 0)
        ch = 1;
    log_printf(4, "decoded,%ld,%s,%ld,%ld", pt, name.c_str(), rate, ch);
    if (PayloadRecord* r = offered_of(p, static_cast<int>(pt))) {
        copy_bounded(r->name, name.c_str());
        r->clock_rate = static_cast<int>(rate);
        r->channels = static_cast<int>(ch);
    }
}

// Reads one jitter buffer profile, for example "jbdef 0 auto 20-60", which stores mode 1 with
// limits 20 and 60 in profile 0. A "fixed" profile is stored as mode 0. Any other mode word leaves
// the profiles untouched.
void read_jbdef(SdpPeer* p, const char* value)
{
    const char* at = std::strstr(value, "jbdef ");
    if (!at)
        return;
    int num = -1, lo = -1, hi = -1;
    char mode[31] = {};
    // The width 30 matches mode[31] with its terminator. n counts the fields converted: 3 for a
    // single value, 4 for a range.
    const int n = std::sscanf(at + 6, "%d %30s %d-%d", &num, mode, &lo, &hi);
    if (n < 3 || num < 0) {
        log_printf(4, "sdp: jbdef dropped: %.64s", value);
        return;
    }
    // A profile number past the end is stored in the last slot, replacing what was there.
    if (num > kSdpProfiles - 1)
        num = kSdpProfiles - 1;
    // A single value means both limits are the same: "fixed 20" yields 20 and 20.
    if (n < 4)
        hi = lo;
    lo = lo < 0 ? 0 : (lo > kSdpMaxJitter ? kSdpMaxJitter : lo);
    hi = hi < 0 ? 0 : (hi > kSdpMaxJitter ? kSdpMaxJitter : hi);
    if (std::strcmp(mode, "fixed") == 0)
        p->profiles[num] = { 0, lo, hi };
    else if (std::strcmp(mode, "auto") == 0)
        p->profiles[num] = { 1, lo, hi };
    log_printf(4, "jitterprofile:%d %s %d %d", num, mode, lo, hi);
}

// "a=fmtp:<pt> key=value; key=value ...": the value after each keyword.
void read_fmtp(SdpPeer* p, const char* value, bool answer)
{
    int pt = -1;
    int used = 0;
    // %n stores the offset of the first parameter and is not counted in the result, so used must
    // be tested on its own. It stays 0 when the text after the number was never reached.
    if (std::sscanf(value, "%d %n", &pt, &used) < 1 || used <= 0)
        return;
    // The record has to exist already, and the tests on r->name below need it named. A dynamic
    // payload therefore depends on its rtpmap line coming before its fmtp line; type 14 gets its
    // name in sdp_read_peer.
    PayloadRecord* r = offered_of(p, pt);
    if (!r)
        return;
    char buf[1024];
    // strtok_r cuts the text in place, so it works on a copy. A parameter list that does not fit
    // is ignored as a whole, not cut in the middle of a value.
    if (std::strlen(value + used) >= sizeof buf)
        return;
    std::strcpy(buf, value + used);
    const char* tokens[128];
    int count = 0;
    char* save = nullptr;
    for (char* t = strtok_r(buf, " ;=", &save); t && count < 128; t = strtok_r(nullptr, " ;=", &save))
        tokens[count++] = t;
    // Keys and values sit in one flat list: "sprop-stereo=1; cbr=1" becomes four tokens. Each
    // token is tried as a key with its successor as the value, and one that matches no keyword is
    // passed over. When a key is repeated, the later one wins.
    for (int i = 0; i < count; ++i) {
        const char* k = tokens[i];
        const char* v = i + 1 < count ? tokens[i + 1] : "";
        // In an answer, an sbr parameter implies frames of 2048 samples, which aac_codec maps to
        // the HE family. A constantDuration that comes later in the list still overrides it.
        if (answer && strcasecmp(k, "sbr") == 0)
            copy_bounded(r->constant_duration, "2048");
        if (strcasecmp(k, "constantDuration") == 0)
            copy_bounded(r->constant_duration, v);
        else if (strcasecmp(k, "config") == 0)
            copy_bounded(r->config, v);
        else if (strcasecmp(k, "bitrate") == 0 || strcasecmp(k, "maxaveragebitrate") == 0)
            copy_bounded(r->bitrate, v);
        else if (strcasecmp(k, "channel-order") == 0)
            copy_bounded(r->channel_order, v);
        else if (strcasecmp(k, "mode") == 0) {
            copy_bounded(r->mode, v);
            // MPEG audio states its channels by mode name and not in rtpmap, so the count is
            // derived here. An unlisted mode, such as single_channel, counts as mono.
            if (strcasecmp(r->name, "MPA") == 0)
                r->channels
                    = (!strcasecmp(v, "stereo") || !strcasecmp(v, "joint_stereo") || !strcasecmp(v, "dual_channel"))
                    ? 2
                    : 1;
        } else if (strcasecmp(k, "samplerate") == 0 && strcasecmp(r->name, "MPA") == 0) {
            // Replaces the fixed 90000 RTP clock of MPEG audio with the real sample rate. An
            // unusable number leaves the clock in place, and audio_rate later reads that as 48000.
            long rate = 0;
            if (parse_int(v, 1, kSdpMaxClockRate, &rate))
                r->clock_rate = static_cast<int>(rate);
            log_printf(4, "fmtp decoded,samplerate=%d", r->clock_rate);
        } else if (strcasecmp(k, "sprop-stereo") == 0 && strcasecmp(r->name, "OPUS") == 0) {
            r->channels = std::strcmp(v, "1") == 0 ? 2 : 1;
        } else if (strcasecmp(k, "cbr") == 0 && strcasecmp(r->name, "OPUS") == 0) {
            // Kept for the whole peer, not per payload, so with several Opus payloads the last cbr
            // read decides.
            p->opus_cbr = v[0] == '1' ? 1 : 0;
        }
    }
    log_printf(4, "fmtp decoded,bitrate=%s", r->bitrate);
}

// Dispatches one attribute to its reader; unknown names are ignored. Single values such as ptime
// and the direction are overwritten by later attributes, which is what lets the audio description
// override the session level.
void read_attribute(SdpPeer* p, const char* field, const char* value, bool answer)
{
    if (!field)
        return;
    value = value ? value : "";
    log_printf(4, "att-field: %.32s\n  att-value: %.128s", field, value);
    if (std::strcmp(field, "rtpmap") == 0)
        read_rtpmap(p, value);
    else if (std::strcmp(field, "ebuacip") == 0 || std::strcmp(field, "proaudio") == 0)
        read_jbdef(p, value);
    else if (std::strcmp(field, "fmtp") == 0)
        read_fmtp(p, value, answer);
    else if (std::strcmp(field, "ptime") == 0)
        p->ptime = leading_int_clamped(value, 1, kSdpMaxPtime, p->ptime);
    else if (std::strcmp(field, "sendrecv") == 0)
        p->direction = SDP_SENDRECV;
    else if (std::strcmp(field, "sendonly") == 0)
        p->direction = SDP_SENDONLY;
    else if (std::strcmp(field, "recvonly") == 0)
        p->direction = SDP_RECVONLY;
    else if (std::strcmp(field, "inactive") == 0)
        p->direction = SDP_INACTIVE;
}

// A media index of -1 addresses the session-level attributes in libosip2. The loop ends at the
// first missing attribute, or after 256 of them.
void read_attributes(sdp_message_t* sdp, int media, SdpPeer* p, bool answer)
{
    for (int i = 0; i < 256; ++i) {
        sdp_attribute_t* a = sdp_message_attribute_get(sdp, media, i);
        if (!a)
            break;
        read_attribute(p, a->a_att_field, a->a_att_value, answer);
    }
}

// Connection address of a description (its own, else the session's); null when none.
const char* connection_address(sdp_message_t* sdp, int media)
{
    // The pointer belongs to the parsed message and is valid only as long as that message lives.
    const char* a = sdp_message_c_addr_get(sdp, media, 0);
    if (!a)
        a = sdp_message_c_addr_get(sdp, -1, 0);
    // The token test applies to whichever address was picked. A malformed address in the media
    // description gives null and does not fall back to the session's.
    return a && is_token(a, 64) ? a : nullptr;
}

// An all-zero connection address is the older way of putting a call on hold, so callers treat it
// as "send nothing here" and not as an error.
bool is_unspecified(const char* a)
{
    return std::strcmp(a, "0.0.0.0") == 0 || std::strcmp(a, "::") == 0;
}

// The transport we speak: plain RTP/AVP (no SRTP, no feedback profile).
bool plain_rtp(const char* proto)
{
    return proto && strcasecmp(proto, "RTP/AVP") == 0;
}

// Both the media kind and the transport must fit, so "m=audio 5004 RTP/SAVP 0" is not an audio
// line here. sdp_read_peer marks that case as foreign_transport.
bool is_audio_line(sdp_message_t* sdp, int media)
{
    const char* kind = sdp_message_m_media_get(sdp, media);
    return kind && std::strcmp(kind, "audio") == 0 && plain_rtp(sdp_message_m_proto_get(sdp, media));
}

// The direction attribute of a description, else `fallback`.
int line_direction(sdp_message_t* sdp, int media, int fallback)
{
    // The last direction attribute wins, as in read_attribute. With none present, the caller's
    // fallback is returned unchanged.
    for (int i = 0; i < 256; ++i) {
        sdp_attribute_t* a = sdp_message_attribute_get(sdp, media, i);
        if (!a)
            break;
        const char* f = a->a_att_field ? a->a_att_field : "";
        if (std::strcmp(f, "sendrecv") == 0)
            fallback = SDP_SENDRECV;
        else if (std::strcmp(f, "sendonly") == 0)
            fallback = SDP_SENDONLY;
        else if (std::strcmp(f, "recvonly") == 0)
            fallback = SDP_RECVONLY;
        else if (std::strcmp(f, "inactive") == 0)
            fallback = SDP_INACTIVE;
    }
    return fallback;
}

// Port 0 is valid and marks a refused or disabled stream. *port is left alone on failure.
bool port_of(sdp_message_t* sdp, int media, int* port)
{
    long v = 0;
    if (!parse_int(sdp_message_m_port_get(sdp, media), 0, 65535, &v))
        return false;
    *port = static_cast<int>(v);
    return true;
}

} // namespace

// Fills p from a parsed message and returns false unless there is a plain RTP audio line with an
// address and a readable port. p is reset first but may be partly filled on failure;
// foreign_transport can then tell the caller why no audio was found. The order inside matters: the
// payload list must exist before attributes are read into it.
bool sdp_read_peer(const sdp_message* in, bool answer, SdpPeer* p)
{
    *p = SdpPeer {};
    auto* sdp = const_cast<sdp_message_t*>(in);
    if (!sdp)
        return false;
    const char* s = sdp_message_s_name_get(sdp);
    std::snprintf(p->session_name, sizeof p->session_name, "%s", s ? s : "");
    int audio = -1;
    for (int m = 0; sdp_message_m_media_get(sdp, m); ++m) {
        if (m >= kSdpMaxMedia)
            return false; // more m= lines than an answer of ours can hold
        const char* kind = sdp_message_m_media_get(sdp, m);
        SdpMediaLine& line = p->media[p->media_count++];
        // These three texts are written back in an answer that refuses the line, so each must be a
        // valid single token. Unusable ones are replaced by a harmless word instead of failing the
        // whole description.
        copy_bounded(line.media, is_token(kind, sizeof line.media) ? kind : "unknown");
        const char* proto = sdp_message_m_proto_get(sdp, m);
        copy_bounded(line.proto, is_token(proto, sizeof line.proto) ? proto : "RTP/AVP");
        line.audio = is_audio_line(sdp, m);
        if (std::strcmp(kind, "audio") == 0 && !line.audio)
            p->foreign_transport = true;
        size_t used = 0;
        // Joins the formats with single spaces. For 0, 8 and 101, used goes 1, 3, 7 and the text
        // is "0 8 101".
        for (int i = 0; const char* f = sdp_message_m_payload_get(sdp, m, i); ++i) {
            const size_t n = std::strlen(f);
            // The 2 covers a separating space and the terminator. Once one format does not fit,
            // the rest are left out too.
            if (!is_token(f, sizeof line.formats) || used + n + 2 > sizeof line.formats)
                break;
            if (used)
                line.formats[used++] = ' ';
            std::memcpy(line.formats + used, f, n + 1);
            used += n;
        }
        // An m= line needs at least one format, or the refusal written from it would be invalid.
        if (!used)
            copy_bounded(line.formats, "0");
        // The first usable audio line supplies the address, port, payloads and attributes; later
        // ones only add streams.
        if (line.audio && audio < 0)
            audio = m;
        if (std::strcmp(kind, "video") == 0 && p->video_port < 0) {
            int port = 0;
            if (port_of(sdp, m, &port))
                p->video_port = port;
        }
    }
    const char* address = audio >= 0 ? connection_address(sdp, audio) : nullptr;
    int audio_port = 0;
    if (audio < 0 || !address || !port_of(sdp, audio, &audio_port))
        return false;
    // One usable audio line is enough, so another audio line with a different transport no longer
    // matters.
    p->foreign_transport = false;
    p->has_audio = true;
    p->hold = is_unspecified(address);
    copy_bounded(p->audio_address, address);
    // Written from the parsed number, so "05004" comes out as "5004".
    std::snprintf(p->audio_port, sizeof p->audio_port, "%d", audio_port);
    // The audio payload list, static types filled in as far as they are fixed.
    int n = 0;
    for (int i = 0; i < 64 && n < kSdpMaxOffered; ++i) {
        const char* t = sdp_message_m_payload_get(sdp, audio, i);
        if (!t)
            break;
        long pt = 0;
        // A format that is not a payload type is skipped without leaving a gap. An index into
        // offered can therefore differ from the position in the m= line.
        if (!parse_int(t, 0, 127, &pt))
            continue;
        PayloadRecord& r = p->offered[n++];
        r = PayloadRecord {};
        r.payload_type = static_cast<int>(pt);
        r.channels = 1;
        // Static types need no rtpmap; their fmtp lines still refer to the name.
        if (pt == 14) {
            copy_bounded(r.name, "MPA");
            r.clock_rate = 90000;
        }
    }
    // End mark that the loops over offered stop at. n can equal kSdpMaxOffered here, so the array
    // needs one element beyond that count.
    p->offered[n].payload_type = -1;
    // Direction and ACIP attributes may stand at session level; payload attributes only in the
    // audio description they belong to.
    read_attributes(sdp, -1, p, answer);
    for (int m = 0; m < p->media_count; ++m)
        p->media[m].direction = line_direction(sdp, m, p->direction);
    read_attributes(sdp, audio, p, answer);
    // Streams: every audio description (incoming offers) and every description (answers).
    int ka = 0, kall = 0;
    for (int m = 0; m < 64 && sdp_message_m_media_get(sdp, m); ++m) {
        const bool is_audio = is_audio_line(sdp, m);
        int port = 0;
        // Lines with an unreadable port take no slot, so stream numbers follow the readable lines
        // only.
        if (!port_of(sdp, m, &port))
            continue;
        // Never null at the end: the audio address was verified above and stands in for a line
        // without a usable one.
        const char* own = connection_address(sdp, m);
        const char* addr = own ? own : p->audio_address;
        if (is_unspecified(addr))
            port = 0; // on hold: nothing is sent there
        if (is_audio && ka < 8) {
            MediaStream& st = p->audio_streams.streams[ka++];
            st.port = port;
            copy_bounded(st.address, addr);
        }
        if (kall < 8) {
            MediaStream& st = p->all_streams.streams[kall++];
            st.port = port;
            copy_bounded(st.address, addr);
        }
    }
    log_printf(3, "SDP address: %s,port: %s", p->audio_address, p->audio_port);
    return true;
}

namespace
{

// o=, c= and m= lines: ASCII tokens separated by single spaces, as many as the line type needs.
bool fields_sound(char type, const char* p, size_t n)
{
    int tokens = 0;
    size_t start = 0;
    // Runs one step past the last character, so that the end of the value closes the final token
    // just as a space would.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && p[i] != ' ') {
            const unsigned char ch = static_cast<unsigned char>(p[i]);
            if (ch <= ' ' || ch >= 0x7f)
                return false;
            continue;
        }
        if (i == start)
            return false; // empty token: double, leading or trailing space
        // One token is complete, so this is the second one, the port. It must start with digits
        // and may go on with a slash and a count: "5004" and "5004/2" pass, "50a4" and "/2" do
        // not.
        if (type == 'm' && tokens == 1) {
            size_t k = start;
            while (k < i && p[k] >= '0' && p[k] <= '9')
                ++k;
            if (k == start || (k < i && p[k] != '/'))
                return false;
        }
        ++tokens;
        start = i + 1;
    }
    // An o= line has user, session id, version, network type, address type and address. A c= line
    // has the last three of these. An m= line has kind, port, transport and at least one format.
    switch (type) {
    case 'o':
        return tokens == 6;
    case 'c':
        return tokens == 3;
    case 'm':
        return tokens >= 4;
    default:
        return true;
    }
}

} // namespace

// Walks the text line by line and accepts it only if each line is a lower-case letter, an equals
// sign, a value and a line break. It does not check the order of lines or whether required ones
// are present; that is left to the parser.
bool sdp_text_parsable(const char* text, size_t len)
{
    // libosip2's parser reads past the end of texts that are not made of sound "x=value"
    // lines (stray CR characters, lines without a type letter, short or garbled o=, c= and m=
    // lines); a sound peer never sends those.
    if (!text || len < 2 || len >= 65536)
        return false;
    size_t i = 0;
    while (i < len) {
        if (i + 1 >= len || text[i] < 'a' || text[i] > 'z' || text[i + 1] != '=')
            return false;
        const char type = text[i];
        i += 2;
        const size_t value = i;
        while (i < len && text[i] != '\n') {
            const unsigned char ch = static_cast<unsigned char>(text[i]);
            // A CR is allowed only directly before its LF; on its own it could be taken for a line
            // end.
            if (ch == '\r') {
                if (i + 1 >= len || text[i + 1] != '\n')
                    return false;
            } else if (ch < ' ' ? ch != '\t' : ch == 0x7f) {
                return false;
            }
            ++i;
        }
        if (i >= len)
            return false; // every line ends with a line break
        // Leaves the CR of a CRLF out of the value. text[i - 1] exists because the letter and the
        // equals sign came before.
        const size_t end = text[i - 1] == '\r' ? i - 1 : i;
        if (!fields_sound(type, text + value, end - value))
            return false;
        ++i;
    }
    return true;
}

// Checks and parses text of len bytes. On success the caller owns *out and must release it with
// sdp_message_free; on failure *out is null and nothing is left to free.
bool sdp_parse_checked(const char* text, size_t len, sdp_message** out)
{
    *out = nullptr;
    if (!text)
        return false;
    // The copy supplies the terminator the parser needs, as text is only known by its length. It
    // also allows a missing final line break to be added, which sdp_text_parsable insists on.
    std::string copy(text, len);
    if (!copy.empty() && copy.back() != '\n')
        copy += "\r\n";
    if (!sdp_text_parsable(copy.data(), copy.size()))
        return false;
    sdp_message_t* sdp = nullptr;
    if (sdp_message_init(&sdp) != 0)
        return false;
    if (sdp_message_parse(sdp, copy.c_str()) != 0) {
        sdp_message_free(sdp);
        return false;
    }
    *out = sdp;
    return true;
}

// Owns the parsed message for the length of the call. The peer is reset before anything can fail,
// so a caller never sees values from an earlier description.
bool sdp_read_peer_text(const char* text, bool answer, SdpPeer* out)
{
    *out = SdpPeer {};
    sdp_message_t* sdp = nullptr;
    if (!text || !sdp_parse_checked(text, std::strlen(text), &sdp))
        return false;
    const bool ok = sdp_read_peer(sdp, answer, out);
    sdp_message_free(sdp);
    return ok;
}

namespace
{
// Declared early because sdp_find_payload and sdp_choose_payload come before its definition.
PayloadRecord settle_static(const PayloadRecord& in);
}

// Looks for the codec already running in a new description, so that it can be kept. Returns an
// index into peer.offered, not a payload type, or -1. The peer may have given the codec another
// number, so name, clock rate and channels are compared instead of the type.
int sdp_find_payload(const SdpPeer& peer, const PayloadRecord& running, PayloadRecord* found)
{
    if (running.payload_type < 0 || !running.name[0])
        return -1;
    for (int i = 0; i < kSdpMaxOffered && peer.offered[i].payload_type >= 0; ++i) {
        const PayloadRecord& o = peer.offered[i];
        // A dynamic type without a name had no usable rtpmap line and cannot be identified.
        if (o.payload_type >= 96 && !o.name[0])
            continue;
        // Static types often come without an rtpmap line, so their fixed values are filled in
        // before comparing. Otherwise a bare "0" would never match a running PCMU.
        const PayloadRecord r = o.payload_type < 96 ? settle_static(o) : o;
        // The Opus channel count comes from an optional fmtp hint while the wire format stays the
        // same, so a difference there is no reason to change codec.
        const bool opus = strcasecmp(r.name, "opus") == 0;
        if (strcasecmp(r.name, running.name) == 0 && r.clock_rate == running.clock_rate
            && (opus || r.channels == running.channels)) {
            if (found)
                *found = r;
            return i;
        }
    }
    return -1;
}

// The peer's order decides: the first payload we can play wins. For an offer of 3, 8, 97 the
// result is index 1, because 3 is not among the static types handled here. Returns -1 and leaves
// chosen alone when nothing fits.
int sdp_choose_payload(const SdpPeer& peer, PayloadRecord* chosen)
{
    for (int i = 0; i < kSdpMaxOffered && peer.offered[i].payload_type >= 0; ++i) {
        const PayloadRecord& r = peer.offered[i];
        switch (r.payload_type) {
        case 0:
        case 8:
        case 9:
        case 10:
        case 11:
        case 14:
            if (chosen)
                *chosen = settle_static(r);
            return i;
        default:
            break;
        }
        // Dynamic types mean nothing without their rtpmap name, which must also be one of ours.
        if (r.payload_type >= 96 && r.name[0] && is_dynamic_name(r.name)) {
            if (chosen)
                *chosen = r;
            return i;
        }
    }
    return -1;
}

namespace
{

// Static payload types carry their fixed meaning whatever the rtpmap said.
PayloadRecord settle_static(const PayloadRecord& in)
{
    PayloadRecord r = in;
    switch (r.payload_type) {
    case 0:
    case 8:
    case 9:
        copy_bounded(r.name, r.payload_type == 0 ? "PCMU" : r.payload_type == 8 ? "PCMA" : "G722");
        r.channels = 1;
        // G722 has an RTP clock of 8000 although it samples at 16 kHz, so all three types share
        // this value.
        r.clock_rate = 8000;
        copy_bounded(r.bitrate, "64000");
        break;
    case 10:
    case 11:
        copy_bounded(r.name, "L16");
        r.clock_rate = 44100;
        r.channels = r.payload_type == 10 ? 2 : 1;
        break;
    // Only the name is fixed for MPEG audio. Its rate and channels come from the attributes and
    // must not be overwritten.
    case 14:
        copy_bounded(r.name, "MPA");
        break;
    default:
        break;
    }
    return r;
}

} // namespace

// Turns the first stored profile into a jitter word and returns true. Profiles whose mode is
// neither 0 nor 1 are passed over, and with none left *word stays as it was.
bool sdp_jitter_word(const SdpPeer& peer, uint32_t* word)
{
    for (const JitterProfile& j : peer.profiles) {
        if (j.mode == 0) {
            *word = static_cast<uint32_t>(j.min);
            return true;
        }
        if (j.mode == 1) {
            // The word holds a base and a range, not two limits: 20-60 becomes base 20 and range
            // 40. Taking the absolute difference keeps reversed limits from wrapping around in the
            // unsigned cast.
            const int range = j.max > j.min ? j.max - j.min : j.min - j.max;
            *word = jitter_word(static_cast<uint32_t>(j.min), static_cast<uint32_t>(range));
            log_printf(4, "Set auto jitter:%u", *word);
            return true;
        }
    }
    return false;
}

// Compares only the first four letters, ignoring case, so anything may follow them.
bool sdp_family_peer(const char* session_name)
{
    return session_name && strncasecmp(session_name, "qira", 4) == 0;
}

// ---- writing ---------------------------------------------------------------------------------

int sdp_build_media(char* out, size_t size, const initlive& rec, int clearmode, int rate, int codec, int br, int ch,
    const char* direction, int port, PayloadRecord* local)
{
    // Appends to the text already in out, which must therefore be terminated. The result is the
    // new total length, not the length added, or -1 when something did not fit. On -1 the lines
    // already appended stay in out.
    size_t len = std::strlen(out);
    PayloadRecord scratch;
    // L is both input and output. A payload type of 0 or more on entry is used as the negotiated
    // one; on return L describes the line written. Callers have to set payload_type again before
    // each call.
    PayloadRecord& L = local ? *local : scratch;
    L.clock_rate = rate;
    L.channels = ch;
    std::snprintf(L.bitrate, sizeof L.bitrate, "%d", br);
    if (clearmode) {
        // A dynamic type of our choosing when none was negotiated.
        const int pt = L.payload_type >= 0 ? L.payload_type : 101;
        L.payload_type = pt;
        copy_bounded(L.name, "clearmode");
        L.clock_rate = 8000;
        return append(out, size, &len, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d clearmode/8000\r\n", port, pt, pt)
            ? static_cast<int>(len)
            : -1;
    }
    // Remembered before L is overwritten, because the G722 case needs to know whether the type was
    // negotiated.
    const bool had_pt = L.payload_type >= 0;
    const int pt = had_pt ? L.payload_type : default_payload_type(codec);
    L.payload_type = pt;
    const int frame = rec.samples_per_frame;
    // Packet time in milliseconds: 960 samples at 48000 give 960 * 1000 / 48000 = 20. The test on
    // rate avoids a division by zero.
    const int ptime = rate > 0 ? frame * 1000 / rate : 20;
    const int cbr = rec.opus_cbr ? 1 : 0;
    const int profile = ch == 2 ? 25 : 24;
    bool ok = true;
    const CodecDescription* d = codec_description(codec);
    switch (d ? d->sdp : SdpForm::None) {
    // The rtpmap clock of MPEG audio is 90000 whatever the audio rate is, so the real rate travels
    // as samplerate in the fmtp line, where read_fmtp picks it up.
    case SdpForm::Mpa: {
        const char* mode = d->dual_mono ? "dual_channel" : ch == 2 ? "stereo" : "single_channel";
        ok = append(out, size, &len,
            "m=audio %d RTP/AVP %d\r\na=rtpmap:%d MPA/90000\r\na=fmtp:%d layer=2; samplerate=%d; bitrate=%d; "
            "mode=%s\r\n",
            port, pt, pt, pt, rate, br, mode);
        copy_bounded(L.name, "MPA");
        copy_bounded(L.mode, mode);
        break;
    }
    case SdpForm::AacHbr: {
        const bool lc = d->aac == AacKind::Lc;
        const char* config = lc       ? aac_lc_config(rate, ch)
            : d->aac == AacKind::HeV2 ? aac_hev2_config(rate)
                                      : aac_he_config(rate, ch);
        // This number is how the receiving side tells the families apart: aac_codec reads 1024 as
        // LC and 2048 as HE.
        const char* duration = lc ? "1024" : "2048";
        ok = append(out, size, &len,
            "m=audio %d RTP/AVP %d\r\nb=TIAS:%d\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\na=fmtp:%d streamtype=5; "
            "profile-level-id=%d; config=%s; mode=AAC-hbr; sizeLength=13; indexLength=3; indexDeltaLength=3; "
            "constantDuration=%s; bitrate=%d\r\n",
            port, pt, br, pt, rate, ch, pt, lc ? 41 : 44, config, duration, br);
        copy_bounded(L.name, "mpeg4-generic");
        copy_bounded(L.constant_duration, duration);
        copy_bounded(L.config, config);
        copy_bounded(L.mode, "AAC-hbr");
        break;
    }
    case SdpForm::AacLd: {
        // Index of the sample rate as placed in the config word; rates other than 96000, 44100 and
        // 32000 share the 48000 index.
        const int index = rate == 96000 ? 0 : rate == 44100 ? 4 : rate == 32000 ? 5 : 3;
        // Worked example for 48000, two channels and 480 samples: index 3 gives 0x01800000, the
        // channels 0x00100000 and the frame part 0x00050000. Together with the base that is
        // 0xB9950000.
        const uint32_t v = 0xB8000000u | (static_cast<uint32_t>(index) << 23) | (static_cast<uint32_t>(ch & 0xF) << 19)
            | (frame == 480 ? 5u << 16 : 1u << 16);
        char config[16];
        std::snprintf(config, sizeof config, "%08X", v);
        // Only the first six hex digits are sent, so B9950000 becomes "B99500".
        config[6] = 0;
        ok = append(out, size, &len,
            "m=audio %d RTP/AVP %d\r\nb=TIAS:%d\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\na=fmtp:%d streamtype=5; "
            "profile-level-id=%d; config=%6s; mode=AAC-hbr; sizeLength=13; indexLength=3; indexDeltaLength=3; "
            "constantDuration=%d; bitrate=%d\r\n",
            port, pt, br, pt, rate, ch, pt, profile, config, frame, br);
        copy_bounded(L.name, "mpeg4-generic");
        std::snprintf(L.constant_duration, sizeof L.constant_duration, "%d", frame);
        copy_bounded(L.config, config);
        copy_bounded(L.mode, "AAC-hbr");
        break;
    }
    case SdpForm::AacEld: {
        char config[32] = {};
        // The config comes from engine_text, which is also where aac_codec stores a peer's config.
        // A text that is missing, contains blanks or exceeds 31 characters leaves the field empty.
        if (rec.engine_text && is_token(rec.engine_text, sizeof config))
            copy_bounded(config, rec.engine_text);
        ok = append(out, size, &len,
            "m=audio %d RTP/AVP %d\r\nb=TIAS:%d\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\na=fmtp:%d streamtype=5; "
            "profile-level-id=%d; config=%s;mode=AAC-hbr; sizeLength=13; indexLength=3;indexDeltaLength=3; "
            "constantDuration=480; bitrate=%d\r\n",
            port, pt, br, pt, rate, ch, pt, profile, config, br);
        copy_bounded(L.name, "mpeg4-generic");
        copy_bounded(L.constant_duration, "480");
        copy_bounded(L.config, config);
        copy_bounded(L.mode, "AAC-hbr");
        break;
    }
    case SdpForm::Static8k:
        ok = append(out, size, &len, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d %s/8000\r\n", port, pt, pt, d->sdp_name);
        copy_bounded(L.name, d->sdp_name);
        break;
    case SdpForm::G722:
        // With a negotiated type, the line names just that one. Without one, the PCMA and PCMU
        // static types are offered as well, so that a peer lacking G722 can still connect.
        if (had_pt)
            ok = append(out, size, &len, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d G722/8000\r\n", port, pt, pt);
        else
            ok = append(out, size, &len,
                "m=audio %d RTP/AVP 9 8 0\r\na=rtpmap:9 G722/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:0 "
                "PCMU/8000\r\n",
                port);
        copy_bounded(L.name, "G722");
        break;
    case SdpForm::Linear: {
        const char* name = d->sdp_name;
        // Three cases follow: a known layout is named together with the bit rate, coded surround
        // without one gives the bit rate only, and the rest needs nothing beyond rtpmap.
        const char* order = d->surround ? surround_order(ch) : nullptr;
        if (order) {
            ok = append(out, size, &len,
                "m=audio %d RTP/AVP %d\r\na=rtpmap:%d %s/%d/%d\r\na=fmtp:%d bitrate=%d channel-order=%s\r\n", port, pt,
                pt, name, rate, ch, pt, br, order);
            copy_bounded(L.channel_order, order);
        } else if (d->surround && d->sample_bits == 0) {
            // Coded surround without a layout we can name still tells its bit rate.
            ok = append(out, size, &len, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d %s/%d/%d\r\na=fmtp:%d bitrate=%d\r\n",
                port, pt, pt, name, rate, ch, pt, br);
        } else {
            ok = append(
                out, size, &len, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d %s/%d/%d\r\n", port, pt, pt, name, rate, ch);
        }
        copy_bounded(L.name, name);
        break;
    }
    case SdpForm::Zive:
        ok = append(out, size, &len, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d %s/%d/%d\r\na=fmtp:%d bitrate=%d\r\n", port,
            pt, pt, d->sdp_name, rate, ch, pt, br);
        copy_bounded(L.name, d->sdp_name);
        break;
    case SdpForm::OpusVoice:
        // The rtpmap text is fixed at 48000/2 as Opus requires; the real channel use is in
        // sprop-stereo, which read_fmtp relies on.
        ok = append(out, size, &len,
            "m=audio %d RTP/AVP %d\r\na=rtpmap:%d OPUS/48000/2\r\na=fmtp:%d cbr=%d; useinbandfec=0; "
            "sprop-stereo=0; maxaveragebitrate=%d\r\na=ptime:%d\r\n",
            port, pt, pt, pt, cbr, br, ptime);
        copy_bounded(L.name, "opus");
        break;
    case SdpForm::OpusAudio: {
        const int stereo = ch == 2 ? 1 : 0;
        ok = append(out, size, &len,
            "m=audio %d RTP/AVP %d\r\na=rtpmap:%d OPUS/48000/2\r\na=fmtp:%d cbr=%d; useinbandfec=0; stereo=%d; "
            "sprop-stereo=%d; maxaveragebitrate=%d\r\na=ptime:%d\r\n",
            port, pt, pt, pt, cbr, stereo, stereo, br, ptime);
        copy_bounded(L.name, "opus");
        break;
    }
    case SdpForm::None:
        // No m= line is written in this case, only the direction line below. receive_line in
        // sdp_build_session detects that and rewinds.
        L.payload_type = -1;
        break;
    }
    if (!ok || !append(out, size, &len, "%s", direction ? direction : "a=sendrecv\r\n"))
        return -1;
    return static_cast<int>(len);
}

namespace
{

// The station's own attribute lines: only well-formed "a=" lines pass, so a station text from a
// downloaded phonebook cannot add connection or media lines.
bool append_station_lines(char* out, size_t size, size_t* len, const char* text)
{
    const char* p = text;
    while (*p) {
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n')
            ++end;
        const size_t n = static_cast<size_t>(end - p);
        // Longer than "a=" alone, and short enough for one sane line. "a=ptime:20" passes, while a
        // line starting with "c=" or "m=" is dropped.
        bool good = n > 2 && n < 1024 && p[0] == 'a' && p[1] == '=';
        size_t i = 2;
        // Checks the attribute name up to the colon, or to the end for a bare flag such as
        // "a=sendrecv". The second loop checks the value from the colon on, with looser rules.
        for (; good && i < n && p[i] != ':'; ++i)
            good = std::isalnum(static_cast<unsigned char>(p[i])) || std::strchr("-_.!%*+'`~", p[i]);
        good = good && i > 2;
        for (; good && i < n; ++i)
            good = static_cast<unsigned char>(p[i]) >= ' ' && p[i] != 0x7f;
        if (good) {
            // False is returned only when the buffer is full; a badly formed line is logged and
            // skipped.
            if (!append(out, size, len, "%.*s\r\n", static_cast<int>(n), p))
                return false;
        } else if (n > 0) {
            log_printf(3, "sdp: station line dropped: %.64s", p);
        }
        p = end;
        while (*p == '\r' || *p == '\n')
            ++p;
    }
    return true;
}

// Counts the streams in use from the front. The first port of 0 ends the count, so later streams
// behind a gap are not seen. A null list counts as 0.
int stream_count(const MediaStreamList* l)
{
    int n = 0;
    while (l && n < 8 && l->streams[n].port > 0)
        ++n;
    return n;
}

} // namespace

// Writes a complete offer or answer into out and returns its length, or -1 when it does not fit.
// Besides the text it resets and fills s.local, may zero ports in s.local_streams when answering,
// and updates the req_ fields of rec at the end.
int sdp_build_session(const SdpSession& s, initlive& rec, char* out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = 0;
    size_t len = 0;
    PayloadRecord scratch;
    PayloadRecord& L = s.local ? *s.local : scratch;
    // Address and user go into space-separated fields, where a blank would shift every later
    // field. Unusable values are therefore replaced instead of being written.
    const char* addr = s.local_address && is_token(s.local_address, 128) ? s.local_address : "127.0.0.1";
    const char* type = std::strchr(addr, ':') ? "IP6" : "IP4";
    const char* user = s.user && is_token(s.user, 128) ? s.user : "-";
    char name[256];
    line_text(s.user_agent, name, sizeof name);
    if (!append(out, size, &len, "v=0\r\no=%s %lu %lu IN %s %s\r\ns=%s\r\nc=IN %s %s\r\nt=0 0\r\n", user, s.session_id,
            s.session_version, type, addr, name, type, addr))
        return -1;
    L = PayloadRecord {};
    MediaStreamList empty {};
    MediaStreamList& local = s.local_streams ? *s.local_streams : empty;
    const int port0 = local.streams[0].port;
    // Wrapper that keeps len in step with the text sdp_build_media appends. The payload type is
    // passed through L, so it has to be set before each call.
    auto media = [&](int rate, int codec, int br, int ch, const char* dir, int port) {
        const int n = sdp_build_media(out, size, rec, s.clearmode, rate, codec, br, ch, dir, port, &L);
        if (n < 0)
            return false;
        len = static_cast<size_t>(n);
        return true;
    };
    // A stream without a usable address of its own uses the one in the session's c= line.
    auto stream_addr = [&](int k) {
        const char* a = local.streams[k].address;
        return a[0] && is_token(a, 64) ? a : addr;
    };
    // In modes 1 and 2 a single description serves both directions, possibly repeated for
    // duplicate streams. The other modes use one line for sending and one for receiving.
    if (s.answer_mode == 1 || s.answer_mode == 2) {
        const int mine = stream_count(&local);
        const int peers = stream_count(s.peer_streams);
        int group = 0;
        // An offer groups all our streams, but only on a CONN_SC_SIP connection. An answer can
        // group no more than both sides have: 3 of ours against 2 of theirs gives 2. A group of 0
        // means one plain line without mid attributes.
        if (s.offer)
            group = mine > 1 && rec.connection_type == CONN_SC_SIP ? mine : 0;
        else
            group = mine > 1 && peers > 1 ? (peers < mine ? peers : mine) : 0;
        if (group) {
            // A session-level attribute, so it has to precede the first m= line. The numbers are
            // the mid values the audio lambda writes below, for example "1 2" for two streams.
            if (!append(out, size, &len, "a=group:DUP 1"))
                return -1;
            for (int k = 2; k <= group; ++k)
                if (!append(out, size, &len, " %d", k))
                    return -1;
            if (!append(out, size, &len, "\r\n"))
                return -1;
        }
        // Set only when answering a known offer. An answer must repeat the offer's m= lines in
        // number and order, so the offer acts as the template.
        const SdpPeer* shape = !s.offer && s.peer && s.peer->media_count > 0 ? s.peer : nullptr;
        const int offered = shape ? shape->direction : SDP_SENDRECV;
        // The direction is mirrored, because what the peer only sends we only receive.
        const char* dir = offered == SDP_SENDONLY ? "a=recvonly\r\n"
            : offered == SDP_RECVONLY             ? "a=sendonly\r\n"
            : offered == SDP_INACTIVE             ? "a=inactive\r\n"
                                                  : "a=sendrecv\r\n";
        // What we answer with: our send codec, but for a sendonly offer the codec it sends us.
        initlive receive;
        // Works on a copy, so that adopting the peer's codec for this answer leaves our send
        // settings in rec alone.
        initlive_copy(receive, rec);
        char receive_text[256] = {};
        const initlive* codec = &rec;
        if (shape && offered == SDP_SENDONLY && s.negotiated && s.negotiated->payload_type >= 0) {
            if (rec.engine_text)
                copy_bounded(receive_text, rec.engine_text);
            // sdp_offer_to_codec may write up to 256 bytes of config into engine_text. Pointing
            // the copy at a local buffer of that size protects the text rec refers to.
            receive.engine_text = receive_text;
            sdp_offer_to_codec(*s.negotiated, receive);
            codec = &receive;
        }
        const int neg = !s.offer && s.negotiated ? s.negotiated->payload_type : -1;
        auto audio = [&](int k) {
            // Set again for each line, since the previous call left its own type in L. In an offer
            // it is -1, so the codec's default is used.
            L.payload_type = neg;
            const int n = sdp_build_media(out, size, *codec, s.clearmode, codec->sample_rate, codec->codec,
                codec->bitrate, codec->channels, dir, local.streams[k].port, &L);
            if (n < 0)
                return false;
            len = static_cast<size_t>(n);
            return !group || append(out, size, &len, "c=IN %s %s\r\na=mid:%d\r\n", type, stream_addr(k), k + 1);
        };
        // Each line overwrites L, but the caller and the codec update at the end need the first
        // audio line, so that one is kept.
        PayloadRecord first;
        if (!shape) {
            for (int k = 0; k < (group ? group : 1); ++k) {
                if (!audio(k))
                    return -1;
                if (k == 0)
                    first = L;
            }
        } else {
            // One line per offered m= line, in order: the audio ones we take, the rest refused.
            int taken = 0;
            for (int i = 0; i < shape->media_count; ++i) {
                const SdpMediaLine& m = shape->media[i];
                // Audio lines beyond the streams we use are refused like other media: port 0 with
                // the offered kind, transport and formats repeated.
                if (m.audio && taken < (group ? group : 1)) {
                    if (!audio(taken))
                        return -1;
                    if (taken++ == 0)
                        first = L;
                } else if (!append(out, size, &len, "m=%s 0 %s %s\r\n", m.media, m.proto, m.formats)) {
                    return -1;
                }
            }
        }
        L = first;
        if (!s.offer) {
            // Streams the offer did not have are not ours to use.
            const int keep = group ? group : 1;
            for (int k = keep; k < 8; ++k)
                local.streams[k].port = 0;
        }
    } else {
        // Separate send and receive descriptions; an answer has them in the offer's lines.
        auto send_line = [&](int pt, const char* dir) {
            L.payload_type = pt;
            return media(rec.sample_rate, rec.codec, rec.bitrate, rec.channels, dir, port0);
        };
        auto receive_line = [&]() {
            // Start of the receive description, kept for two reasons: to see whether an m= line
            // was written there, and to cut the text back to this point if not.
            const size_t before = len;
            L.payload_type = -1;
            if (!media(rec.req_sample_rate, rec.req_codec, rec.req_bitrate, rec.req_channels, "a=recvonly\r\n", port0))
                return false;
            if (std::strncmp(out + before, "m=", 2) == 0)
                return true;
            // Nothing requested (every engine start clears the request) or a codec without a
            // description: a bare direction line would turn the send description into a
            // contradictory one, so the receive description names the send codec.
            out[before] = 0;
            len = before;
            return send_line(-1, "a=recvonly\r\n");
        };
        const SdpPeer* shape = !s.offer && s.peer && s.peer->media_count > 0 ? s.peer : nullptr;
        if (!shape) {
            // In an offer the receive line comes last, which leaves L describing what we want to
            // receive.
            if (!send_line(-1, "a=sendonly\r\n") || !receive_line())
                return -1;
        } else {
            // Positions of the first two audio lines; later ones are refused. With -1 in the
            // second place, a single line has to serve both directions.
            int audio[2] = { -1, -1 };
            for (int i = 0, n = 0; i < shape->media_count && n < 2; ++i)
                if (shape->media[i].audio)
                    audio[n++] = i;
            const int da = audio[0] >= 0 ? shape->media[audio[0]].direction : SDP_SENDRECV;
            const int db = audio[1] >= 0 ? shape->media[audio[1]].direction : SDP_SENDRECV;
            // Which offered line carries what the peer sends us.
            const bool first_receives = da == SDP_SENDONLY || (da != SDP_RECVONLY && db == SDP_RECVONLY);
            PayloadRecord received;
            for (int i = 0; i < shape->media_count; ++i) {
                const SdpMediaLine& m = shape->media[i];
                bool ok = true;
                if (i == audio[0] && audio[1] < 0) {
                    // One line for both ways: its direction mirrored, in the codec chosen.
                    const int neg = s.negotiated ? s.negotiated->payload_type : -1;
                    if (da == SDP_SENDONLY)
                        ok = receive_line();
                    else if (da == SDP_RECVONLY)
                        ok = send_line(-1, "a=sendonly\r\n");
                    else
                        ok = send_line(neg, da == SDP_INACTIVE ? "a=inactive\r\n" : "a=sendrecv\r\n");
                    received = L;
                } else if (i == audio[0] || i == audio[1]) {
                    // True for the first line if it receives, and for the second line if the first
                    // does not, so exactly one of the two becomes the receive line.
                    if ((i == audio[0]) == first_receives) {
                        ok = receive_line();
                        received = L;
                    } else {
                        ok = send_line(-1, "a=sendonly\r\n");
                    }
                } else {
                    ok = append(out, size, &len, "m=%s 0 %s %s\r\n", m.media, m.proto, m.formats);
                }
                if (!ok)
                    return -1;
            }
            // The send line may have been written last, so the receive description is put back for
            // the codec update below.
            L = received;
        }
    }
    // A station text takes the place of the generated jitter attributes, in offers and answers
    // alike. The generated ones appear in offers only.
    if (rec.station_text && rec.station_text[0]) {
        if (!append_station_lines(out, size, &len, rec.station_text))
            return -1;
    } else if (s.offer && rec.acip_attributes) {
        const uint32_t lo = jitter_word_fixed(rec.jitter), hi = jitter_word_dynamic(rec.jitter);
        if (!append(out, size, &len, "a=ebuacip:jb 0\r\n"))
            return -1;
        // Reverse of sdp_jitter_word: a base of 20 with a range of 40 is written as "auto 20-60".
        // A range of 0 means a fixed buffer.
        const bool ok = hi ? append(out, size, &len, "a=ebuacip:jbdef 0 auto %u-%u\r\n", lo, lo + hi)
                           : append(out, size, &len, "a=ebuacip:jbdef 0 fixed %u\r\n", lo);
        if (!ok)
            return -1;
    }
    log_printf(3, "sdp:\n%s", out);
    // Has to come last, since receive_line reads the req_ fields that this call overwrites.
    sdp_answer_to_codec(L, rec);
    return static_cast<int>(len);
}

// ---- codec mapping ---------------------------------------------------------------------------

namespace
{

// The fallback covers an empty text, a number with a unit attached, zero and values above
// 100000000.
int bitrate_or(const char* text, int fallback)
{
    long v = 0;
    return parse_int(text, 1, 100000000, &v) ? static_cast<int>(v) : fallback;
}

// Tells the AAC variants apart, mainly by frame length: 1024 is LC, 512 and 480 are the low-delay
// kinds, anything else is HE. A config starting with "F8" selects the ELD kinds, where 13 or more
// characters mean EldV2. he_for_other enables the HeV2 check: with it, duration 2048 and config
// "EB098800" give HeV2, and without it He.
int aac_codec(const PayloadRecord& p, int ch, initlive& rec, bool he_for_other)
{
    const char* d = p.constant_duration;
    if (std::strcmp(d, "1024") == 0)
        return codec_for_aac(AacKind::Lc, false);
    if (std::strcmp(d, "512") == 0 || std::strcmp(d, "480") == 0) {
        if (std::strncmp(p.config, "F8", 2) == 0) {
            // Side effect for ELD: the peer's config is stored for later use. When engine_text is
            // set, it must point to at least 256 writable bytes.
            if (rec.engine_text)
                std::snprintf(rec.engine_text, 256, "%s", p.config);
            if (std::strlen(p.config) >= 13)
                return codec_for_aac(AacKind::EldV2, false);
            return codec_for_aac(AacKind::Eld, ch > 2);
        }
        return codec_for_aac(AacKind::Ld, ch > 2);
    }
    if (he_for_other && (p.config[0] == 'E' || p.config[0] == 'e'))
        return codec_for_aac(AacKind::HeV2, false);
    return codec_for_aac(AacKind::He, false);
}

// The codec a payload names other than mpeg4-generic, and its description; -1 when none.
int named_codec(const PayloadRecord& p, const CodecDescription** d)
{
    // The name alone can be ambiguous, so the presence of a channel order and the dual_channel
    // mode are passed along to choose between variants.
    const int codec = codec_from_sdp_name(p.name, p.channel_order[0] != 0, std::strcmp(p.mode, "dual_channel") == 0);
    *d = codec_description(codec);
    return *d ? codec : -1;
}

int clamp_channels(int ch)
{
    return ch < 1 ? 1 : ch > kSdpMaxChannels ? kSdpMaxChannels : ch;
}

// An MPA payload read from its RTP clock alone has no audio rate.
int audio_rate(const PayloadRecord& p)
{
    // With no usable rate 48000 is assumed. An MPA payload with samplerate=44100 in its fmtp line
    // no longer has the 90000 clock and keeps its 44100.
    if (p.clock_rate <= 0 || p.clock_rate > kSdpMaxClockRate
        || (strcasecmp(p.name, "MPA") == 0 && p.clock_rate == 90000))
        return 48000;
    return p.clock_rate;
}

} // namespace

// Takes over a peer's payload as the codec to send with. A payload that names no known codec
// leaves rec untouched.
void sdp_offer_to_codec(const PayloadRecord& p, initlive& rec)
{
    const char* n = p.name;
    const int ch = clamp_channels(p.channels);
    const int rate = audio_rate(p);
    if (strcasecmp(n, "mpeg4-generic") == 0) {
        rec.sample_rate = rate;
        rec.channels = ch;
        rec.bitrate = bitrate_or(p.bitrate, rec.bitrate);
        const int codec = aac_codec(p, ch, rec, true);
        const AacKind kind = codec_description(codec)->aac;
        // Only the low-delay kinds come in two frame lengths, so samples_per_frame is left alone
        // for the others.
        if (kind == AacKind::Ld || kind == AacKind::Eld || kind == AacKind::EldV2)
            rec.samples_per_frame = std::strcmp(p.constant_duration, "512") == 0 ? 512 : 480;
        rec.codec = codec;
        return;
    }
    const CodecDescription* d = nullptr;
    const int codec = named_codec(p, &d);
    if (codec < 0)
        return;
    rec.codec = codec;
    switch (d->front) {
    case CodecFront::Opus:
        rec.bitrate = bitrate_or(p.bitrate, 64000);
        rec.sample_rate = rate;
        rec.channels = ch;
        break;
    case CodecFront::Linear:
        rec.sample_rate = rate;
        rec.channels = ch;
        // Uncompressed audio has no free choice of bit rate: 2 channels at 48000 with 16 bits give
        // 1536000. A bitrate in the payload is ignored.
        rec.bitrate = ch * rate * d->sample_bits;
        break;
    case CodecFront::Mpeg:
        rec.bitrate = bitrate_or(p.bitrate, rec.bitrate);
        rec.sample_rate = rate;
        // MPEG audio is limited to stereo here, whatever count was announced.
        rec.channels = ch > 2 ? 2 : ch;
        break;
    case CodecFront::G711:
    case CodecFront::G722:
        // These codecs are always mono at 64000. rec.sample_rate keeps its earlier value, because
        // the payload's 8000 is an RTP clock.
        rec.channels = 1;
        rec.bitrate = 64000;
        break;
    default: // the ZIVE family
        rec.bitrate = bitrate_or(p.bitrate, 64000);
        rec.sample_rate = rate;
        rec.channels = ch;
        break;
    }
}

// Fills the req_ fields, which describe the codec expected in return, and leaves the send settings
// alone. An unknown name changes none of them.
void sdp_answer_to_codec(const PayloadRecord& p, initlive& rec)
{
    const char* n = p.name;
    const int ch = clamp_channels(p.channels > 0 ? p.channels : rec.channels);
    const CodecDescription* d = nullptr;
    if (strcasecmp(n, "clearmode") == 0) {
        // Clearmode hides the real codec, so the return direction is taken to be the same as our
        // own. A codec fed at 48000 but sent at another rate is requested at its wire rate.
        rec.req_codec = rec.codec;
        rec.req_bitrate = rec.bitrate;
        rec.req_channels = rec.channels;
        const CodecDescription* own = codec_description(rec.codec);
        rec.req_sample_rate = own && own->wire_rate && own->encodes_from_48k ? own->wire_rate : rec.sample_rate;
    } else if (strcasecmp(n, "mpeg4-generic") == 0) {
        rec.req_sample_rate = p.clock_rate;
        rec.req_channels = ch;
        // HeV2 is not singled out here, so such a payload is requested as He.
        rec.req_codec = aac_codec(p, ch, rec, false);
        rec.req_bitrate = bitrate_or(p.bitrate, rec.req_bitrate);
    } else if (const int codec = named_codec(p, &d); codec >= 0) {
        rec.req_codec = codec;
        // The rate and channels come from our send side and not from the payload, whose clock may
        // be a mere RTP clock such as 90000. The cases below correct what differs.
        rec.req_sample_rate = rec.sample_rate;
        rec.req_channels = rec.channels;
        switch (d->front) {
        case CodecFront::Opus:
            rec.req_bitrate = bitrate_or(p.bitrate, 64000);
            break;
        case CodecFront::Linear:
            rec.req_bitrate = rec.channels * rec.sample_rate * d->sample_bits;
            break;
        case CodecFront::G711:
        case CodecFront::G722:
            rec.req_channels = 1;
            rec.req_sample_rate = d->wire_rate;
            rec.req_bitrate = 64000;
            break;
        default: // MPEG and the ZIVE family
            rec.req_bitrate = bitrate_or(p.bitrate, rec.req_bitrate);
            break;
        }
    }
    log_printf(3, "FillNetInputWithCodec %s,netinputsamplerate=%d", n, rec.req_sample_rate);
}
