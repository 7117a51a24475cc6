#pragma once
// AAC front end over FDK-AAC: the engine's profiles and transports mapped onto the library's
// object types, channel modes and transports; 16-bit samples at the boundary.
//
// Every object owns its own library handle. Threads: an encoder belongs to the sender (sender
// thread or file converter), a decoder to the receiver under its decoder lock.

#include <cstdint>
#include <memory>

struct AACENCODER;
struct AAC_DECODER_INSTANCE;

// Engine AAC profiles.
enum AacProfile { kAacLc = 0, kAacLd = 1, kAacHe = 2, kAacHeV2 = 3, kAacEld = 4, kAacEldV2 = 5 };
// Transport argument of AacEncoder::open; other values keep the profile's default.
enum AacTransport { kAacRaw = 1, kAacLoas = 2, kAacLatm = 3, kAacAdts = 4 };
// Input kinds of AacDecoder::open.
enum AacDecoderKind { kAacDecAdts = 0, kAacDecLoas = 1, kAacDecRaw = 2 };

class AacEncoder
{
public:
    AacEncoder() = default;
    ~AacEncoder();
    AacEncoder(const AacEncoder&) = delete;
    AacEncoder& operator=(const AacEncoder&) = delete;

    // rate [Hz], bitrate [bit/s], granule [samples] (0 = the library's choice). Channels 1-6,
    // or 8 (7.1); ELDv2 takes 1 or 2 (mono is sent as two equal channels). 0 on success, 1 on
    // any failure (no encoder is left open).
    int open(int rate, int profile, int channels, int bitrate, int granule, int transport);
    // Encodes count interleaved 16-bit samples of the channels given to open; returns the bytes
    // of one access unit written to out (0 when none is ready yet or on error).
    int encode(const int16_t* samples, int count, uint8_t* out, int out_capacity);
    // The AudioSpecificConfig: copies it to out and returns its length; 0 with no encoder.
    int config(uint8_t* out, int out_capacity) const;
    // Samples per channel in one access unit [samples]; 0 with no encoder.
    int frame_length() const { return frame_length_; }
    void close();
    bool is_open() const { return enc_ != nullptr; }

    // The library object type and channel mode this front end chose for a profile and channel
    // count (0 when not supported), for the tests.
    static int object_type(int profile);
    static int channel_mode(int profile, int channels);
    // The channels the library encoder takes for a profile fed with this many (0 when not
    // supported).
    static int encoder_channels(int profile, int channels);

    // Mono samples per encode call that ELDv2 can take [samples].
    static constexpr int kUpmixCapacity = 4096;

private:
    AACENCODER* enc_ = nullptr;
    int in_channels_ = 0; // what the caller feeds
    int enc_channels_ = 0; // what the library encoder was opened for
    std::unique_ptr<int16_t[]> upmix_; // mono doubled to the two channels of ELDv2
    int frame_length_ = 0;
    uint8_t asc_[64] = {};
    int asc_length_ = 0;
};

struct AacStreamInfo {
    int channels = 0;
    int sample_rate = 0; // [Hz]
    int object_type = 0;
    int bit_rate = 0; // [bit/s]
    int flags = 0; // 0x8000 parametric stereo, 0x40000 ELDv2
    int last_error = 0; // library error code of the last failed decode
};

class AacDecoder
{
public:
    static constexpr int kPcmCapacity = 2048 * 8; // one frame of up to 8 channels [samples]

    AacDecoder() = default;
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // kind: 0 ADTS, 1 LOAS, 2 raw access units configured by config_hex (two hex digits per
    // byte, either case). 0 on success, 1 on failure. Replaces an earlier decoder.
    int open(int kind, const char* config_hex);
    // Feeds length bytes and decodes; returns the samples per channel of the last decoded frame
    // (widened to 32 bits, at most out_capacity samples written), or -1 the data could not be
    // filled in, -2 not enough bits, -3 another error (kept in the stream information). Errors
    // the library conceals (0x4000 and above) do not stop decoding.
    int decode(int32_t* out, int out_capacity, const uint8_t* data, int length);
    // The library's concealment of one lost frame: samples per channel, 0 when it has none.
    int conceal(int32_t* out, int out_capacity);
    AacStreamInfo info() const;
    void close();
    bool is_open() const { return dec_ != nullptr; }

    // Hex text to bytes: the byte count, or -1 for an odd length, a non-hex digit or too little
    // room.
    static int parse_hex(const char* text, uint8_t* out, int out_capacity);

private:
    AAC_DECODER_INSTANCE* dec_ = nullptr;
    std::unique_ptr<int16_t[]> pcm_;
    int last_error_ = 0;
};
