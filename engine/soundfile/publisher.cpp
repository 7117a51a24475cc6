/*
 * Plays a list of file ranges as one continuous stream and hands it out block by block, as samples
 * and as encoded bytes. Opening reads the file headers, cuts the parts into segments at one list
 * rate, checks the output format and builds the file head. Each call for a block then reads,
 * converts to the list rate, applies gain and fades, converts to the output rate, measures peaks
 * and encodes. Lengths are fixed at opening because headers and fades depend on them, so
 * unreadable stretches become silence. The position lives in the publisher and a rewind restarts
 * it.
 */
#include "engine/soundfile/publisher.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/mpeg_audio.h"
#include "engine/codecs/resampler.h"
#include "engine/soundfile/wavreader.h"
#include "engine/util.h"
#include "logging/log.h"

namespace
{

// Input frames of silence in front of a converter that take out its delay.
int src_delay(const SampleRateConverter& c)
{
    // The filter's middle tap is counted at the upsampled rate; dividing by up, rounded to
    // nearest, turns it into input frames.
    const int centre = (kSrcPrototypeTaps - 1) / 2;
    return std::max(0, (centre + c.up / 2) / c.up - 1);
}

} // namespace

RateStage::~RateStage()
{
    delete src;
}

// Output length of a conversion, rounded to the nearest frame: 1000 frames from 44100 to 48000 Hz
// give (48000000 + 22050) / 44100 = 1088. Both the announced totals and the stages use it, so they
// agree.
int64_t rate_stage_length(int64_t in_frames, int in_rate, int out_rate)
{
    if (in_rate <= 0 || out_rate <= 0 || in_frames <= 0)
        return 0;
    return (in_frames * out_rate + in_rate / 2) / in_rate;
}

// Prepares the stage for in_frames of input in pushes of at most max_in frames. out_total is set
// before the converter is tried: after a failure the capacity is 0, pushes give nothing and
// rate_stage_finish still delivers the full length as silence.
bool rate_stage_start(RateStage& s, int in_rate, int out_rate, int channels, int64_t in_frames, int max_in)
{
    if (!s.src)
        s.src = new SampleRateConverter;
    s.channels = std::clamp(channels, 1, int(kSrcMaxChannels));
    s.out_total = rate_stage_length(in_frames, in_rate, out_rate);
    s.out_done = 0;
    s.carry_frames = 0;
    if (!src_setup(*s.src, in_rate, out_rate)) {
        s.capacity = 0;
        return false;
    }
    const int delay = src_delay(*s.src);
    // Room for one full push on top of the input that the converter has not used up yet.
    s.capacity = std::max(max_in, 1) + s.src->taps + delay + 4;
    s.carry.assign(size_t(s.capacity) * size_t(s.channels), 0);
    // The buffer was just zeroed, so counting its first frames as input puts the silence in front
    // that takes out the filter's delay.
    s.carry_frames = delay;
    return true;
}

// Upper bound for the output of one conversion, taken from a completely full carry buffer. It is 0
// until the stage has been started.
int rate_stage_max_out(const RateStage& s)
{
    if (!s.src || s.src->taps <= 0)
        return 0;
    return int(int64_t(s.capacity) * s.src->up / s.src->down + 2);
}

namespace
{

int stage_convert(RateStage& s, int32_t* out, int room)
{
    // Output stops at the promised length, even when the converter could make more from the
    // silence pushed behind the input.
    const int64_t want = std::min<int64_t>(s.out_total - s.out_done, room);
    if (want <= 0)
        return 0;
    int produced = 0;
    const int used = src_convert(*s.src, s.carry.data(), s.carry_frames, out, int(want), s.channels, &produced);
    const size_t ch = size_t(s.channels);
    // Input the converter has not used moves to the front, where the next push appends to it. The
    // 4 is the size of one sample in bytes.
    std::memmove(s.carry.data(), s.carry.data() + size_t(used) * ch, size_t(s.carry_frames - used) * ch * 4);
    s.carry_frames -= used;
    s.out_done += produced;
    return produced;
}

} // namespace

// Appends input to the carry buffer and converts what it can. There is no limit on the output
// here, so out must have room for rate_stage_max_out frames. The result may be 0 while the filter
// is still filling.
int rate_stage_push(RateStage& s, const int32_t* in, int frames, int32_t* out)
{
    if (!s.src || s.capacity <= 0 || frames <= 0)
        return 0;
    // Frames beyond the free room are dropped, so callers must keep to the max_in given at the
    // start.
    frames = std::min(frames, s.capacity - s.carry_frames);
    std::memcpy(
        s.carry.data() + size_t(s.carry_frames) * size_t(s.channels), in, size_t(frames) * size_t(s.channels) * 4);
    s.carry_frames += frames;
    return stage_convert(s, out, INT_MAX);
}

// Ends a run: pushes silence through the converter until the tail is out and out_total is reached,
// or until room is used up. Returns the frames written.
int rate_stage_finish(RateStage& s, int32_t* out, int room)
{
    int done = 0;
    while (s.capacity > 0 && s.out_done < s.out_total && done < room) {
        // The whole rest of the buffer becomes silent input, which pushes the last real frames
        // through the filter.
        std::fill(s.carry.begin() + ptrdiff_t(s.carry_frames) * s.channels, s.carry.end(), 0);
        s.carry_frames = s.capacity;
        const int n = stage_convert(s, out + size_t(done) * size_t(s.channels), room - done);
        // A pass without output would repeat forever, so it ends the loop and the remainder is
        // filled with zeros below.
        done += n;
        if (n == 0)
            break;
    }
    // Never short of the length promised: a converter that cannot run gives silence.
    const int64_t rest = std::min<int64_t>(s.out_total - s.out_done, room - done);
    if (rest > 0) {
        std::fill(out + size_t(done) * size_t(s.channels), out + size_t(done + rest) * size_t(s.channels), 0);
        s.out_done += rest;
        done += int(rest);
    }
    return done;
}

namespace
{

constexpr int samples_capacity = 2 * wav_block_frames; // [frames] of one block at the list rate
constexpr int max_output_ratio = 8; // output rate at most this many times the list's

// The position in this table is the sampling code; codes 0 to 2 are the MPEG-1 rates, 3 to 5 their
// halves.
constexpr int mp2_rates[6] = { 44100, 48000, 32000, 22050, 24000, 16000 }; // by sampling code

int mp2_sampling_code(int rate)
{
    for (int i = 0; i < 6; ++i)
        if (mp2_rates[i] == rate)
            return i;
    return -1;
}

// Finds the Layer II bit rate choice that matches exactly, in the table for MPEG-1 or for the half
// rates; 256000 matches a choice of 256 kbit/s. Returns -1 for a rate between two choices, and the
// output is then refused.
int mp2_bitrate_index(int code, int bit_rate)
{
    for (int i = 0; i < kMpegLayer2Choices; ++i)
        if (mpeg_layer2_choice_kbps(code < 3, i) * 1000 == bit_rate)
            return i;
    return -1;
}

// Days from 1970-01-01 to a civil date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day is the last day of its year; January and
    // February belong to the year before. For 1970-01-01 this gives era 4, year 369 of it and day
    // 306, together 719468 days, and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Months run from March = 0 to February = 11. Adding -3 wraps in unsigned arithmetic and still
    // gives the right month.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Copies at most max characters of src into a field of size bytes, the rest zero.
void copy_text(uint8_t* field, size_t size, const char* src, size_t max)
{
    std::memset(field, 0, size);
    if (!src)
        return;
    // The length is bounded before reading, so src needs no terminating zero within max
    // characters. With max below size, at least one zero stays behind the text.
    size_t n = strnlen(src, std::min(max, size));
    std::memcpy(field, src, n);
}

// This is 63/64 of 2^31.
constexpr double limiter_ceiling = 2113929216.0; // just below full scale
// Factor per sample, not per frame: the envelope falls to about 37 percent after 8192 samples,
// which is 4096 frames in stereo.
constexpr double limiter_release = 1.0 - 1.0 / 8192.0;

// Curve table of a fade of len frames: entries len × shape(k / n) for k = 0..n, n = len >> shift
// kept at most 65535.
std::vector<int64_t> fade_table(int64_t len, int curve, int* shift)
{
    // Long fades share one table entry among 2^s frames: 480000 frames are halved three times to
    // 60000, giving 60001 entries and a shift of 3.
    int s = 0;
    while ((len >> s) > 65535)
        ++s;
    *shift = s;
    int64_t n = len >> s;
    std::vector<int64_t> t(size_t(n) + 1);
    for (int64_t k = 0; k <= n; ++k) {
        double x = n ? double(k) / double(n) : 1.0;
        double v;
        if (curve == 1)
            v = double(len) * x * x;
        else if (curve == 2)
            v = double(len) * std::pow(10.0, (60.0 * x - 60.0) / 20.0);
        else
            v = double(len) * x;
        // The linear curve is computed in integers, without rounding in floating point: for 480000
        // frames and n = 60000, entry 30000 is 240000, one half. The dB curve starts at -60 dB, so
        // its entry 0 is len / 1000 and not 0.
        t[size_t(k)] = curve == 0 || curve > 2 ? len * k / std::max<int64_t>(n, 1) : int64_t(v);
    }
    return t;
}

// The product is formed in 128 bits so that a loud sample times a long fade cannot overflow. Table
// entries do not exceed the fade length, so the result stays in the sample range.
inline int32_t scale(int32_t s, int64_t num, int64_t den)
{
    return int32_t((__int128)s * num / den);
}

// Tells whether two items have different play ranges. Only start and end count; the reserved
// fields are ignored.
bool differs(const PlaylistItem& a, const PlaylistItem& b)
{
    if (a.part_count != b.part_count)
        return true;
    for (int i = 0; i < a.part_count; ++i)
        if (a.parts[i].start != b.parts[i].start || a.parts[i].end != b.parts[i].end)
            return true;
    return false;
}

// The head of a broadcast WAV with MPEG Layer II data: RIFF, "bext" with the coding
// history, MPEG "fmt ", "fact", "mext" and the "data" chunk head.
std::vector<uint8_t> bwf_header(const PlaylistPublisher* p, const PublishParams& prm)
{
    const bool stereo = p->channels == 2;
    const char* mode = stereo ? "stereo" : "mono";
    char history[256];
    int hl = std::snprintf(history, sizeof history,
        "A=PCM,F=%d,W=16,M=%s\r\nA=PCM,F=%d,W=16,M=%s,T=Qira by Quendal \r\n", p->rate, mode, p->out_rate, mode);
    // Rounds the text length up to an even number, as RIFF chunks need: 75 becomes 76 and 76 stays
    // 76. An odd text is followed by a zero from the cleared buffer.
    const size_t history_len = size_t(std::clamp(hl, 0, int(sizeof history) - 1) + 1) & ~size_t(1);
    const int64_t data = p->mp2_frames * p->mp2_frame_bytes;

    // The fixed 712 bytes are 12 of RIFF head, 8 + 604 of "bext" and 88 from "fmt " to the end of
    // the "data" head. The RIFF size leaves out its own first 8 bytes, hence 704.
    std::vector<uint8_t> h(712 + history_len, 0);
    uint8_t* b = h.data();
    std::memcpy(b, "RIFF", 4);
    put_le32(b + 4, uint32_t(history_len + data + 704));
    std::memcpy(b + 8, "WAVEbext", 8);
    // The fixed fields take 602 bytes and the history starts right behind them; the other 2 bytes
    // stay zero after the text.
    put_le32(b + 16, uint32_t(history_len + 604));
    uint8_t* x = b + 20;
    copy_text(x, 256, prm.description, 254);
    copy_text(x + 256, 32, prm.originator, 31);
    // The remainder keeps each value at two digits, so the fixed-width time and reference fields
    // cannot shift.
    const int hour = prm.hour % 100, minute = prm.minute % 100, second = prm.second % 100;
    char ref[64];
    // The precisions matter: serial_first and serial_second fill their arrays and may lack a
    // terminating zero. The parts add up to at most 2 + 3 + 8 + 4 + 6 = 23 characters.
    std::snprintf(ref, sizeof ref, "%.2s%.3s%.8s%.4s%02d%02d%02d", prm.country_code ? prm.country_code : "",
        prm.organisation_code ? prm.organisation_code : "", prm.serial_first, prm.serial_second, hour, minute, second);
    copy_text(x + 288, 32, ref, 31);
    char date[16], time[16];
    const int year = 2000 + prm.year, month = std::clamp<int>(prm.month, 1, 12), day = std::clamp<int>(prm.day, 1, 31);
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute, second);
    // Date and time fill their fields exactly and are stored without a terminating zero.
    std::memcpy(x + 320, date, 10);
    std::memcpy(x + 330, time, 8);
    // Samples since midnight at the file's own rate.
    const uint64_t reference = uint64_t(hour * 3600 + minute * 60 + second) * uint64_t(p->out_rate);
    // Stored as low and high word. The last second of a day at 48000 Hz is 86399 * 48000 =
    // 4147152000, which still fits the low word.
    put_le32(x + 338, uint32_t(reference));
    put_le32(x + 342, uint32_t(reference >> 32));
    put_le16(x + 346, 1);
    uint8_t* umid = x + 348;
    static const uint8_t label[10] = { 0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01 };
    std::memcpy(umid, label, 10);
    umid[10] = stereo ? 0x09 : 0x08;
    umid[11] = 0x10;
    umid[12] = 0x13;
    // Material number: the origination date as a Modified Julian Date in BCD, then 0x80 and
    // two bytes of the process clock.
    int64_t mjd = days_from_civil(year, unsigned(month), unsigned(day)) + 40587;
    uint8_t* m = umid + 16;
    // Two decimal digits go into each byte, last byte first: 2024-01-01 is day 60310 and is stored
    // as 06 03 10 in hexadecimal.
    for (int i = 2; i >= 0; --i) {
        int two = int(mjd % 100);
        mjd /= 100;
        m[i] = uint8_t((two / 10) << 4 | (two % 10));
    }
    m[3] = 0x80;
    const unsigned ticks = unsigned(std::clock());
    m[4] = uint8_t(ticks >> 8);
    m[5] = uint8_t(ticks);
    std::memcpy(x + 602, history, size_t(std::clamp(hl, 0, int(sizeof history) - 1)));

    uint8_t* f = b + 20 + 604 + history_len;
    std::memcpy(f, "fmt ", 4);
    // 18 bytes of the common wave format and 22 bytes of MPEG extension, whose size is repeated at
    // offset 24.
    put_le32(f + 4, 40);
    put_le16(f + 8, 0x0050);
    put_le16(f + 10, uint32_t(p->channels));
    put_le32(f + 12, uint32_t(p->out_rate));
    put_le32(f + 16, uint32_t(p->params.bit_rate / 8));
    put_le16(f + 20, uint32_t(p->mp2_frame_bytes));
    put_le16(f + 22, 0);
    put_le16(f + 24, 22);
    put_le16(f + 26, 2); // layer II
    put_le32(f + 28, uint32_t(p->params.bit_rate));
    put_le16(f + 32, stereo ? 1 : 8);
    put_le16(f + 34, 0);
    put_le16(f + 36, 1); // no emphasis
    put_le16(f + 38, p->out_rate >= 32000 ? 0x0010 : 0); // MPEG-1
    std::memcpy(f + 48, "fact", 4);
    put_le32(f + 52, 4);
    // Counts whole encoder frames, so it includes the silence that fills up the last one.
    put_le32(f + 56, uint32_t(p->mp2_frames * 1152));
    std::memcpy(f + 60, "mext", 4);
    put_le32(f + 64, 12);
    put_le16(f + 68, 3); // homogeneous, no padding
    put_le16(f + 70, uint32_t(p->mp2_frame_bytes));
    std::memcpy(f + 80, "data", 4);
    put_le32(f + 84, uint32_t(data));
    return h;
}

// Puts the play position, the fades, the limiter and the pending encoder input back to the start
// of the list. Needs the totals and rates to be set, since the output stage is started here for
// the complete length. The peaks stay, so an envelope measured in one pass can be written with the
// next.
void rewind(PlaylistPublisher* p)
{
    p->segment = 0;
    p->segment_pos = 0;
    p->produced = 0;
    p->out_produced = 0;
    p->limiter_env = 0;
    p->fade_in_count = 0;
    p->fade_out_count = p->fade_out;
    // No item has this index, so the next block parses and opens its file again.
    p->reader_item = -1;
    p->mp2_pending = 0;
    p->aac_pending = 0;
    p->item_stage.out_total = p->item_stage.out_done = 0;
    if (p->out_rate != p->rate && p->total > 0)
        rate_stage_start(p->out_stage, p->rate, p->out_rate, p->channels, p->total, samples_capacity);
}

// Opens the list in steps that build on each other: read the headers, choose the list rate, cut
// the segments, add up the length, check the output format, then size the buffers. Results go into
// the caller's record and items along the way, also when opening fails later. One unreadable item
// does not fail the list; it is left out and the first such error is reported in result.
PlaylistPublisher* open_impl(PublishParams* prm, int* error, bool envelopes)
{
    auto fail = [&](int e) -> PlaylistPublisher* {
        if (error)
            *error = e;
        return nullptr;
    };
    if (!prm || prm->item_count < 0 || (prm->item_count > 0 && !prm->items))
        return fail(publish_bad_params);
    const int count = prm->item_count;
    // A first item of 0 or more plays that item alone (the player's single item; the
    // controller moves on to the next one itself); a negative one plays the whole list.
    const int first = std::max(0, prm->first_item);
    // An index past the list gives an empty range, which ends below as a list without samples.
    const int end = prm->first_item >= 0 ? std::min(first + 1, count) : count;
    PlaylistItem* items = prm->items;

    auto* p = new PlaylistPublisher;
    p->params = *prm;
    p->caller = prm;
    p->reader = wav_reader_create(nullptr);

    // Every item from the last down to the first to play: its length, rate, channels and,
    // when it brings none, its parts and envelope from the file.
    std::vector<int32_t> item_error(size_t(std::max(count, 0)), 0);
    std::vector<int32_t> item_bits(size_t(std::max(count, 0)), 0);
    for (int i = end - 1; i >= first; --i) {
        PlaylistItem& it = items[i];
        // The envelope is read from the file only when it is wanted and the caller brought none.
        int flags = envelopes && !it.level ? wav_parse_envelope : 0;
        // A path without its terminating zero is not read past its field.
        const bool terminated = std::memchr(it.path, 0, sizeof it.path) != nullptr;
        int32_t e = terminated ? wav_parse_header(p->reader, it.path, flags) : int32_t(wav_error_open);
        if (e != wav_ok) {
            item_error[size_t(i)] = e;
            continue;
        }
        it.total = p->reader->total_frames;
        it.sample_rate = uint32_t(p->reader->sample_rate);
        it.channels = uint32_t(p->reader->channels);
        item_bits[size_t(i)] = p->reader->bits;
        // Parts given by the caller win over those in the file.
        if (it.part_count <= 0 || !it.parts) {
            it.set_parts(p->reader->parts.data(), int(p->reader->parts.size()));
            log_printf(4, "Found %d parts in file", it.part_count);
        }
        if (!it.level && !p->reader->peaks.empty())
            it.set_level(p->reader->peaks.data(), int(p->reader->peaks.size()));
    }

    // The list plays at the rate of its first playable item.
    int first_playing = -1;
    for (int i = first; i < end && first_playing < 0; ++i)
        if (item_error[size_t(i)] == 0)
            first_playing = i;
    // With no playable item the rate is 0, but then there are no segments either and opening stops
    // at the empty total.
    p->rate = first_playing >= 0 ? int32_t(items[first_playing].sample_rate) : 0;

    int32_t max_channels = 0;
    SampleRateConverter* probe = nullptr;
    for (int i = first; i < end; ++i) {
        if (item_error[size_t(i)] != 0)
            continue;
        const PlaylistItem& it = items[i];
        if (int32_t(it.sample_rate) != p->rate) {
            if (!probe)
                probe = new SampleRateConverter;
            // A file at a rate that cannot be converted is skipped like an unreadable one, and the
            // rest of the list still plays.
            if (!src_setup(*probe, int(it.sample_rate), p->rate)) {
                log_printf(
                    3, "skipped, rate %u cannot be converted to the list's %d:%s", it.sample_rate, p->rate, it.path);
                item_error[size_t(i)] = publish_error_rate;
                continue;
            }
            log_printf(4, "rate %u converted to the list's %d:%s", it.sample_rate, p->rate, it.path);
        }
        max_channels = std::max(max_channels, int32_t(it.channels));
        const int64_t total = it.total;
        // -1 means start at the first part. Otherwise it is the offset in file frames, for the
        // first item only: 1500 ms at 44100 Hz is frame 66150.
        int64_t from = -1;
        if (i == first && prm->start_offset >= 0)
            from = std::min<int64_t>(int64_t(prm->start_offset) * it.sample_rate / 1000, total);
        bool found = from < 0;
        for (int k = 0; k < it.part_count; ++k) {
            int64_t s = std::clamp<int64_t>(it.parts[k].start, 0, total);
            int64_t e = std::clamp<int64_t>(it.parts[k].end, 0, total);
            // A part with its ends reversed plays forward between the same two points.
            if (e < s)
                std::swap(s, e);
            if (e == s)
                e = s + 1; // a part of no length plays one frame
            log_printf(4, "partnr %d: start=%d,end=%d", k, int(s), int(e));
            if (!found) {
                // Parts that end before the offset are skipped, and the first one that reaches it
                // is cut there. With parts 0-1000 and 2000-3000, offset 2500 plays 2500-3000,
                // while offset 1500 plays the second part whole. Later parts are not cut.
                if (e < from)
                    continue;
                found = true;
                s = std::max(s, from);
                if (s >= e)
                    continue;
            }
            p->segments.push_back({ i, k, s, e, int32_t(it.sample_rate) });
        }
        // The offset lies behind the last part, so the file plays from there to its end as part 0.
        if (!found && from < total)
            p->segments.push_back({ i, 0, from, total, int32_t(it.sample_rate) });
    }
    delete probe;
    // Runs of stretches of one converted item, each converted as one to its exact length.
    for (size_t k = 0; k < p->segments.size();) {
        // Rounding once per run keeps the length exact: four stretches of 100 frames from 44100 to
        // 48000 Hz give 435 frames together, but 4 * 109 = 436 if each were rounded alone. When a
        // run has a single stretch, that segment carries both the start and the end mark.
        PublishSegment& head = p->segments[k];
        size_t j = k;
        int64_t frames = 0;
        while (j < p->segments.size() && p->segments[j].item == head.item) {
            frames += p->segments[j].end - p->segments[j].start;
            ++j;
        }
        if (head.rate != p->rate) {
            head.run_start = true;
            head.run_frames = frames;
            p->segments[j - 1].run_end = true;
            p->total += rate_stage_length(frames, head.rate, p->rate);
        } else {
            p->total += frames;
        }
        k = j;
    }

    int32_t first_error = 0;
    for (int i = first; i < end; ++i)
        if (item_error[size_t(i)] != 0) {
            first_error = item_error[size_t(i)];
            break;
        }
    p->channels = prm->channels > 0 ? std::min(prm->channels, int32_t(wav_max_channels)) : std::max(1, max_channels);
    prm->channels = p->channels;
    prm->result = first_error;
    prm->input_rate = p->rate;
    prm->total_frames = int32_t(std::min<int64_t>(p->total, INT32_MAX));
    // The copy is renewed because channels, rate, result and length were only just worked out.
    p->params = *prm;
    if (p->total == 0) {
        log_printf(3, "No samples in list");
        publisher_close(p);
        return fail(publish_no_samples);
    }
    log_printf(4, "iip.totalsamples=%lld", (long long)p->total);

    // Output format and rate.
    p->out_rate = prm->output_rate > 0 && prm->output_mode >= 0 ? prm->output_rate : p->rate;
    p->out_total = p->out_rate == p->rate ? p->total : rate_stage_length(p->total, p->rate, p->out_rate);
    int32_t codec = prm->codec;
    // first_playing is a valid index here, because a total above 0 needs at least one playable
    // item.
    if (codec == -1)
        codec = item_bits[size_t(first_playing)] == 24 ? publish_codec_l24 : publish_codec_l16;
    if (prm->output_mode == 1)
        codec = publish_codec_mp2; // broadcast WAV carries MPEG data
    if (prm->output_mode < 0) {
        codec = publish_codec_raw;
    } else {
        bool ok = prm->output_mode <= 1 && int64_t(p->out_rate) <= int64_t(p->rate) * max_output_ratio;
        if (ok && p->out_rate != p->rate) {
            SampleRateConverter probe_out;
            ok = src_setup(probe_out, p->rate, p->out_rate);
        }
        if (codec == publish_codec_mp2) {
            // Whole frames of one size are needed where a header gives the data size.
            const int code = mp2_sampling_code(p->out_rate);
            const int index = code < 0 ? -1 : mp2_bitrate_index(code, prm->bit_rate);
            // At 44100 and 22050 Hz a frame is not a whole number of bytes (144 * 256000 / 44100
            // is about 835.9), so its size varies and the broadcast header could not state it. A
            // bare stream can still use these rates.
            ok = ok && index >= 0 && p->channels <= 2
                && (prm->output_mode == 0 || (p->out_rate != 44100 && p->out_rate != 22050));
            if (ok) {
                p->mp2 = new Mp2Encoder;
                ok = p->mp2->init(code, index, p->channels == 2 ? 1 : 3) == 0;
                // A frame holds 1152 samples, and 1152 / 8 = 144: at 256000 bit/s and 48000 Hz
                // that is 768 bytes.
                p->mp2_frame_bytes = int32_t(144LL * prm->bit_rate / p->out_rate);
                // Rounded up, as the last frame is filled with silence: 48000 samples need 42
                // frames.
                p->mp2_frames = (p->out_total + 1151) / 1152;
                log_printf(4, "Frames to publish:%lld", (long long)p->mp2_frames);
            }
        } else if (codec == publish_codec_aac_he || codec == publish_codec_aac_he_v2) {
            // ADTS frames in a ".aac" file; HE-AACv2 is always stereo.
            if (codec == publish_codec_aac_he_v2)
                p->channels = 2;
            ok = ok && prm->output_mode == 0;
            if (ok) {
                p->aac = new AacEncoder;
                ok = p->aac->open(p->out_rate, codec == publish_codec_aac_he ? kAacHe : kAacHeV2, p->channels,
                         prm->bit_rate, 0, kAacAdts)
                    == 0;
                p->aac_frame = ok ? p->aac->frame_length() : 0;
                ok = ok && p->aac_frame > 0 && p->aac_frame <= 4096;
                if (ok)
                    p->aac_pcm.assign(size_t(p->aac_frame) * size_t(p->channels), 0);
            }
        } else if (prm->output_mode != 0
            || (codec != publish_codec_l16 && codec != publish_codec_l24 && codec != publish_codec_raw)) {
            ok = false;
        }
        if (!ok) {
            log_printf(3, "publish output not available: mode %d codec %d rate %d bit rate %d", prm->output_mode, codec,
                prm->output_rate, prm->bit_rate);
            publisher_close(p);
            return fail(publish_unsupported_output);
        }
    }
    p->codec = codec;
    p->out_bits = codec == publish_codec_l16 ? 16 : codec == publish_codec_l24 ? 24 : 32;
    // Written again because HE-AACv2 may have raised the channel count to 2.
    prm->channels = p->params.channels = p->channels;

    // Decibels to a linear factor: 6 dB is about 1.995. The value 0 switches the gain and limiter
    // stage off.
    p->gain = prm->gain != 0 ? std::pow(10.0, prm->gain / 20.0) : 0;

    const uint32_t fin = uint32_t(prm->fade_in), fout = uint32_t(prm->fade_out);
    // Fades count in frames at the list rate and are cut to the length of the list: 500 ms at
    // 48000 Hz are 24000 frames.
    p->fade_in = std::min<int64_t>(int64_t(fin & 0xFFFFFF) * p->rate / 1000, p->total);
    p->fade_out = std::min<int64_t>(int64_t(fout & 0xFFFFFF) * p->rate / 1000, p->total);
    // The encoders' delay: the fade ends before the last frames that stay in them.
    p->fade_out_start = p->total - p->fade_out - (codec == publish_codec_mp2 ? 1152 : p->aac ? 2048 : 0);
    if (p->fade_in > 0)
        p->fade_in_table = fade_table(p->fade_in, int(fin >> 24), &p->fade_in_shift);
    if (p->fade_out > 0)
        p->fade_out_table = fade_table(p->fade_out, int(fout >> 24), &p->fade_out_shift);

    // The output must fit a RIFF file, with its level chunk.
    const int64_t data = codec == publish_codec_mp2 ? p->mp2_frames * p->mp2_frame_bytes
        : p->aac                                    ? 0
                                                    : p->out_total * p->channels * (p->out_bits / 8);
    // One point for each full 256 output frames: 48000 frames give 187 points, and the last 128
    // frames have none.
    p->peak_points = p->out_total > 255 ? p->out_total / 256 : 0;
    const int64_t level = p->peak_points ? p->peak_points * p->channels + 130 : 0;
    if (prm->output_mode >= 0 && 36 + data + 1 + level > 0xFFFFFFFFLL) {
        log_printf(3, "publish output over 4 GiB refused");
        publisher_close(p);
        return fail(publish_too_large);
    }
    if (p->peak_points)
        p->peaks.assign(size_t(p->peak_points * p->channels), 127);

    // The 44-byte head of a plain wave file. It is filled for every codec, but publisher_convert
    // reports a length of 0 for bare MPEG and AAC streams.
    uint8_t* h = p->header;
    const int align = p->channels * (p->out_bits / 8);
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, uint32_t(36 + data));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, uint32_t(p->channels));
    put_le32(h + 24, uint32_t(p->out_rate));
    put_le32(h + 28, uint32_t(p->out_rate * align));
    put_le16(h + 32, uint32_t(align));
    put_le16(h + 34, uint32_t(p->out_bits));
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, uint32_t(data));
    if (prm->output_mode == 1)
        p->bwf_header = bwf_header(p, *prm);
    log_printf(4, "End of parsing headers");

    // A block at the list rate holds a converted item's push and the end of its run; at the
    // output rate, the same converted on.
    p->samples.resize(size_t(samples_capacity) * size_t(p->channels));
    p->silence.assign(size_t(wav_block_frames) * size_t(p->channels), 0);
    size_t out_frames = samples_capacity;
    if (p->out_rate != p->rate) {
        // The output stage must be started before its largest output can be asked for. Twice that
        // size holds the last push and the end of the conversion in one block.
        rewind(p);
        out_frames = size_t(2 * rate_stage_max_out(p->out_stage));
        p->converted.resize(out_frames * size_t(p->channels));
    }
    // 4 bytes per sample cover the widest output, 32-bit raw.
    p->bytes.resize(out_frames * size_t(p->channels) * 4 + 4096);
    rewind(p);
    if (error)
        *error = publish_ok;
    return p;
}

} // namespace

PlaylistPublisher* publisher_open(PublishParams* params, int* error)
{
    return open_impl(params, error, true);
}

// Frees the reader and the encoders along with the publisher; also used when opening fails
// halfway. The items belong to the caller and stay.
void publisher_close(PlaylistPublisher* p)
{
    if (!p)
        return;
    log_printf(4, "Stopping publish");
    wav_reader_destroy(p->reader);
    delete p->mp2;
    delete p->aac;
    delete p;
}

// Delivers the next block, or null at the end of the list. The block and the buffers it points to
// belong to the publisher and are overwritten by the next call. Peaks are measured only on
// request.
const PublishBlock* publisher_next_block(PlaylistPublisher* p, bool collect_peaks)
{
    if (!p)
        return nullptr;
    PlaylistItem* items = p->params.items;
    while (p->segment < p->segments.size()) {
        const PublishSegment& seg = p->segments[p->segment];
        if (p->reader_item != seg.item) {
            const char* path = items[seg.item].path;
            log_printf(4, "switching to next file:%s", path);
            if (wav_parse_header(p->reader, path, 0) != wav_ok || wav_open(p->reader) != 0) {
                // The file changed since the list was opened: its stretches are silence.
                log_printf(3, "file no longer readable:%s", path);
            }
            // Also set after a failed open, so a missing file is not tried again for every block.
            p->reader_item = seg.item;
        }
        const int64_t left = seg.end - seg.start - p->segment_pos;
        const int ch = p->channels;
        const bool convert = seg.rate != p->rate;
        // Only the first stretch of a run starts the stage. The following ones push on into it, so
        // the filter runs across the joins and the run ends at its promised length.
        if (convert && seg.run_start && p->segment_pos == 0) {
            // Pushes of this size leave room for the run's end in the same block.
            p->item_block = int32_t(std::clamp<int64_t>(
                int64_t(samples_capacity / 2 - 2) * seg.rate / p->rate - 2048, 1, wav_block_frames));
            rate_stage_start(p->item_stage, seg.rate, p->rate, ch, seg.run_frames, p->item_block);
        }
        const int64_t want = convert ? std::min<int64_t>(left, p->item_block) : left;
        int64_t taken = 0;
        const int32_t* in = p->silence.data();
        WavBlock* b = nullptr;
        if (wav_seek(p->reader, seg.start + p->segment_pos) == 0) {
            b = wav_read_block(p->reader, ch);
            if (b) {
                taken = std::min<int64_t>(b->frames, want);
                in = b->samples.get();
            }
        }
        // Nothing could be read, so silence takes the place of these frames. The position still
        // advances, which keeps the total length true and the loop moving.
        if (taken == 0) {
            taken = std::min<int64_t>(wav_block_frames, want);
            in = p->silence.data();
        }
        int64_t d = taken;
        if (convert)
            d = rate_stage_push(p->item_stage, in, int(taken), p->samples.data());
        else
            std::memcpy(p->samples.data(), in, size_t(d * ch) * 4);
        // The block is given back only now because in points into its samples until they are
        // copied or pushed. Release order keeps those reads ahead of the cleared flag.
        if (b)
            b->in_use.store(0, std::memory_order_release);
        p->segment_pos += taken;
        // The tail of a converted run goes right behind the frames of this push, in the same
        // block.
        if (p->segment_pos >= seg.end - seg.start) {
            const bool run_end = convert && seg.run_end;
            ++p->segment;
            p->segment_pos = 0;
            if (run_end)
                d += rate_stage_finish(p->item_stage, p->samples.data() + d * ch, int(samples_capacity - d));
        }

        int32_t* s = p->samples.data();
        if (p->gain != 0) {
            for (int64_t i = 0; i < d * ch; ++i) {
                double g = double(s[i]) * p->gain;
                double m = std::fabs(g);
                // The envelope jumps up at once with a louder sample and decays slowly, and all
                // channels share it. A sample at twice the ceiling is halved to land on it;
                // without further peaks, the gain is back to normal after about 5678 samples.
                p->limiter_env = m > p->limiter_env ? m : p->limiter_env * limiter_release;
                s[i] = int32_t(p->limiter_env > limiter_ceiling ? g * limiter_ceiling / p->limiter_env : g);
            }
        }
        for (int64_t f = 0; f < d; ++f) {
            int32_t* frame = s + f * ch;
            // The fade-in goes first: where both fades overlap, the fade-out waits until it is
            // complete.
            if (p->fade_in_count < p->fade_in) {
                int64_t k = p->fade_in_table[size_t(p->fade_in_count >> p->fade_in_shift)];
                for (int c = 0; c < ch; ++c)
                    frame[c] = scale(frame[c], k, p->fade_in);
                ++p->fade_in_count;
            } else if (p->fade_out > 0 && p->produced + f >= p->fade_out_start) {
                // Reads the table backwards, from just below full level down to entry 0. The count
                // stops at 1, so frames after the fade, such as the encoder's delay, keep the
                // level of entry 0.
                int64_t k = p->fade_out_table[size_t((p->fade_out_count - 1) >> p->fade_out_shift)];
                for (int c = 0; c < ch; ++c)
                    frame[c] = scale(frame[c], k, p->fade_out);
                p->fade_out_count = std::max<int64_t>(1, p->fade_out_count - 1);
            }
        }
        // Counted at the list rate, which the start of the fade-out and the status refer to;
        // out_produced counts at the output rate.
        p->produced += d;

        // On to the output rate; the envelope describes the output.
        const bool last = p->segment >= p->segments.size();
        if (p->out_rate != p->rate) {
            // The stage is ended only after the last segment, so the filter runs on across item
            // boundaries.
            int64_t e = d > 0 ? rate_stage_push(p->out_stage, s, int(d), p->converted.data()) : 0;
            if (last) {
                const int64_t room = int64_t(p->converted.size()) / ch - e;
                e += rate_stage_finish(p->out_stage, p->converted.data() + e * ch, int(room));
            }
            s = p->converted.data();
            d = e;
        }
        for (int64_t f = 0; f < d; ++f) {
            int32_t* frame = s + f * ch;
            if (collect_peaks && p->peak_points) {
                int64_t at = p->out_produced + f;
                int64_t point = at / 256;
                if (point < p->peak_points) {
                    uint8_t* slot = p->peaks.data() + point * ch;
                    for (int c = 0; c < ch; ++c) {
                        // Widened before the sign changes, since the most negative 32-bit value
                        // has no positive counterpart.
                        int64_t m = frame[c] < 0 ? -int64_t(frame[c]) : frame[c];
                        // The top 8 bits of the magnitude: half scale gives 128, and full negative
                        // scale gives 256, capped at 255.
                        uint8_t b = uint8_t(std::min<int64_t>(m >> 23, 255));
                        // The first frame of a point replaces what was there, be it the initial
                        // 127 or a value from an earlier pass; the rest raise it.
                        slot[c] = at % 256 == 0 ? b : std::max(slot[c], b);
                    }
                }
            }
        }
        p->out_produced += d;
        // The converters can take input without giving output yet; the loop then goes on to the
        // next piece instead of returning an empty block.
        if (d == 0)
            continue;

        PublishBlock& out = p->block;
        out.frames = int32_t(d);
        out.channels = ch;
        out.samples = s;
        const int64_t n = d * ch;
        if (p->codec == publish_codec_mp2) {
            // Whole encoder frames; the rest waits for the next block, and the last frame of
            // the list is filled up with silence.
            int32_t put = 0;
            // After the last real frame the loop goes on with zeros until the encoder frame is
            // full: 500 pending samples get 652 zeros. With nothing pending no extra frame is
            // made.
            for (int64_t f = 0; f < d || (last && p->mp2_pending > 0); ++f) {
                if (f < d) {
                    p->mp2_pcm[0][p->mp2_pending] = int16_t(s[f * ch] >> 16);
                    // A mono list feeds the same sample to both encoder inputs.
                    p->mp2_pcm[1][p->mp2_pending] = int16_t(s[f * ch + (ch > 1 ? 1 : 0)] >> 16);
                } else {
                    p->mp2_pcm[0][p->mp2_pending] = p->mp2_pcm[1][p->mp2_pending] = 0;
                }
                if (++p->mp2_pending == Mp2Encoder::kFrameSamples) {
                    p->mp2_pending = 0;
                    int k = p->mp2->encode_frame(
                        p->mp2_pcm[0], p->mp2_pcm[1], p->bytes.data() + put, int(p->bytes.size()) - put);
                    if (k > 0)
                        put += k;
                }
            }
            log_printf(4, "Convert.Output %d bytes", int(put));
            // Can be 0 although the block has frames, while an encoder frame is still filling.
            out.bytes = put;
            out.data = p->bytes.data();
        } else if (p->aac) {
            int32_t put = 0;
            // The same scheme as for Layer II, but with interleaved samples and the frame length
            // the encoder reported.
            for (int64_t f = 0; f < d || (last && p->aac_pending > 0); ++f) {
                int16_t* dst = p->aac_pcm.data() + size_t(p->aac_pending) * size_t(ch);
                for (int c = 0; c < ch; ++c)
                    dst[c] = f < d ? int16_t(s[f * ch + c] >> 16) : 0;
                if (++p->aac_pending == p->aac_frame) {
                    p->aac_pending = 0;
                    int k = p->aac->encode(
                        p->aac_pcm.data(), p->aac_frame * ch, p->bytes.data() + put, int(p->bytes.size()) - put);
                    if (k > 0)
                        put += k;
                }
            }
            out.bytes = put;
            out.data = p->bytes.data();
        } else if (p->codec == publish_codec_l16) {
            for (int64_t i = 0; i < n; ++i)
                put_le16(p->bytes.data() + 2 * i, uint32_t(s[i]) >> 16);
            out.bytes = int32_t(n * 2);
            out.data = p->bytes.data();
        } else if (p->codec == publish_codec_l24) {
            for (int64_t i = 0; i < n; ++i) {
                uint32_t v = uint32_t(s[i]);
                // Samples are left-justified, so the lowest byte is dropped: 0x12345600 is stored
                // as 56 34 12.
                p->bytes[size_t(3 * i)] = uint8_t(v >> 8);
                p->bytes[size_t(3 * i + 1)] = uint8_t(v >> 16);
                p->bytes[size_t(3 * i + 2)] = uint8_t(v >> 24);
            }
            out.bytes = int32_t(n * 3);
            out.data = p->bytes.data();
        } else {
            out.bytes = int32_t(n * 4);
            // Raw output needs no copy: data points at the samples themselves.
            out.data = reinterpret_cast<const uint8_t*>(s);
        }
        return &out;
    }
    return nullptr;
}

void publisher_rewind(PlaylistPublisher* p)
{
    if (p)
        rewind(p);
}

// Starts a conversion to a file: rewinds and returns the bytes that go in front of the blocks,
// with the file extension. Null means there is nothing to write. For bare MPEG and AAC streams the
// pointer is valid but the length is 0.
const uint8_t* publisher_convert(PlaylistPublisher* p, int* length, const char** extension, bool with_level)
{
    if (!p || p->total == 0 || p->params.output_mode < 0)
        return nullptr;
    rewind(p);
    if (p->params.output_mode == 1) {
        if (length)
            *length = int(p->bwf_header.size());
        if (extension)
            *extension = ".bwf";
        return p->bwf_header.data();
    }
    if (p->codec == publish_codec_mp2 || p->aac) {
        if (length)
            *length = 0;
        if (extension)
            *extension = p->aac ? ".aac" : ".mp2";
        return p->header;
    }
    if (with_level && p->peak_points) {
        int len = 0;
        publisher_level_chunk(p, &len);
        // The RIFF size must also cover the level chunk behind the data, including the pad byte
        // that may precede it.
        put_le32(p->header + 4, uint32_t(36 + p->out_total * p->channels * (p->out_bits / 8) + len));
    }
    if (length)
        *length = 44;
    if (extension)
        *extension = ".wav";
    return p->header;
}

const uint8_t* publisher_level_chunk(PlaylistPublisher* p, int* length)
{
    if (!p || !p->peak_points || p->codec == publish_codec_mp2 || p->aac)
        return nullptr;
    const int64_t data = p->codec == publish_codec_mp2 ? p->mp2_frames * p->mp2_frame_bytes
                                                       : p->out_total * p->channels * (p->out_bits / 8);
    std::vector<uint8_t> chunk = wav_level_chunk(p->peaks.data(), p->peaks.size(), p->channels, p->peak_points);
    // An odd data chunk is followed by its pad byte first.
    p->level_bytes.clear();
    // Happens with 24-bit mono, for example: 47999 frames are 143997 bytes.
    if (data & 1)
        p->level_bytes.push_back(0);
    p->level_bytes.insert(p->level_bytes.end(), chunk.begin(), chunk.end());
    if (length)
        *length = int(p->level_bytes.size());
    return p->level_bytes.data();
}

// Refreshes the status fields in the publisher's own copy of the parameters and returns that copy,
// so the caller's record does not change. After the end, item and part keep their last reported
// values and the position equals the part length. Part positions count in frames of the file,
// frames_delivered at the list rate.
const PublishParams* publisher_status(PlaylistPublisher* p)
{
    if (!p)
        return nullptr;
    PublishParams& s = p->params;
    s.frames_delivered = int32_t(std::min<int64_t>(p->produced, INT32_MAX));
    if (p->segment < p->segments.size()) {
        const PublishSegment& seg = p->segments[p->segment];
        s.first_item = seg.item;
        s.current_part = seg.part;
        s.part_length = int32_t(seg.end - seg.start);
        s.part_position = int32_t(p->segment_pos);
    } else {
        s.part_position = s.part_length;
    }
    s.part_position_again = s.part_position;
    return &s;
}

// Writes the play ranges of the given items into their files, but only where they differ from what
// the file holds. Returns the number of files that could not be written, or an error code when the
// list cannot be opened.
int publisher_write_parts(const PlaylistItem* items, int count)
{
    if (!items || count <= 0)
        return publish_bad_params;
    std::vector<PlaylistItem> copies(items, items + count);
    // With their parts cleared, the copies are filled from the files when the list is opened,
    // which gives the stored ranges to compare with.
    for (auto& c : copies) {
        c.clear_parts();
        c.clear_level();
        c.total = 0;
        c.sample_rate = 0;
        c.channels = 0;
    }
    PublishParams prm;
    // A negative mode skips the check of the output format, and a negative first item takes in the
    // whole list.
    prm.output_mode = -1;
    prm.first_item = -1;
    prm.start_offset = -1;
    prm.item_count = count;
    prm.items = copies.data();
    int error = 0;
    PlaylistPublisher* p = open_impl(&prm, &error, false);
    if (!p)
        return error;
    log_printf(3, "Writing new parts");
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        // A sample rate still at 0 marks a file whose header could not be read; it is passed over
        // and not counted as failed.
        if (items[i].part_count <= 0 || !items[i].parts || copies[i].sample_rate == 0)
            continue;
        if (!differs(items[i], copies[i]))
            continue;
        log_printf(4, "found diff");
        if (wav_write_parts(p->reader, &items[i]) != 0)
            ++failed;
    }
    publisher_close(p);
    return failed;
}
