#pragma once
// The engine's file player: plays one item of a list into the connection and the local
// output. The controller's play timer reads blocks from a publisher into a ring; the audio
// threads each render their own view of that ring (0 output, 1 send, 2 spare).
//
// Threads: create, open, enable, timer and refresh on the controller thread; render on the
// audio device thread that owns the view (one thread per view). The ring is single-writer,
// and each view has one reader; the writer stays at most two blocks ahead of view 0, and a
// view that falls far behind (not rendered for seconds) skips forward to the newest block.
//
// A file at another rate than a view's device is converted by that view's own sample-rate
// converter; a rate the converter cannot take plays silent (never at the wrong speed).

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/codecs/resampler.h"
#include "engine/soundfile/playlist.h"
#include "engine/soundfile/publisher.h"

constexpr int file_player_views = 3;
constexpr int file_player_ring = 32;
constexpr int file_player_chunk = 256; // [frames] converted at most per step

struct FilePlayer {
    PlayStartParams params;
    std::atomic<int> play_flag { 0 };
    int32_t block_count = 0; // blocks read since enable

    int32_t file_rate = 0; // [Hz]
    int32_t device_rate = 0; // [Hz] of the input device: the send and spare views
    int32_t output_rate = 0; // [Hz] of the output device: view 0
    int32_t output_channels = 0;
    int32_t channels = 0; // of the blocks in the ring

    PlaylistPublisher* publisher = nullptr;
    PublishParams publish; // the publisher's parameter block

    std::unique_ptr<int32_t[]> storage; // ring × wav_block_frames × channels
    int32_t block_frames[file_player_ring] = {};
    std::atomic<uint32_t> written { 0 }; // blocks written, ever
    struct View {
        std::atomic<uint32_t> read { 0 }; // blocks finished by this view, ever
        int32_t offset = 0; // [frames] into the current block
        int32_t rate = 0; // [Hz] the view renders at
        // Only when the file's rate differs from the view's: the converter, the file frames
        // waiting in front of it (ring channels) and one converted step.
        std::unique_ptr<SampleRateConverter> src;
        std::unique_ptr<int32_t[]> carry;
        int32_t carry_frames = 0; // [frames]
        int32_t carry_capacity = 0; // [frames]
        std::unique_ptr<int32_t[]> converted; // file_player_chunk × channels
        bool silent = false; // a rate the converter cannot take
    } views[file_player_views];
    int32_t end_blocks = 0; // silent blocks stored after the end of the list
    bool end_signalled = false; // the timer has reported the end

    // Status for the controller, refreshed by file_player_refresh.
    int32_t position = 0; // [frames] delivered in the current part
    int32_t length = 0; // [frames] of the list
    int32_t part = 0; // current part
    int32_t item = 0; // current item
};

FilePlayer* file_player_create();
void file_player_destroy(FilePlayer* p);
// The device side, given before open: the input device rate, the output channels and the
// output device rate (0: the same as the input device).
void file_player_set_device(FilePlayer* p, int device_rate, int output_channels, int output_rate = 0);
// Opens the list of a PlayStartParams block and pre-reads two blocks. 0, or -1 when there is
// nothing to play.
int file_player_open(FilePlayer* p, const void* params);
void file_player_enable(FilePlayer* p, int flag);
// Controller's play timer: 1 while playing (or the buffered count + 2 with mode set), 0 once
// the end has been reached and signalled.
int file_player_timer(FilePlayer* p, int mode);
// Refreshes position, length, part and item; false when the player has no list.
bool file_player_refresh(FilePlayer* p);
// Audio thread of the view. Renders frames at the device rate into out (interleaved, the
// given channel count), silence where nothing is buffered. Returns the frames that came from
// the file.
int file_player_render(FilePlayer* p, int view, int32_t* out, int frames, int channels);
