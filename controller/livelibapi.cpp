/*
 * Binds the controller's table of engine calls to the livelib functions, so that callers reach the
 * engine through pointers a test can replace.
 */
#include "controller/livelibapi.h"

const LiveLibApi& liveLibEngineApi()
{
    // The entries are matched by position, so their order must be that of the struct's members.
    // Two neighbours of the same signature, such as restart_sender and restart_encoder, would
    // compile if swapped and call the wrong function. The table is built once, on the first call,
    // and the reference stays valid afterwards.
    static const LiveLibApi api = {
        livelib_start,
        livelib_end,
        livelib_init_connection,
        livelib_set_param,
        livelib_restart_sender,
        livelib_restart_encoder,
        livelib_restart_decoder,
        livelib_set_monitor_gain,
        livelib_set_output_gain,
        livelib_set_send_gain,
        livelib_set_player_gain,
        livelib_set_xtalk_compensation,
        livelib_connect_on,
        livelib_connect_off,
        livelib_receive_datagram,
        livelib_sip_register,
        livelib_poll_call_event,
        livelib_call_dismiss,
        livelib_audio_input,
        livelib_audio_output,
        livelib_get_input_levels,
        livelib_get_send_levels,
        livelib_get_receive_levels,
        livelib_get_statistics,
        livelib_get_jitter_buffer,
        livelib_play_init,
        livelib_play_enable,
        livelib_play_timer,
        livelib_play_status,
        livelib_play_dtmf,
        livelib_take_call,
        livelib_call_hangup,
        livelib_get_sip_message,
        livelib_send_sip_message,
        livelib_set_audio_format,
        livelib_set_input_format,
    };
    return api;
}
