/*
 * Turns RIFF/WAVE, RF64 and BW64 files into blocks of left-justified 32-bit samples, and writes
 * peak levels and part lists back into files. wav_parse_header comes first: it finds the chunks
 * and sets the frame layout on which wav_open, wav_seek and wav_read_block depend, and wav_open
 * refuses while it has left an error. Reads and writes carry their own file offset, so the
 * descriptor's position plays no role. The envelope scan and the block reads share the reader's
 * raw and conv buffers, so they must not run at once on one reader. Levels are appended in place,
 * while parts go into a new copy that replaces the file.
 */
#include "engine/soundfile/wavreader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/util.h"
#include "logging/log.h"

namespace
{

// The RIFF size field is 32 bits wide and leaves out the first 8 bytes of the file, so it is
// compared with file size minus 8.
constexpr int64_t max_riff_size = 0xFFFFFFFFLL;
constexpr size_t max_peak_bytes = 64u << 20; // a larger "levl" is not believed

uint64_t le64(const uint8_t* p)
{
    return uint64_t(get_le32(p)) | uint64_t(get_le32(p + 4)) << 32;
}

void append_le32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
void put_id(std::vector<uint8_t>& v, const char* id)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(id[i]));
}

// Fills the whole buffer or fails. Short reads are continued, and reaching the end of the file
// before n bytes counts as failure, so on true no byte of buf is left unset.
bool read_at(int fd, int64_t off, void* buf, size_t n)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, off);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        off += got;
        n -= size_t(got);
    }
    return true;
}

// Writes all n bytes or returns false. A failure part-way leaves the earlier bytes in the file, so
// the caller has to undo them.
bool write_at(int fd, int64_t off, const void* buf, size_t n)
{
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t put = pwrite(fd, p, n, off);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        off += put;
        n -= size_t(put);
    }
    return true;
}

int open_retry(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int wav_open_file(const char* path, int flags)
{
    // Non-blocking open so that a FIFO named by a list cannot hang us; only regular files.
    int fd = open_retry(path, flags | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    // The check is made on the open descriptor, not on the path, so the file tested is the file
    // later read. errno is set after the close, which could otherwise change it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Non-blocking mode was wanted for the open alone; the reads and writes that follow use the
    // descriptor in normal mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace
{

// Tells a chunk id from a pad byte: all four bytes must be printable ASCII. A zero pad in front of
// "cue " reads as 0, 'c', 'u', 'e' and fails.
bool plausible_id(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    return true;
}

// Position and claimed size of one chunk. The size is not checked against the file here; whoever
// uses the payload must do that.
struct Chunk {
    // The fifth byte stays zero, so the id can be logged as a string.
    char id[5] = {};
    int64_t pos = 0; // [bytes] of the id
    int64_t payload = 0; // [bytes] of the first payload byte
    int64_t size = 0; // [bytes] as the chunk says
};

// The 64-bit sizes of an RF64 (EBU Tech 3306) or BW64 file: its "ds64" chunk, first behind
// the header, holds the sizes that do not fit the 32-bit fields (which then read 0xFFFFFFFF).
struct Ds64 {
    bool present = false;
    int64_t data_size = 0; // [bytes]
    std::vector<std::pair<std::array<char, 4>, int64_t>> table; // other chunks' sizes
};

// Walks the chunks behind the RIFF/WAVE header up to the end of the file. After an odd-sized
// chunk both forms are accepted: with the RIFF pad byte (as the standard and our recorder
// write) and without it (as some older writers did). fn returns false to stop.
template <typename Fn> void walk_chunks(int fd, int64_t file_size, const Ds64& ds, Fn fn)
{
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE".
    int64_t pos = 12;
    // A chunk head takes 8 bytes; a shorter remainder at the end is ignored.
    while (pos + 8 <= file_size) {
        uint8_t head[8];
        if (!read_at(fd, pos, head, 8))
            return;
        Chunk c;
        std::memcpy(c.id, head, 4);
        c.pos = pos;
        c.payload = pos + 8;
        c.size = get_le32(head + 4);
        // Only the marker value is replaced, and only with a ds64 present. In a plain RIFF file
        // 0xFFFFFFFF stays as the claimed size.
        if (ds.present && c.size == 0xFFFFFFFF) {
            if (!std::memcmp(c.id, "data", 4))
                c.size = ds.data_size;
            for (const auto& [id, size] : ds.table)
                if (!std::memcmp(id.data(), c.id, 4))
                    c.size = size;
        }
        if (!fn(c))
            return;
        // Sizes are never negative, so each round moves on by at least the 8-byte head and the
        // walk ends.
        int64_t next = c.payload + c.size;
        if (c.size & 1) {
            uint8_t id[4];
            // Looks for an id directly behind the odd payload. A 5-byte chunk at 12 has its
            // payload at 20 and ends at 25: if bytes 25 to 28 are printable the next chunk starts
            // at 25, otherwise at 26.
            if (!(next + 8 <= file_size && read_at(fd, next, id, 4) && plausible_id(id)))
                ++next;
        }
        pos = next;
    }
}

// Reads the "ds64" chunk of an RF64/BW64 file; sizes beyond the file are kept (the data
// check below cuts them to what the file holds).
Ds64 read_ds64(int fd, int64_t file_size)
{
    Ds64 ds;
    // Chunk head (8 bytes), then the 64-bit RIFF size at 8, data size at 16 and sample count at
    // 24, and the number of table entries at 32.
    uint8_t h[36];
    // On any mismatch present stays false, and wav_parse_header then rejects the file.
    if (file_size < 12 + 8 + 28 || !read_at(fd, 12, h, 36) || std::memcmp(h, "ds64", 4) != 0 || get_le32(h + 4) < 28)
        return ds;
    ds.present = true;
    // Held to half the 64-bit range so that adding a file offset to the size cannot overflow.
    ds.data_size = int64_t(std::min<uint64_t>(le64(h + 16), uint64_t(INT64_MAX / 2)));
    const int64_t size = get_le32(h + 4);
    const uint32_t entries = get_le32(h + 32);
    // Each entry: a chunk id and its 64-bit size; bounded by the chunk itself.
    for (uint32_t i = 0; i < entries && 28 + int64_t(i + 1) * 12 <= size && i < 1024; ++i) {
        uint8_t e[12];
        if (!read_at(fd, 12 + 8 + 28 + int64_t(i) * 12, e, 12))
            break;
        std::array<char, 4> id;
        std::memcpy(id.data(), e, 4);
        ds.table.emplace_back(id, int64_t(std::min<uint64_t>(le64(e + 4), uint64_t(INT64_MAX / 2))));
    }
    return ds;
}

int64_t file_size_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}

// Clears what an earlier parse left, so one reader can serve many files. The path and error fields
// are set by wav_parse_header, and the sample buffers stay allocated.
void reset_parse(WavReader* r)
{
    r->data_offset = r->data_size = r->riff_size = r->file_size = 0;
    r->data_cut = false;
    r->rf64 = false;
    r->total_frames = r->bytes_per_frame = r->channels = r->sample_rate = r->bits = 0;
    r->format_tag = 0;
    r->is_float = false;
    r->cue_pos = r->plst_pos = -1;
    r->cues.clear();
    r->playlist.clear();
    r->parts.clear();
    r->had_parts = false;
    r->had_level = false;
    r->peaks.clear();
    r->peak_points = 0;
    r->read_frame = 0;
}

// Magnitude of a left-justified sample as a peak byte; -2^31 gives 255, not 0.
inline uint32_t peak_byte(int64_t magnitude)
{
    // The top 8 bits of a 31-bit magnitude: half scale, 2^30, gives 128. 2^31 would give 256 and
    // is cut to 255.
    return uint32_t(std::min<int64_t>(magnitude >> 23, 255));
}

// Scans the whole data chunk through the caller's descriptor, so it works before wav_open. The
// result goes into the reader only at the end; a read error leaves its peaks as they were.
bool compute_envelope(WavReader* r, int fd)
{
    const int ch = r->channels;
    const int64_t total = r->total_frames;
    // One point per 256 frames plus one: 1000 frames give 4 points. An exact multiple such as 512
    // gives 3, the last staying 0.
    const int64_t points = total / 256 + 1;
    std::vector<uint8_t> peaks(size_t(points * ch), 0);
    int32_t* conv = r->conv.get();
    int64_t frame = 0;
    while (frame < total) {
        int64_t n = std::min<int64_t>(wav_block_frames, total - frame);
        if (!read_at(fd, r->data_offset + frame * r->bytes_per_frame, r->raw.get(), size_t(n * r->bytes_per_frame)))
            return false;
        wav_convert_samples(r->raw.get(), n * ch, r->bits, r->is_float, conv);
        for (int64_t i = 0; i < n; ++i) {
            int64_t f = frame + i;
            for (int c = 0; c < ch; ++c) {
                // Widened to 64 bits first, because the magnitude of -2^31 does not fit 32 bits.
                int64_t m = std::llabs(int64_t(conv[size_t(i * ch + c)]));
                uint32_t b = peak_byte(m);
                // Points are interleaved by channel: frame 600 of a stereo file, second channel,
                // falls into slot 2 × 2 + 1 = 5.
                uint8_t& slot = peaks[size_t((f / 256) * ch + c)];
                if (b > slot)
                    slot = uint8_t(b);
            }
        }
        frame += n;
    }
    r->peaks = std::move(peaks);
    r->peak_points = int32_t(points);
    return true;
}

// Appends the computed envelope as a "levl" chunk when that cannot harm the file.
void store_envelope(WavReader* r)
{
    // A descriptor of its own, since the one used for parsing is read-only. Failing to store is
    // not an error for the caller: the peaks stay in memory.
    int fd = wav_open_file(r->path, O_RDWR);
    if (fd < 0) {
        log_printf(4, "level chunk not stored, file not writable:%s", r->path);
        return;
    }
    // A writer (our recorder) holds the lock while it records.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        log_printf(3, "level chunk not stored, file in use:%s", r->path);
        ::close(fd);
        return;
    }
    // The size is taken again under the lock, because the file may have grown between the parse
    // and the lock. Closing the descriptor releases the lock.
    int64_t size = file_size_of(fd);
    int64_t riff_end = r->riff_size + 8;
    // The RIFF size may or may not be followed by a pad byte. With a size field of 1001 the form
    // ends at 1009, and a file of 1009 or 1010 bytes is accepted.
    bool ends_at_riff = size == riff_end || (size == riff_end + 1 && (riff_end & 1));
    if (size != r->file_size || !ends_at_riff) {
        log_printf(3, "level chunk not stored, file size %lld differs from its header:%s", (long long)size, r->path);
        ::close(fd);
        return;
    }
    std::vector<uint8_t> chunk = wav_level_chunk(r->peaks.data(), r->peaks.size(), r->channels, r->peak_points);
    // Chunks start at even offsets: 1009 becomes 1010, and 1010 stays.
    int64_t at = (size + 1) & ~int64_t(1);
    int64_t new_size = at + int64_t(chunk.size());
    if (new_size - 8 > max_riff_size) {
        ::close(fd);
        return;
    }
    uint8_t old_riff[4], new_riff[4];
    bool ok = read_at(fd, 4, old_riff, 4);
    put_le32(new_riff, uint32_t(new_size - 8));
    static const uint8_t zero = 0;
    if (ok && at != size)
        ok = write_at(fd, size, &zero, 1);
    // The chunk goes in before the size field. Until that field is raised, the header still
    // describes only the old content.
    if (ok)
        ok = write_at(fd, at, chunk.data(), chunk.size());
    if (ok)
        ok = write_at(fd, 4, new_riff, 4);
    if (!ok) {
        log_printf(3, "level chunk write failed (%s), file restored:%s", std::strerror(errno), r->path);
        if (ftruncate(fd, size) != 0)
            log_printf(3, "truncate failed:%s", r->path);
        write_at(fd, 4, old_riff, 4);
    } else {
        // The reader's fields now match the grown file.
        r->had_level = true;
        r->file_size = new_size;
        r->riff_size = new_size - 8;
    }
    ::close(fd);
}

} // namespace

// The 128-byte head of an EBU "levl" chunk followed by its peak bytes.
std::vector<uint8_t> wav_level_chunk(const uint8_t* peaks, size_t count, int channels, int64_t points)
{
    std::vector<uint8_t> c;
    c.reserve(128 + count + 1);
    put_id(c, "levl");
    // The size leaves out the id, the size field itself and a final pad byte. Three peaks give 123
    // here, and 131 bytes that are padded to 132.
    append_le32(c, uint32_t(120 + count));
    append_le32(c, 0); // version
    append_le32(c, 1); // format: 8-bit values
    append_le32(c, 1); // points per value: positive peak only
    append_le32(c, 256); // block size [frames]
    append_le32(c, uint32_t(channels));
    append_le32(c, uint32_t(points));
    append_le32(c, 0xFFFFFFFFu); // position of the peak of peaks: unknown
    append_le32(c, 128); // offset to the peaks
    // The 40 bytes so far are followed by 88 zero bytes for the timestamp and the reserved area,
    // which brings the peaks to offset 128.
    c.resize(128, 0);
    for (size_t i = 0; i < count; ++i)
        c.push_back(peaks[i]);
    if (c.size() & 1)
        c.push_back(0);
    return c;
}

// Brings every sample width to the top bits of 32, low bits zero, so later stages need no
// knowledge of the file's width. The samples argument counts values over all channels, not frames.
void wav_convert_samples(const uint8_t* raw, int64_t samples, int bits, bool is_float, int32_t* out)
{
    if (is_float) {
        for (int64_t i = 0; i < samples; ++i) {
            float f;
            uint32_t u = get_le32(raw + 4 * i);
            std::memcpy(&f, &u, 4);
            // Full scale 1.0 maps to 2^31, which is one more than fits and is held below; 0.5
            // gives 1073741824.
            double d = double(f) * 2147483648.0;
            // Rounded half away from zero and held at full scale; NaN is silence.
            int32_t v;
            // Must be the first test: every range comparison with NaN is false, so it would reach
            // the integer cast, which is undefined for it.
            if (!(d == d))
                v = 0;
            else if (d >= 2147483647.0)
                v = INT32_MAX;
            else if (d <= -2147483648.0)
                v = INT32_MIN;
            else
                v = int32_t(d < 0 ? d - 0.5 : d + 0.5);
            out[i] = v;
        }
        return;
    }
    switch (bits) {
    case 8:
        // 8-bit WAV samples are unsigned around 0x80. Flipping the top bit makes 0x80 zero, 0x00
        // the lowest value and 0xFF 0x7F000000.
        for (int64_t i = 0; i < samples; ++i)
            out[i] = int32_t(uint32_t(raw[i] ^ 0x80) << 24);
        break;
    case 16:
        // Shifted as unsigned, so a set sign bit moves to bit 31 without signed overflow: 0x8000
        // becomes -2^31.
        for (int64_t i = 0; i < samples; ++i)
            out[i] = int32_t(uint32_t(get_le16(raw + 2 * i)) << 16);
        break;
    case 24:
        for (int64_t i = 0; i < samples; ++i) {
            const uint8_t* p = raw + 3 * i;
            // The three bytes land in bits 8 to 31, which puts the sign at the top without a
            // separate extension: FF FF FF (-1) becomes -256.
            out[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        }
        break;
    case 32:
        for (int64_t i = 0; i < samples; ++i)
            out[i] = int32_t(get_le32(raw + 4 * i));
        break;
    default:
        // Widths that the header check refuses give silence.
        std::fill(out, out + samples, 0);
    }
}

// Both buffers are sized for the most channels at 4 bytes each, so they fit any file that parses.
// The reader is returned even when the parse fails; the error field tells.
WavReader* wav_reader_create(const char* path, int flags)
{
    auto* r = new WavReader;
    r->raw.reset(new uint8_t[size_t(wav_block_frames) * wav_max_channels * 4]);
    r->conv.reset(new int32_t[size_t(wav_block_frames) * wav_max_channels]);
    if (path)
        wav_parse_header(r, path, flags);
    return r;
}

void wav_reader_destroy(WavReader* r)
{
    if (!r)
        return;
    wav_close(r);
    delete r;
}

// Closes any open file, then describes the new one. It returns the same value it leaves in
// r->error. The walk only collects chunks, in whatever order they stand; the checks between format
// and data follow after it.
int32_t wav_parse_header(WavReader* r, const char* path, int flags)
{
    wav_close(r);
    reset_parse(r);
    // Preset, so that the early exits below need not set it.
    r->error = wav_error_open;
    std::memset(r->path, 0, sizeof r->path);
    // A length equal to the buffer is refused too, since the copy needs room for the terminating
    // zero.
    if (!path || std::strlen(path) >= sizeof r->path) {
        log_printf(3, "path too long or empty");
        return r->error;
    }
    std::strcpy(r->path, path);
    log_printf(4, "parsing header of:%s", path);

    int fd = wav_open_file(path, O_RDONLY);
    if (fd < 0)
        return r->error;
    int64_t size = file_size_of(fd);
    r->file_size = size;
    uint8_t head[12];
    if (size <= 0) {
        ::close(fd);
        return r->error;
    }
    r->error = wav_ok;
    // The order of the tests matters: head holds nothing until the size test and the read have
    // succeeded.
    const bool riff = size >= 12 && read_at(fd, 0, head, 12) && std::memcmp(head + 8, "WAVE", 4) == 0
        && (!std::memcmp(head, "RIFF", 4) || !std::memcmp(head, "RF64", 4) || !std::memcmp(head, "BW64", 4));
    if (!riff) {
        log_printf(3, "not a RIFF/WAVE file:%s", path);
        ::close(fd);
        r->error = wav_error_not_wave;
        return r->error;
    }
    r->riff_size = get_le32(head + 4);
    Ds64 ds;
    if (std::memcmp(head, "RIFF", 4) != 0) {
        // Past 4 GiB (EBU Tech 3306): the real sizes stand in "ds64".
        ds = read_ds64(fd, size);
        r->rf64 = true;
        if (!ds.present) {
            log_printf(3, "RF64 file without a ds64 chunk:%s", path);
            ::close(fd);
            r->error = wav_error_not_wave;
            return r->error;
        }
    }

    bool have_fmt = false, have_data = false;
    int block_align = 0;
    // Returning false ends the walk. A handler that fails sets r->error first, and that is checked
    // once the walk is over.
    walk_chunks(fd, size, ds, [&](const Chunk& c) {
        log_printf(4, "chunk:%s", c.id);
        int64_t left = size - c.payload;
        // Chunks whose payload is read here must lie wholly in the file, which also bounds the
        // buffers made for them. The data chunk is exempt and gets cut to the file further down.
        bool fits = c.size <= left;
        if (!std::memcmp(c.id, "fmt ", 4)) {
            // Zeroed, because a 16-byte fmt chunk fills only the first part.
            uint8_t f[40] = {};
            if (c.size < 16 || !fits || !read_at(fd, c.payload, f, size_t(std::min<int64_t>(c.size, 40)))) {
                r->error = c.size < 16 ? wav_error_not_wave : wav_error_read;
                return false;
            }
            have_fmt = true;
            r->format_tag = get_le16(f);
            r->channels = get_le16(f + 2);
            r->sample_rate = int32_t(std::min<uint32_t>(get_le32(f + 4), INT32_MAX));
            r->bits = get_le16(f + 14);
            block_align = get_le16(f + 12);
            // The extensible form needs the 40-byte chunk and at least 22 extra bytes; otherwise
            // the tag stays 0xFFFE and is refused as an unsupported format.
            if (r->format_tag == 0xFFFE && c.size >= 40 && get_le16(f + 16) >= 22) {
                // The sub-format's first two bytes are the real tag. The channel mask only
                // names speaker positions, so any mask is taken.
                r->format_tag = get_le16(f + 24);
            }
        } else if (!std::memcmp(c.id, "data", 4)) {
            // The first data chunk is the one played; later ones are ignored.
            if (!have_data) {
                have_data = true;
                r->data_offset = c.payload;
                r->data_size = c.size;
            }
        } else if (!std::memcmp(c.id, "cue ", 4)) {
            log_printf(4, "found cue chunk at:%ld", long(c.pos));
            r->cue_pos = c.pos;
            uint8_t n[4];
            if (c.size >= 5 && fits && read_at(fd, c.payload, n, 4)) {
                // The count is limited to the records the chunk has room for: 100 bytes hold (100
                // - 4) / 24 = 4 cue points, even if it claims 1000.
                int64_t count = std::min<int64_t>(get_le32(n), (c.size - 4) / 24);
                std::vector<uint8_t> b(size_t(count * 24));
                if (!b.empty() && !read_at(fd, c.payload + 4, b.data(), b.size())) {
                    r->error = wav_error_read;
                    return false;
                }
                r->cues.resize(size_t(count));
                for (int64_t i = 0; i < count; ++i) {
                    const uint8_t* p = b.data() + 24 * i;
                    r->cues[size_t(i)] = { get_le32(p), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12),
                        get_le32(p + 16), get_le32(p + 20) };
                }
            }
        } else if (!std::memcmp(c.id, "plst", 4)) {
            log_printf(4, "found playlist chunk at:%ld", long(c.pos));
            r->plst_pos = c.pos;
            uint8_t n[4];
            if (c.size >= 5 && fits && read_at(fd, c.payload, n, 4)) {
                // Limited in the same way with 12-byte entries: 28 bytes hold two.
                int64_t count = std::min<int64_t>(get_le32(n), (c.size - 4) / 12);
                std::vector<uint8_t> b(size_t(count * 12));
                if (!b.empty() && !read_at(fd, c.payload + 4, b.data(), b.size())) {
                    r->error = wav_error_read;
                    return false;
                }
                r->playlist.resize(size_t(count));
                for (int64_t i = 0; i < count; ++i) {
                    const uint8_t* p = b.data() + 12 * i;
                    r->playlist[size_t(i)] = { get_le32(p), get_le32(p + 4), get_le32(p + 8) };
                }
            }
        } else if (!std::memcmp(c.id, "levl", 4)) {
            log_printf(4, "found level chunk");
            // Set even when the peaks below are not understood, so no envelope is computed and no
            // second level chunk appended.
            r->had_level = true;
            uint8_t h[120];
            if (c.size > 120 && fits && read_at(fd, c.payload, h, 120)) {
                int ch = r->channels;
                size_t bytes = size_t(c.size - 120);
                // Only 8-bit positive peaks of the file's own channel count are understood.
                if (have_fmt && ch > 0 && get_le32(h + 4) == 1 && get_le32(h + 8) == 1 && int(get_le32(h + 16)) == ch
                    && bytes <= max_peak_bytes) {
                    // An incomplete last point is dropped, so peaks is a whole number of points ×
                    // channels.
                    size_t points = bytes / size_t(ch);
                    r->peaks.resize(points * size_t(ch));
                    if (!r->peaks.empty() && !read_at(fd, c.payload + 120, r->peaks.data(), r->peaks.size())) {
                        r->peaks.clear();
                        r->error = wav_error_read;
                        return false;
                    }
                    r->peak_points = int32_t(points);
                }
            }
        }
        return true;
    });

    // Parts from the playlist entries and their cue points.
    // (By id through a map: a file may hold a million of each.)
    std::unordered_map<uint32_t, uint32_t> offset_of;
    offset_of.reserve(r->cues.size());
    // When an id occurs twice, the first cue point wins, because emplace does not overwrite.
    for (const auto& c : r->cues)
        offset_of.emplace(c.id, c.sample_offset);
    for (const auto& e : r->playlist) {
        auto it = offset_of.find(e.cue_id);
        // An entry that names no existing cue point yields no part.
        if (it == offset_of.end())
            continue;
        // A cue point at 1000 with length 500 gives the part 1000 to 1500. The sum is made in 64
        // bits and then held to the 32-bit range of the part fields.
        int64_t a = it->second, b = int64_t(it->second) + e.length;
        PlaylistPart p;
        p.start = int32_t(std::min<int64_t>(std::min(a, b), INT32_MAX));
        p.end = int32_t(std::min<int64_t>(std::max(a, b), INT32_MAX));
        r->parts.push_back(p);
    }

    if (r->error != wav_ok) {
        ::close(fd);
        return r->error;
    }
    if (!have_fmt) {
        log_printf(3, "no fmt chunk:%s", path);
        r->error = wav_error_not_wave;
    } else if (r->format_tag != 1 && r->format_tag != 3) {
        log_printf(3, "File has unsuported compression format:%d", r->format_tag);
        // From 4 upwards the format tag itself is the error value, so the caller can see which
        // format it was: tag 85 returns 85. Tags 0 and 2 count as not a wave file.
        r->error = r->format_tag >= 4 ? r->format_tag : wav_error_not_wave;
    } else if (r->channels < 1 || r->channels > wav_max_channels) {
        log_printf(3, "unsupported channel count:%d", r->channels);
        r->error = wav_error_channels;
    } else if (r->sample_rate < 8000 || r->sample_rate > 192000) {
        r->error = wav_error_rate;
    } else if (r->format_tag == 3 ? r->bits != 32 : (r->bits != 8 && r->bits != 16 && r->bits != 24 && r->bits != 32)) {
        r->error = wav_error_width;
    } else if (block_align != 0 && block_align != r->bits / 8 * r->channels) {
        // Samples in wider containers than their width would be read as garbage.
        log_printf(3, "block align %d does not match %d bits, %d channels", block_align, r->bits, r->channels);
        r->error = wav_error_width;
    } else if (r->data_size == 0) {
        r->error = wav_error_empty;
    } else if (r->data_offset + r->data_size > size) {
        // A recorder that stopped mid-write, or one that streams (size 0xFFFFFFFF): the take
        // is what the file holds, up to its last whole frame.
        log_printf(3, "Data chunk of %lld bytes, the file holds %lld of it: playing the whole frames there",
            static_cast<long long>(r->data_size), static_cast<long long>(std::max<int64_t>(0, size - r->data_offset)));
        // With the data at 44 in a file of 1044 bytes, a claimed 5000 becomes 1000.
        r->data_size = std::max<int64_t>(0, size - r->data_offset);
        r->data_cut = true;
        if (r->data_size == 0)
            r->error = wav_error_empty;
    }
    if (r->error != wav_ok) {
        ::close(fd);
        return r->error;
    }
    r->is_float = r->format_tag == 3;
    r->bytes_per_frame = r->bits / 8 * r->channels;
    // The division drops an incomplete last frame: 1003 bytes at 4 per frame give 250.
    r->total_frames = int32_t(std::min<int64_t>(r->data_size / r->bytes_per_frame, INT32_MAX));
    if (r->total_frames == 0) {
        ::close(fd);
        r->error = wav_error_empty;
        return r->error;
    }
    log_printf(4, "TotalSamples:%d", r->total_frames);

    // Parts never reach beyond the data.
    for (auto& p : r->parts) {
        // The end is clamped against the start already clamped. In a file of 1000 frames, 900 to
        // 2000 becomes 900 to 1000, and 1200 to 1500 becomes the empty part 1000 to 1000, which
        // stays in the list.
        p.start = std::clamp(p.start, 0, r->total_frames);
        p.end = std::clamp(p.end, p.start, r->total_frames);
    }
    // Noted before the whole-file part is added, so a file without parts can still be told from
    // one whose single part spans it.
    r->had_parts = !r->parts.empty();
    if (r->parts.empty()) {
        PlaylistPart whole;
        whole.start = 0;
        whole.end = r->total_frames;
        r->parts.push_back(whole);
    }

    if (!r->had_level && (flags & (wav_parse_envelope | wav_parse_store_envelope))) {
        // An envelope that cannot be read does not fail the parse; the file merely has no peaks.
        if (!compute_envelope(r, fd)) {
            r->peaks.clear();
            r->peak_points = 0;
        } else if ((flags & wav_parse_store_envelope) && !r->data_cut) {
            // Left out for a cut take: its data chunk claims bytes beyond the end, so a chunk
            // appended there would lie inside the claimed samples.
            store_envelope(r);
        }
    }
    ::close(fd);
    return r->error;
}

// Marks every block free and restarts the ring, so blocks handed out earlier must no longer be in
// use. A file already open is kept as it is, and update then has no effect.
int wav_open(WavReader* r, bool update)
{
    r->cursor = 0;
    for (auto& b : r->blocks)
        b.in_use.store(0, std::memory_order_release);
    if (r->error != wav_ok)
        return -1;
    if (r->fd < 0) {
        r->fd = wav_open_file(r->path, update ? O_RDWR : O_RDONLY);
        if (r->fd < 0) {
            log_printf(3, "Can not open:%s", r->path);
            return -1;
        }
    }
    r->read_frame = 0;
    return 0;
}

int wav_seek(WavReader* r, int64_t frame)
{
    if (r->fd < 0)
        return -1;
    // The end itself is a valid position; the next block read there is all silence.
    r->read_frame = std::clamp<int64_t>(frame, 0, r->total_frames);
    return 0;
}

// Null means no open file, no memory, or that the next block in the ring is still in use. The end
// of the file is not reported that way: blocks of silence follow, so the caller has to compare
// read_frame with total_frames.
WavBlock* wav_read_block(WavReader* r, int channels)
{
    if (r->fd < 0)
        return nullptr;
    WavBlock& b = r->blocks[r->cursor];
    // Blocks go out in fixed order and only the next one is looked at, even if another is free.
    // The acquire makes the user's work on the block complete before it is overwritten.
    if (b.in_use.load(std::memory_order_acquire))
        return nullptr;
    // A block's samples are made when it is first read: a short file needs one or two.
    if (!b.samples)
        b.samples.reset(new (std::nothrow) int32_t[wav_block_bytes / 4]);
    if (!b.samples)
        return nullptr;
    const int fc = r->channels;
    // Zero or less asks for the file's own channels.
    const int oc = channels <= 0 ? fc : std::min(channels, wav_max_channels);
    int64_t n = std::min<int64_t>(wav_block_frames, r->total_frames - r->read_frame);
    if (n < 0)
        n = 0;
    if (n > 0
        && !read_at(
            r->fd, r->data_offset + r->read_frame * r->bytes_per_frame, r->raw.get(), size_t(n * r->bytes_per_frame))) {
        // The file shrank under us: treat what is left as the end.
        log_printf(3, "read error in:%s", r->path);
        n = 0;
        r->read_frame = r->total_frames;
    }
    r->read_frame += n;
    int32_t* out = b.samples.get();
    // A short rest is padded with silence up to the minimum, and b.frames counts the padding too.
    const int64_t frames = std::max<int64_t>(n, wav_min_block_frames);

    if (oc == fc) {
        // No channel change, so the samples go straight into the block without the detour through
        // conv.
        wav_convert_samples(r->raw.get(), n * fc, r->bits, r->is_float, out);
    } else {
        int32_t* in = r->conv.get();
        wav_convert_samples(r->raw.get(), n * fc, r->bits, r->is_float, in);
        if (fc == 1 && oc == 2) {
            for (int64_t i = 0; i < n; ++i)
                out[2 * i] = out[2 * i + 1] = in[i];
        } else if (fc == 2 && oc == 1) {
            // Each side is halved before the sum, so two full-scale samples give 2147483646 and
            // cannot overflow.
            for (int64_t i = 0; i < n; ++i)
                out[i] = (in[2 * i] >> 1) + (in[2 * i + 1] >> 1);
        } else if (oc < fc) {
            // File channels are dealt out in turn and divided by the rounded ratio. Six to two:
            // output 0 takes channels 0, 2 and 4, and div is (6 + 1) / 2 = 3. Five to four gives
            // div 1 while output 0 sums two channels, hence the clamp below.
            const int64_t div = std::max<int64_t>(1, (fc + oc / 2) / oc);
            for (int64_t i = 0; i < n; ++i) {
                const int32_t* f = in + i * fc;
                for (int j = 0; j < oc; ++j) {
                    int64_t sum = 0;
                    for (int k = j; k < fc; k += oc)
                        sum += f[k];
                    out[i * oc + j] = int32_t(std::clamp<int64_t>(sum / div, INT32_MIN, INT32_MAX));
                }
            }
        } else {
            // More channels asked for than the file has: the rest are silent.
            for (int64_t i = 0; i < n; ++i) {
                for (int j = 0; j < oc; ++j)
                    out[i * oc + j] = j < fc ? in[i * fc + j] : 0;
            }
        }
    }
    if (frames > n)
        std::fill(out + n * oc, out + frames * oc, 0);
    b.frames = int32_t(frames);
    b.channels = oc;
    b.level = 0;
    // Comes after the samples and fields are written; the release makes them visible to a thread
    // that sees the flag.
    b.in_use.store(1, std::memory_order_release);
    r->cursor = (r->cursor + 1) % wav_block_count;
    return &b;
}

// May be called repeatedly; the parse results and blocks stay, so wav_open can open the same path
// again.
void wav_close(WavReader* r)
{
    if (r->fd >= 0) {
        ::close(r->fd);
        r->fd = -1;
    }
}

// Builds a complete new file beside the old one and renames it into place, so up to the rename a
// failure leaves the original untouched. Returns 0 or -1. The reader is parsed anew for the item's
// file and afterwards still describes it as it was before the rewrite.
int wav_write_parts(WavReader* r, const PlaylistItem* item)
{
    if (!item || item->part_count < 0 || (item->part_count > 0 && !item->parts)
        || !std::memchr(item->path, 0, sizeof item->path))
        return -1;
    // The parse also supplies the old cue points and playlist, which decide below which points are
    // kept.
    if (wav_parse_header(r, item->path, 0) != wav_ok) {
        log_printf(3, "parts not written, file does not parse:%s", item->path);
        return -1;
    }
    if (r->rf64) {
        // Its 64-bit sizes would have to be rewritten too: the file stays as it is.
        log_printf(3, "parts not written into an RF64 file:%s", item->path);
        return -1;
    }
    const int n = item->part_count;

    // Write beside the real file (not beside a link to it) so that the rename stays on one
    // file system and the link keeps pointing at the new file.
    char* real = realpath(item->path, nullptr);
    if (!real)
        return -1;
    std::string target(real);
    std::free(real);
    int in = wav_open_file(target.c_str(), O_RDONLY);
    if (in < 0)
        return -1;
    struct stat st;
    if (fstat(in, &st) != 0) {
        ::close(in);
        return -1;
    }
    const int64_t size = st.st_size;

    // realpath gives an absolute path, so a slash is always found. "/a/b.wav" leads to
    // "/a/.b.wav.partsXXXXXX", with the X's replaced by mkostemp.
    std::string dir = target.substr(0, target.rfind('/') + 1);
    std::string base = target.substr(target.rfind('/') + 1);
    std::string tmp = dir + "." + base + ".partsXXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back(0);
    int out = mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        log_printf(3, "parts not written, cannot create a file beside:%s (%s)", target.c_str(), std::strerror(errno));
        ::close(in);
        return -1;
    }
    tmp.assign(tmpl.data());
    auto fail = [&](const char* what) {
        // Logged first, because the clean-up calls may change errno.
        log_printf(3, "fwrite error cue chunk:%s %s (%s)", what, target.c_str(), std::strerror(errno));
        ::close(in);
        ::close(out);
        ::unlink(tmp.c_str());
        return -1;
    };

    // Header, then every chunk except the old part list, copied as it is (with its pad byte).
    std::vector<uint8_t> head;
    put_id(head, "RIFF");
    // A placeholder; the real size is written at offset 4 once the length is known.
    append_le32(head, 0);
    put_id(head, "WAVE");
    if (!write_at(out, 0, head.data(), head.size()))
        return fail("header");
    int64_t opos = 12;
    // The walk returns nothing, so the handler leaves its reason for stopping in these two flags.
    bool ok = true, truncated = false;
    // Copy buffer: up to 1 MiB, no more than the file needs.
    std::vector<uint8_t> buf(size_t(std::clamp<int64_t>(size, 4096, 1 << 20)));
    // An empty Ds64 is enough, since RF64 files were turned away above.
    walk_chunks(in, size, Ds64 {}, [&](const Chunk& c) {
        if (!std::memcmp(c.id, "cue ", 4) || !std::memcmp(c.id, "plst", 4))
            return true;
        // A chunk that claims more than the file holds cannot be followed by new chunks, so such a
        // file is refused.
        if (c.payload + c.size > size) {
            truncated = true;
            return false;
        }
        int64_t len = 8 + c.size;
        for (int64_t done = 0; done < len;) {
            size_t k = size_t(std::min<int64_t>(int64_t(buf.size()), len - done));
            if (!read_at(in, c.pos + done, buf.data(), k) || !write_at(out, opos + done, buf.data(), k)) {
                ok = false;
                return false;
            }
            done += int64_t(k);
        }
        opos += len;
        // The head is 8 bytes, so len is odd exactly when the payload is. The pad byte is written
        // fresh, which also supplies it where the source had none.
        if (len & 1) {
            static const uint8_t zero = 0;
            if (!write_at(out, opos, &zero, 1)) {
                ok = false;
                return false;
            }
            ++opos;
        }
        return true;
    });
    if (truncated) {
        errno = EINVAL;
        return fail("a chunk runs past the end of the file");
    }
    if (!ok)
        return fail("copy");

    // Our two points per part come first (ids 2i+1, 2i+2). Other points (markers of other
    // programs) follow, except those that were the old parts' points or collide with ours.
    std::vector<WavCuePoint> points;
    for (int i = 0; i < n; ++i) {
        const PlaylistPart& p = item->parts[i];
        uint32_t s = uint32_t(std::max(0, p.start)), e = uint32_t(std::max(p.start, p.end));
        // The part 1000 to 1500 at index 0 becomes cue point 1 at 1000 and cue point 2 at 1500;
        // index 1 gets ids 3 and 4.
        points.push_back({ uint32_t(2 * i + 1), s, 0x61746164u /* "data" */, 0, 0, s });
        points.push_back({ uint32_t(2 * i + 2), e, 0x61746164u, 0, 0, e });
        log_printf(4, "new cue:%d", int(s));
    }
    // With 2 new parts and 5 old entries the ids up to 10 are reserved, and only old points from
    // 11 on are kept.
    const uint64_t reserved_ids = std::max<uint64_t>(uint64_t(2) * uint64_t(n), uint64_t(2) * r->playlist.size());
    for (const auto& c : r->cues)
        if (c.id > reserved_ids)
            points.push_back(c);
    // Both chunks are written even when there are no parts. A playlist with count 0 has a size of
    // 4, which the parser takes as having no entries.
    std::vector<uint8_t> tail;
    put_id(tail, "cue ");
    append_le32(tail, uint32_t(4 + 24 * points.size()));
    append_le32(tail, uint32_t(points.size()));
    for (const auto& c : points) {
        append_le32(tail, c.id);
        append_le32(tail, c.position);
        append_le32(tail, c.chunk_id);
        append_le32(tail, c.chunk_start);
        append_le32(tail, c.block_start);
        append_le32(tail, c.sample_offset);
    }
    put_id(tail, "plst");
    append_le32(tail, uint32_t(4 + 12 * n));
    append_le32(tail, uint32_t(n));
    for (int i = 0; i < n; ++i) {
        const PlaylistPart& p = item->parts[i];
        append_le32(tail, uint32_t(2 * i + 1));
        // The length is measured from the same zero-limited start as the cue point, so start plus
        // length gives the end again.
        append_le32(tail, uint32_t(std::max(p.start, p.end) - std::max(0, p.start)));
        append_le32(tail, 0);
    }
    // The tail needs no pad byte: both chunks are made of 4-byte fields.
    int64_t end = opos + int64_t(tail.size());
    if (end - 8 > max_riff_size) {
        errno = EFBIG;
        return fail("file too large");
    }
    uint8_t riff[4];
    put_le32(riff, uint32_t(end - 8));
    if (!write_at(out, opos, tail.data(), tail.size()) || !write_at(out, 4, riff, 4))
        return fail("cue and playlist");
    // The new file takes the old one's owner (where we may) and mode.
    if (fchown(out, st.st_uid, st.st_gid) != 0)
        log_printf(4, "owner not kept:%s", target.c_str());
    // Done after the owner change, which can clear the set-id bits of the mode.
    if (fchmod(out, st.st_mode & 07777) != 0)
        log_printf(4, "mode not kept:%s", target.c_str());
    // The content must be on disk before the rename, or a power loss could leave the name pointing
    // at an incomplete file.
    if (fsync(out) != 0)
        return fail("sync");
    ::close(in);
    // The fail helper is not used from here on, as it would close the descriptors a second time.
    if (::close(out) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    // The rename swaps the file in one step. Readers that have the old one open go on reading its
    // content.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        log_printf(3, "parts not written, rename failed:%s (%s)", target.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return -1;
    }
    // Syncing the directory makes the rename itself durable. Its result is not checked, since the
    // new file is already in place.
    int d = open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (d >= 0) {
        fsync(d);
        ::close(d);
    }
    log_printf(3, "wrote %d parts into:%s", n, target.c_str());
    return 0;
}
