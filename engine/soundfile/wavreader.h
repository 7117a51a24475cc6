#pragma once
// Reader of RIFF/WAVE and broadcast-WAV files: format, data position, part list ("cue " and
// "plst"), peak envelope ("levl"), and sample data in blocks of left-justified 32-bit samples.
// Also rewrites a file's part list.
//
// Files come from users and other programs: every size read from a file is checked against
// the file before it is used, and a file is only ever changed by the two explicit writers
// (the level-chunk append, when asked for, and wav_write_parts), both of which leave the file
// as it was when they fail.
//
// Threads: one reader belongs to one thread (the controller's play timer or the publisher's
// caller); only WavBlock::in_use is shared with the consumer of the blocks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/soundfile/playlist.h"

constexpr int wav_block_count = 32;
constexpr int wav_block_frames = 16384; // [frames] read at most per block
constexpr int wav_min_block_frames = 256; // [frames] a shorter read is zero-filled to this
constexpr int wav_max_channels = 8;
constexpr int wav_block_bytes = 0x80004; // [bytes] of each block's sample buffer

// Error codes of a parse. A format tag other than PCM or float is reported as itself when it
// is 4 or more.
enum WavError : int32_t {
    wav_ok = 0,
    wav_error_read = 1, // a chunk ends before its fixed fields
    wav_error_rate = 2, // rate below 8000 or above 192000 [Hz]
    wav_error_width = 3, // bits other than 8, 16, 24, 32 (float: 32 only)
    wav_error_empty = 4, // no data
    wav_error_beyond_end = 5, // data chunk runs past the end of the file
    wav_error_not_wave = -1, // no RIFF/WAVE header, no "fmt " chunk, or an unknown small tag
    wav_error_channels = -2, // 0 or more than wav_max_channels channels
    wav_error_open = -3, // cannot be opened, or empty
};

enum WavParseFlags : int {
    wav_parse_envelope = 1, // compute the peak envelope in memory when the file has none
    wav_parse_store_envelope = 2, // and append it to the file as "levl", when that is safe
};

struct WavCuePoint {
    uint32_t id = 0;
    uint32_t position = 0;
    uint32_t chunk_id = 0;
    uint32_t chunk_start = 0;
    uint32_t block_start = 0;
    uint32_t sample_offset = 0; // [frames]
};

struct WavPlaylistEntry {
    uint32_t cue_id = 0;
    uint32_t length = 0; // [frames]
    uint32_t loops = 0;
};

struct WavBlock {
    std::atomic<int> in_use { 0 }; // set when handed out, cleared by the consumer
    std::unique_ptr<int32_t[]> samples; // wav_block_bytes / 4 samples, interleaved; made at its first read
    int32_t frames = 0; // [frames]
    int32_t channels = 0; // of the samples in this block
    float level = 0; // reset to 0 at each read
};

struct WavReader {
    int fd = -1; // -1 when closed
    char path[256] = {};

    WavBlock blocks[wav_block_count];
    int cursor = 0;

    int64_t data_offset = 0; // [bytes] from the start of the file
    int64_t data_size = 0; // [bytes]
    bool data_cut = false; // the data chunk claims more than the file holds: played up to the end
    int64_t riff_size = 0; // [bytes] as the header says
    bool rf64 = false; // an RF64/BW64 file: sizes from its "ds64" chunk
    int64_t file_size = 0; // [bytes] when parsed
    int32_t total_frames = 0; // [frames]
    int32_t bytes_per_frame = 0;
    int32_t channels = 0;
    int32_t sample_rate = 0; // [Hz]
    int32_t bits = 0;
    int32_t format_tag = 0;
    bool is_float = false;

    int64_t cue_pos = -1; // [bytes] of the "cue " chunk id, -1 when none
    int64_t plst_pos = -1; // [bytes] of the "plst" chunk id, -1 when none
    std::vector<WavCuePoint> cues;
    std::vector<WavPlaylistEntry> playlist;
    std::vector<PlaylistPart> parts;
    bool had_parts = false; // parts came from the file, not the whole-file default

    bool had_level = false; // the file has a "levl" chunk
    std::vector<uint8_t> peaks; // one byte per channel per point
    int32_t peak_points = 0;

    int32_t error = wav_error_open;

    int64_t read_frame = 0; // [frames] next frame wav_read_block reads
    // Made once, not cleared: only what a read fills is used.
    std::unique_ptr<uint8_t[]> raw; // file bytes of one block
    std::unique_ptr<int32_t[]> conv; // converted samples of one block before channel mapping
};

// Sets up the block buffers and, given a path, parses it with the given flags.
WavReader* wav_reader_create(const char* path, int flags = wav_parse_envelope);
void wav_reader_destroy(WavReader* r);

// Parses path into r (closing any file r holds) and returns r->error. The file is left
// closed. Never changes the file unless flags hold wav_parse_store_envelope, and then only
// by appending a "levl" chunk to a file that parsed cleanly, has none, is writable, ends
// where its RIFF size says and is not locked by a writer.
int32_t wav_parse_header(WavReader* r, const char* path, int flags = wav_parse_envelope);

// Resets the cursor and the in-use flags, opens the parsed file if needed (for reading and
// writing when update) and seeks to the first frame. 0 or -1.
int wav_open(WavReader* r, bool update = false);
// Moves the read position to frame (clamped to the data). 0 or -1 when no file is open.
int wav_seek(WavReader* r, int64_t frame);
// The next block at the given channel count (0 = the file's, at most wav_max_channels), or
// null when no file is open or the next block is still in use.
WavBlock* wav_read_block(WavReader* r, int channels);
void wav_close(WavReader* r);

// Writes the item's parts into its file as "cue " (two points per part) and "plst" chunks.
// The new file is written beside the old one and renamed over it, so a failure leaves the
// file as it was. 0 on success, negative on failure.
int wav_write_parts(WavReader* r, const PlaylistItem* item);

// Converts frames of packed file samples to left-justified 32-bit samples (all channels).
void wav_convert_samples(const uint8_t* raw, int64_t samples, int bits, bool is_float, int32_t* out);

// The EBU "levl" chunk (128-byte head, then the peak bytes, then a pad byte when odd) for
// one byte per channel per point of 256 frames.
std::vector<uint8_t> wav_level_chunk(const uint8_t* peaks, size_t count, int channels, int64_t points);

// Opens a regular file (never a FIFO or device, which could block or never end) with
// O_CLOEXEC. The descriptor, or -1.
int wav_open_file(const char* path, int flags);
