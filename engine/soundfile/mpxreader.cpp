#include "engine/soundfile/mpxreader.h"

#include <fcntl.h>
#include <mad.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "engine/soundfile/wavreader.h"
#include "logging/log.h"

struct MpxDecoder {
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
};

namespace
{

// [kbit/s] by bit-rate index 1..14.
constexpr int rates_v1[3][14] = {
    { 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // layer I
    { 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 }, // layer II
    { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 }, // layer III
};
constexpr int rates_v2[2][14] = {
    { 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 }, // layer I
    { 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 }, // layers II, III
};

int layer_of(uint8_t b1)
{
    switch ((b1 >> 1) & 3) {
    case 3:
        return 1;
    case 2:
        return 2;
    case 1:
        return 3;
    default:
        return 0;
    }
}

int bit_rate_of(uint8_t b1, uint8_t b2)
{
    int index = b2 >> 4, layer = layer_of(b1), version = (b1 >> 3) & 3;
    if (index < 1 || index > 14 || layer == 0)
        return 0;
    if (version == 3)
        return rates_v1[layer - 1][index - 1] * 1000;
    if (version == 2)
        return rates_v2[layer == 1 ? 0 : 1][index - 1] * 1000;
    return 0;
}

bool read_some(int fd, int64_t off, uint8_t* p, size_t n, size_t* got_out)
{
    size_t got = 0;
    while (got < n) {
        ssize_t k = pread(fd, p + got, n - got, off + int64_t(got));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        got += size_t(k);
    }
    *got_out = got;
    return got == n;
}

// Fills the window behind its valid bytes from the file, up to the end of the MPEG data.
size_t refill(MpxReader* r, size_t want)
{
    size_t room = size_t(mpx_window_bytes - r->valid);
    want = std::min<size_t>(want, room);
    want = size_t(std::min<int64_t>(int64_t(want), std::max<int64_t>(0, r->read_end - r->read_pos)));
    size_t got = 0;
    read_some(r->fd, r->read_pos, r->window + r->valid, want, &got);
    r->read_pos += int64_t(got);
    r->valid += int32_t(got);
    return got;
}

void drop_front(MpxReader* r, int n)
{
    n = std::min(n, int(r->valid));
    std::memmove(r->window, r->window + n, size_t(r->valid - n));
    r->valid -= n;
    std::memset(r->window + r->valid, 0, sizeof r->window - size_t(r->valid));
}

bool ends_with(const char* s, size_t n, const char* ext)
{
    return n >= 4 && strcasecmp(s + n - 4, ext) == 0;
}

} // namespace

MpxReader::~MpxReader()
{
    livelib_mpx_close(this);
}

int mpeg_sample_rate(uint8_t b1, uint8_t b2)
{
    static constexpr int v1[3] = { 44100, 48000, 32000 };
    static constexpr int v2[3] = { 22050, 24000, 16000 };
    int index = (b2 >> 2) & 3, version = (b1 >> 3) & 3;
    if (index == 3 || (b1 & 0xE0) != 0xE0)
        return 0;
    if (version == 3)
        return v1[index];
    if (version == 2)
        return v2[index];
    return 0;
}

int mpeg_frame_length(uint8_t b1, uint8_t b2)
{
    int rate = mpeg_sample_rate(b1, b2);
    int bits = bit_rate_of(b1, b2);
    if (rate == 0 || bits == 0)
        return 0;
    int64_t pad = (b2 >> 1) & 1;
    int layer = layer_of(b1);
    if (layer == 1)
        return int((12LL * bits / rate + pad) * 4);
    if (layer == 3 && ((b1 >> 3) & 3) == 2)
        return int(72LL * bits / rate + pad);
    return int(144LL * bits / rate + pad);
}

void livelib_mpx_open(MpxReader* r, const char* path)
{
    livelib_mpx_close(r);
    r->channels = 0;
    r->sample_rate = 48000;
    r->is_pcm = false;
    r->valid = 0;
    std::memset(r->window, 0, sizeof r->window);
    size_t n = path ? std::strlen(path) : 0;
    if (n <= 4)
        return;

    int64_t start = 0, end = -1;
    if (ends_with(path, n, ".bwf") || ends_with(path, n, ".wav")) {
        // Only a type check: the file is not changed.
        WavReader probe;
        if (wav_parse_header(&probe, path, 0) == wav_ok) {
            r->is_pcm = true;
            return;
        }
        if (probe.data_size > 0 && (probe.format_tag == 0x50 || probe.format_tag == 0x55)) {
            start = probe.data_offset;
            end = probe.data_offset + probe.data_size;
        }
    }

    int fd = wav_open_file(path, O_RDONLY);
    if (fd < 0) {
        log_printf(3, "Can not open:%s", path);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    r->fd = fd;
    r->file_size = st.st_size;
    r->read_pos = std::min<int64_t>(start, st.st_size);
    r->read_end = end < 0 ? st.st_size : std::min<int64_t>(end, st.st_size);
    refill(r, mpx_window_bytes);

    for (;;) {
        int limit = std::min(2048, int(r->valid));
        for (int p = 0; p < limit; ++p) {
            const uint8_t* w = r->window + p;
            if (w[0] != 0xFF || w[1] <= 0xDF || p + 3 > r->valid)
                continue;
            int k = mpeg_frame_length(w[1], w[2]);
            // The next header repeats sync, version, layer, protection, bit rate and sample
            // rate; the padding and private bits may differ.
            if (k == 0 || p + k + 3 > r->valid || w[k] != 0xFF || w[k + 1] != w[1]
                || (w[k + 2] & 0xFC) != (w[2] & 0xFC))
                continue;
            log_printf(4, "k=%d", k);
            r->sync[0] = w[0];
            r->sync[1] = w[1];
            drop_front(r, p);
            refill(r, size_t(p));
            r->decoder = new MpxDecoder;
            mad_stream_init(&r->decoder->stream);
            mad_frame_init(&r->decoder->frame);
            mad_synth_init(&r->decoder->synth);
            // Damaged CRCs are played as they are, like hardware decoders do.
            mad_stream_options(&r->decoder->stream, MAD_OPTION_IGNORECRC);
            int mode = r->window[3] >> 6;
            r->channels = mode == 3 ? 1 : 2;
            r->sample_rate = mpeg_sample_rate(r->window[1], r->window[2]);
            log_printf(3, "MPx decode,bitrate=%d,samplerate=%d,stereomode=%d", bit_rate_of(r->window[1], r->window[2]),
                r->sample_rate, mode);
            r->buffer.reset(new int32_t[mpx_output_samples]);
            r->out.samples = r->buffer.get();
            r->out.frames = 0;
            return;
        }
        if (r->valid < mpx_window_bytes)
            break;
        log_printf(4, "Next block to find syncword");
        drop_front(r, 2048);
        refill(r, 2048); // a short read is still searched; the loop ends after it
    }
    log_printf(3, "Can not find header:%s", path);
    ::close(r->fd);
    r->fd = -1;
}

MpxBlock* livelib_mpx_read_frame(MpxReader* r)
{
    r->out.frames = 0;
    if (r->fd < 0 || !r->decoder || r->valid < 4)
        return &r->out;
    const uint8_t* w = r->window;
    if (w[0] != r->sync[0] || w[1] != r->sync[1])
        return &r->out;
    int len = mpeg_frame_length(w[1], w[2]);
    // The last frame of the data has no header behind it: it is whole when the data ends
    // exactly there.
    bool last = len == r->valid && r->read_pos >= r->read_end;
    if (len == 0 || len >= mpx_window_bytes - 4 || len > r->valid
        || (!last && (w[len] != w[0] || w[len + 1] != w[1]))) {
        log_printf(4, "wrong frame");
        return &r->out;
    }
    log_printf(4, "next Syncword at:%d", len);

    MpxDecoder* d = r->decoder;
    // libmad wants MAD_BUFFER_GUARD bytes behind the frame; the window's tail is zeroed.
    mad_stream_buffer(&d->stream, r->window, (unsigned long)(len + MAD_BUFFER_GUARD));
    int decoded = 0;
    if (mad_frame_decode(&d->frame, &d->stream) == 0) {
        mad_synth_frame(&d->synth, &d->frame);
        const mad_pcm& pcm = d->synth.pcm;
        int ch = std::min<int>(pcm.channels, 2);
        int frames = std::min<int>(pcm.length, mpx_output_samples / std::max(1, r->channels));
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < r->channels; ++c) {
                mad_fixed_t s = pcm.samples[c < ch ? c : 0][i];
                s += 1L << (MAD_F_FRACBITS - 16);
                s = std::clamp<mad_fixed_t>(s, -MAD_F_ONE, MAD_F_ONE - 1);
                int32_t v16 = int32_t(s >> (MAD_F_FRACBITS + 1 - 16));
                r->out.samples[i * r->channels + c] = int32_t(uint32_t(v16) << 16);
            }
        }
        decoded = frames;
    } else {
        log_printf(3, "MPx decode error:%s", mad_stream_errorstr(&d->stream));
        // A damaged frame gives silence of a frame's length rather than ending the file.
        if (MAD_RECOVERABLE(d->stream.error)) {
            int frames = std::min(1152, mpx_output_samples / std::max(1, r->channels));
            std::fill(r->out.samples, r->out.samples + frames * r->channels, 0);
            decoded = frames;
        }
    }
    r->out.frames = decoded;
    drop_front(r, len);
    size_t got = refill(r, size_t(len));
    log_printf(4, "MPx decode,read %d bytes", int(got));
    return &r->out;
}

int livelib_mpx_position(const MpxReader* r)
{
    if (r->file_size <= 0 || r->fd < 0)
        return 0;
    return int(r->read_pos * 100 / r->file_size);
}

void livelib_mpx_close(MpxReader* r)
{
    r->buffer.reset();
    r->out.samples = nullptr;
    r->out.frames = 0;
    if (r->decoder) {
        mad_synth_finish(&r->decoder->synth);
        mad_frame_finish(&r->decoder->frame);
        mad_stream_finish(&r->decoder->stream);
        delete r->decoder;
        r->decoder = nullptr;
    }
    if (r->fd >= 0) {
        ::close(r->fd);
        r->fd = -1;
    }
}
