#pragma once
// Opus front end over libopus: control-word mapping for the encoder, 16-bit conversion at the
// boundary, decoding of network packets into 32-bit left-justified samples.
//
// Every object owns its own library state. Threads: an encoder belongs to the sender (sender
// thread or file converter), a decoder to the receiver under its decoder lock.

#include <cstdint>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;
struct OpusRepacketizer;

class OpusEncoderFront
{
public:
    static constexpr int kMaxPacket = 1276; // [bytes]
    static constexpr int kMaxFrames = 5760; // one call, 120 ms at 48 kHz [frames]

    OpusEncoderFront() = default;
    ~OpusEncoderFront();
    OpusEncoderFront(const OpusEncoderFront&) = delete;
    OpusEncoderFront& operator=(const OpusEncoderFront&) = delete;

    // Control word: bits 0-1 application (0 restricted low delay, 1 VoIP, 2 or 3 audio), bit 2
    // variable bit rate, bits 3-9 expected packet loss [%]. Replaces an earlier encoder.
    // 0 on success; -1 leaves no encoder.
    int create(int rate, int bitrate, int channels, int control);
    // Encodes frames x channels samples (the top 16 bits of each, no rounding) and writes the
    // packet over the start of the buffer. Returns its bytes (at most 1276 and never more than
    // the buffer holds), or -1.
    int encode(int32_t* buffer, int frames, int channels);
    void free();
    bool is_open() const { return enc_ != nullptr; }
    OpusEncoder* library_handle() const { return enc_; }

private:
    OpusEncoder* enc_ = nullptr;
    int channels_ = 0;
    std::unique_ptr<int16_t[]> pcm_; // kMaxFrames x channels
    uint8_t packet_[kMaxPacket] = {};
};

// Joins several Opus packets of one stream into one Opus packet (the library's own framing for
// more than one frame), as one RTP packet must carry. The joined packets are not copied: they
// must stay where they are until out(). Made once; joining allocates nothing.
class OpusFrameJoiner
{
public:
    static constexpr int kMaxDuration = 5760; // one packet holds at most 120 ms [samples at 48 kHz]

    OpusFrameJoiner() = default;
    ~OpusFrameJoiner();
    OpusFrameJoiner(const OpusFrameJoiner&) = delete;
    OpusFrameJoiner& operator=(const OpusFrameJoiner&) = delete;

    bool create();
    void reset();
    // false when the packet cannot join the ones held (another mode, bandwidth, frame size or
    // channel count, or more than 120 ms): send what is held, reset and add again.
    bool add(const uint8_t* packet, int length);
    // The joined packet into out; its bytes, or -1 when nothing is held or it does not fit.
    int out(uint8_t* out, int capacity);
    int packets() const { return packets_; }

private:
    OpusRepacketizer* rp_ = nullptr;
    int packets_ = 0;
};

class OpusDecoderFront
{
public:
    static constexpr int kMaxFrames = 5760; // [frames]

    OpusDecoderFront() = default;
    ~OpusDecoderFront();
    OpusDecoderFront(const OpusDecoderFront&) = delete;
    OpusDecoderFront& operator=(const OpusDecoderFront&) = delete;

    // Opens a 48 kHz decoder for the channel count the first packet carries; returns that count,
    // or -1 for an unreadable packet. Replaces an earlier decoder.
    int create(const uint8_t* packet, int length);
    // Decodes one packet (no forward error correction) into interleaved samples widened to
    // 32 bits; writes at most out_capacity samples. Returns samples per channel, 0 on error.
    int decode(int32_t* out, int out_capacity, const uint8_t* packet, int length);
    // The library's concealment of frames lost frames (a multiple of 2.5 ms): samples per
    // channel, 0 on error.
    int conceal(int32_t* out, int out_capacity, int frames);
    // The packet before next rebuilt from the redundancy next carries (in-band FEC), frames
    // long: samples per channel, 0 on error.
    int decode_fec(int32_t* out, int out_capacity, const uint8_t* next, int length, int frames);
    // Whether a packet carries in-band FEC for the one before it (its SILK layer's LBRR flag).
    static bool carries_fec(const uint8_t* packet, int length);
    void free();
    int channels() const { return channels_; }

private:
    // The decoded frames (or an error below 1) widened into out; samples per channel kept.
    int widen(int frames, int32_t* out, int out_capacity) const;

    OpusDecoder* dec_ = nullptr;
    int channels_ = 0;
    std::unique_ptr<int16_t[]> pcm_; // kMaxFrames x channels
};
