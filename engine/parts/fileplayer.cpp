// The engine's file-player entry points on the sound-file player.
#include "engine/soundfile/fileplayer.h"
#include "engine/initlive.h"
#include "engine/parts.h"

// Hands the engine's file-player calls straight on to the sound-file player; only opening adds a
// step of its own, telling the player the device format.
FilePlayer* part_player_create()
{
    return file_player_create();
}

void part_player_destroy(FilePlayer* p)
{
    file_player_destroy(p);
}

int part_player_open(FilePlayer* p, const void* params, const initlive* rec)
{
    // The device format goes in before the list is opened; a null record skips only this step.
    if (rec)
        file_player_set_device(p, rec->input_rate, rec->output_channels, rec->output_rate);
    return file_player_open(p, params);
}

void part_player_enable(FilePlayer* p, int flag)
{
    file_player_enable(p, flag);
}

int part_player_timer(FilePlayer* p, int mode)
{
    return file_player_timer(p, mode);
}

bool part_player_refresh(FilePlayer* p)
{
    return file_player_refresh(p);
}

int part_player_render(FilePlayer* p, int view, int32_t* out, int frames, int channels)
{
    return file_player_render(p, view, out, frames, channels);
}
