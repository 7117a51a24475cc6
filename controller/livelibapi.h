#pragma once
// The engine facade calls the controller makes, as one table: the real facade in the program,
// a recording one in tests (filled by name; an entry left out is null). Entries are added as
// the controller comes to use them.

#include "engine/livelib.h"

struct LiveLibApi {
    LiveLibHandle* (*start)(LiveLibHandle*) = nullptr;
    void (*end)(LiveLibHandle*) = nullptr;
    int (*init_connection)(LiveLibHandle*, initlive*) = nullptr;
    void (*set_param)(LiveLibHandle*, int id, int value) = nullptr;
    void (*restart_sender)(LiveLibHandle*) = nullptr;
    void (*restart_encoder)(LiveLibHandle*) = nullptr;
    int (*restart_decoder)(LiveLibHandle*) = nullptr;
    void (*set_monitor_gain)(LiveLibHandle*, double db) = nullptr;
    void (*set_output_gain)(LiveLibHandle*, double left_db, double right_db) = nullptr;
    void (*set_send_gain)(LiveLibHandle*, double left_db, double right_db) = nullptr;
    void (*set_player_gain)(LiveLibHandle*, double left_db, double right_db, int routing) = nullptr;
    void (*set_xtalk_compensation)(LiveLibHandle*, const XtalkSettings*, double gain_a, double gain_b, int on)
        = nullptr;
    int (*connect_on)(LiveLibHandle*) = nullptr;
    void (*connect_off)(LiveLibHandle*) = nullptr;
    int (*receive_datagram)(LiveLibHandle*, uint8_t* data, int length) = nullptr; // datagram thread
    int (*sip_register)(LiveLibHandle*) = nullptr;
    // Texts (kPollTextSize each, may be null): the remote party's user, its display name, the
    // event text.
    int (*poll_call_event)(LiveLibHandle*, char* user, char* display, char* text) = nullptr;
    void (*call_dismiss)(LiveLibHandle*) = nullptr;
    // Device threads; null entries use the engine's own.
    RecordTap* (*audio_input)(LiveLibHandle*, int32_t* block, int frames, int talk) = nullptr;
    int32_t* (*audio_output)(LiveLibHandle*, int32_t* block, int frames) = nullptr;
    // Meters and statistics (GUI thread).
    void (*get_input_levels)(LiveLibHandle*, int32_t* peaks, int32_t* levels) = nullptr;
    void (*get_send_levels)(LiveLibHandle*, int32_t* peaks, int32_t* levels) = nullptr;
    void (*get_receive_levels)(LiveLibHandle*, int32_t* peaks, int32_t* levels) = nullptr;
    void (*get_statistics)(LiveLibHandle*, int32_t* send, int32_t* receive) = nullptr;
    int (*get_jitter_buffer)(LiveLibHandle*) = nullptr;
    // File player and tones (GUI thread) = nullptr; null entries use the engine's own.
    int (*play_init)(LiveLibHandle*, const void* params) = nullptr;
    void (*play_enable)(LiveLibHandle*, int flag) = nullptr;
    int (*play_timer)(LiveLibHandle*, int mode) = nullptr;
    FilePlayer* (*play_status)(LiveLibHandle*) = nullptr;
    void (*play_dtmf)(LiveLibHandle*, int key, int duration_ms) = nullptr;
    // SIP calls.
    int (*take_call)(LiveLibHandle*) = nullptr;
    void (*call_hangup)(LiveLibHandle*) = nullptr;
    SIPMessage* (*get_sip_message)(LiveLibHandle*) = nullptr;
    void (*send_sip_message)(LiveLibHandle*, const SIPMessage*) = nullptr;
    // The device format, whenever the controller's record changes it; null: not handed on.
    void (*set_audio_format)(LiveLibHandle*, const AudioDeviceFormat*) = nullptr;
    void (*set_input_format)(LiveLibHandle*, int rate, int channels) = nullptr; // input device thread
};

// The engine's own facade.
const LiveLibApi& liveLibEngineApi();
