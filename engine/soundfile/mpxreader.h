#pragma once
// Reader of MPEG audio files (Layer II above all), raw or inside a WAV/BWF container: finds
// the first frame by its sync word, checks every frame against the next one and decodes frame
// by frame with the engine's MPEG decoder into left-justified 32-bit samples.
//
// Files are read as ffmpeg reads them: a Xing/Info (LAME) or VBRI header frame is not played
// and the encoder delay and padding it names are left out; a last frame cut short, or followed
// by an ID3v1 tag, is played; frames at another sample rate than the first are converted to
// the first one's rate instead of ending the file.
//
// Each reader has its own decoder object, so a file read never disturbs a receive stream's
// decoder. Threads: one reader belongs to one thread (the controller's play timer).

#include <cstdint>
#include <memory>

constexpr int mpx_window_bytes = 4096;
constexpr int mpx_output_samples = 131072; // [samples] of one output block (room for a rate change)

struct MpxBlock {
    int32_t frames = 0; // [frames] per channel, 0 when nothing was decoded
    int32_t* samples = nullptr; // interleaved, channels per frame
};

class Mp2Decoder;
struct RateStage;

struct MpxReader {
    int32_t channels = 0; // 1 or 2 once the first frame was found, else 0
    int32_t sample_rate = 48000; // [Hz]
    bool is_pcm = false; // the file is a PCM wave file: play it with the WavReader

    int fd = -1;
    int64_t file_size = 0; // [bytes]
    int64_t read_pos = 0; // [bytes] next file byte read into the window
    int64_t read_end = 0; // [bytes] where the MPEG data ends (the data chunk's end in a WAV)

    uint8_t window[mpx_window_bytes + 8] = {}; // the current frame starts at byte 0
    int32_t valid = 0; // [bytes] of the window that hold file data
    uint8_t sync[2] = {}; // first two header bytes of the first frame

    MpxBlock out;
    std::unique_ptr<int32_t[]> buffer;
    std::unique_ptr<int16_t[]> pcm; // one decoded frame, 16-bit interleaved
    Mp2Decoder* decoder = nullptr; // owned

    // Gapless reading: decoded frames before skip and from limit on are left out.
    int64_t skip = 0; // [frames]
    int64_t limit = -1; // [frames]; -1 none
    int64_t decoded = 0; // [frames] decoded so far
    bool first_frame = true; // the next frame may be a Xing/Info or VBRI header
    // Frames at another rate go through this stage to sample_rate.
    std::unique_ptr<RateStage> stage;
    int32_t stage_rate = 0; // [Hz] of the stage's input, 0 when none
    int64_t stage_in = 0; // [frames] pushed into the stage
    std::unique_ptr<int32_t[]> frame32; // one decoded frame as 32-bit samples

    MpxReader();
    MpxReader(const MpxReader&) = delete;
    MpxReader& operator=(const MpxReader&) = delete;
    ~MpxReader();
};

// Prepares the reader for path. Afterwards: is_pcm set (no file held) for a PCM wave file;
// channels 1 or 2 when the first frame was found; channels 0 otherwise.
void livelib_mpx_open(MpxReader* r, const char* path);
// Decodes the next frame into the output block; frames is 0 at the end or on a bad frame.
MpxBlock* livelib_mpx_read_frame(MpxReader* r);
// Read position in percent of the file size, 0 for an empty or closed file.
int livelib_mpx_position(const MpxReader* r);
// Frees the output and the decoder and closes the file.
void livelib_mpx_close(MpxReader* r);
