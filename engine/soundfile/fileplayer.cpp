#include "engine/soundfile/fileplayer.h"

#include <algorithm>
#include <cstring>

#include "engine/soundfile/wavreader.h"
#include "logging/log.h"

namespace
{

int32_t* slot_samples(FilePlayer* p, uint32_t block)
{
    return p->storage.get() + size_t(block % file_player_ring) * wav_block_frames * size_t(p->channels);
}

// One frame from in channels to out channels: mono spreads to the first two, stereo to mono
// averages, otherwise channel by channel with silence for the missing ones.
inline void map_frame(const int32_t* in, int ci, int32_t* out, int co)
{
    if (ci == co) {
        std::memcpy(out, in, size_t(co) * 4);
    } else if (ci == 2 && co == 1) {
        out[0] = (in[0] >> 1) + (in[1] >> 1);
    } else {
        for (int c = 0; c < co; ++c)
            out[c] = c < ci ? in[c] : (ci == 1 && c == 1 ? in[0] : 0);
    }
}

// Stores one block (or, at the end of the list, one silent block) at the write position.
// False at the end.
bool read_block(FilePlayer* p)
{
    const uint32_t w = p->written.load(std::memory_order_relaxed);
    int32_t* dst = slot_samples(p, w);
    const PublishBlock* b = p->publisher ? publisher_next_block(p->publisher, false) : nullptr;
    bool more = b != nullptr;
    if (b) {
        std::memcpy(dst, b->samples, size_t(b->frames) * size_t(p->channels) * 4);
        p->block_frames[w % file_player_ring] = b->frames;
    } else {
        std::memset(dst, 0, size_t(wav_block_frames) * size_t(p->channels) * 4);
        p->block_frames[w % file_player_ring] = wav_block_frames;
        ++p->end_blocks;
    }
    ++p->block_count;
    p->written.store(w + 1, std::memory_order_release);
    return more;
}

// Copies frames of a view's blocks (at the file rate) into out, in the ring's channels.
// Returns the frames that came from blocks; the rest is silence.
int take_frames(FilePlayer* p, int view, int32_t* out, int frames, int co)
{
    FilePlayer::View& v = p->views[view];
    const uint32_t w = p->written.load(std::memory_order_acquire);
    uint32_t r = v.read.load(std::memory_order_relaxed);
    if (w - r > file_player_ring / 2) {
        // Not rendered for a long time: only the newest block is still worth playing.
        r = w - 1;
        v.offset = 0;
    }
    int done = 0;
    while (done < frames && r != w) {
        const int32_t* src = slot_samples(p, r) + size_t(v.offset) * size_t(p->channels);
        const int n = std::min(frames - done, p->block_frames[r % file_player_ring] - v.offset);
        for (int i = 0; i < n; ++i)
            map_frame(src + size_t(i) * size_t(p->channels), p->channels, out + size_t(done + i) * size_t(co), co);
        done += n;
        v.offset += n;
        if (v.offset >= p->block_frames[r % file_player_ring]) {
            ++r;
            v.offset = 0;
        }
    }
    v.read.store(r, std::memory_order_release);
    std::fill(out + size_t(done) * size_t(co), out + size_t(frames) * size_t(co), 0);
    return done;
}

// Prepares a view for its device rate: a converter when the file's rate differs.
void setup_view(FilePlayer* p, FilePlayer::View& v, int rate)
{
    v.rate = rate;
    v.silent = false;
    v.carry_frames = 0;
    if (rate <= 0 || rate == p->file_rate) {
        v.src.reset();
        return;
    }
    if (!v.src)
        v.src.reset(new SampleRateConverter);
    if (!src_setup(*v.src, p->file_rate, rate)) {
        log_printf(3, "file rate %d cannot be converted to %d: played silent", p->file_rate, rate);
        v.silent = true;
        return;
    }
    const int ch = p->channels;
    v.carry_capacity = int32_t(int64_t(file_player_chunk) * v.src->down / v.src->up + v.src->taps + 4);
    v.carry.reset(new int32_t[size_t(v.carry_capacity) * size_t(ch)]());
    v.converted.reset(new int32_t[size_t(file_player_chunk) * size_t(ch)]);
    // Silence in front takes out the filter's delay: the file starts on time.
    const int centre = (kSrcPrototypeTaps - 1) / 2;
    v.carry_frames = std::clamp((centre + v.src->up / 2) / v.src->up - 1, 0, v.carry_capacity);
}

// Renders a view through its converter: file frames are taken from the ring as the converter
// needs them (silence where nothing is buffered), converted step by step and mapped to the
// output channels. Returns the output frames the file frames taken stand for.
int render_converted(FilePlayer* p, int view, int32_t* out, int frames, int co)
{
    FilePlayer::View& v = p->views[view];
    const int ch = p->channels;
    int done = 0;
    int64_t taken = 0;
    while (done < frames) {
        const int n = std::min(frames - done, file_player_chunk);
        const int need = std::min(src_input_needed(*v.src, n), int(v.carry_capacity));
        if (v.carry_frames < need) {
            taken
                += take_frames(p, view, v.carry.get() + size_t(v.carry_frames) * size_t(ch), need - v.carry_frames, ch);
            v.carry_frames = need;
        }
        int produced = 0;
        const int used = src_convert(*v.src, v.carry.get(), v.carry_frames, v.converted.get(), n, ch, &produced);
        std::memmove(
            v.carry.get(), v.carry.get() + size_t(used) * size_t(ch), size_t(v.carry_frames - used) * size_t(ch) * 4);
        v.carry_frames -= used;
        for (int i = 0; i < produced; ++i)
            map_frame(v.converted.get() + size_t(i) * size_t(ch), ch, out + size_t(done + i) * size_t(co), co);
        done += produced;
        if (produced == 0)
            break;
    }
    std::fill(out + size_t(done) * size_t(co), out + size_t(frames) * size_t(co), 0);
    return int(std::min<int64_t>(frames, taken * v.src->up / v.src->down));
}

} // namespace

FilePlayer* file_player_create()
{
    return new FilePlayer;
}

void file_player_destroy(FilePlayer* p)
{
    if (!p)
        return;
    publisher_close(p->publisher);
    delete p;
}

void file_player_set_device(FilePlayer* p, int device_rate, int output_channels, int output_rate)
{
    if (!p)
        return;
    p->device_rate = device_rate;
    p->output_channels = output_channels;
    p->output_rate = output_rate > 0 ? output_rate : device_rate;
}

int file_player_open(FilePlayer* p, const void* params)
{
    if (!p || !params)
        return -1;
    std::memcpy(static_cast<void*>(&p->params), params, sizeof(PlayStartParams));
    publisher_close(p->publisher);
    p->publisher = nullptr;
    p->play_flag.store(0);

    const int wanted = std::clamp(std::max(p->params.stream_channels, p->output_channels), 1, int(wav_max_channels));
    p->file_rate = p->params.file_rate;
    log_printf(3, "Init play,FileFs=%d,AudioFs=%d", p->file_rate, p->device_rate);
    log_printf(4, "init with fs=%d, chns=%d", p->file_rate, wanted);

    // Played, never written to a file: no output format, so no size limit either.
    p->publish = PublishParams();
    p->publish.output_mode = -1;
    p->publish.codec = publish_codec_raw;
    p->publish.bit_rate = 256000;
    p->publish.channels = wanted;
    p->publish.item_count = p->params.item_count;
    p->publish.items = p->params.items;
    p->publish.first_item = p->params.single_item;
    p->publish.start_offset = p->params.start_offset;
    p->publisher = publisher_open(&p->publish);
    log_printf(3, "total samples=%d", p->publish.total_frames);
    if (!p->publisher)
        return -1;
    p->channels = p->publish.channels;
    p->file_rate = p->publish.input_rate;
    for (int v = 0; v < file_player_views; ++v)
        setup_view(p, p->views[v], v == 0 ? p->output_rate : p->device_rate);
    p->storage.reset(new int32_t[size_t(file_player_ring) * wav_block_frames * size_t(p->channels)]);
    p->written.store(0);
    for (auto& v : p->views) {
        v.read.store(0);
        v.offset = 0;
    }
    p->end_blocks = 0;
    p->end_signalled = false;
    p->block_count = 0;
    publisher_rewind(p->publisher);
    read_block(p);
    read_block(p);
    file_player_refresh(p);
    return 0;
}

void file_player_enable(FilePlayer* p, int flag)
{
    if (!p)
        return;
    p->play_flag.store(flag ? 1 : 0);
    p->block_count = 0;
}

int file_player_timer(FilePlayer* p, int mode)
{
    if (!p || !p->publisher || p->end_signalled)
        return 0;
    const uint32_t buffered = p->written.load() - p->views[0].read.load(std::memory_order_acquire);
    if (buffered > 1)
        return 1;
    if (mode)
        return int(buffered) + 2;
    if (p->end_blocks > 0) {
        // The silent block behind the list has been reached: playout has ended.
        p->end_signalled = true;
        return 0;
    }
    read_block(p);
    return 1;
}

bool file_player_refresh(FilePlayer* p)
{
    if (!p || !p->publisher)
        return false;
    const PublishParams* s = publisher_status(p->publisher);
    p->position = s->part_position;
    p->length = s->total_frames;
    p->part = s->current_part;
    p->item = s->first_item;
    return true;
}

int file_player_render(FilePlayer* p, int view, int32_t* out, int frames, int channels)
{
    if (!p || !out || frames <= 0 || channels <= 0 || view < 0 || view >= file_player_views)
        return 0;
    if (!p->publisher) {
        std::fill(out, out + size_t(frames) * size_t(channels), 0);
        return 0;
    }
    FilePlayer::View& v = p->views[view];
    if (v.silent) {
        std::fill(out, out + size_t(frames) * size_t(channels), 0);
        return 0;
    }
    if (!v.src)
        return take_frames(p, view, out, frames, channels);
    return render_converted(p, view, out, frames, channels);
}
