#pragma once
// Renders a list of sound files, each cut into parts, as one continuous stream: gain with a
// peak limiter, fade-in and fade-out, a peak envelope, and conversion to the output format.
// The file player and the publish calls of the engine facade sit on top of it.
//
// Outputs: linear PCM WAV, raw MPEG Layer II, broadcast WAV with MPEG Layer II data, and
// HE-AAC / HE-AACv2 in ADTS frames. The list plays at the rate of its first playable item: an
// item at another rate is converted to it, and the list to another output rate after gain and
// fades (each stretch to its exact length, the converter's delay taken out).
//
// Threads: one publisher belongs to one thread (the caller of the publish calls, or the
// controller's play timer).

#include <cstdint>
#include <vector>

#include "engine/soundfile/playlist.h"

struct WavReader;
struct SampleRateConverter;
class Mp2Encoder;
class AacEncoder;

// One stretch of known length converted to another rate: output frame n stands for input time
// n × in ÷ out, and the stretch gives exactly round(in_frames × out ÷ in) frames.
struct RateStage {
    SampleRateConverter* src = nullptr; // owned
    int32_t channels = 0;
    std::vector<int32_t> carry; // input frames waiting in front of the converter
    int32_t carry_frames = 0; // [frames]
    int32_t capacity = 0; // [frames] of carry
    int64_t out_total = 0; // [frames] the stretch gives
    int64_t out_done = 0; // [frames] given so far
    RateStage() = default;
    RateStage(const RateStage&) = delete;
    RateStage& operator=(const RateStage&) = delete;
    ~RateStage();
};
// Output frames of in_frames converted from in_rate to out_rate.
int64_t rate_stage_length(int64_t in_frames, int in_rate, int out_rate);
// Prepares a stretch of in_frames; at most max_in frames are pushed at a time. false when the
// converter cannot take the rates.
bool rate_stage_start(RateStage& s, int in_rate, int out_rate, int channels, int64_t in_frames, int max_in);
// Takes frames (at most max_in) and writes the output they complete; returns its frames.
int rate_stage_push(RateStage& s, const int32_t* in, int frames, int32_t* out);
// After the last input: the rest of the stretch (at most room frames).
int rate_stage_finish(RateStage& s, int32_t* out, int room);
// Output frames a push of max_in frames, or a finish, can give at most.
int rate_stage_max_out(const RateStage& s);

constexpr int32_t publish_error_rate = -10; // item skipped: its rate cannot be converted

enum PublishOpenResult : int {
    publish_ok = 0,
    publish_no_samples = -1, // nothing to play in the list
    publish_unsupported_output = -2, // a format, bit rate or rate conversion we cannot produce
    publish_too_large = -3, // the output would not fit a RIFF file (4 GiB)
    publish_bad_params = -4,
};

// CodecIds the publisher produces.
constexpr int32_t publish_codec_mp2 = 0;
constexpr int32_t publish_codec_aac_he = 3;
constexpr int32_t publish_codec_aac_he_v2 = 4;
constexpr int32_t publish_codec_l16 = 10;
constexpr int32_t publish_codec_l24 = 23;
constexpr int32_t publish_codec_raw = 35; // no conversion: 32-bit samples

struct PublishBlock {
    int32_t frames = 0; // [frames] in this block
    int32_t channels = 0;
    const int32_t* samples = nullptr; // frames × channels, left-justified
    int32_t bytes = 0; // [bytes] of data (the converted output; samples × 4 for raw)
    const uint8_t* data = nullptr;
};

// One stretch of one item to be played, in the item file's frames.
struct PublishSegment {
    int32_t item = 0;
    int32_t part = 0;
    int64_t start = 0; // [frames]
    int64_t end = 0; // [frames], exclusive
    int32_t rate = 0; // [Hz] of the item file
    // Stretches of one item at another rate than the list's are converted as one run.
    bool run_start = false, run_end = false;
    int64_t run_frames = 0; // [frames] of the item in the run (set on its first stretch)
};

struct PlaylistPublisher {
    PublishParams params; // copy; status fields kept up to date
    PublishParams* caller = nullptr;
    WavReader* reader = nullptr;
    int32_t reader_item = -1; // item whose file the reader holds

    std::vector<PublishSegment> segments;
    size_t segment = 0;
    int64_t segment_pos = 0; // [frames] into the current segment
    int64_t produced = 0; // [frames] delivered
    int64_t total = 0; // [frames] of the whole list
    int32_t rate = 0; // [Hz] of the list (its first playing item)
    int32_t out_rate = 0; // [Hz] of the output
    int64_t out_total = 0; // [frames] of the output
    int64_t out_produced = 0; // [frames] of the output delivered
    RateStage item_stage; // an item at another rate to the list's
    RateStage out_stage; // the list to another output rate
    int32_t item_block = 0; // [frames] read at most per block of a converted item
    std::vector<int32_t> silence; // input for stretches of a file no longer readable
    std::vector<int32_t> converted; // one block at the output rate
    int32_t channels = 0; // output channels
    int32_t codec = publish_codec_raw;
    int32_t out_bits = 32; // bits of an output sample

    double gain = 0; // linear factor, 0 = no gain stage
    double limiter_env = 0;

    int64_t fade_in = 0; // [frames]
    int64_t fade_out = 0; // [frames]
    int64_t fade_out_start = 0; // [frames] produced before the fade-out begins
    int fade_in_shift = 0, fade_out_shift = 0;
    std::vector<int64_t> fade_in_table, fade_out_table;
    int64_t fade_in_count = 0, fade_out_count = 0;

    std::vector<uint8_t> peaks; // points × channels bytes
    std::vector<uint8_t> level_bytes; // the "levl" chunk handed out
    int64_t peak_points = 0;

    uint8_t header[44] = {};
    std::vector<uint8_t> bwf_header; // output mode 1: RIFF, bext, MPEG fmt, fact, mext, data

    Mp2Encoder* mp2 = nullptr; // MPEG Layer II output
    int32_t mp2_frame_bytes = 0; // [bytes] of every frame (0 when they vary)
    int64_t mp2_frames = 0; // frames the whole list gives
    int16_t mp2_pcm[2][1152] = {}; // samples waiting for a whole frame
    int32_t mp2_pending = 0; // [frames] waiting

    AacEncoder* aac = nullptr; // HE-AAC output
    int32_t aac_frame = 0; // [frames] per access unit
    std::vector<int16_t> aac_pcm; // interleaved samples waiting for a whole access unit
    int32_t aac_pending = 0; // [frames] waiting
    std::vector<int32_t> samples; // one block's processed samples
    std::vector<uint8_t> bytes; // one block's converted output
    PublishBlock block;
};

// Creates a publisher over params (items and count, first item, start offset, gains, fades,
// output codec). Writes channels, total_frames, input_rate and result back into params.
// null with *error (when given) set on failure.
PlaylistPublisher* publisher_open(PublishParams* params, int* error = nullptr);
void publisher_close(PlaylistPublisher* p);

// The next block of the list, or null at its end. collect_peaks fills the envelope.
const PublishBlock* publisher_next_block(PlaylistPublisher* p, bool collect_peaks);

// Positions at the start and returns the 44-byte WAV header of the output, with its length
// and the file extension (".wav"); with_level raises the RIFF size by the level chunk.
// null when there is nothing to write or the output is not PCM.
const uint8_t* publisher_convert(PlaylistPublisher* p, int* length, const char** extension, bool with_level);

// Back to the start of the list (first part or start offset), with fades and limiter reset.
void publisher_rewind(PlaylistPublisher* p);

// The "levl" chunk (head and peaks) with its length, or null without peaks.
const uint8_t* publisher_level_chunk(PlaylistPublisher* p, int* length);

// The status fields of the parameter copy, brought up to date.
const PublishParams* publisher_status(PlaylistPublisher* p);

// Rewrites the part list of every item file whose parts differ from the item's. Returns the
// number of files that could not be written (0 = all done), or a negative error.
int publisher_write_parts(const PlaylistItem* items, int count);
