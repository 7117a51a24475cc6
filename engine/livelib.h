#pragma once
// The engine facade: every engine operation is a livelib_ call on one handle. Plain C++, no
// toolkit types, no exceptions; negative results are errors, -1 "not available". A call whose
// part is missing (not built for this connection) does nothing and returns the value given.
//
// Threads: the controller thread makes every call except the ones marked otherwise. Audio
// device threads call livelib_audio_input / livelib_audio_output; the controller's datagram
// thread calls livelib_receive_datagram / livelib_count_video_bytes. Those four pass the
// engine gate: while the controller sets up, restarts or releases the engine they return at
// once (silence, nothing taken), and set-up waits until none of them is inside.

#include <atomic>
#include <cstdint>

#include "engine/initlive.h"
#include "engine/sip/sipmessage.h"

struct LiveEngine;
struct FilePlayer;
struct XtalkSettings;
struct PlaylistPublisher;
struct PlaylistItem;
struct PublishParams;
struct PublishBlock;

// Keeps device and datagram threads out of the engine while the controller changes it.
struct EngineGate {
    std::atomic<bool> busy { false };
    std::atomic<int> inside { 0 }; // callers inside the engine right now
};

struct LiveLibHandle {
    std::atomic<LiveEngine*> engine { nullptr }; // owned; null before start and after end
    EngineGate gate;
};

// What livelib_audio_input returns: the block the controller records.
struct RecordTap {
    int32_t reserved;
    int32_t* buffer; // 32-bit left-justified samples, interleaved
    int32_t channels;
    int32_t frames; // [frames]
};

// Allocates the engine. Returns h, or null when the engine cannot be allocated.
LiveLibHandle* livelib_start(LiveLibHandle* h);
// Stops and frees every part, then the engine. Safe to call twice. The record's engine text
// points into the engine and is not valid afterwards.
void livelib_end(LiveLibHandle* h);

// Keeps rec (which must outlive every engine call) and builds the parts of its connection.
// 0, or -1 without an engine.
int livelib_init_connection(LiveLibHandle* h, initlive* rec);
// The audio devices' format. livelib_init_connection takes it from the record; afterwards the
// engine keeps its own copy, changed through the two calls below (the device threads never read
// the record's format fields).
struct AudioDeviceFormat {
    int32_t input_rate; // [Hz]
    int32_t input_channels;
    int32_t output_rate; // [Hz]
    int32_t output_channels;
};
// From the next device call on. Changed output: the decoder starts again for the new format.
void livelib_set_audio_format(LiveLibHandle* h, const AudioDeviceFormat* format);
// Input device thread, between its own blocks (a source that changes its format while it
// runs): the input side only.
void livelib_set_input_format(LiveLibHandle* h, int rate, int channels);
// Engine parameter ids 0..23 (EngineParam); other ids are ignored.
void livelib_set_param(LiveLibHandle* h, int id, int value);

int livelib_connect_on(LiveLibHandle* h);
void livelib_connect_off(LiveLibHandle* h);
void livelib_restart_sender(LiveLibHandle* h);
void livelib_restart_encoder(LiveLibHandle* h);
int livelib_restart_decoder(LiveLibHandle* h);

// SIP calls: -1 / nothing without a SIP client.
int livelib_take_call(LiveLibHandle* h);
void livelib_call_dismiss(LiveLibHandle* h);
void livelib_call_hangup(LiveLibHandle* h);
int livelib_sip_register(LiveLibHandle* h);
SIPMessage* livelib_get_sip_message(LiveLibHandle* h);
void livelib_send_sip_message(LiveLibHandle* h, const SIPMessage* msg);

constexpr int kPollTextSize = 256; // [bytes] of each text of livelib_poll_call_event
// Fills the three texts (each kPollTextSize bytes, may be null; a text from the peer that does
// not fit is left empty). Returns the event word: SIP status high 16, event code low 16.
int livelib_poll_call_event(LiveLibHandle* h, char* remote, char* display, char* contact);

// Datagram thread. The receiver's status; -1 without a receiver.
int livelib_receive_datagram(LiveLibHandle* h, uint8_t* data, int length);
// Datagram thread. 0.
int livelib_count_video_bytes(LiveLibHandle* h, const uint8_t* data, int length);

// Audio input thread. Returns the record tap, or null while the engine is stopped or busy.
RecordTap* livelib_audio_input(LiveLibHandle* h, int32_t* block, int frames, int talk);
// Audio output thread. Returns the received-audio copy, or null while stopped or busy (the
// block is then left as it is).
int32_t* livelib_audio_output(LiveLibHandle* h, int32_t* block, int frames);

// 8 levels (0 loudest .. 79 silent) and, when peaks is given, 8 peak-hold values.
void livelib_get_input_levels(LiveLibHandle* h, int32_t* peaks, int32_t* levels);
void livelib_get_send_levels(LiveLibHandle* h, int32_t* peaks, int32_t* levels);
void livelib_get_receive_levels(LiveLibHandle* h, int32_t* peaks, int32_t* levels);

constexpr int kSendStatisticsSize = 4; // entries of the send-side record
constexpr int kReceiveStatisticsSize = 9; // entries of the receive-side record
void livelib_get_statistics(LiveLibHandle* h, int32_t* send, int32_t* receive);
// Receiver present: its dynamic-mode word high, buffer length [ms] low; else the record's
// jitter word (100 without a record); -1 without an engine.
int livelib_get_jitter_buffer(LiveLibHandle* h);

void livelib_set_monitor_gain(LiveLibHandle* h, double db);
void livelib_set_output_gain(LiveLibHandle* h, double left_db, double right_db);
void livelib_set_send_gain(LiveLibHandle* h, double left_db, double right_db);
void livelib_set_player_gain(LiveLibHandle* h, double left_db, double right_db, int routing);
void livelib_set_xtalk_compensation(
    LiveLibHandle* h, const XtalkSettings* settings, double gain_a, double gain_b, int on);
void livelib_play_dtmf(LiveLibHandle* h, int key, int duration_ms);

int livelib_play_init(LiveLibHandle* h, const void* params);
void livelib_play_enable(LiveLibHandle* h, int flag);
int livelib_play_timer(LiveLibHandle* h, int mode);
FilePlayer* livelib_play_status(LiveLibHandle* h);

// Publishing renders a list into a new file and needs no engine: the handle is the caller's
// place for one publisher. Any thread, one publisher on one thread at a time.
// Creates the publisher over params into *handle: 0, or the negative PublishOpenResult with
// *handle null (null params: -4 and a null handle). Results are written back into params.
int livelib_publish_open(PlaylistPublisher** handle, PublishParams* params);
// Destroys the publisher and clears the handle; a null handle is ignored.
void livelib_publish_close(PlaylistPublisher** handle);
// The next output block, or null at the end (and for a null handle).
const PublishBlock* livelib_publish_next_block(PlaylistPublisher* handle, bool collect_peaks);
// The head of the output file with its length [bytes] and extension; null without samples.
const uint8_t* livelib_publish_convert(PlaylistPublisher* handle, int* length, const char** extension, bool with_level);
// The "levl" chunk with its length [bytes], or null without peaks.
const uint8_t* livelib_publish_level_chunk(PlaylistPublisher* handle, int* length);
// The status fields of the publisher's parameter copy; null for a null handle.
const PublishParams* livelib_publish_status(PlaylistPublisher* handle);
// Rewrites the part list of every item file whose parts differ from the item's (the handle is
// not needed and may be null). The number of files not written, or a negative error.
int livelib_publish_write_parts(PlaylistPublisher* handle, const PlaylistItem* items, int count);

// dB to a Q24 linear gain: trunc(10^(dB/20) * 2^24), 0 below -99 dB.
int32_t gain_db_to_q24(double db);
