#pragma once
// One constant description per codec: its names and channel and rate options, how it rides on
// RTP (payload type, clock, format byte), its SDP form, its frame length and which encoder and
// decoder front end the sender and the receiver make for it. The sender, the decoder, the SDP
// writer and reader and the tables read these records instead of switching on the codec id.
//
// Adding a codec: one description file in engine/descriptions/ and its entry in the table
// (kDescriptions in engine/tables.cpp). Pure constant data; any thread.

#include <cstdint>
#include <initializer_list>

#include "engine/tables.h"

// Collects a bit-rate list [bit/s]; never holds more than the longest list.
struct BitrateList {
    uint32_t v[kBitrateListMin];
    int n = 0;
    void add(uint32_t r)
    {
        if (n < kBitrateListMin - 1)
            v[n++] = r;
    }
    void add(std::initializer_list<int> rs)
    {
        for (int r : rs)
            add(static_cast<uint32_t>(r));
    }
};

// The encoder and decoder front end a codec is made with.
enum class CodecFront : uint8_t {
    None, // nothing is encoded or decoded
    Mpeg, // MPEG Layer II (twolame / mad)
    Aac, // fdk-aac, profile from the description
    G711,
    G722,
    Linear, // L16 / L24, sample width from the description
    Zive, // ZIVE 16 bit
    Zive24, // ZIVE 24 bit, one encoder per channel above stereo
    ZiveSurround, // ZIVE 24 bit in channel groups
    ZiveVoice, // ZIVE-s
    Opus,
    KeepAlive, // a small empty payload now and then
};

// How the RTP timestamp counts a packet's samples.
enum class RtpClock : uint8_t {
    Samples, // one tick per sample at the stream rate
    HalfSamples, // G.722: 8000 ticks per second for 16000 samples
    Opus48k, // 48 kHz ticks whatever rate Opus codes at
    Ninety, // MPEG audio over its 90 kHz clock
};

// The SDP media description a codec is offered with.
enum class SdpForm : uint8_t {
    None, // no media line
    Mpa, // MPA/90000 with layer, rate, bit rate and mode
    AacHbr, // mpeg4-generic LC or HE with a fixed config
    AacLd, // mpeg4-generic LD with a config from rate, channels and frame
    AacEld, // mpeg4-generic ELD with the encoder's own config
    Static8k, // PCMA / PCMU
    G722, // G722/8000, offered with G.711 beside it
    Linear, // L16 / L24 / ZIVE24 surround, with the channel order when surround
    Zive, // ZIVE, ZIVE24, ULCCS with the bit rate
    OpusVoice, // OPUS/48000/2, mono
    OpusAudio, // OPUS/48000/2, stereo when two channels
};

// AAC profiles as the description names them (the AAC front end maps them on fdk-aac).
enum class AacKind : uint8_t { None, Lc, He, HeV2, Ld, Eld, EldV2 };

struct CodecDescription {
    CodecPreset preset; // names, channel and rate options (what the windows offer)
    CodecFront front = CodecFront::None;
    AacKind aac = AacKind::None;

    // Frame length [samples per channel] the front end starts from; for linear PCM the samples
    // of all channels together.
    int frame_length = 1024;
    // Wire rate below the 48 kHz the encoder takes [Hz] (G.711, G.722, ZIVE-s); 0 = the stream's.
    int wire_rate = 0;
    // 48 kHz samples per RTP timestamp sample (G.711 6, G.722 3, ZIVE-s 5).
    int timestamp_divisor = 1;
    int sample_bits = 0; // linear PCM: 16 or 24
    bool mu_law = false; // G.711 u-law (else A-law)
    bool dual_mono = false; // MPEG Layer II dual mono
    int opus_application = 0; // Opus: 0 low delay, 1 voice, 2 audio

    // RTP.
    int payload_type = 97; // on plain RTP
    int sip_payload_type = -1; // when no type was negotiated on SIP; -1 = as on plain RTP
    RtpClock clock = RtpClock::Samples;
    bool mpeg_framed = false; // MPEG framing: type 97 in the compatibility mode, else 14
    bool static_l16 = false; // 44.1 kHz stereo and mono take the static types 10 and 11
    int format_kind = -1; // payload-type-22 format: 0 ZIVE, 1 ZIVE-24, 2 L24, 3 L16; -1 none
    int format_channels = -1; // the format byte's fixed channel bits; -1 = from the channels

    // SDP.
    SdpForm sdp = SdpForm::None;
    const char* sdp_name = nullptr; // rtpmap encoding name
    int sdp_payload_type = 97; // offered when none was negotiated
    // Taken for its SDP name (the first of the codecs that share the name).
    bool sdp_primary = false;
    int surround_variant = -1; // the codec a channel order turns it into; -1 none
    int dual_variant = -1; // the codec the dual-channel mode turns it into; -1 none

    // Kinds.
    bool surround = false; // its channel count names a surround layout
    bool encodes_from_48k = false; // takes 48 kHz and decimates itself
    bool fast_polling = false; // short frames want the datagram thread polled every ms
    bool sends_audio = true; // false for "No encoding" and "Keep Alive"
    bool steers_only = false; // "Follow caller", "No encoding", "Keep Alive": no codec of its own

    // Sending.
    bool sender_thread = true; // false: frames are encoded and sent on the audio thread
    const char* shout_type = nullptr; // content type to a streaming server; null: not streamable
    // The compatibility mode's description blocks: the codec code and flag of the second
    // block; -1 = as the first block (the compatibility codec's).
    int compat_code = -1;
    int compat_flag = -1;

    void (*bitrates)(BitrateList& list, int channels, int rate) = nullptr;
};

// The description of a codec id, or null for an id outside the table.
const CodecDescription* codec_description(int codec);

// The primary codec that an SDP encoding name stands for (surround: the channel-order variant;
// dual: the dual-channel variant), or -1.
int codec_from_sdp_name(const char* name, bool surround = false, bool dual = false);

// The AAC codec with an encoder and decoder of this kind, surround or not; -1 when none.
int codec_for_aac(AacKind kind, bool surround);

// True for an id that names a codec of its own (not "Follow caller", "No encoding", "Keep
// Alive" or an id outside the table).
inline bool codec_is_fixed(int codec)
{
    const CodecDescription* d = codec_description(codec);
    return d && !d->steers_only;
}

// The codec of a payload-type-22 format byte: its format kind, surround or not; low_bits >= 0
// asks for the codec whose format byte has fixed channel bits. -1 when none.
int codec_for_format(int format_kind, bool surround, int low_bits);

// The codec a static RTP payload type names (0, 8, 9, 14; 10 and 11 for 44.1 kHz L16), or -1.
int codec_for_payload_type(int payload_type);
