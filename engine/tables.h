#pragma once
// What the engine can send: the codec numbering with its presets, the bit rates allowed per
// codec, channel count and sample rate, and the connection numbering with the protocol list the
// windows offer. Pure look-ups over constant data; any thread, no engine needed. What each
// codec is lies in its description (engine/codec_description.h, engine/descriptions/).

#include <cstddef>
#include <cstdint>

// Index into the codec preset table; shared by the windows, the phonebook, encoder, decoder
// and SDP. Values from 35 up name no codec (stations use 255 for "not set").
enum CodecId : int32_t {
    CODEC_MP2 = 0,
    CODEC_AAC_LD_OLD = 1,
    CODEC_AAC_OLD = 2,
    CODEC_AAC_HE = 3,
    CODEC_AAC_HEV2 = 4,
    CODEC_HQ_SBR = 5,
    CODEC_EAPTX = 6,
    CODEC_G711A = 7,
    CODEC_G711U = 8,
    CODEC_G722 = 9,
    CODEC_L16 = 10,
    CODEC_L16_SURR = 11,
    CODEC_ZIVE = 12,
    CODEC_ZIVE24 = 13,
    CODEC_ZIVE24_SURR = 14,
    CODEC_ZIVE_S = 18,
    CODEC_FLAC = 19,
    CODEC_OPUS_LOW_DELAY = 20,
    CODEC_OPUS_VOICE = 21,
    CODEC_OPUS_AUDIO = 22,
    CODEC_L24 = 23,
    CODEC_L24_SURR = 24,
    CODEC_AAC_LC = 25,
    CODEC_AAC_LD = 26,
    CODEC_AAC_LD_SURR = 27,
    CODEC_AAC_ELD = 28,
    CODEC_AAC_ELD_SURR = 29,
    CODEC_AAC_ELDV2 = 30,
    CODEC_MP2_DM = 31,
    CODEC_FOLLOW_CALLER = 32,
    CODEC_NO_ENCODING = 33,
    CODEC_KEEP_ALIVE = 34,
};
constexpr int kCodecCount = 35;
// Stations mark an unset codec with this byte.
constexpr int kCodecNotSet = 255;

// Connection and protocol numbering; the station CSV names are the keys of the system.
enum ConnectionType : int32_t {
    CONN_ICECAST = 0,
    CONN_SHOUTCAST = 2,
    CONN_RTP = 32,
    CONN_SIP = 34,
    CONN_MC_RCV = 35,
    CONN_MC_SRC = 36,
    CONN_SC_RTP = 38,
    CONN_AVSIP = 39,
    CONN_AVRTP = 40,
    CONN_SC_AVRTP = 41,
    CONN_SRT_TX = 42,
    CONN_SRT_RX = 43,
    CONN_SC_SIP = 44,
    CONN_WEBTCP = 45,
    CONN_WEBCLIENT = 46,
};

// How the engine treats a connection type when it builds the parts of a connection.
enum class ConnectionGroup { Shout, Sip, Srt, Rtp };
ConnectionGroup connection_group(int type);

// The SIP kinds: sip, avsip and sc-sip.
constexpr bool connection_is_sip(int type)
{
    return type == CONN_SIP || type == CONN_AVSIP || type == CONN_SC_SIP;
}
// The plain RTP kinds (multicast and the server-connected ones included).
constexpr bool connection_is_rtp(int type)
{
    return type == CONN_RTP || type == CONN_MC_RCV || type == CONN_MC_SRC || type == CONN_SC_RTP || type == CONN_AVRTP
        || type == CONN_SC_AVRTP;
}
constexpr bool connection_is_srt(int type)
{
    return type == CONN_SRT_TX || type == CONN_SRT_RX;
}
// The kinds that carry RTP without SIP: the RTP, SRT and web kinds.
constexpr bool connection_is_rtp_family(int type)
{
    return connection_is_rtp(type) || connection_is_srt(type) || type == CONN_WEBTCP || type == CONN_WEBCLIENT;
}
// The kinds whose encoder may take up what the caller sends (a station codec of
// CODEC_FOLLOW_CALLER).
constexpr bool connection_follows_caller(int type)
{
    return connection_is_rtp_family(type);
}

// The only product-variant code this program uses; the look-ups give the same tables for any.
constexpr int kUnitType = 41;

// One record of the codec table.
struct CodecPreset {
    int32_t channels[32]; // channel options, ending at the first 0; -1 = as the peer sends
    int32_t rates[32]; // sample rates [Hz], ending the same way; -1 = as the peer sends
    char short_name[16];
    char long_name[32]; // "NI" for a codec that cannot be chosen
};
static_assert(sizeof(CodecPreset) == 304);

struct ProtocolEntry {
    int32_t type; // ConnectionType; -1 ends the list
    char name[64]; // display name
};
static_assert(sizeof(ProtocolEntry) == 68);

// The AAC family, old and new numbering.
bool codec_is_aac(int codec);
// Linear PCM, 16 or 24 bits, stereo or surround.
bool codec_is_pcm(int codec);
// Codecs whose channel count names a surround layout.
bool codec_is_surround(int codec);
// G.711 and G.722: sent from 48 kHz whatever rate the station names.
bool codec_is_g7xx(int codec);
// Codecs whose short frames want the datagram thread polled every millisecond.
bool codec_wants_fast_polling(int codec);
// False for "No encoding", "Keep Alive" and ids that name no codec: nothing live goes out.
bool codec_sends_audio(int codec);

// The jitter word of a station and of the connection record: the fixed length [ms] in the low
// 16 bits, the dynamic range [ms] in the high 16 (0: fixed mode; the receiver takes the high
// half as signed, a negative range being none).
constexpr uint32_t jitter_word(uint32_t fixed_ms, uint32_t dynamic_ms)
{
    return (fixed_ms & 0xFFFFu) | (dynamic_ms << 16);
}
constexpr uint32_t jitter_word_fixed(uint32_t word)
{
    return word & 0xFFFFu;
}
constexpr uint32_t jitter_word_dynamic(uint32_t word)
{
    return word >> 16;
}
constexpr int32_t jitter_word_dynamic_signed(uint32_t word)
{
    return static_cast<int16_t>(word >> 16);
}
constexpr uint32_t jitter_word_with_fixed(uint32_t word, uint32_t fixed_ms)
{
    return (word & 0xFFFF0000u) | (fixed_ms & 0xFFFFu);
}
constexpr uint32_t jitter_word_with_dynamic(uint32_t word, uint32_t dynamic_ms)
{
    return (word & 0xFFFFu) | (dynamic_ms << 16);
}

// The preset of a codec id, or null for an id outside 0..34 (stations carry 255 for "not set").
const CodecPreset* livelib_codec_preset(int codec, int unit_type);

// The protocol list for the windows, ending with type -1 and an empty name.
const ProtocolEntry* livelib_protocol_table(int unit_type);

// Smallest list that holds every bit-rate list, its closing 0 included.
constexpr int kBitrateListMin = 14;

// Fills list (room for capacity entries) with the allowed bit rates [bit/s] of a codec at a
// channel count and sample rate [Hz], followed by a 0. Returns the number of rates; an unknown
// codec gives the single entry 0xFFFFFFFF (-1, "unknown"). -1 when the list is null or too
// small (list[0] is then 0 when there is room for it).
int livelib_codec_bitrates(uint32_t* list, int capacity, int codec, int channels, int rate);

// True when the codec can be chosen (it has a channel option).
bool codec_selectable(int codec);

// The first selectable codec whose short name equals name without regard to case, or 255.
int codec_from_short_name(const char* name);

// The channel count the stream really gets for a codec: the requested count when the codec
// offers it, else the nearest option below it, else the smallest option. Codecs without fixed
// options (follow caller, no encoding, keep alive, unknown) are held to 1..8.
int codec_clamp_channels(int codec, int channels);
