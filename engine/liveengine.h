#pragma once
// The engine's single state record behind the facade, and the engine operations the facade
// maps onto. Internal to the engine and its parts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/livelib.h"
#include "engine/util.h"

struct RtpReceiver;
struct RtpSender;
struct FilePlayer;
struct ShoutClient;
struct SipClient;
struct SrtTransport;
struct SendQueue;
struct DecodedBlock;
struct AudioState;

constexpr int kRingBytes = 0x80000;
constexpr int kRingWords = kRingBytes / 4; // [32-bit words] of each ring and the delay line
constexpr int kRingFrames = 16384; // [frames] of the input and decoded rings
constexpr int kDecodedSlots = 128;
constexpr int kMaxChannels = 8;

struct MeterRecord {
    int32_t envelope;
    int32_t peak_hold;
    int32_t hold_countdown; // [frames]
    uint8_t reset;
    int32_t block_max;
};
struct MeterSet {
    MeterRecord ch[kMaxChannels];
};

struct ToneGenerator {
    int32_t send_count; // [samples]
    int32_t output_count; // [samples]
    int32_t on_threshold; // [samples]
    int32_t coefficient[2]; // Q16
    int32_t send_state[2][2];
    int32_t output_state[2][2];
    int32_t amplitude;
};

// Device threads and the datagram thread enter through GateEntry; the controller holds the
// gate (GateHold) while it changes parts, rings or the engine itself.
class GateEntry
{
public:
    explicit GateEntry(EngineGate& g)
        : g_(g)
    {
        g_.inside.fetch_add(1); // sequentially consistent with the busy store
        open_ = !g_.busy.load();
    }
    ~GateEntry() { g_.inside.fetch_sub(1, std::memory_order_release); }
    GateEntry(const GateEntry&) = delete;
    GateEntry& operator=(const GateEntry&) = delete;
    bool open() const { return open_; }

private:
    EngineGate& g_;
    bool open_;
};

class GateHold
{
public:
    explicit GateHold(EngineGate& g);
    ~GateHold();
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    EngineGate& g_;
    bool was_busy_;
};

struct LiveEngine {
    EngineGate* gate = nullptr; // the owning handle's gate

    // Parts; which exist depends on the connection type of the last set-up.
    RtpReceiver* receiver = nullptr;
    RtpSender* sender = nullptr;
    FilePlayer* player = nullptr;
    ShoutClient* shout = nullptr;
    SipClient* sip = nullptr;
    SrtTransport* srt = nullptr;

    // Collects captured samples until one codec frame is complete.
    std::unique_ptr<int32_t[]> accumulator;
    int32_t accumulator_words = 0; // [words] allocated
    int32_t accumulator_fill = 0; // [frames]

    std::unique_ptr<int32_t[]> send_delay; // kRingWords
    int32_t send_delay_write = 0; // [words]
    std::atomic<int32_t> send_delay_words { 0 }; // [words], parameter 15; 0 = off

    std::atomic<uint8_t> play_flag { 0 };
    // Parameter 10: the output pull thread feeds the output queue, so that the device thread
    // neither decodes nor waits for a lock. Off: the device thread asks the jitter buffer.
    std::atomic<uint8_t> pull_thread_flag { 1 };
    std::thread pull_thread;
    // Rung for a packet stored unless the thread waits for the device's call and the queue serves
    // it (engine_packet_rings_pull), by the device's call when the thread asked for it
    // (pull_asleep), by the parameter and at the end; between them the thread sleeps until the
    // jitter buffer wants a look (pull_next_look). device_calls counts the calls that have taken
    // their frames, so that a call during a look is not missed.
    Doorbell pull_bell;
    std::atomic<uint8_t> pull_asleep { 0 };
    std::atomic<uint32_t> device_calls { 0 };
    std::atomic<uint32_t> pull_wakeups { 0 }; // for tests and benchmarks
    int32_t* current_input = nullptr;

    // Decoded blocks for the output side: one writer (the pull thread, or the device thread in
    // direct output), one reader (the device thread).
    DecodedBlock* decoded_queue[kDecodedSlots] = {};
    std::atomic<int32_t> decoded_queue_read { 0 };
    std::atomic<int32_t> decoded_queue_write { 0 };
    int32_t decoded_queue_offset = 0; // [words] into the head block; the reader's
    std::atomic<int32_t> queued_frames { 0 }; // [frames] queued and not yet played
    std::atomic<int32_t> device_frames { 0 }; // [frames] the output side took last time
    std::atomic<int64_t> device_call_us { -1 }; // [us] steady clock of the output side's last call

    RecordTap record_tap {};

    std::unique_ptr<int32_t[]> input_ring; // monitor ring, stream channels
    std::unique_ptr<int32_t[]> decoded_ring; // output device channels
    std::unique_ptr<int32_t[]> record_tap_buffer;
    std::unique_ptr<int32_t[]> received_copy;
    std::unique_ptr<int32_t[]> player_buffer;
    std::unique_ptr<int32_t[]> player_conversion;

    std::atomic<int32_t> input_write { -1 }; // [frames]; -1 = not yet written
    std::atomic<int32_t> input_read { 0 }; // [frames]
    std::atomic<int32_t> monitor_latency { 0 }; // [frames]
    std::atomic<int32_t> decoded_write { -1 }; // [frames]; -1 = not yet written
    std::atomic<int32_t> decoded_read { 0 }; // [frames]
    std::atomic<int32_t> decoded_half_fill { 0 }; // [frames]

    std::atomic<int32_t> params[PARAM_COUNT] = {}; // stored parameter values

    std::atomic<int32_t> talk_flag { 0 };
    int32_t idle_talk_frames = 0; // [frames]
    int32_t warning_talk_frames = 0; // [frames]

    MeterSet input_meters {};
    MeterSet send_meters {};
    MeterSet receive_meters {};
    std::atomic<int32_t> input_attack { 1 }, input_release { 16000 }; // divisors
    std::atomic<int32_t> output_attack { 1 }, output_release { 16000 }; // divisors

    // Q24 gains (2^24 = unity).
    std::atomic<int32_t> gain_monitor { 1 << 24 };
    std::atomic<int32_t> gain_output_left { 1 << 24 }, gain_output_right { 1 << 24 };
    std::atomic<int32_t> gain_player_left { 1 << 24 }, gain_player_right { 1 << 24 };
    std::atomic<int32_t> gain_record_left { 1 << 24 }, gain_record_right { 1 << 24 };
    std::atomic<int32_t> player_routing { 1 };
    std::atomic<int32_t> xtalk_flag { 0 }; // inverts the left output channel
    int32_t limiter_envelope = 0;

    std::atomic<uint8_t> sender_thread_running { 0 };
    initlive* rec = nullptr; // not owned
    // The device format the device threads and the pull thread work in: the engine's own copy,
    // since the controller rewrites its record's format fields while those threads run. Changed
    // only with the gate held (the input side also by the input device thread itself).
    struct {
        std::atomic<int32_t> input_rate { 48000 }; // [Hz]
        std::atomic<int32_t> input_channels { 0 };
        std::atomic<int32_t> output_rate { 48000 }; // [Hz]
        std::atomic<int32_t> output_channels { 0 };
    } format;
    // The stream's channels and frame length as the encoder and the frame accumulator were
    // last set up for them: the device threads work in these, since the SIP agent rewrites the
    // record's while they run (an offer read before the call is taken). Changed only with the
    // gate held.
    struct {
        std::atomic<int32_t> channels { 0 };
        std::atomic<int32_t> samples_per_frame { 0 };
    } stream;
    char text[256] = {}; // scratch text the record points at
    ToneGenerator tone {};
    SendQueue* send_queue = nullptr;
    AudioState* audio = nullptr; // owned: state of the audio entry points

    std::atomic<uint8_t> pull_run { 0 };
    int32_t input_frame_counter = 0; // [frames]
};

// Allocates buffers and the send queue. false when an allocation fails (nothing is left
// allocated then).
bool engine_create(LiveEngine* e, EngineGate* gate);
void engine_destroy(LiveEngine* e);

// Controller thread; the callers hold the gate.
int engine_init_connection(LiveEngine* e, initlive* rec);
// Takes the device format; an output change also retunes the receiver and empties the output
// queue, so that no block decoded for the old format reaches the device. Gate held.
void engine_set_audio_format(LiveEngine* e, const AudioDeviceFormat& f);
void engine_copy_station(LiveEngine* e, initlive* rec);
void engine_set_param(LiveEngine* e, int id, int value);
int engine_connect_on(LiveEngine* e);
void engine_connect_off(LiveEngine* e);
int engine_poll_call_event(LiveEngine* e, char* remote, char* display, char* contact);
int engine_take_call(LiveEngine* e);
void engine_restart_sender(LiveEngine* e);
void engine_restart_encoder(LiveEngine* e);
int engine_restart_decoder(LiveEngine* e);
int engine_release_parts(LiveEngine* e);
