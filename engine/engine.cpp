// The engine object, its parameters and the facade calls that are not connection set-up.
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "engine/audio.h"
#include "engine/codecs/sendpath.h"
#include "engine/liveengine.h"
#include "engine/parts.h"
#include "engine/station.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "logging/log.h"

// Closes the gate, then waits until nobody is inside. busy has to be set before the count is
// watched: the other way round, a callback could slip in after zero was seen. A thread that is
// itself counted in inside must not come here, as it would wait for itself forever.
GateHold::GateHold(EngineGate& g)
    : g_(g)
{
    // The earlier value marks a nested hold, which must leave the gate closed for the outer one
    // when it ends.
    was_busy_ = g_.busy.exchange(true);
    // Device callbacks are short and never block inside the engine, so this wait is brief.
    for (int spins = 0; g_.inside.load() != 0; ++spins) {
        if (spins < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

GateHold::~GateHold()
{
    if (!was_busy_)
        g_.busy.store(false);
}

namespace
{

std::unique_ptr<int32_t[]> ring()
{
    // Zeroed, so a ring reads as silence before anything is written; null when allocation fails,
    // which engine_create checks for.
    return std::unique_ptr<int32_t[]>(new (std::nothrow) int32_t[kRingWords]());
}

void reset_meters(MeterSet& m)
{
    std::memset(&m, 0, sizeof m);
    for (auto& r : m.ch)
        r.reset = 1;
}

// The output pull thread: decodes off the device thread and keeps the output queue fed, so
// that the output callback never decodes and never waits.
void pull_thread_main(LiveEngine* e)
{
    while (e->pull_run.load()) {
        // Both counts are taken before the look, so that a ring or a device call arriving during
        // it shows up as a difference afterwards.
        const uint32_t seen = e->pull_bell.rings();
        const uint32_t calls = e->device_calls.load(std::memory_order_seq_cst);
        // Stands when the gate is shut or pull_thread_flag is off: nothing is decoded, and the
        // thread sleeps for kPullIdleUs.
        PullLook look { kPullIdleUs, true };
        {
            // The entry ends with this block, before the wait below; kept open during the sleep,
            // it would hold up a GateHold just as long.
            GateEntry entry(*e->gate);
            // No connection: asleep until a packet, the device's call, the parameter or the end
            // rings it.
            if (entry.open() && !e->receiver)
                look.sleep_us = -1;
            else if (entry.open() && e->pull_thread_flag.load(std::memory_order_relaxed))
                look = engine_feed_output(e);
        }
        // Raised before device_calls is read again, so a call either finds the flag up or shows in
        // the count. In the other order, one that falls between the two steps could be missed and
        // the thread would sleep through it.
        if (look.at_call)
            e->pull_asleep.store(1, std::memory_order_seq_cst);
        if (!e->pull_run.load())
            break;
        // A call that took its frames during the look: what it left is looked at again now.
        if (e->device_calls.load(std::memory_order_seq_cst) != calls) {
            e->pull_asleep.store(0, std::memory_order_relaxed);
            continue;
        }
        // Passing seen lets a ring that came since the top of the loop end the wait.
        e->pull_bell.wait(seen, look.sleep_us);
        e->pull_asleep.store(0, std::memory_order_relaxed);
        e->pull_wakeups.fetch_add(1, std::memory_order_relaxed);
    }
}

LiveEngine* engine_of(LiveLibHandle* h)
{
    // Null for a null handle or one without an engine. The acquire pairs with the release store in
    // livelib_start, so whoever sees the pointer also sees the engine fully set up.
    return h ? h->engine.load(std::memory_order_acquire) : nullptr;
}

// engine_set_param keeps the ids listed here in e->params; the others leave their slot as it was
// and act only through their case in its switch.
bool is_stored(int id)
{
    switch (id) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 12:
    case 13:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 23:
        return true;
    default:
        return false;
    }
}

} // namespace

// Linear gain with 24 fraction bits: 0 dB gives 16777216 and 20 dB ten times that. Fractions are
// cut off towards zero.
int32_t gain_db_to_q24(double db)
{
    // Written as a negation so that NaN lands here as well as everything below -99 dB; both mean
    // silence.
    if (!(db >= -99.0))
        return 0;
    double g = std::pow(10.0, db / 20.0) * 16777216.0;
    // Reached from about 42.1 dB up, a factor of 128. Converting a double too large for int32_t is
    // undefined, so the limit is applied first.
    if (g >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(g);
}

// Starts the pull thread as the last step, so that a failure can return without a thread to join.
// On false the caller still owns e and deletes it, which frees whatever rings were made.
bool engine_create(LiveEngine* e, EngineGate* gate)
{
    e->gate = gate;
    e->send_queue = part_queue_create();
    e->audio = audio_state_create();
    e->pull_run = 0;
    e->tone = ToneGenerator {};
    e->tone.amplitude = 8000;
    reset_meters(e->send_meters);
    reset_meters(e->receive_meters);
    for (auto& p : e->params)
        p.store(0);
    e->params[PARAM_STATUS_EXTENSION] = 1;
    e->params[PARAM_SIP_DNS_CACHE] = 1;
    e->params[PARAM_SIP_REINVITE] = 1;
    limiter_table(); // built here rather than on the first audio block
    e->input_attack = 1;
    e->input_release = 16000;
    e->input_ring = ring();
    e->decoded_ring = ring();
    e->record_tap_buffer = ring();
    e->received_copy = ring();
    e->player_buffer = ring();
    e->player_conversion = ring();
    e->send_delay = ring();
    if (!e->input_ring || !e->decoded_ring || !e->record_tap_buffer || !e->received_copy || !e->player_buffer
        || !e->player_conversion || !e->send_delay || !e->audio) {
        audio_state_free(e->audio);
        e->audio = nullptr;
        part_queue_free(e->send_queue);
        e->send_queue = nullptr;
        return false;
    }
    // Only a borrowed pointer: record_tap_buffer owns the memory, and engine_destroy clears this
    // one after freeing it.
    e->record_tap.buffer = e->record_tap_buffer.get();
    // Must be set before the thread starts, or its loop could find 0 and end at once.
    e->pull_run.store(1);
    e->pull_thread = std::thread(pull_thread_main, e);
    return true;
}

// The pull thread works on the engine's parts and buffers, so it is stopped and joined before they
// are freed.
void engine_destroy(LiveEngine* e)
{
    e->pull_run.store(0);
    // The thread may be asleep without a time limit, so clearing the flag alone would not wake it.
    e->pull_bell.ring();
    if (e->pull_thread.joinable())
        e->pull_thread.join();
    engine_release_parts(e);
    part_queue_free(e->send_queue);
    e->send_queue = nullptr;
    audio_state_free(e->audio);
    e->audio = nullptr;
    e->input_ring.reset();
    e->decoded_ring.reset();
    e->record_tap_buffer.reset();
    e->received_copy.reset();
    e->player_buffer.reset();
    e->player_conversion.reset();
    e->send_delay.reset();
    e->record_tap.buffer = nullptr;
}

// Ids out of range are ignored. Values for the receiver, sender or SIP part are handed on only if
// that part exists at the moment.
void engine_set_param(LiveEngine* e, int id, int value)
{
    if (id < 0 || id >= PARAM_COUNT)
        return;
    if (is_stored(id))
        e->params[id].store(value);
    switch (id) {
    case PARAM_TALK_TIMEOUT:
    case PARAM_SSRC_FILTER:
    case PARAM_JITTER:
        if (e->receiver)
            part_receiver_set_param(e->receiver, id, value);
        break;
    case PARAM_MONITOR_LATENCY: {
        int64_t rate = e->format.input_rate.load();
        // Milliseconds to frames at the input rate of the moment: 20 ms at 48000 is 960. The
        // product is taken in 64 bits so it cannot overflow, and the result is held between 0 and
        // half the ring.
        int64_t frames = int64_t(value) * rate / 1000;
        e->monitor_latency.store(static_cast<int32_t>(frames < 0 ? 0
                : frames > kRingFrames / 2                       ? kRingFrames / 2
                                                                 : frames));
        break;
    }
    case PARAM_PULL_THREAD: {
        // Switched with the gate held: the thread is not feeding while the feeder changes.
        GateHold hold(*e->gate);
        e->pull_thread_flag.store(value != 0);
        e->pull_bell.ring();
        // engine_create has normally started the thread already, and turning the parameter off
        // leaves it running but idle. Assigning over a joinable std::thread would end the program,
        // hence the check.
        if (value && !e->pull_thread.joinable()) {
            e->pull_run.store(1);
            e->pull_thread = std::thread(pull_thread_main, e);
        }
        break;
    }
    case PARAM_SEND_DELAY:
        e->send_delay_words.store(value >= 1 && value <= 0x1FFFF ? value : 0);
        break;
    case PARAM_OPUS_CONTROL:
    case PARAM_DUPLICATE_DELAY:
    case PARAM_RECORDING:
    case PARAM_SENDER_SPARE:
        if (e->sender)
            part_sender_set_param(e->sender, id, value);
        break;
    case PARAM_STATUS_EXTENSION:
        // While PARAM_CLEARMODE is stored as on, the sender is told 0 whatever was asked for.
        if (e->sender)
            part_sender_set_param(e->sender, id, e->params[PARAM_CLEARMODE].load() ? 0 : value);
        break;
    case PARAM_CLEARMODE:
        if (e->sip)
            part_sip_set_param(e->sip, id, value);
        if (e->receiver)
            part_receiver_set_param(e->receiver, id, value);
        if (value && e->sender)
            part_sender_set_param(e->sender, PARAM_STATUS_EXTENSION, 0);
        break;
    case PARAM_SIP_TRANSPORT:
    case PARAM_SIP_IPV6_PREFERENCE:
    case PARAM_SIP_INERT:
    case PARAM_ANSWER_MODE:
    case PARAM_SIP_DSCP:
    case PARAM_SIP_DNS_LOOKUPS:
    case PARAM_SIP_SESSION_TIMER:
    case PARAM_SIP_DNS_CACHE:
    case PARAM_SIP_REINVITE:
    case PARAM_CALL_BACK:
        if (e->sip)
            part_sip_set_param(e->sip, id, value);
        break;
    default: // 8 and 20 are read by the input path
        break;
    }
}

// ---- facade -------------------------------------------------------------------------------

LiveLibHandle* livelib_start(LiveLibHandle* h)
{
    if (!h)
        return nullptr;
    log_printf(3, "Start livelib");
    if (h->engine.load())
        return h;
    LiveEngine* e = new (std::nothrow) LiveEngine;
    if (!e || !engine_create(e, &h->gate)) {
        log_printf(0, "Fatal| engine: out of memory");
        delete e;
        return nullptr;
    }
    // Published only once complete; engine_of can hand it out from here on.
    h->engine.store(e, std::memory_order_release);
    return h;
}

void livelib_end(LiveLibHandle* h)
{
    if (!h)
        return;
    {
        // The gate stays held to the end of the block, so callbacks that go through it are out
        // before the engine is deleted. The pointer is taken away first, so later calls find null.
        GateHold hold(h->gate);
        LiveEngine* e = h->engine.exchange(nullptr);
        if (e) {
            engine_release_parts(e);
            engine_destroy(e);
            delete e;
        }
    }
    log_printf(3, "End livelib");
}

int livelib_init_connection(LiveLibHandle* h, initlive* rec)
{
    LiveEngine* e = engine_of(h);
    if (!e || !rec)
        return -1;
    GateHold hold(h->gate);
    return engine_init_connection(e, rec);
}

void livelib_set_audio_format(LiveLibHandle* h, const AudioDeviceFormat* format)
{
    LiveEngine* e = engine_of(h);
    if (!e || !format)
        return;
    GateHold hold(h->gate);
    engine_set_audio_format(e, *format);
}

void livelib_set_input_format(LiveLibHandle* h, int rate, int channels)
{
    // No gate: the caller is the only thread that reads the input channels, and it is outside.
    if (LiveEngine* e = engine_of(h)) {
        e->format.input_rate.store(rate > 0 ? rate : 48000);
        e->format.input_channels.store(channels);
    }
}

void livelib_set_param(LiveLibHandle* h, int id, int value)
{
    if (LiveEngine* e = engine_of(h))
        engine_set_param(e, id, value);
}

int livelib_connect_on(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    return e ? engine_connect_on(e) : -1;
}

void livelib_connect_off(LiveLibHandle* h)
{
    if (LiveEngine* e = engine_of(h))
        engine_connect_off(e);
}

void livelib_restart_sender(LiveLibHandle* h)
{
    if (LiveEngine* e = engine_of(h)) {
        GateHold hold(h->gate);
        engine_restart_sender(e);
    }
}

void livelib_restart_encoder(LiveLibHandle* h)
{
    if (LiveEngine* e = engine_of(h)) {
        GateHold hold(h->gate);
        engine_restart_encoder(e);
    }
}

int livelib_restart_decoder(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    if (!e)
        return 0;
    GateHold hold(h->gate);
    return engine_restart_decoder(e);
}

int livelib_take_call(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    return e ? engine_take_call(e) : -1;
}

void livelib_call_dismiss(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    if (e && e->sip)
        part_sip_decline(e->sip);
}

void livelib_call_hangup(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    if (e && e->sip)
        part_sip_hangup(e->sip);
}

int livelib_sip_register(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    return e && e->sip ? part_sip_register(e->sip) : -1;
}

SIPMessage* livelib_get_sip_message(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    return e && e->sip ? part_sip_last_message(e->sip) : nullptr;
}

void livelib_send_sip_message(LiveLibHandle* h, const SIPMessage* msg)
{
    LiveEngine* e = engine_of(h);
    if (e && e->sip && msg)
        part_sip_send_text(e->sip, msg);
}

int livelib_poll_call_event(LiveLibHandle* h, char* remote, char* display, char* contact)
{
    // Emptied before anything can fail, so that a return of -1 leaves empty strings rather than
    // old text.
    for (char* t : { remote, display, contact })
        if (t)
            t[0] = 0;
    LiveEngine* e = engine_of(h);
    return e ? engine_poll_call_event(e, remote, display, contact) : -1;
}

int livelib_receive_datagram(LiveLibHandle* h, uint8_t* data, int length)
{
    if (!h || !data || length < 0)
        return -1;
    GateEntry entry(h->gate);
    // The engine is looked up only once the entry is open, so livelib_end cannot delete it while
    // the packet is being handled. With the gate shut the packet is dropped and -1 returned.
    LiveEngine* e = entry.open() ? engine_of(h) : nullptr;
    if (!e || !e->receiver)
        return -1;
    const int rc = part_receiver_datagram(e->receiver, data, length);
    if (e->pull_thread_flag.load(std::memory_order_relaxed) && engine_packet_rings_pull(e))
        e->pull_bell.ring();
    return rc;
}

int livelib_count_video_bytes(LiveLibHandle* h, const uint8_t* data, int length)
{
    if (!h || !data || length < 0)
        return 0;
    GateEntry entry(h->gate);
    LiveEngine* e = entry.open() ? engine_of(h) : nullptr;
    if (e && e->receiver)
        part_receiver_count_video(e->receiver, data, length);
    return 0;
}

void livelib_get_statistics(LiveLibHandle* h, int32_t* send, int32_t* receive)
{
    LiveEngine* e = engine_of(h);
    if (!e || !send || !receive)
        return;
    // send needs room for 4 values and receive for 9. A first value of -1 means no figures; on an
    // early return, receive[2] and receive[4] to receive[8] keep whatever the caller had in them.
    receive[0] = -1;
    send[0] = -1;
    send[1] = 0;
    send[3] = 0;
    receive[1] = 0;
    receive[3] = 0;
    if (!e->receiver || !e->rec)
        return;
    if (initlive_load(e->rec->state) & 1)
        return;
    ReceiverStatistics st {};
    part_receiver_statistics(e->receiver, &st);
    if (e->rec->codec != CODEC_NO_ENCODING) {
        send[0] = st.peer_status[0];
        send[1] = st.peer_status[1];
    }
    // Peak jitter as a percentage of the latency: 5000 us against 100 ms gives 5000 / 1000 = 5. A
    // latency of zero would divide by zero, so it reports 0.
    receive[0] = st.total_latency_ms ? st.peak_jitter_us / (10 * st.total_latency_ms) : 0;
    receive[1] = st.sequence_errors;
    receive[2] = st.total_latency_ms;
    receive[3] = st.copies;
    receive[4] = st.packets_per_second;
    receive[5] = st.buffered;
    receive[6] = st.missing;
    receive[7] = st.fixed_latency_ms + st.dynamic_latency_us / 1000;
    receive[8] = st.peer_value;
}

int livelib_get_jitter_buffer(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    if (!e)
        return -1;
    // The running receiver is asked first, then the connection record; 100 is the answer when
    // there is neither.
    if (e->receiver)
        return static_cast<int>(part_receiver_jitter_word(e->receiver));
    return e->rec ? static_cast<int>(e->rec->jitter) : 100;
}

// The sign of gain_monitor carries the mode: -20 dB stores a positive gain, -194 dB the negative
// of the gain for 6 dB. Between -190 and -99 dB the stored gain is 0.
void livelib_set_monitor_gain(LiveLibHandle* h, double db)
{
    LiveEngine* e = engine_of(h);
    if (!e)
        return;
    // Below -190 dB the monitor follows the output gains, with dB + 200 on top (stored negated).
    if (db >= -190.0)
        e->gain_monitor.store(gain_db_to_q24(db));
    else
        e->gain_monitor.store(-gain_db_to_q24(db + 200.0));
}

void livelib_set_output_gain(LiveLibHandle* h, double left_db, double right_db)
{
    if (LiveEngine* e = engine_of(h)) {
        e->gain_output_left.store(gain_db_to_q24(left_db));
        e->gain_output_right.store(gain_db_to_q24(right_db));
    }
}

void livelib_set_send_gain(LiveLibHandle* h, double left_db, double right_db)
{
    LiveEngine* e = engine_of(h);
    if (e && e->sender)
        part_sender_set_send_gain(e->sender, left_db, right_db);
}

void livelib_set_player_gain(LiveLibHandle* h, double left_db, double right_db, int routing)
{
    if (LiveEngine* e = engine_of(h)) {
        e->gain_player_left.store(gain_db_to_q24(left_db));
        e->gain_player_right.store(gain_db_to_q24(right_db));
        e->player_routing.store(routing);
    }
}

void livelib_set_xtalk_compensation(
    LiveLibHandle* h, const XtalkSettings* settings, double gain_a, double gain_b, int on)
{
    LiveEngine* e = engine_of(h);
    if (!e)
        return;
    // Stored even without a sender, while the settings themselves only reach one that exists
    // already.
    e->xtalk_flag.store(on);
    if (e->sender)
        part_sender_set_xtalk(e->sender, settings, gain_a, gain_b);
}

int livelib_play_init(LiveLibHandle* h, const void* params)
{
    LiveEngine* e = engine_of(h);
    if (!e || !params)
        return -1;
    GateHold hold(h->gate);
    // Playback is switched off before the player is opened again and stays off until
    // livelib_play_enable. The player object is made once and reused.
    e->play_flag.store(0);
    if (!e->player)
        e->player = part_player_create();
    if (!e->player)
        return -1;
    return part_player_open(e->player, params, e->rec);
}

void livelib_play_enable(LiveLibHandle* h, int flag)
{
    LiveEngine* e = engine_of(h);
    if (!e || !e->player)
        return;
    part_player_enable(e->player, flag);
    e->play_flag.store(flag ? 1 : 0);
}

int livelib_play_timer(LiveLibHandle* h, int mode)
{
    LiveEngine* e = engine_of(h);
    return e && e->player ? part_player_timer(e->player, mode) : 0;
}

FilePlayer* livelib_play_status(LiveLibHandle* h)
{
    LiveEngine* e = engine_of(h);
    if (!e || !e->player)
        return nullptr;
    // Hands out the engine's own player, not a copy, and null when the refresh reports false.
    return part_player_refresh(e->player) ? e->player : nullptr;
}
