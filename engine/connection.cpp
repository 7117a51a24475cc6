// Connection set-up and tear-down: filling the connection record from the station, building,
// restarting and releasing the parts of one connection. Controller thread; the facade holds
// the engine gate around everything that replaces what device or datagram threads touch.
#include <cstring>
#include <new>
#include <strings.h>

#include "engine/liveengine.h"
#include "engine/parts.h"
#include "engine/station.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "logging/log.h"

namespace
{

constexpr int kMaxSamplesPerFrame = 16384; // [samples]; larger than any codec frame

// Texts of the station as the record's pointers; a text that fills its whole array without a
// terminator is not handed on.
template <size_t N> const char* station_text(const char (&t)[N])
{
    return std::memchr(t, 0, N) ? t : "";
}

// The terminator is checked first because strcasecmp would read past an array without one. Such a
// name counts as not default.
bool is_default_user(const char (&user)[256])
{
    return std::memchr(user, 0, sizeof user) && strcasecmp(user, "Default user") == 0;
}

// With keep_decoded the playback side survives: the decoded ring, its queue and all ring positions
// stay, so an encoder restart does not disturb what is being played. Otherwise everything returns
// to its starting state, and the half-fill mark is set to a tenth of the input rate, 4800 at 48
// kHz.
void clear_rings(LiveEngine* e, bool keep_decoded)
{
    std::memset(e->input_ring.get(), 0, kRingBytes);
    if (!keep_decoded)
        std::memset(e->decoded_ring.get(), 0, kRingBytes);
    std::memset(e->record_tap_buffer.get(), 0, kRingBytes);
    std::memset(e->received_copy.get(), 0, kRingBytes);
    std::memset(e->player_buffer.get(), 0, kRingBytes);
    std::memset(e->player_conversion.get(), 0, kRingBytes);
    std::memset(e->send_delay.get(), 0, kRingBytes);
    e->send_delay_write = 0;
    if (keep_decoded)
        return;
    e->input_write.store(-1);
    e->input_read.store(0);
    e->decoded_write.store(-1);
    e->decoded_read.store(0);
    e->decoded_half_fill.store(e->format.input_rate.load() / 10);
    std::memset(e->decoded_queue, 0, sizeof e->decoded_queue);
    e->decoded_queue_read = 0;
    e->decoded_queue_write = 0;
    e->decoded_queue_offset = 0;
    e->queued_frames = 0;
}

// The flags must be set after the memset, which would otherwise wipe them.
void reset_meter_set(MeterSet& m)
{
    std::memset(&m, 0, sizeof m);
    for (auto& r : m.ch)
        r.reset = 1;
}

// Turns the record's meter times into divisors for the current device rates and restarts both
// meter sets. It reads the record without a check, so the caller must have one.
void set_ballistics(LiveEngine* e)
{
    const initlive* r = e->rec;
    auto divisors = [&](int64_t rate, std::atomic<int32_t>& attack, std::atomic<int32_t>& release) {
        if (rate <= 0) {
            attack = 1;
            release = 16000;
            return;
        }
        // Dividing by 1000 scales the time by the rate, and adding 1 keeps a time of 0 from giving
        // a divisor of 0. At 48000 Hz, a setting of 10 gives 481.
        attack = static_cast<int32_t>(rate * r->meter_attack / 1000 + 1);
        release = static_cast<int32_t>(int64_t(r->meter_release) * rate / 1000 + 1);
    };
    divisors(e->format.input_rate.load(), e->input_attack, e->input_release);
    // Without output channels there is no meaningful output rate, so the same fixed pair is used
    // as for a missing rate.
    if (e->format.output_channels.load() > 0) {
        divisors(e->format.output_rate.load(), e->output_attack, e->output_release);
    } else {
        e->output_attack = 1;
        e->output_release = 16000;
    }
    reset_meter_set(e->send_meters);
    reset_meter_set(e->receive_meters);
}

// The engine's params array holds the lasting values, so they are handed over again whenever the
// sender was reset or created, before the encoder is set up.
void push_sender_params(LiveEngine* e)
{
    if (!e->sender)
        return;
    part_sender_set_param(e->sender, PARAM_RECORDING, e->params[PARAM_RECORDING].load());
    part_sender_set_param(e->sender, PARAM_OPUS_CONTROL, e->params[PARAM_OPUS_CONTROL].load());
    // Clear mode overrides the status extension: the sender gets 0 while the stored setting stays
    // unchanged.
    part_sender_set_param(e->sender, PARAM_STATUS_EXTENSION,
        e->params[PARAM_CLEARMODE].load() ? 0 : e->params[PARAM_STATUS_EXTENSION].load());
    part_sender_set_param(e->sender, PARAM_DUPLICATE_DELAY, e->params[PARAM_DUPLICATE_DELAY].load());
}

// Hands over the current pointers, including null for parts that do not exist. Call it after the
// transports are in place, so the sender does not keep a pointer from the previous set-up.
void attach_sender(LiveEngine* e)
{
    if (!e->sender)
        return;
    part_sender_set_receiver(e->sender, e->receiver);
    part_sender_set_shout(e->sender, e->shout);
    part_sender_set_srt(e->sender, e->srt);
    part_sender_set_sip(e->sender, e->sip);
}

// The sender thread is stopped first: it must never encode while the sender changes.
void reset_or_create_sender(LiveEngine* e)
{
    part_sender_thread_stop(e->send_queue);
    e->sender_thread_running.store(0);
    // An existing sender is reset and reused. If creation fails the pointer stays null, which the
    // other helpers here check for.
    if (e->sender)
        part_sender_reset(e->sender);
    else
        e->sender = part_sender_create();
}

// Sets up the encoder and starts the sender thread.
void start_encoder(LiveEngine* e)
{
    // Cleared first so that, without a sender, the previous codec's frame size does not linger.
    // alloc_accumulator reads this field, so it has to run after this function.
    e->rec->samples_per_frame = 0;
    if (e->sender && part_sender_init_codec(e->sender, e->rec) < 0)
        log_printf(3, "Encoder set-up failed for codec %d", e->rec->codec);
    // A failed encoder set-up is logged and does not stop the thread from being started. When
    // there is no thread the flag stays 0, and the device threads encode inline instead.
    bool threaded = e->sender && e->send_queue && part_sender_thread_start(e->send_queue, e->sender, e->rec);
    e->sender_thread_running.store(threaded ? 1 : 0);
}

// Two codec frames of the stream, zeroed. false when it cannot be allocated.
bool alloc_accumulator(LiveEngine* e)
{
    // A frame size outside 0 to 16384 is treated as 0, which means no buffer, and the function
    // still returns true. This also bounds the multiplication below.
    int spf = e->rec->samples_per_frame;
    if (spf < 0 || spf > kMaxSamplesPerFrame)
        spf = 0;
    // For 960 samples per frame and 2 channels this is 2 * 960 * 2 = 3840 words.
    int words = 2 * spf * e->rec->channels;
    e->accumulator.reset(words > 0 ? new (std::nothrow) int32_t[words]() : nullptr);
    e->accumulator_words = e->accumulator ? words : 0;
    e->accumulator_fill = 0;
    e->stream.channels.store(e->rec->channels, std::memory_order_relaxed);
    e->stream.samples_per_frame.store(spf, std::memory_order_relaxed);
    // Having nothing to allocate counts as success; false means that a wanted buffer could not be
    // had, in which case accumulator_words is 0.
    return words == 0 || e->accumulator;
}

// The sender is detached before the part is stopped and freed, so it is not left with a pointer to
// freed memory.
void free_shout(LiveEngine* e)
{
    if (!e->shout)
        return;
    if (e->sender)
        part_sender_set_shout(e->sender, nullptr);
    part_shout_stop(e->shout);
    part_shout_free(e->shout);
    e->shout = nullptr;
}

// Detaches the transports from the sender and receiver before destroying them, and sets each
// pointer to null so that later calls skip it. The sender thread must be stopped beforehand, since
// it may be sending through one of them.
void free_transports(LiveEngine* e)
{
    free_shout(e);
    if (e->sender) {
        part_sender_set_sip(e->sender, nullptr);
        part_sender_set_srt(e->sender, nullptr);
    }
    if (e->receiver) {
        part_receiver_set_sip(e->receiver, nullptr);
        part_receiver_set_srt(e->receiver, nullptr);
    }
    if (e->sip) {
        part_sip_destroy(e->sip);
        e->sip = nullptr;
    }
    if (e->srt) {
        part_srt_close(e->srt);
        part_srt_free(e->srt);
        e->srt = nullptr;
    }
}

void free_player(LiveEngine* e)
{
    // Cleared before the player goes away, so the flag does not announce playback from a destroyed
    // player.
    e->play_flag.store(0);
    if (e->player) {
        part_player_destroy(e->player);
        e->player = nullptr;
    }
}

void copy_streams(MediaStreamList& dst, const MediaStreamList& src)
{
    dst = src;
    // Forces a terminator into the last byte of each address, because the copies are later logged
    // as strings and the source may have filled the array.
    for (auto& s : dst.streams)
        s.address[sizeof s.address - 1] = 0;
}

} // namespace

// Overwrites the record's settings with those of the station, or leaves them alone when there is
// none. The texts are not copied: the record points into the station's arrays, so the station has
// to stay in place while the record is used.
void engine_copy_station(LiveEngine* e, initlive* r)
{
    const StationProfile* s = r->station;
    if (!s)
        return;
    r->dscp = s->qos;
    r->frames_per_packet = s->frames;
    r->req_codec = s->req_codec;
    r->req_channels = s->req_channels;
    r->req_bitrate = s->req_bitrate;
    r->req_sample_rate = s->req_sample_rate;
    r->connection_type = s->protocol;
    r->destination = station_text(s->server);
    r->codec = s->encoder;
    r->bitrate = s->bitrate;
    // Modes from 128 up mean one channel; below that the mode is the channel count itself. A mode
    // of 0 passes through here and is raised to 1 in engine_init_connection.
    r->channels = s->mode >= 128 ? 1 : s->mode;
    r->ptime = s->ptime;
    r->opus_cbr = s->opus_cbr;
    r->sample_rate = s->sample_rate;
    // For the default user, the record keeps the user name, password, registrar and display name
    // it already had. A user of the station's own clears the registrar and display name, so they
    // are not mixed with other credentials.
    if (!is_default_user(s->user)) {
        r->user = station_text(s->user);
        r->password = station_text(s->password);
        r->sip_registrar = "";
        r->sip_display_name = nullptr;
    }
    r->mount = station_text(s->mount);
    r->description = station_text(s->description);
    const char* title = station_text(s->stream_title);
    // An empty stream title falls back to the station name.
    r->stream_title = *title ? title : station_text(s->name);
    r->jitter = s->jitter;
    r->comp_bitrate = s->comp_bitrate;
    r->comp_codec = s->comp_codec;
    r->comp_mode = s->comp_mode;
    r->stun_server = station_text(s->stun_server);
    r->station_text = station_text(s->station_text);
    r->station_code = station_text(s->web_code);
}

namespace
{
// Missing rates become 48000 so that later calculations have a usable rate. Channel counts are
// stored as they are, since 0 output channels is a valid state that set_ballistics tests for.
void store_format(LiveEngine* e, const AudioDeviceFormat& f)
{
    e->format.input_rate.store(f.input_rate > 0 ? f.input_rate : 48000);
    e->format.input_channels.store(f.input_channels);
    e->format.output_rate.store(f.output_rate > 0 ? f.output_rate : 48000);
    e->format.output_channels.store(f.output_channels);
}
} // namespace

void engine_set_audio_format(LiveEngine* e, const AudioDeviceFormat& f)
{
    const int out_rate = e->format.output_rate.load(), out_channels = e->format.output_channels.load();
    store_format(e, f);
    // Compares the stored values, not those passed in, so an output rate of 0 counts as 48000 and
    // does not look like a change when 48000 was already set.
    if (e->format.output_rate.load() != out_rate || e->format.output_channels.load() != out_channels) {
        if (e->receiver) {
            part_receiver_set_output(e->receiver, e->format.output_rate.load(), e->format.output_channels.load());
            engine_restart_decoder(e);
        }
        // The decoded ring holds frames of the old width.
        e->decoded_write.store(-1);
        e->decoded_read.store(0);
    } else if (e->receiver) {
        // The device's latency comes with its format (the record's, set when the device
        // started): the jitter buffer decodes ahead by it, not by the default it was made with.
        part_receiver_set_output(e->receiver, out_rate, out_channels);
    }
    // This also restarts the meters, even when the output format stayed the same.
    if (e->rec)
        set_ballistics(e);
}

// Builds a connection in dependency order: settings first, then receiver and sender, encoder,
// buffers sized from the encoder's frame, and finally the transport, which is attached to both
// ends. It can run over an earlier connection, whose parts are replaced or reset on the way. A
// return of -1 means the accumulator could not be allocated; a transport that could not be created
// leaves a null pointer that shows up when connecting.
int engine_init_connection(LiveEngine* e, initlive* r)
{
    e->rec = r;
    store_format(e, { r->input_rate, r->input_channels, r->output_rate, r->output_channels });
    e->talk_flag.store(0);
    initlive_store(r->state, 1);
    e->text[0] = 0;
    r->engine_text = e->text;

    engine_copy_station(e, r);
    // Replaces the requested codec that the station copy has just filled in, so the order of these
    // two lines matters.
    r->req_codec = -1;
    if (r->sample_rate < 1)
        r->sample_rate = 48000;
    if (r->channels < 1)
        r->channels = 1;
    if (r->bitrate < 1)
        r->bitrate = 64000;
    // Every send-side buffer holds at most 8 channels; the codec decides what it can carry.
    int channels = codec_clamp_channels(r->codec, r->channels);
    if (channels != r->channels) {
        log_printf(3, "Stream channels %d not offered by codec %d, using %d", r->channels, r->codec, channels);
        r->channels = channels;
    }

    // The sender thread must be out of the sender before anything it uses goes away.
    part_sender_thread_stop(e->send_queue);
    e->sender_thread_running.store(0);

    if (e->receiver) {
        // The sender lets go of the old receiver before it is destroyed, and gets the new one once
        // it has been reset.
        if (e->sender)
            part_sender_set_receiver(e->sender, nullptr);
        part_receiver_destroy(e->receiver);
    }
    e->receiver = part_receiver_create(r);
    if (e->receiver)
        part_receiver_set_param(e->receiver, PARAM_TALK_TIMEOUT, e->params[PARAM_TALK_TIMEOUT].load());

    reset_or_create_sender(e);
    if (e->sender)
        part_sender_set_receiver(e->sender, e->receiver);

    free_player(e);
    // Runs after the new receiver exists, so the detaching calls reach that one; the old receiver
    // is already gone.
    free_transports(e);

    push_sender_params(e);
    start_encoder(e);
    if (!alloc_accumulator(e)) {
        log_printf(0, "Fatal| engine: out of memory for the frame accumulator");
        return -1;
    }
    clear_rings(e, false);
    // A twentieth of the input rate is 50 ms, 2400 at 48 kHz, and applies when the record reports
    // an output latency.
    e->monitor_latency.store(r->output_latency ? e->format.input_rate.load() / 20 : 0);
    set_ballistics(e);
    // Q24 unity, so a new connection starts with these gains neutral whatever the last one used.
    for (auto* g : { &e->gain_monitor, &e->gain_output_left, &e->gain_output_right, &e->gain_player_left,
             &e->gain_player_right, &e->gain_record_left, &e->gain_record_right })
        g->store(1 << 24);
    e->player_routing.store(1);
    e->limiter_envelope = 0;

    switch (connection_group(r->connection_type)) {
    case ConnectionGroup::Shout:
        e->shout = part_shout_create(r);
        break;
    case ConnectionGroup::Sip:
        e->sip = part_sip_create(r);
        if (e->sip) {
            // The SIP part has just been created and knows none of the stored parameters, so they
            // are passed on here.
            for (int id : { 0, 1, 2, 5, 6, 7, 11, 12, 19 })
                part_sip_set_param(e->sip, id, e->params[id].load());
            // Without a station, calls are handled as if its answer mode were non-zero.
            bool answer_any = !r->station || r->station->answer_mode != 0;
            part_sip_set_param(e->sip, PARAM_ANSWER_MODE, answer_any ? 2 : 0);
        }
        break;
    case ConnectionGroup::Srt:
        e->srt = part_srt_create(r);
        break;
    case ConnectionGroup::Rtp:
        break;
    }
    // Comes after the switch because the transport pointers are settled only there. For plain RTP
    // they are all null.
    attach_sender(e);
    if (e->receiver) {
        part_receiver_set_sip(e->receiver, e->sip);
        part_receiver_set_srt(e->receiver, e->srt);
    }
    initlive_store(r->state, 1);
    e->input_frame_counter = 0;
    log_printf(3, "Connection set up: type %d, codec %d, %d Hz, %d channels", r->connection_type, r->codec,
        r->sample_rate, r->channels);
    return 0;
}

// Starts the transport that engine_init_connection created and resets the peer ports in the
// record. A missing Shout or SIP part returns -1, a missing SRT part 0; RTP has nothing to start
// and returns 0.
int engine_connect_on(LiveEngine* e)
{
    initlive* r = e->rec;
    if (!r)
        return -1;
    switch (connection_group(r->connection_type)) {
    case ConnectionGroup::Shout:
        r->peer_streams.streams[0].port = -1;
        r->peer_streams.streams[1].port = 0;
        return e->shout ? part_shout_connect(e->shout) : -1;
    case ConnectionGroup::Sip: {
        if (!e->sip)
            return -1;
        int rc = part_sip_connect(e->sip);
        if (rc < 0)
            return rc;
        // The port stays 0 until a call event or engine_take_call copies the peer's real streams
        // into the record.
        r->peer_streams.streams[0].port = 0;
        log_printf(3, "DORUV connect on,sendaddress=%s,sendport=%d", r->peer_streams.streams[0].address,
            r->peer_streams.streams[0].port);
        return rc;
    }
    case ConnectionGroup::Srt:
        return e->srt ? part_srt_connect(e->srt) : 0;
    case ConnectionGroup::Rtp:
        r->peer_streams.streams[0].port = -1;
        r->peer_streams.streams[1].port = 0;
        return 0;
    }
    return 0;
}

// Ends the connection but frees nothing: the parts stay with the engine until the next set-up, a
// restart or engine_release_parts.
void engine_connect_off(LiveEngine* e)
{
    initlive* r = e->rec;
    if (!r)
        return;
    log_printf(3, "Connect Off, protocol=%d", r->connection_type);
    switch (connection_group(r->connection_type)) {
    case ConnectionGroup::Sip:
        if (e->sip)
            part_sip_disconnect(e->sip);
        break;
    case ConnectionGroup::Srt:
        if (e->srt)
            part_srt_close(e->srt);
        break;
    default:
        if (e->shout) {
            part_shout_stop(e->shout);
        } else if (e->sender) {
            // The stop packet shares the sender's packet, sequence and timestamp: the sender
            // thread is ended and the device threads kept out (they encode inline without it)
            // while it goes, then sending resumes as before.
            GateHold hold(*e->gate);
            part_sender_thread_stop(e->send_queue);
            e->sender_thread_running.store(0);
            log_printf(3, "Sending rtp stop");
            part_sender_stop(e->sender);
            // Starts the thread again without setting up the codec anew, so the encoder carries on
            // from where it was.
            const bool threaded = e->send_queue && part_sender_thread_start(e->send_queue, e->sender, e->rec);
            e->sender_thread_running.store(threaded ? 1 : 0);
        }
        break;
    }
}

int engine_poll_call_event(LiveEngine* e, char* remote, char* display, char* contact)
{
    // Emptied before any return, so the caller finds empty texts rather than old ones when there
    // is no SIP event. Each buffer must have room for kPollTextSize bytes.
    for (char* t : { remote, display, contact })
        if (t)
            t[0] = 0;
    initlive* r = e->rec;
    if (!r)
        return -1;
    ConnectionGroup g = connection_group(r->connection_type);
    // SRT has no call events, so its state is returned in place of an event word, and 0 if the
    // part is missing.
    if (g == ConnectionGroup::Srt)
        return e->srt ? part_srt_state(e->srt) : 0;
    if (g != ConnectionGroup::Sip || !e->sip)
        return -1;
    SipEventTexts texts;
    int word = part_sip_poll(e->sip, &texts);
    copy_bounded(remote, kPollTextSize, texts.remote.data(), texts.remote.size());
    copy_bounded(display, kPollTextSize, texts.display.data(), texts.display.size());
    copy_bounded(contact, kPollTextSize, texts.contact.data(), texts.contact.size());
    // The event kind is the low half of the word, read as signed: 0x00050002 gives 2 and
    // 0x0000FFFF gives -1. The caller receives the whole word.
    int kind = static_cast<int16_t>(word & 0xFFFF);
    // Kinds 2, 3 and 7 refresh the peer's addresses, while kind 3 leaves the receiver's payload as
    // it is.
    if (kind == 2 || kind == 3 || kind == 7) {
        if (const MediaStreamList* peer = part_sip_remote_streams(e->sip))
            copy_streams(r->peer_streams, *peer);
    }
    // An offer received (2) or answered (7): the receiver decodes what was agreed, which may
    // differ from what we send (another dynamic payload type, rate or channel count).
    if ((kind == 2 || kind == 7) && e->receiver)
        part_receiver_set_payload(e->receiver, part_sip_negotiated(e->sip));
    return word;
}

int engine_take_call(LiveEngine* e)
{
    if (!e->sip || !e->rec)
        return -1;
    const MediaStreamList* peer = part_sip_answer(e->sip);
    // A negative port is treated as a failed answer, and the record then keeps its previous peer.
    // Port 0 is accepted.
    if (!peer || peer->streams[0].port < 0)
        return -1;
    copy_streams(e->rec->peer_streams, *peer);
    log_printf(3, "DORUV take call,sendaddress=%s,sendport=%d", e->rec->peer_streams.streams[0].address,
        e->rec->peer_streams.streams[0].port);
    return 0;
}

// Rebuilds the sending side for changed settings while keeping the receiver and the SIP and SRT
// parts, which are attached again afterwards. Player and Shout part are freed; the Shout part is
// created anew from the record, the player is not.
void engine_restart_sender(LiveEngine* e)
{
    if (!e->rec)
        return;
    part_sender_thread_stop(e->send_queue);
    e->sender_thread_running.store(0);
    free_player(e);
    free_shout(e);
    reset_or_create_sender(e);
    clear_rings(e, false);
    push_sender_params(e);
    initlive_store(e->rec->state, 1);
    e->input_frame_counter = 0;
    e->accumulator_fill = 0;
    start_encoder(e);
    // Unlike at set-up, a failed allocation is logged and the restart goes on, with
    // accumulator_words at 0.
    if (!alloc_accumulator(e))
        log_printf(0, "Fatal| engine: out of memory for the frame accumulator");
    if (connection_group(e->rec->connection_type) == ConnectionGroup::Shout)
        e->shout = part_shout_create(e->rec);
    attach_sender(e);
    set_ballistics(e);
    if (e->receiver)
        part_receiver_restart(e->receiver);
    if (e->sip)
        part_sip_build_target(e->sip);
}

// The lighter restart: playback, the player, the receiver and all transports are left running, and
// just the send meters are reset. Use engine_restart_sender when the Shout part has to be rebuilt
// as well.
void engine_restart_encoder(LiveEngine* e)
{
    if (!e->rec)
        return;
    reset_or_create_sender(e);
    clear_rings(e, true);
    push_sender_params(e);
    start_encoder(e);
    e->input_frame_counter = 0;
    if (!alloc_accumulator(e))
        log_printf(0, "Fatal| engine: out of memory for the frame accumulator");
    attach_sender(e);
    reset_meter_set(e->send_meters);
    if (e->sip)
        part_sip_build_target(e->sip);
}

// Empties the queue of decoded frames and restarts the receiver, but leaves the decoded ring
// alone; engine_set_audio_format resets the ring positions itself after calling this. It works
// without a record or receiver and returns 0 in any case.
int engine_restart_decoder(LiveEngine* e)
{
    if (e->rec)
        initlive_store(e->rec->state, 1);
    if (e->receiver)
        part_receiver_restart(e->receiver);
    reset_meter_set(e->receive_meters);
    e->input_frame_counter = 0;
    std::memset(e->decoded_queue, 0, sizeof e->decoded_queue);
    e->decoded_queue_read = 0;
    e->decoded_queue_write = 0;
    e->decoded_queue_offset = 0;
    e->queued_frames = 0;
    return 0;
}

// Takes everything apart in the reverse of its dependencies: thread, receiver, sender, then
// transports. The record and the rings are left alone.
int engine_release_parts(LiveEngine* e)
{
    e->accumulator.reset();
    e->accumulator_words = 0;
    e->accumulator_fill = 0;
    free_player(e);
    // The sender thread goes first: it may still be sending through the receiver's transports.
    part_sender_thread_stop(e->send_queue);
    e->sender_thread_running.store(0);
    if (e->receiver) {
        part_receiver_set_srt(e->receiver, nullptr);
        // Without this the sender would hold a pointer to a destroyed receiver until it is
        // destroyed itself a few lines below.
        if (e->sender)
            part_sender_set_receiver(e->sender, nullptr);
        part_receiver_destroy(e->receiver);
        e->receiver = nullptr;
    }
    if (e->sender) {
        part_sender_destroy(e->sender);
        e->sender = nullptr;
    }
    // Sender and receiver are null by now, so the detaching steps inside are skipped; this relies
    // on both pointers having been cleared above.
    free_transports(e);
    return 0;
}
