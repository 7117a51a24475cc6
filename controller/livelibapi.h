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
    // Device threads; null entries use the engine's own.
    RecordTap* (*audio_input)(LiveLibHandle*, int32_t* block, int frames, int talk);
    int32_t* (*audio_output)(LiveLibHandle*, int32_t* block, int frames);
};

// The engine's own facade.
const LiveLibApi& liveLibEngineApi();
