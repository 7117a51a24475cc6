#pragma once
// Session descriptions of the SIP agent: writing our offer or answer (with the EBU ACIP
// jitter-buffer attributes), reading the peer's description, choosing the payload, and mapping
// payloads to and from the connection record's codec fields. Pure functions over plain records,
// so they are tested and fuzzed without a SIP stack.
//
// Threads: none of their own; the agent calls them on the engine controller's thread.

#include "engine/initlive.h"

#include <cstddef>
#include <cstdint>

struct sdp_message;

struct PayloadRecord {
    int payload_type = -1; // -1 = not negotiated
    int clock_rate = 0; // [Hz]
    int channels = 0;
    char name[32] = {}; // encoding name
    char constant_duration[32] = {};
    char config[32] = {};
    char bitrate[32] = {}; // [bit/s] as text
    char mode[32] = {};
    char channel_order[256] = {};
};

struct JitterProfile {
    int mode = -1; // -1 none, 0 fixed, 1 auto
    int min = 0; // [ms]
    int max = 0; // [ms]
};

constexpr int kSdpMaxOffered = 9;
constexpr int kSdpProfiles = 32;
constexpr int kSdpMaxText = 4096; // [bytes] the whole description stays below this

// Limits for the peer's numbers.
constexpr int kSdpMaxPtime = 200; // [ms]
constexpr int kSdpMaxJitter = 10000; // [ms]
constexpr int kSdpMinClockRate = 8000; // [Hz] the engine plays nothing slower
constexpr int kSdpMaxClockRate = 192000; // [Hz]
constexpr int kSdpMaxChannels = 8;
constexpr int kSdpMaxMedia = 16; // m= lines of an offer we can answer

enum SdpDirection { SDP_INACTIVE = 0, SDP_SENDONLY = 1, SDP_RECVONLY = 2, SDP_SENDRECV = 3 };

// One m= line of an offer, kept so that the answer has one line for each, in the same order.
struct SdpMediaLine {
    char media[16] = {}; // "audio", "video", ...
    char proto[32] = {}; // "RTP/AVP", ...
    char formats[128] = {}; // the format list, space-separated (cut to the first when too long)
    bool audio = false; // an audio line whose transport we speak (plain RTP/AVP)
    int direction = SDP_SENDRECV; // its own direction attribute, else the session's
};

// What the agent takes from a peer's description.
struct SdpPeer {
    bool has_audio = false; // an audio m= line with a connection address
    bool hold = false; // the audio connection address is 0.0.0.0 or ::
    char session_name[64] = {}; // s=, cut
    char audio_address[256] = {}; // connection address of the first audio description
    char audio_port[16] = {}; // its m= port as text
    int direction = SDP_SENDRECV;
    PayloadRecord offered[kSdpMaxOffered + 1]; // end mark: payload type -1
    JitterProfile profiles[kSdpProfiles];
    int ptime = -1; // [ms], clamped; -1 = none
    int opus_cbr = -1; // -1 = none
    int video_port = -1; // port of the first video description, -1 = none
    MediaStreamList audio_streams {}; // one per audio description (ports 0 on hold)
    MediaStreamList all_streams {}; // one per description, audio and video alike
    int media_count = 0; // every m= line, in order
    SdpMediaLine media[kSdpMaxMedia];
    bool bad_numbers = false; // an rtpmap named a clock rate or channel count the engine cannot play
    bool foreign_transport = false; // audio offered only over transports we do not speak (RTP/SAVP...)
};

// Reads a parsed description. answer: attributes of the first audio description only, and the
// fmtp token "sbr" marks HE-AAC. Only audio descriptions over plain RTP/AVP count: we speak no
// SRTP or other profile. False when there is no such description with a connection address and
// a port (the description is unusable; foreign_transport tells when audio came over another).
bool sdp_read_peer(const sdp_message* sdp, bool answer, SdpPeer* out);
// True when text may be handed to libosip2's description parser: "x=value" lines, each ending
// with a line break.
bool sdp_text_parsable(const char* text, size_t len);
// Checks and parses a description (a missing final line break is added). Free *out with
// sdp_message_free. False when it is refused or does not parse.
bool sdp_parse_checked(const char* text, size_t len, sdp_message** out);
// Parses text and reads it as above. False when it does not parse or is unusable.
bool sdp_read_peer_text(const char* text, bool answer, SdpPeer* out);

// Index into peer.offered of the first acceptable payload in m= order, -1 when none; chosen
// receives it with the fixed meaning of a static type filled in.
int sdp_choose_payload(const SdpPeer& peer, PayloadRecord* chosen);
// Index into peer.offered of the payload that carries the codec of `running` (name, clock rate
// and, but for Opus, channels), -1 when the offer no longer has it; found receives it.
int sdp_find_payload(const SdpPeer& peer, const PayloadRecord& running, PayloadRecord* found);
// Jitter-buffer word from the first fixed or auto profile (low 16 bits minimum [ms], high 16
// bits range [ms]); `word` unchanged when the peer sent none.
bool sdp_jitter_word(const SdpPeer& peer, uint32_t* word);
// True when the peer's session name marks a peer of our own family.
bool sdp_family_peer(const char* session_name);

// Inputs of one description besides the connection record.
struct SdpSession {
    const char* user = nullptr; // o= user, "-" when empty or unusable
    const char* user_agent = nullptr; // s=
    const char* local_address = nullptr; // c= and o=
    unsigned long session_id = 0;
    unsigned long session_version = 0; // one more for every new description of a call
    bool offer = true;
    int answer_mode = 2; // 1 or 2: one sendrecv description; other: sendonly + recvonly
    int clearmode = 0;
    MediaStreamList* local_streams = nullptr; // cut after the last stream answered
    const MediaStreamList* peer_streams = nullptr; // answers: the offer's streams
    const PayloadRecord* negotiated = nullptr; // answers: the chosen payload
    // Answers: the offer. Every m= line of it is answered in order (the ones we do not take with
    // port 0), its direction mirrored, and a sendonly offer answered with its own codec.
    const SdpPeer* peer = nullptr;
    PayloadRecord* local = nullptr; // what was written
};

// Writes the whole description into out (size >= kSdpMaxText), then derives the record's
// requested codec fields from what it wrote. Length written, or -1 when it does not fit.
int sdp_build_session(const SdpSession& s, initlive& rec, char* out, size_t size);
// Appends one media description to out. Length of out afterwards, or -1 when it does not fit.
int sdp_build_media(char* out, size_t size, const initlive& rec, int clearmode, int sample_rate, int codec, int bitrate,
    int channels, const char* direction, int port, PayloadRecord* local);

// The negotiated payload becomes the send codec.
void sdp_offer_to_codec(const PayloadRecord& p, initlive& rec);
// The payload we wrote last becomes the codec we expect to receive.
void sdp_answer_to_codec(const PayloadRecord& p, initlive& rec);
