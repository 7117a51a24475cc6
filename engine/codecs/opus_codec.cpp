/*
 * Wraps libopus for encoding 32-bit left-justified samples, joining packets, and decoding at 48
 * kHz back to 32 bits. Encoder and decoder each pass audio through a 16-bit buffer, pcm_, which is
 * allocated by create() and kept across free(). Coding calls return an error or 0 until create()
 * has succeeded. Decoding, concealment and redundancy decoding advance one library state, so they
 * must follow stream order.
 */
#include "engine/codecs/opus_codec.h"

#include <cstring>
#include <new>
#include <opus/opus.h>

#include "engine/codecs/sample_convert.h"
#include "logging/log.h"

OpusEncoderFront::~OpusEncoderFront()
{
    free();
}

void OpusEncoderFront::free()
{
    if (enc_)
        opus_encoder_destroy(enc_);
    enc_ = nullptr;
    channels_ = 0;
}

// Works on a local encoder and stores it in enc_ only once the settings and the buffer are in
// place, so a failure leaves the object closed.
int OpusEncoderFront::create(int rate, int bitrate, int channels, int control)
{
    free();
    if (channels < 1 || channels > 2)
        return -1;
    static constexpr int kApplication[4] = { OPUS_APPLICATION_RESTRICTED_LOWDELAY, OPUS_APPLICATION_VOIP,
        OPUS_APPLICATION_AUDIO, OPUS_APPLICATION_AUDIO };
    int err = OPUS_OK;
    OpusEncoder* enc = opus_encoder_create(rate, channels, kApplication[control & 3], &err);
    if (!enc || err != OPUS_OK) {
        log_printf(3, "opus encoder create failed: %d", err);
        if (enc)
            opus_encoder_destroy(enc);
        return -1;
    }
    // Control 0x56, for example, gives application 2 (audio), variable bit rate and 10 % expected
    // loss. The loss field can hold up to 127, but libopus refuses more than 100 and create() then
    // fails.
    if (opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate)) != OPUS_OK
        || opus_encoder_ctl(enc, OPUS_SET_VBR((control >> 2) & 1)) != OPUS_OK
        || opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC((control >> 3) & 0x7F)) != OPUS_OK) {
        log_printf(3, "opus encoder settings refused (bit rate %d, control 0x%X)", bitrate, control);
        opus_encoder_destroy(enc);
        return -1;
    }
    if (!pcm_)
        pcm_.reset(new (std::nothrow) int16_t[kMaxFrames * 2]);
    if (!pcm_) {
        opus_encoder_destroy(enc);
        return -1;
    }
    enc_ = enc;
    channels_ = channels;
    return 0;
}

int OpusEncoderFront::encode(int32_t* buffer, int frames, int channels)
{
    if (!enc_ || !buffer || frames <= 0 || frames > kMaxFrames || channels != channels_)
        return -1;
    const int n = frames * channels;
    for (int i = 0; i < n; ++i)
        pcm_[i] = static_cast<int16_t>(buffer[i] >> 16);
    // The packet overwrites the samples, so it may use only their space: 120 mono frames leave 480
    // bytes. From 319 samples on, kMaxPacket is the limit.
    const int room = n * static_cast<int>(sizeof(int32_t));
    const int max = room < kMaxPacket ? room : kMaxPacket;
    const int bytes = opus_encode(enc_, pcm_.get(), frames, packet_, max);
    if (bytes < 0)
        return -1;
    std::memcpy(buffer, packet_, static_cast<size_t>(bytes));
    return bytes;
}

OpusFrameJoiner::~OpusFrameJoiner()
{
    if (rp_)
        opus_repacketizer_destroy(rp_);
}

bool OpusFrameJoiner::create()
{
    if (!rp_)
        rp_ = opus_repacketizer_create();
    reset();
    return rp_ != nullptr;
}

// Needed after out() before a new group starts, because out() leaves the held packets and the
// count in place.
void OpusFrameJoiner::reset()
{
    if (rp_)
        opus_repacketizer_init(rp_);
    packets_ = 0;
}

bool OpusFrameJoiner::add(const uint8_t* packet, int length)
{
    if (!rp_ || !packet || length <= 0)
        return false;
    if (opus_repacketizer_cat(rp_, packet, length) != OPUS_OK)
        return false;
    ++packets_;
    return true;
}

int OpusFrameJoiner::out(uint8_t* out, int capacity)
{
    if (!rp_ || packets_ == 0 || !out || capacity <= 0)
        return -1;
    const opus_int32 n = opus_repacketizer_out(rp_, out, capacity);
    return n > 0 ? int(n) : -1;
}

OpusDecoderFront::~OpusDecoderFront()
{
    free();
}

int OpusDecoderFront::conceal(int32_t* out, int out_capacity, int frames)
{
    if (!dec_ || !out || out_capacity <= 0 || frames <= 0)
        return 0;
    // A null packet of length 0 asks libopus for concealment; the frame count is capped at what
    // pcm_ holds.
    return widen(opus_decode(dec_, nullptr, 0, pcm_.get(), std::min(frames, kMaxFrames), 0), out, out_capacity);
}

// Must come before decode() gets the same packet. Without redundancy in next, libopus falls back
// to concealment.
int OpusDecoderFront::decode_fec(int32_t* out, int out_capacity, const uint8_t* next, int length, int frames)
{
    if (!dec_ || !out || !next || length <= 0 || out_capacity <= 0 || frames <= 0)
        return 0;
    return widen(opus_decode(dec_, next, length, pcm_.get(), std::min(frames, kMaxFrames), 1), out, out_capacity);
}

// Takes the raw libopus result, so negative error codes end here as 0. The capacity counts
// samples: 1919 in stereo keeps 959 frames and drops the rest. The callers check dec_ first, which
// guarantees that channels_ is 1 or 2 in the division.
int OpusDecoderFront::widen(int frames, int32_t* out, int out_capacity) const
{
    if (frames <= 0)
        return 0;
    const int keep = std::min(frames, out_capacity / channels_);
    widen_16(pcm_.get(), out, keep * channels_);
    return keep;
}

bool OpusDecoderFront::carries_fec(const uint8_t* packet, int length)
{
    if (!packet || length <= 0)
        return false;
    const int config = packet[0] >> 3;
    if (config >= 16)
        return false; // CELT only: no SILK layer, no redundancy
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    // Only the first Opus frame is examined; an empty one has no flag byte to read.
    if (opus_packet_parse(packet, length, nullptr, frames, sizes, nullptr) <= 0 || sizes[0] <= 0)
        return false;
    // SILK frames of 20 ms per Opus frame (one for 10 and 20 ms). The range coder's first
    // symbols are even bits, so the voice-activity flags and then the LBRR flag are the first
    // bits of the frame, per channel.
    static constexpr int kSilkMs[4] = { 10, 20, 40, 60 };
    const int ms = config < 12 ? kSilkMs[config & 3] : kSilkMs[config & 1]; // hybrid: 10 or 20
    const int silk_frames = std::max(ms / 20, 1);
    const bool stereo = packet[0] & 4;
    // One SILK frame puts the flag in bit 6 and the second channel's in bit 4; three put them in
    // bits 4 and 0, so one byte is enough.
    bool lbrr = (frames[0][0] >> (7 - silk_frames)) & 1;
    if (stereo)
        lbrr = lbrr || ((frames[0][0] >> (6 - 2 * silk_frames)) & 1);
    return lbrr;
}

void OpusDecoderFront::free()
{
    if (dec_)
        opus_decoder_destroy(dec_);
    dec_ = nullptr;
    channels_ = 0;
}

int OpusDecoderFront::create(const uint8_t* packet, int length)
{
    free();
    if (!packet || length <= 0)
        return -1;
    // Fixes the output channel count until the next create(); libopus converts later packets that
    // carry another count.
    const int channels = opus_packet_get_nb_channels(packet);
    if (channels < 1 || channels > 2)
        return -1;
    int err = OPUS_OK;
    OpusDecoder* dec = opus_decoder_create(48000, channels, &err);
    if (!dec || err != OPUS_OK) {
        if (dec)
            opus_decoder_destroy(dec);
        return -1;
    }
    if (!pcm_)
        pcm_.reset(new (std::nothrow) int16_t[kMaxFrames * 2]);
    if (!pcm_) {
        opus_decoder_destroy(dec);
        return -1;
    }
    dec_ = dec;
    channels_ = channels;
    return channels;
}

int OpusDecoderFront::decode(int32_t* out, int out_capacity, const uint8_t* packet, int length)
{
    if (!dec_ || !out || !packet || length <= 0 || out_capacity <= 0)
        return 0;
    const int frames = opus_decode(dec_, packet, length, pcm_.get(), kMaxFrames, 0);
    if (frames <= 0)
        log_printf(4, "opus decode error %d", frames);
    return widen(frames, out, out_capacity);
}
