#include "engine/soundfile/mpxreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "engine/codecs/mp2_decoder.h"
#include "engine/soundfile/publisher.h"
#include "engine/soundfile/wavreader.h"
#include "logging/log.h"

namespace
{

constexpr int pcm_samples = 2 * 1152; // one frame of stereo [samples]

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

MpxReader::MpxReader() = default;

MpxReader::~MpxReader()
{
    livelib_mpx_close(this);
}

void livelib_mpx_open(MpxReader* r, const char* path)
{
    livelib_mpx_close(r);
    r->channels = 0;
    r->sample_rate = 48000;
    r->is_pcm = false;
    r->valid = 0;
    r->skip = 0;
    r->limit = -1;
    r->decoded = 0;
    r->first_frame = true;
    r->stage_rate = 0;
    r->stage_in = 0;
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
            int k = mpeg_frame_length(w);
            // The next header repeats sync, version, layer, protection, bit rate and sample
            // rate; the padding and private bits may differ.
            if (k == 0 || p + k + 3 > r->valid || w[k] != 0xFF || w[k + 1] != w[1]
                || (w[k + 2] & 0xFC) != (w[2] & 0xFC))
                continue;
            auto* decoder = new Mp2Decoder;
            if (decoder->init(w) == 0) {
                delete decoder; // a frame the decoder cannot take: look further
                continue;
            }
            log_printf(4, "k=%d", k);
            r->sync[0] = w[0];
            r->sync[1] = w[1];
            drop_front(r, p);
            refill(r, size_t(p));
            r->decoder = decoder;
            r->channels = decoder->channels();
            r->sample_rate = decoder->sample_rate();
            log_printf(3, "MPx decode,bitrate=%d,samplerate=%d,stereomode=%d", decoder->bitrate(), r->sample_rate,
                r->window[3] >> 6);
            r->buffer.reset(new int32_t[mpx_output_samples]);
            r->pcm.reset(new int16_t[pcm_samples]);
            r->frame32.reset(new int32_t[pcm_samples]);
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

namespace
{

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A Xing/Info or VBRI header frame (the encoder's table, no audio): true when w is one. A LAME
// tag in it (also as ffmpeg's "Lavf"/"Lavc") names the encoder delay and padding, which are
// left out as ffmpeg leaves them out: the decoder's own 529 frames of delay with them.
bool info_frame(const uint8_t* w, int len, int64_t* skip, int64_t* limit)
{
    const bool lsf = !(w[1] & 0x08);
    const bool mono = (w[3] >> 6) == 3;
    const int layer = 4 - ((w[1] >> 1) & 3);
    const int64_t spf = layer == 1 ? 384 : (layer == 3 && lsf) ? 576 : 1152;
    if (len >= 40 && !std::memcmp(w + 36, "VBRI", 4))
        return true;
    const int off = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
    if (off + 8 > len || (std::memcmp(w + off, "Xing", 4) != 0 && std::memcmp(w + off, "Info", 4) != 0))
        return false;
    const uint32_t flags = be32(w + off + 4);
    int p = off + 8;
    int64_t frames = -1;
    if (flags & 1) {
        if (p + 4 > len)
            return true;
        frames = be32(w + p);
        p += 4;
    }
    p += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    // Version (9), revision (1), low-pass (1), peak (4), gains (2 + 2), flags (1), bit rate (1),
    // then delay and padding in 12 bits each.
    if (p + 24 <= len
        && (!std::memcmp(w + p, "LAME", 4) || !std::memcmp(w + p, "Lavf", 4) || !std::memcmp(w + p, "Lavc", 4))) {
        const uint32_t v = uint32_t(w[p + 21]) << 16 | uint32_t(w[p + 22]) << 8 | w[p + 23];
        const int64_t delay = v >> 12, padding = v & 4095;
        *skip = delay + 529;
        if (frames > 0)
            *limit = frames * spf - padding + 529;
    }
    log_printf(3, "MPx header frame (%s) skipped, %lld frames left out at the start",
        std::memcmp(w + 36, "VBRI", 4) ? "Xing" : "VBRI", static_cast<long long>(*skip));
    return true;
}

// Decodes the next frame of the stream into r->pcm: its frames, and its rate and channels;
// -1 at the end of the stream.
int decode_next(MpxReader* r, int* rate, int* channels)
{
    for (;;) {
        if (r->fd < 0 || !r->decoder || r->valid < 4)
            return -1;
        const uint8_t* w = r->window;
        // Frames of the first one's layer; their MPEG version may change with the rate (the
        // rate is converted below).
        if (w[0] != r->sync[0] || (w[1] & 0xE6) != (r->sync[1] & 0xE6)) {
            if (w[0] == 0xFF && (w[1] & 0xE0) == 0xE0)
                log_printf(3, "MPx frame of another MPEG layer at byte %lld: playback ends",
                    static_cast<long long>(r->read_pos - r->valid));
            r->valid = 0;
            return -1;
        }
        const int len = mpeg_frame_length(w);
        const bool at_end = r->read_pos >= r->read_end;
        // The last frame has no header behind it: it is taken when the data ends inside or
        // right behind it (a frame cut short is completed with silence, as ffmpeg does), or
        // when an ID3v1 tag is all that follows.
        const bool last
            = at_end && len > 0 && (len >= r->valid || (r->valid - len == 128 && !std::memcmp(w + len, "TAG", 3)));
        if (len == 0 || len >= mpx_window_bytes - 4
            || (!last
                && (len > r->valid || w[len] != w[0] || (w[len + 1] != w[1] && mpeg_frame_length(w + len) == 0)))) {
            log_printf(4, "wrong frame");
            r->valid = 0;
            return -1;
        }
        if (r->first_frame) {
            r->first_frame = false;
            if (info_frame(w, std::min(len, int(r->valid)), &r->skip, &r->limit)) {
                drop_front(r, len);
                refill(r, size_t(len));
                continue;
            }
        }
        // The frame with the start of the next one behind it (Layer III reads its bit reservoir
        // from there); past the data the window holds zeros.
        int decoded = r->decoder->decode_frame(w, len + Mp2Decoder::kLookahead, r->pcm.get(), pcm_samples);
        if (decoded > 0) {
            *rate = r->decoder->sample_rate();
            *channels = std::max(1, r->decoder->channels());
        } else {
            // The frame's place in the stream was checked: a damaged one gives silence of a
            // frame's length rather than ending the file.
            log_printf(3, "MPx decode error in a frame of %d bytes", len);
            decoded = 1152;
            *rate = r->stage_rate ? r->stage_rate : r->sample_rate;
            *channels = 1;
            std::fill(r->pcm.get(), r->pcm.get() + decoded, int16_t(0));
        }
        if (last) {
            r->valid = 0;
        } else {
            drop_front(r, len);
            size_t got = refill(r, size_t(len));
            log_printf(4, "MPx decode,read %d bytes", int(got));
        }
        return decoded;
    }
}

// The rest of a stage of another rate, brought to its exact length.
int finish_stage(MpxReader* r, int32_t* out, int room)
{
    if (!r->stage || r->stage_rate == 0)
        return 0;
    r->stage->out_total = rate_stage_length(r->stage_in, r->stage_rate, r->sample_rate);
    const int n = rate_stage_finish(*r->stage, out, room);
    r->stage_rate = 0;
    r->stage_in = 0;
    return n;
}

} // namespace

MpxBlock* livelib_mpx_read_frame(MpxReader* r)
{
    r->out.frames = 0;
    if (!r->out.samples || r->channels <= 0)
        return &r->out;
    const int ch = r->channels;
    const int room = mpx_output_samples / ch;
    int produced = 0;
    while (produced == 0) {
        int rate = 0, fch = 1;
        const int n = r->limit >= 0 && r->decoded >= r->limit ? -1 : decode_next(r, &rate, &fch);
        if (n < 0) {
            produced += finish_stage(r, r->out.samples + size_t(produced) * size_t(ch), room - produced);
            break;
        }
        const int64_t from = std::clamp<int64_t>(r->skip - r->decoded, 0, n);
        const int64_t to = r->limit >= 0 ? std::clamp<int64_t>(r->limit - r->decoded, from, n) : n;
        r->decoded += n;
        const int count = int(to - from);
        if (count <= 0)
            continue;
        // A frame whose mode differs from the first one's is mapped onto the file's channels.
        int32_t* f = r->frame32.get();
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < ch; ++c)
                f[i * ch + c] = int32_t(uint32_t(uint16_t(r->pcm[(from + i) * fch + (c < fch ? c : 0)])) << 16);
        if (rate != r->stage_rate && r->stage_rate != 0)
            produced += finish_stage(r, r->out.samples + size_t(produced) * size_t(ch), room - produced);
        if (rate == r->sample_rate) {
            std::memcpy(r->out.samples + size_t(produced) * size_t(ch), f, size_t(count) * size_t(ch) * 4);
            produced += count;
            continue;
        }
        if (r->stage_rate == 0) {
            if (!r->stage)
                r->stage = std::make_unique<RateStage>();
            log_printf(3, "MPx sample rate changes from %d to %d Hz at byte %lld: converted", int(r->sample_rate), rate,
                static_cast<long long>(r->read_pos - r->valid));
            if (!rate_stage_start(
                    *r->stage, rate, r->sample_rate, ch, int64_t(INT32_MAX) / 8, Mp2Decoder::kFrameSamples)) {
                log_printf(3, "MPx rate %d Hz cannot be converted: playback ends", rate);
                r->valid = 0;
                break;
            }
            r->stage_rate = rate;
        }
        r->stage_in += count;
        produced += rate_stage_push(*r->stage, f, count, r->out.samples + size_t(produced) * size_t(ch));
    }
    r->out.frames = produced;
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
    r->pcm.reset();
    r->frame32.reset();
    r->stage.reset();
    r->stage_rate = 0;
    delete r->decoder;
    r->decoder = nullptr;
    if (r->fd >= 0) {
        ::close(r->fd);
        r->fd = -1;
    }
}
