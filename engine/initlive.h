#pragma once
// The engine's per-connection parameter record and the numbered engine parameters. The
// controller owns the record, fills it and hands it to livelib_init_connection; the engine keeps
// a pointer to it and writes some fields back (marked "engine writes").

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct StationProfile;

// One media stream of a SIP description or of the local socket set.
struct MediaStream {
    int32_t reserved;
    int32_t port; // 0 ends the list; -1: send to the record's destination
    char address[64];
};
// Up to 8 streams; a zero port ends the list.
struct MediaStreamList {
    MediaStream streams[8];
};
static_assert(sizeof(MediaStreamList) == 576);

// Receives every finished datagram; called on the thread that encodes (sender thread or an
// audio device thread).
using SendCallback = void (*)(const uint8_t* data, int length);

struct initlive {
    int32_t reserved0;
    StationProfile* station; // selected station; null when none
    int32_t codec; // CodecId to send
    int32_t bitrate; // [bit/s]
    int32_t connection_type; // ConnectionType
    const char* destination; // "host:port" of the peer, server or SIP target
    const char* stun_server; // "host[:port]"
    const char* user;
    const char* password;
    MediaStreamList local_streams; // local sockets for the SC types; cleared for SIP types
    const char* mount;
    const char* description;
    const char* stream_title;
    uint8_t comp_mode; // 0 none, 1 Mayah, 2 Prodys, 3 Comrex
    uint8_t comp_codec; // 0 MP2, 2 AAC-LC, 3 AAC-HE
    int32_t comp_bitrate; // [bit/s]
    int32_t sample_rate; // stream sample rate [Hz]
    int32_t channels; // stream channels
    uint32_t jitter; // low 16: fixed length [ms]; high 16: dynamic mode
    uint8_t dscp; // DSCP/TOS byte for the sockets
    uint8_t frames_per_packet;
    int32_t second_media_port;
    void* reserved1;
    const char* station_text;
    const char* sip_display_name;
    int32_t ptime; // [ms]
    int32_t opus_cbr;
    int32_t bits_per_sample; // 16 or 24, for PCM output formats
    int32_t input_rate; // capture device rate [Hz]; also meters and tones
    int32_t output_rate; // playback device rate [Hz]
    int32_t mono_source; // no engine part reads it
    int32_t reserved2;
    int32_t reserved3;
    int32_t input_channels; // channels of each captured block
    int32_t output_channels; // channels of each playback block
    int32_t output_latency; // [ms]; 0 disables the local monitor delay
    SendCallback send_callback;
    int32_t unit_type; // always 41
    const char* sip_text; // user-agent text
    const char* sip_registrar; // "[user@]host"; emptied when the station has its own user
    int32_t extra_account_count;
    const char* const* extra_accounts;
    int32_t acip_attributes; // jitter-buffer attributes in an SDP offer without station text
    uint16_t meter_attack; // [ms]
    uint16_t meter_release; // [ms]
    const char* local_ipv4; // "0.0.0.0" = any
    const char* local_ipv6; // "::" = any
    char* engine_text; // engine writes: points to the engine's 256-byte scratch text
    const char* reserved_text0;
    const char* reserved_text1;
    const char* reserved_text2;
    uint64_t lf_value; // value of the "LF" header extension
    uint64_t reserved4;
    const char* station_code; // the station's "Webcode"
    int32_t peer_flags; // engine writes: bit 0 decoding; bits 1, 2 from the peer's SDP
    int32_t samples_per_frame; // engine writes [samples] per channel of one codec frame
    int32_t req_sample_rate; // [Hz]
    int32_t req_codec; // engine writes: -1 after init; from the peer's offer
    int32_t req_bitrate; // [bit/s]
    int32_t req_channels;
    uint32_t peer_ssrc; // engine writes
    int32_t state; // engine writes: bits 0-2 link state
    MediaStreamList peer_streams; // engine writes: the peer's media description
    int32_t peer_video_port; // engine writes
    int32_t received_video_rate; // engine writes [kbit/s]
    uint64_t received_lf; // engine writes: the peer's "LF" extension, its 8 bytes as they came
};
static_assert(sizeof(initlive) == 1520, "shared fixed record layout");
static_assert(offsetof(initlive, local_streams) == 64);
static_assert(offsetof(initlive, send_callback) == 768);
static_assert(offsetof(initlive, peer_streams) == 928);

// Fills the record with the values the controller starts from (the destination and the
// account texts are the controller's own and stay null here).
void initlive_defaults(initlive& r);

// Engine parameter ids of livelib_set_param (values are 32-bit).
enum EngineParam {
    PARAM_SIP_TRANSPORT = 0,
    PARAM_SIP_IPV6_PREFERENCE = 1,
    PARAM_SIP_INERT = 2, // stored by the SIP client, without effect
    PARAM_TALK_TIMEOUT = 3, // [s]
    PARAM_ANSWER_MODE = 4,
    PARAM_SIP_DSCP = 5,
    PARAM_SIP_DNS_LOOKUPS = 6, // NAPTR and SRV look-ups
    PARAM_SIP_SESSION_TIMER = 7, // [s]; 0 none
    PARAM_RECORD_TAP = 8,
    PARAM_MONITOR_LATENCY = 9, // [ms]
    PARAM_PULL_THREAD = 10,
    PARAM_SIP_DNS_CACHE = 11,
    PARAM_SIP_REINVITE = 12, // accept re-INVITEs
    PARAM_OPUS_CONTROL = 13,
    PARAM_SSRC_FILTER = 14,
    PARAM_SEND_DELAY = 15, // [32-bit words]
    PARAM_JITTER = 16,
    PARAM_STATUS_EXTENSION = 17,
    PARAM_DUPLICATE_DELAY = 18, // [ms]
    PARAM_CLEARMODE = 19,
    PARAM_WARNING_TALK_TIME = 20, // [s]
    PARAM_RECORDING = 21, // the record button; the sender only stores it
    PARAM_CALL_BACK = 22,
    PARAM_SENDER_SPARE = 23, // never set; the sender only stores it
    PARAM_COUNT = 24,
};

// Link state, bits 0 to 2 of the state word.
constexpr int32_t kLinkStateMask = 7;

// The state word, the peer flags and the peer SSRC are written by the datagram thread while
// the controller and the audio threads read them: access them through these, so the record
// keeps its plain layout.
inline int32_t initlive_load(const int32_t& word)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}
inline void initlive_store(int32_t& word, int32_t value)
{
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}
inline void initlive_clear(int32_t& word, int32_t bits)
{
    std::atomic_ref<int32_t>(word).fetch_and(~bits, std::memory_order_acq_rel);
}
// A copy to work on: the words the engine's threads write are taken through initlive_load,
// the rest copied as it is.
inline void initlive_copy(initlive& to, const initlive& from)
{
    auto bytes = [&](size_t begin, size_t end) {
        std::memcpy(reinterpret_cast<char*>(&to) + begin, reinterpret_cast<const char*>(&from) + begin, end - begin);
    };
    bytes(0, offsetof(initlive, peer_flags));
    for (size_t at = offsetof(initlive, peer_flags); at < offsetof(initlive, peer_streams); at += sizeof(int32_t))
        *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&to) + at)
            = initlive_load(*reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(&from) + at));
    bytes(offsetof(initlive, peer_streams), offsetof(initlive, received_video_rate));
    to.received_video_rate = initlive_load(from.received_video_rate);
    static_assert(offsetof(initlive, received_lf) + sizeof(uint64_t) == sizeof(initlive));
    to.received_lf = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(from.received_lf)).load(std::memory_order_acquire);
}
// The peer's "LF" bytes: the datagram thread writes them while the controller's timer reads
// them, so both take the whole word at once.
inline uint64_t initlive_load_lf(const initlive& r)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(r.received_lf)).load(std::memory_order_acquire);
}
// The first n bytes (at most 8) replaced by data, the others kept.
inline void initlive_store_lf(initlive& r, const uint8_t* data, size_t n)
{
    uint64_t v = initlive_load_lf(r);
    std::memcpy(&v, data, n < sizeof v ? n : sizeof v);
    std::atomic_ref<uint64_t>(r.received_lf).store(v, std::memory_order_release);
}
inline void initlive_clear_lf(initlive& r)
{
    std::atomic_ref<uint64_t>(r.received_lf).store(0, std::memory_order_release);
}
