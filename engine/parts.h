#pragma once
// The entry points through which the engine object drives the parts of a connection: RTP
// receiver and jitter buffer, RTP sender with its send queue and send path, SIP client, SRT
// transport, Shoutcast/Icecast client and file player. Each part implements its block in its
// own folder; until it lands, engine/pending/<part>.cpp stands in and does nothing (creation
// gives null, so the engine runs without that part). A part that lands deletes its stand-in.
//
// Thread notes: every call here is made on the controller thread, except where noted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct initlive;
struct MediaStreamList;
struct RtpReceiver;
struct RtpSender;
struct SendQueue;
struct SipClient;
struct SIPMessage;
struct SrtTransport;
struct ShoutClient;
struct FilePlayer;
struct DecodedBlock;
struct XtalkSettings;

// ---- RTP receiver and jitter buffer -------------------------------------------------------
// Null when the receiver cannot be made.
RtpReceiver* rtp_receiver_create(initlive* rec);
void rtp_receiver_destroy(RtpReceiver* r);
// Datagram thread. 0 stored, 1 empty payload, 2/3 header errors, 5 SSRC filtered, -1 too short.
int rtp_receive_datagram(RtpReceiver* r, uint8_t* data, int length);
// Ids 3 (talk timeout), 14 (SSRC filter), 16 (jitter word).
void rtp_receiver_set_param(RtpReceiver* r, int id, int value);
void receiver_restart(RtpReceiver* r);
// Datagram thread.
void receiver_count_video_bytes(RtpReceiver* r, const uint8_t* data, int length);
// Null detaches.
void rtp_receiver_set_srt(RtpReceiver* r, SrtTransport* t);
void rtp_receiver_set_sip(RtpReceiver* r, SipClient* c);
// Output side (audio device thread or the output pull thread): fills list with up to 128
// decoded blocks and returns their number.
int jitter_buffer_balance(RtpReceiver* r, DecodedBlock** list);

// One decoded block of the receiver's pool. The output side copies its samples and then clears
// ready, which gives the block back to the receiver.
struct DecodedBlock {
    std::atomic<int32_t> ready{0};
    int32_t* samples = nullptr;   // interleaved, output device channels
    int32_t frames = 0;           // [frames]
};
// Output side: true once after the jitter buffer has queued new blocks for it (then pull).
bool receiver_take_new_audio(RtpReceiver* r);
// Receive-state code (bits 0-2 of the record's state word): the output side reports 1 on an
// underrun, the input path 4 when nothing came within the talk time-out. Any thread.
void receiver_set_state(RtpReceiver* r, int code);

struct ReceiverStatistics {
    int32_t peer_status[2];      // the two 16-bit words of the peer's status extension
    int32_t peak_jitter_us;      // [us]
    int32_t sequence_errors;
    int32_t total_latency_ms;    // [ms]
    int32_t copies;              // further copies of the last watched packet
    int32_t packets_per_second;
    int32_t buffered;            // filled packet slots plus queued decoded blocks
    int32_t missing;             // packets missing at playout
    int32_t fixed_latency_ms;    // [ms]
    int32_t dynamic_latency_us;  // [us]
    int32_t peer_value;          // the single byte the peer last reported
};
void rtp_receiver_statistics(RtpReceiver* r, ReceiverStatistics* out);
// Dynamic-mode word in the high 16 bits, current buffer length [ms] in the low 16.
uint32_t rtp_receiver_jitter_word(RtpReceiver* r);

// ---- RTP sender, send queue and send path -------------------------------------------------
RtpSender* rtp_sender_create();
void rtp_sender_destroy(RtpSender* s);
void rtp_sender_reset(RtpSender* s);
// Sets up the encoder for rec (fills rec->samples_per_frame). 0, or negative on failure.
int rtp_sender_init_codec(RtpSender* s, initlive* rec);
// Ids 13, 17, 18, 21, 23.
void rtp_sender_set_param(RtpSender* s, int id, int value);
// Sends the stop packets of an RTP stream.
void rtp_sender_stop(RtpSender* s);
void rtp_sender_set_receiver(RtpSender* s, RtpReceiver* r);
void rtp_sender_set_shout(RtpSender* s, ShoutClient* c);
void rtp_sender_set_srt(RtpSender* s, SrtTransport* t);
void rtp_sender_set_sip(RtpSender* s, SipClient* c);
// Send gains [dB]; -60 or less mutes.
void rtp_sender_set_send_gain(RtpSender* s, double left_db, double right_db);
// Cross-talk compensation set-up; null settings switch it off.
void rtp_sender_set_xtalk(RtpSender* s, const XtalkSettings* settings, double left_db, double right_db);

// Null when the queue cannot be made; frames are then encoded on the audio thread.
SendQueue* send_queue_create();
void send_queue_free(SendQueue* q);
// True when frames go through the sender thread, false when they are encoded in place.
bool sender_thread_start(SendQueue* q, RtpSender* s, initlive* rec);
// Returns once the sender thread no longer touches the sender.
void sender_thread_stop(SendQueue* q);

// ---- SIP client ---------------------------------------------------------------------------
SipClient* sip_client_create(initlive* rec);
void sip_client_destroy(SipClient* c);
void sip_set_param(SipClient* c, int id, int value);
int sip_register(SipClient* c);
int sip_connect(SipClient* c);
int sip_disconnect(SipClient* c);
int sip_build_target_uri(SipClient* c);

// Texts of one polled event, as the peer sent them (any length).
struct SipEventTexts {
    std::string remote;   // remote party
    std::string display;  // display name
    std::string contact;
};
// SIP status in the high 16 bits, event code in the low 16; -1 when the stack is not running.
int sip_poll_event(SipClient* c, SipEventTexts* texts);
// The peer's media streams from its last description.
const MediaStreamList* sip_remote_streams(SipClient* c);
// Answers the ringing call; null when there is none.
const MediaStreamList* sip_answer(SipClient* c);
void sip_decline_call(SipClient* c);
void sip_hangup(SipClient* c);
SIPMessage* sip_last_message(SipClient* c);
void sip_send_text(SipClient* c, const SIPMessage* msg);

// ---- SRT transport ------------------------------------------------------------------------
SrtTransport* srt_transport_create(initlive* rec);
int srt_transport_connect(SrtTransport* t);
int srt_transport_state(SrtTransport* t);
// Datagram thread, through the receiver: reads one message into buffer. 0 read (*length set),
// 1 nothing to read, 2 the caller's socket broke.
int srt_transport_receive(SrtTransport* t, uint8_t* buffer, size_t capacity, int* length);
void srt_transport_close(SrtTransport* t);
// Stops the SRT library and frees the transport.
void srt_transport_cleanup(SrtTransport* t);

// ---- Shoutcast / Icecast client -----------------------------------------------------------
ShoutClient* shout_client_create(initlive* rec);
int shout_connect(ShoutClient* c);
void shout_stop(ShoutClient* c);
void shout_client_destroy(ShoutClient* c);

// ---- File player --------------------------------------------------------------------------
FilePlayer* file_player_create();
// Frees the player with its publisher.
void file_player_destroy(FilePlayer* p);
// Opens the play list of the 64-byte parameter block.
int file_player_open(FilePlayer* p, const void* params);
void file_player_enable(FilePlayer* p, int flag);
int file_player_timer(FilePlayer* p, int mode);
// Refreshes position, length and part fields; false when the player has no list.
bool file_player_refresh(FilePlayer* p);
