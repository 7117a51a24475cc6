#pragma once
// The engine facade calls the controller makes, as one table: the real facade in the program,
// a recording one in tests. Entries are added as the controller comes to use them.

#include "engine/livelib.h"

struct LiveLibApi {
    LiveLibHandle* (*start)(LiveLibHandle*);
    void (*end)(LiveLibHandle*);
    int (*init_connection)(LiveLibHandle*, initlive*);
    void (*set_param)(LiveLibHandle*, int id, int value);
    void (*restart_sender)(LiveLibHandle*);
    void (*restart_encoder)(LiveLibHandle*);
    int (*restart_decoder)(LiveLibHandle*);
    void (*set_monitor_gain)(LiveLibHandle*, double db);
    void (*set_output_gain)(LiveLibHandle*, double left_db, double right_db);
    void (*set_send_gain)(LiveLibHandle*, double left_db, double right_db);
    void (*set_player_gain)(LiveLibHandle*, double left_db, double right_db, int routing);
    void (*set_xtalk_compensation)(LiveLibHandle*, const XtalkSettings*, double gain_a, double gain_b, int on);
    int (*connect_on)(LiveLibHandle*);
    void (*connect_off)(LiveLibHandle*);
    int (*receive_datagram)(LiveLibHandle*, uint8_t* data, int length); // datagram thread
    int (*sip_register)(LiveLibHandle*);
    // Texts: the remote party's display name, the event text, the remote party's user.
    int (*poll_call_event)(LiveLibHandle*, char* display, char* text, char* user);
    void (*call_dismiss)(LiveLibHandle*);
    // Device threads; null entries use the engine's own.
    RecordTap* (*audio_input)(LiveLibHandle*, int32_t* block, int frames, int talk);
    int32_t* (*audio_output)(LiveLibHandle*, int32_t* block, int frames);
    // Meters and statistics (GUI thread).
    void (*get_input_levels)(LiveLibHandle*, int32_t* peaks, int32_t* levels);
    void (*get_send_levels)(LiveLibHandle*, int32_t* peaks, int32_t* levels);
    void (*get_receive_levels)(LiveLibHandle*, int32_t* peaks, int32_t* levels);
    void (*get_statistics)(LiveLibHandle*, int32_t* send, int32_t* receive);
    int (*get_jitter_buffer)(LiveLibHandle*);
    // File player and tones (GUI thread); null entries use the engine's own.
    int (*play_init)(LiveLibHandle*, const void* params);
    void (*play_enable)(LiveLibHandle*, int flag);
    int (*play_timer)(LiveLibHandle*, int mode);
    FilePlayer* (*play_status)(LiveLibHandle*);
    void (*play_dtmf)(LiveLibHandle*, int key, int duration_ms);
};

// The engine's own facade.
const LiveLibApi& liveLibEngineApi();
