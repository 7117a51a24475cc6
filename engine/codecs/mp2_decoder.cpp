#include "engine/codecs/mp2_decoder.h"

#include "engine/codecs/mpeg_audio.h"

#include <cstring>
#include <mad.h>

#include "logging/log.h"

namespace
{

constexpr int kMpeg1Rates[3] = { 44100, 48000, 32000 };
constexpr int kMpeg2Rates[3] = { 22050, 24000, 16000 };

struct Header {
    int length = 0; // [bytes]
    int rate = 0; // [Hz]
    int bitrate = 0; // [kbit/s]
    int channels = 0;
};

Header parse(const uint8_t* h)
{
    Header r;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return r;
    const int version = (h[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2
    const int layer = (h[1] >> 1) & 3; // 3 Layer I, 2 Layer II, 1 Layer III
    const int index = h[2] >> 4;
    const int sampling = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if ((version != 3 && version != 2) || layer == 0 || index == 0 || index == 15 || sampling == 3)
        return r;
    const bool mpeg1 = version == 3;
    r.bitrate = mpeg_audio_kbps(mpeg1, 4 - layer, index);
    r.rate = mpeg1 ? kMpeg1Rates[sampling] : kMpeg2Rates[sampling];
    // The frame length counts the header and the CRC word alike, so a protected frame is not
    // longer than an unprotected one.
    if (layer == 3) {
        r.length = (12 * r.bitrate * 1000 / r.rate + padding) * 4; // slots of 4 bytes
    } else {
        const int samples = (mpeg1 || layer == 2) ? 1152 : 576;
        r.length = r.bitrate * 1000 * samples / r.rate / 8 + padding;
    }
    r.channels = (h[3] >> 6) == 3 ? 1 : 2;
    return r;
}

} // namespace

int mpeg_frame_length(const uint8_t* header)
{
    return header ? parse(header).length : 0;
}

struct Mp2Decoder::Mad {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    unsigned char buffer[kMaxFrameBytes + kLookahead + MAD_BUFFER_GUARD];
};

Mp2Decoder::Mp2Decoder() = default;

Mp2Decoder::~Mp2Decoder()
{
    close();
}

void Mp2Decoder::close()
{
    if (initialised_ && mad_) {
        mad_synth_finish(&mad_->synth);
        mad_frame_finish(&mad_->frame);
        mad_stream_finish(&mad_->stream);
    }
    initialised_ = false;
    frame_length_ = 0;
}

int Mp2Decoder::init(const uint8_t* header)
{
    if (initialised_)
        return frame_length_;
    if (!header)
        return 0;
    const Header h = parse(header);
    if (!h.length || h.length > kMaxFrameBytes)
        return 0;
    if (!mad_)
        mad_.reset(new (std::nothrow) Mad);
    if (!mad_)
        return 0;
    mad_stream_init(&mad_->stream);
    mad_frame_init(&mad_->frame);
    mad_synth_init(&mad_->synth);
    // Protected frames are decoded even when their check word is wrong.
    mad_stream_options(&mad_->stream, MAD_OPTION_IGNORECRC);
    initialised_ = true;
    frame_length_ = h.length;
    channels_ = h.channels;
    sample_rate_ = h.rate;
    bitrate_ = h.bitrate * 1000;
    return frame_length_;
}

void Mp2Decoder::note_error(const char* what, int code)
{
    ++errors_;
    // A peer can send bad frames without end: one line a second at most.
    const auto now = std::chrono::steady_clock::now();
    if (errors_ > 1 && now - last_log_ < std::chrono::seconds(1)) {
        ++unlogged_;
        return;
    }
    log_printf(4, "MP2 decoder: %s 0x%04X (%ld more since the last report)", what, code, unlogged_);
    unlogged_ = 0;
    last_log_ = now;
}

int Mp2Decoder::decode_frame(const uint8_t* data, int length, int16_t* out, int out_capacity)
{
    if (!data || length < 4 || !out || out_capacity <= 0)
        return 0;
    if (!initialised_ && !init(data))
        return 0;
    // Only frames whose length the header tells: libmad would take a free-format frame too,
    // and its length could then only be guessed from an older frame.
    const Header h = parse(data);
    if (!h.length || h.length > kMaxFrameBytes) {
        note_error("unusable header", (data[1] << 8) | data[2]);
        return 0;
    }
    frame_length_ = h.length;
    bitrate_ = h.bitrate * 1000;
    const int n = frame_length_;
    if (n > length) {
        note_error("short frame", n);
        return 0;
    }
    // libmad reads the start of the next frame: its header, and for Layer III where that
    // frame's main data begins, which keeps the bit reservoir. The real bytes when the caller
    // has them, else this frame's own header.
    unsigned char* buf = mad_->buffer;
    std::memcpy(buf, data, static_cast<size_t>(n));
    int behind = length - n < kLookahead ? length - n : kLookahead;
    if (behind >= 4) {
        std::memcpy(buf + n, data + n, static_cast<size_t>(behind));
    } else {
        std::memcpy(buf + n, data, 4);
        behind = 4;
    }
    std::memset(buf + n + behind, 0, MAD_BUFFER_GUARD);
    mad_stream_buffer(&mad_->stream, buf, static_cast<unsigned long>(n + behind + MAD_BUFFER_GUARD));
    if (mad_frame_decode(&mad_->frame, &mad_->stream) != 0) {
        note_error(MAD_RECOVERABLE(mad_->stream.error) ? "recoverable error" : "error", mad_->stream.error);
        return 0;
    }
    mad_synth_frame(&mad_->synth, &mad_->frame);
    const mad_pcm& pcm = mad_->synth.pcm;
    const int ch = pcm.channels == 2 ? 2 : 1;
    // What this frame carries, for the caller to read its samples by.
    channels_ = ch;
    sample_rate_ = int(pcm.samplerate);
    int frames = pcm.length;
    if (frames * ch > out_capacity)
        frames = out_capacity / ch;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) {
            mad_fixed_t s = pcm.samples[c][i] + (1L << (MAD_F_FRACBITS - 16));
            if (s >= MAD_F_ONE)
                s = MAD_F_ONE - 1;
            else if (s < -MAD_F_ONE)
                s = -MAD_F_ONE;
            out[i * ch + c] = static_cast<int16_t>(s >> (MAD_F_FRACBITS + 1 - 16));
        }
    return frames;
}
