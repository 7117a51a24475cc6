/*
 * Wraps fdk-aac handles for encoding 16-bit PCM to AAC and for decoding AAC to 32-bit samples. The
 * encoder's open turns profile, channel count and transport into library parameters, initialises
 * the handle and caches the frame length and configuration bytes that config hands out later. Its
 * encode widens mono to two channels first where the library wants a pair. The decoder's open
 * prepares a PCM buffer and a handle; decode and conceal both let the library write into that
 * buffer, then widen the samples into the caller's. On both sides open closes any earlier handle
 * first, and the working calls return an error or zero until it succeeds.
 */
#include "engine/codecs/aac_codec.h"

#include <cstring>
#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>
#include <new>

#include "engine/codecs/sample_convert.h"
#include "logging/log.h"

namespace
{

// The low-delay object types (23 and 39) do not fit the two-bit profile field of an ADTS header,
// so these profiles default to LOAS.
TRANSPORT_TYPE default_transport(int profile)
{
    return (profile == kAacLd || profile == kAacEld || profile == kAacEldV2) ? TT_MP4_LOAS : TT_MP4_ADTS;
}

} // namespace

// ELD and ELDv2 share one object type; the channel mode tells them apart. An unknown profile gives
// 0, which open refuses before it creates a handle.
int AacEncoder::object_type(int profile)
{
    switch (profile) {
    case kAacLc:
        return AOT_MP2_AAC_LC; // 129
    case kAacLd:
        return AOT_ER_AAC_LD; // 23
    case kAacHe:
        return AOT_SBR; // 5
    case kAacHeV2:
        return AOT_PS; // 29
    case kAacEld:
    case kAacEldV2:
        return AOT_ER_AAC_ELD; // 39
    default:
        return 0;
    }
}

int AacEncoder::encoder_channels(int profile, int channels)
{
    // ELDv2 codes a stereo pair as a mono core plus parametric side information: the library
    // takes two input channels whatever the stream had.
    if (profile == kAacEldV2)
        return channels == 1 || channels == 2 ? 2 : 0;
    // Seven channels fall through to 0, so open refuses them.
    if ((channels >= 1 && channels <= 6) || channels == 8)
        return channels;
    return 0;
}

int AacEncoder::channel_mode(int profile, int channels)
{
    if (profile == kAacEldV2)
        return encoder_channels(profile, channels) ? MODE_212 : 0;
    // The library numbers its modes 1 to 6 like the channel counts, 6 being 5.1. Its 7.1 mode has
    // the value 7, so a count of 8 cannot be passed on directly and is mapped below.
    if (channels >= 1 && channels <= 6)
        return channels;
    if (channels == 8)
        return MODE_1_2_2_2_1;
    return 0;
}

AacEncoder::~AacEncoder()
{
    close();
}

// Safe to repeat: open, its failure path and the destructor all come through here. The upmix
// buffer is kept, so a reopened encoder can use it again.
void AacEncoder::close()
{
    if (enc_)
        aacEncClose(&enc_);
    enc_ = nullptr;
    frame_length_ = 0;
    asc_length_ = 0;
    in_channels_ = enc_channels_ = 0;
}

int AacEncoder::open(int rate, int profile, int channels, int bitrate, int granule, int transport)
{
    close();
    const int aot = object_type(profile);
    const int mode = channel_mode(profile, channels);
    const int enc_channels = encoder_channels(profile, channels);
    if (!aot || !mode || !enc_channels) {
        log_printf(3, "AAC encoder: profile %d does not take %d channels", profile, channels);
        return 1;
    }
    // Holds just for mono into ELDv2. The buffer is allocated before the library handle exists, so
    // running out of memory here leaves nothing to close.
    if (enc_channels != channels) {
        if (!upmix_)
            upmix_.reset(new (std::nothrow) int16_t[2 * kUpmixCapacity]);
        if (!upmix_)
            return 1;
        log_printf(4, "AAC encoder: %d channel(s) sent as %d", channels, enc_channels);
    }
    TRANSPORT_TYPE tt = default_transport(profile);
    switch (transport) {
    case kAacRaw:
        tt = TT_MP4_RAW;
        break;
    case kAacLoas:
        tt = TT_MP4_LOAS;
        break;
    case kAacLatm:
        tt = TT_MP4_LATM_MCP0;
        break;
    case kAacAdts:
        tt = TT_MP4_ADTS;
        break;
    default:
        break;
    }
    // Clearing the handle keeps is_open false and stops a later close from releasing an encoder
    // that was not created.
    if (aacEncOpen(&enc_, 0, static_cast<UINT>(enc_channels)) != AACENC_OK) {
        enc_ = nullptr;
        return 1;
    }
    auto set = [this](AACENC_PARAM p, int v, const char* what) {
        const AACENC_ERROR e = aacEncoder_SetParam(enc_, p, static_cast<UINT>(v));
        if (e != AACENC_OK)
            log_printf(3, "AAC encoder: %s %d refused (0x%X)", what, v, e);
        return e == AACENC_OK;
    };
    // The chain stops at the first refused parameter, so the log names the one at fault. A granule
    // of 0 is skipped, leaving the library's own length. Channel order 1 means the caller
    // interleaves in WAV order, not MPEG order. The afterburner is switched off, which saves
    // processor time at some cost in quality.
    bool ok = set(AACENC_AOT, aot, "object type") && set(AACENC_SAMPLERATE, rate, "sample rate")
        && (granule == 0 || set(AACENC_GRANULE_LENGTH, granule, "granule length"))
        && set(AACENC_CHANNELMODE, mode, "channel mode") && set(AACENC_CHANNELORDER, 1, "channel order")
        && set(AACENC_BITRATE, bitrate, "bit rate") && set(AACENC_TRANSMUX, tt, "transport")
        && set(AACENC_AFTERBURNER, 0, "afterburner");
    AACENC_InfoStruct info;
    // A call with null arguments encodes nothing: it applies the parameters set above. The frame
    // length and configuration read next depend on it, so it must come before aacEncInfo.
    if (ok && aacEncEncode(enc_, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
        log_printf(3, "AAC encoder initialisation failed");
        ok = false;
    }
    if (ok && aacEncInfo(enc_, &info) != AACENC_OK)
        ok = false;
    if (!ok) {
        close();
        return 1;
    }
    in_channels_ = channels;
    enc_channels_ = enc_channels;
    frame_length_ = static_cast<int>(info.frameLength);
    // A configuration larger than the 64-byte cache is dropped rather than cut short; config then
    // returns 0 while the encoder stays usable.
    asc_length_ = info.confSize <= sizeof asc_ ? static_cast<int>(info.confSize) : 0;
    std::memcpy(asc_, info.confBuf, static_cast<size_t>(asc_length_));
    return 0;
}

int AacEncoder::encode(const int16_t* samples, int count, uint8_t* out, int out_capacity)
{
    if (!enc_ || !samples || count <= 0 || !out || out_capacity <= 0)
        return 0;
    // The bound keeps the doubled signal inside the buffer: 4096 mono samples fill its 8192
    // entries exactly. A longer call is refused whole, with nothing encoded.
    if (enc_channels_ != in_channels_) {
        // Mono into the stereo-only ELDv2 encoder: both channels carry the mono signal.
        if (count > kUpmixCapacity) {
            log_printf(4, "AAC encode: %d mono samples exceed one call", count);
            return 0;
        }
        for (int i = 0; i < count; ++i)
            upmix_[2 * i] = upmix_[2 * i + 1] = samples[i];
        samples = upmix_.get();
        count *= 2;
    }
    void* inPtr = const_cast<int16_t*>(samples);
    // The buffer size is in bytes, but the input arguments count samples over all channels: 480
    // mono samples doubled for ELDv2 give count 960 and 1920 bytes.
    INT inId = IN_AUDIO_DATA, inSize = count * 2, inElSize = 2;
    void* outPtr = out;
    INT outId = OUT_BITSTREAM_DATA, outSize = out_capacity, outElSize = 1;
    AACENC_BufDesc inDesc { 1, &inPtr, &inId, &inSize, &inElSize };
    AACENC_BufDesc outDesc { 1, &outPtr, &outId, &outSize, &outElSize };
    AACENC_InArgs inArgs { count, 0 };
    AACENC_OutArgs outArgs {};
    const AACENC_ERROR e = aacEncEncode(enc_, &inDesc, &outDesc, &inArgs, &outArgs);
    if (e != AACENC_OK) {
        log_printf(4, "AAC encode error 0x%X", e);
        return 0;
    }
    return outArgs.numOutBytes;
}

int AacEncoder::config(uint8_t* out, int out_capacity) const
{
    if (!enc_ || !out || out_capacity < asc_length_)
        return 0;
    std::memcpy(out, asc_, static_cast<size_t>(asc_length_));
    return asc_length_;
}

AacDecoder::~AacDecoder()
{
    close();
}

void AacDecoder::close()
{
    if (dec_)
        aacDecoder_Close(dec_);
    dec_ = nullptr;
    last_error_ = 0;
}

int AacDecoder::parse_hex(const char* text, uint8_t* out, int out_capacity)
{
    if (!text)
        return -1;
    const size_t len = std::strlen(text);
    // The length is compared as a signed number, so a negative capacity fails the test instead of
    // turning into a huge unsigned one.
    if (len % 2 || static_cast<long long>(len / 2) > out_capacity)
        return -1;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < len; i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        // The first digit is the high half: "1A" gives 1 * 16 + 10 = 26. Bytes before a bad digit
        // are already written when -1 is returned.
        out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return static_cast<int>(len / 2);
}

int AacDecoder::open(int kind, const char* config_hex)
{
    close();
    TRANSPORT_TYPE tt = kind == kAacDecLoas ? TT_MP4_LOAS : (kind == kAacDecRaw ? TT_MP4_RAW : TT_MP4_ADTS);
    // Allocated before the handle, so an open decoder has its PCM buffer; decode and conceal rely
    // on this and do not test it.
    if (!pcm_)
        pcm_.reset(new (std::nothrow) int16_t[kPcmCapacity]);
    if (!pcm_)
        return 1;
    dec_ = aacDecoder_Open(tt, 1);
    if (!dec_)
        return 1;
    // Raw access units carry no header, so the decoder must learn rate and channels from this
    // configuration before the first decode. A missing or malformed text, or one over 64 bytes,
    // closes the handle again.
    if (tt == TT_MP4_RAW) {
        uint8_t asc[64];
        const int n = parse_hex(config_hex ? config_hex : "", asc, sizeof asc);
        UCHAR* conf[1] = { asc };
        UINT confLen[1] = { static_cast<UINT>(n > 0 ? n : 0) };
        if (n <= 0 || aacDecoder_ConfigRaw(dec_, conf, confLen) != AAC_DEC_OK) {
            log_printf(3, "AAC decoder: configuration \"%s\" refused", config_hex ? config_hex : "");
            close();
            return 1;
        }
    }
    return 0;
}

int AacDecoder::decode(int32_t* out, int out_capacity, const uint8_t* data, int length)
{
    if (!dec_ || !out || !data || length <= 0)
        return -1;
    UCHAR* ptr = const_cast<UCHAR*>(data);
    UINT size = static_cast<UINT>(length);
    UINT valid = size;
    int result = -2;
    // Every pass either takes bytes into the decoder or decodes a frame out of it; a pass that
    // does neither ends the loop, and the pass count is bounded besides.
    for (int pass = 0; pass < 64; ++pass) {
        const UINT before = valid;
        // Fill lowers valid to the bytes it has not taken. With 800 bytes of which 300 are left,
        // the next pass starts at offset 500.
        UCHAR* in[1] = { ptr + (size - valid) };
        UINT inSize[1] = { valid };
        if (aacDecoder_Fill(dec_, in, inSize, &valid) != AAC_DEC_OK)
            return -1;
        const AAC_DECODER_ERROR e = aacDecoder_DecodeFrame(dec_, pcm_.get(), kPcmCapacity, 0);
        // More input is worth a pass only if bytes remain and the last fill took some. Otherwise
        // the loop ends with the frame count found so far, or -2 if no frame came out.
        if (e == AAC_DEC_NOT_ENOUGH_BITS) {
            if (valid == 0 || valid == before)
                break;
            continue;
        }
        // The code is kept until close or the next such error; later good frames do not clear it.
        if (e != AAC_DEC_OK && e < 0x4000) {
            last_error_ = e;
            return -3;
        }
        const CStreamInfo* si = aacDecoder_GetStreamInfo(dec_);
        if (si && si->numChannels > 0 && si->frameSize > 0) {
            int frames = si->frameSize;
            const int ch = si->numChannels;
            // Both limits cut whole sample frames, so channels stay aligned: room for 3000 samples
            // at 6 channels gives 500 frames. Each decoded frame is written from the start of out.
            if (frames * ch > kPcmCapacity)
                frames = kPcmCapacity / ch;
            if (frames * ch > out_capacity)
                frames = out_capacity / ch;
            widen_16(pcm_.get(), out, frames * ch);
            result = frames;
        }
        if (valid == 0)
            break;
    }
    return result;
}

int AacDecoder::conceal(int32_t* out, int out_capacity)
{
    if (!dec_ || !out)
        return 0;
    // The conceal flag makes the library produce a frame from its own state without new input, so
    // no fill comes first. A failure here returns 0 and leaves last_error_ untouched.
    const AAC_DECODER_ERROR e = aacDecoder_DecodeFrame(dec_, pcm_.get(), kPcmCapacity, AACDEC_CONCEAL);
    if (e != AAC_DEC_OK && e < 0x4000)
        return 0;
    const CStreamInfo* si = aacDecoder_GetStreamInfo(dec_);
    if (!si || si->numChannels <= 0 || si->frameSize <= 0)
        return 0;
    const int ch = si->numChannels;
    // Clipped to whole sample frames against the PCM buffer first and then the caller's room, as
    // in decode.
    int frames = std::min(si->frameSize, kPcmCapacity / ch);
    frames = std::min(frames, out_capacity / ch);
    widen_16(pcm_.get(), out, frames * ch);
    return frames;
}

AacStreamInfo AacDecoder::info() const
{
    AacStreamInfo r;
    r.last_error = last_error_;
    if (!dec_)
        return r;
    const CStreamInfo* si = aacDecoder_GetStreamInfo(dec_);
    if (!si)
        return r;
    r.channels = si->numChannels;
    r.sample_rate = si->sampleRate;
    r.object_type = si->aot;
    r.bit_rate = si->bitRate;
    // Parametric stereo is reported as a flag because the object type alone need not show it.
    if (si->flags & AC_PS_PRESENT)
        r.flags |= 0x8000;
    // ELDv2 is ELD with the low-delay MPEG Surround 2-1-2 extension.
    if (si->aot == AOT_ER_AAC_ELD && (si->flags & AC_MPS_PRESENT))
        r.flags |= 0x40000;
    return r;
}
