#include "engine/soundfile/mpxreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "engine/codecs/mp2_decoder.h"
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
    if (w[0] != r->sync[0] || w[1] != r->sync[1]) {
        if (w[0] == 0xFF && (w[1] & 0xE0) == 0xE0) {
            // Another MPEG version or layer: its samples would play at the wrong speed.
            log_printf(3, "MPx frame of another MPEG version or layer at byte %lld: playback ends",
                static_cast<long long>(r->read_pos - r->valid));
            r->valid = 0;
        }
        return &r->out;
    }
    int len = mpeg_frame_length(w);
    // The last frame of the data has no header behind it: it is whole when the data ends
    // exactly there.
    bool last = len == r->valid && r->read_pos >= r->read_end;
    // Behind the frame: the next one of this stream, or one of another MPEG version or layer,
    // where playback will end.
    if (len == 0 || len >= mpx_window_bytes - 4 || len > r->valid
        || (!last && (w[len] != w[0] || (w[len + 1] != w[1] && mpeg_frame_length(w + len) == 0)))) {
        log_printf(4, "wrong frame");
        return &r->out;
    }
    log_printf(4, "next Syncword at:%d", len);

    // The frame with the next header behind it, when there is one.
    // The frame with the start of the next one behind it (Layer III reads its bit reservoir
    // from there).
    int decoded
        = r->decoder->decode_frame(w, std::min(len + Mp2Decoder::kLookahead, int(r->valid)), r->pcm.get(), pcm_samples);
    decoded = std::min(decoded, mpx_output_samples / std::max(1, int(r->channels)));
    if (decoded > 0 && r->decoder->sample_rate() != r->sample_rate) {
        log_printf(3, "MPx sample rate changes from %d to %d Hz at byte %lld: playback ends", int(r->sample_rate),
            r->decoder->sample_rate(), static_cast<long long>(r->read_pos - r->valid));
        r->valid = 0;
        return &r->out;
    }
    if (decoded > 0) {
        // A frame whose mode differs from the first one's is mapped onto the file's channels.
        const int fch = std::max(1, r->decoder->channels());
        for (int i = 0; i < decoded; ++i)
            for (int c = 0; c < r->channels; ++c)
                r->out.samples[i * r->channels + c]
                    = int32_t(uint32_t(uint16_t(r->pcm[i * fch + (c < fch ? c : 0)])) << 16);
    } else {
        // The frame's place in the stream was checked: a damaged one gives silence of a frame's
        // length rather than ending the file.
        log_printf(3, "MPx decode error in a frame of %d bytes", len);
        decoded = std::min(1152, mpx_output_samples / std::max(1, int(r->channels)));
        std::fill(r->out.samples, r->out.samples + decoded * r->channels, 0);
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
    r->pcm.reset();
    delete r->decoder;
    r->decoder = nullptr;
    if (r->fd >= 0) {
        ::close(r->fd);
        r->fd = -1;
    }
}
