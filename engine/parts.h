#pragma once
// The entry points through which the engine object drives the parts of a connection: RTP
// receiver and jitter buffer, RTP sender with its send queue and send path, SIP client, SRT
// transport, Shoutcast/Icecast client and file player. engine/parts/<part>.cpp maps them onto
// the part's own folder and interface. Tests replace whole blocks with fakes of the same names.
//
// Thread notes: every call here is made on the controller thread, except where noted.

#include <cstdint>
#include <string>

#include "engine/rtp/receiver_types.h"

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
struct XtalkSettings;
struct PayloadRecord;

// ---- RTP receiver and jitter buffer -------------------------------------------------------
// Null when the receiver cannot be made.
RtpReceiver* part_receiver_create(initlive* rec);
void part_receiver_destroy(RtpReceiver* r);
// Datagram thread. 0 stored, 1 empty payload, 2/3 header errors, 5 SSRC filtered, -1 too short.
int part_receiver_datagram(RtpReceiver* r, uint8_t* data, int length);
// Ids 3 (talk timeout), 14 (SSRC filter), 16 (jitter word).
void part_receiver_set_param(RtpReceiver* r, int id, int value);
void part_receiver_restart(RtpReceiver* r);
// The output device's format that blocks are decoded for; the caller restarts the receiver.
void part_receiver_set_output(RtpReceiver* r, int rate, int channels);
// Datagram thread.
void part_receiver_count_video(RtpReceiver* r, const uint8_t* data, int length);
// Null detaches.
void part_receiver_set_srt(RtpReceiver* r, SrtTransport* t);
void part_receiver_set_sip(RtpReceiver* r, SipClient* c);
// The payload the SIP side agreed with the peer; null: the stream is taken to be the codec we
// send.
void part_receiver_set_payload(RtpReceiver* r, const PayloadRecord* payload);
// Output side (audio device thread or the output pull thread): fills list with up to 128
// decoded blocks and returns their number.
int part_receiver_balance(RtpReceiver* r, DecodedBlock** list);
// The same for the output pull thread, which says how many frames are due now (missing packets
// are concealed for them) and its timing, and learns when the jitter buffer wants it to look next.
int part_receiver_pull(RtpReceiver* r, DecodedBlock** list, int due_frames, OutputTiming out, FeedLook* look);
// Output side: true once after the jitter buffer has queued new blocks for it (then pull).
bool part_receiver_take_new_audio(RtpReceiver* r);
// Receive-state code (bits 0-2 of the record's state word): the output side reports 1 on an
// underrun, the input path 4 when nothing came within the talk time-out. Any thread.
void part_receiver_set_state(RtpReceiver* r, int code);

void part_receiver_statistics(RtpReceiver* r, ReceiverStatistics* out);
// Dynamic-mode word in the high 16 bits, current buffer length [ms] in the low 16.
uint32_t part_receiver_jitter_word(RtpReceiver* r);

// ---- RTP sender, send queue and send path -------------------------------------------------
RtpSender* part_sender_create();
void part_sender_destroy(RtpSender* s);
void part_sender_reset(RtpSender* s);
// Sets up the encoder for rec (fills rec->samples_per_frame). 0, or negative on failure.
int part_sender_init_codec(RtpSender* s, initlive* rec);
// Ids 13, 17, 18, 21, 23.
void part_sender_set_param(RtpSender* s, int id, int value);
// Sends the stop packets of an RTP stream.
void part_sender_stop(RtpSender* s);
void part_sender_set_receiver(RtpSender* s, RtpReceiver* r);
void part_sender_set_shout(RtpSender* s, ShoutClient* c);
void part_sender_set_srt(RtpSender* s, SrtTransport* t);
void part_sender_set_sip(RtpSender* s, SipClient* c);
// Send gains [dB]; -60 or less mutes.
void part_sender_set_send_gain(RtpSender* s, double left_db, double right_db);
// Cross-talk compensation set-up; null settings switch it off.
void part_sender_set_xtalk(RtpSender* s, const XtalkSettings* settings, double left_db, double right_db);

// Audio input thread (or the sender thread through the queue): one frame of samples_per_frame
// x channels samples at the capture rate; returns the encoded bytes.
int part_sender_encode_block(RtpSender* s, int32_t* block);
// Audio input thread: send gain, cross-talk filter and clip detection on a block in place.
void part_sender_process(RtpSender* s, int32_t* block, int frames, int channels);
// Any thread: true while the send path holds a clip on the channel.
bool part_sender_clipped(RtpSender* s, int channel);

// Null when the queue cannot be made; frames are then encoded on the audio thread.
SendQueue* part_queue_create();
void part_queue_free(SendQueue* q);
// True when frames go through the sender thread, false when they are encoded in place.
bool part_sender_thread_start(SendQueue* q, RtpSender* s, initlive* rec);
// Returns once the sender thread no longer touches the sender.
void part_sender_thread_stop(SendQueue* q);
// Audio input thread: queues one frame of count samples; false when it was dropped (queue
// stopped or full).
bool part_queue_push(SendQueue* q, const int32_t* frame, int count);
// Audio input thread, once a block that queued frames: wakes the sender thread for them.
void part_queue_wake(SendQueue* q);

// ---- SIP client ---------------------------------------------------------------------------
SipClient* part_sip_create(initlive* rec);
void part_sip_destroy(SipClient* c);
void part_sip_set_param(SipClient* c, int id, int value);
int part_sip_register(SipClient* c);
int part_sip_connect(SipClient* c);
int part_sip_disconnect(SipClient* c);
int part_sip_build_target(SipClient* c);

// Texts of one polled event, as the peer sent them (any length).
struct SipEventTexts {
    std::string remote; // remote party
    std::string display; // display name
    std::string contact;
};
// SIP status in the high 16 bits, event code in the low 16; -1 when the stack is not running.
int part_sip_poll(SipClient* c, SipEventTexts* texts);
// The peer's media streams from its last description.
const MediaStreamList* part_sip_remote_streams(SipClient* c);
// The payload chosen from the peer's last description; null when none was.
const PayloadRecord* part_sip_negotiated(SipClient* c);
// Answers the ringing call; null when there is none.
const MediaStreamList* part_sip_answer(SipClient* c);
void part_sip_decline(SipClient* c);
void part_sip_hangup(SipClient* c);
SIPMessage* part_sip_last_message(SipClient* c);
void part_sip_send_text(SipClient* c, const SIPMessage* msg);

// ---- SRT transport ------------------------------------------------------------------------
SrtTransport* part_srt_create(initlive* rec);
int part_srt_connect(SrtTransport* t);
int part_srt_state(SrtTransport* t);
void part_srt_close(SrtTransport* t);
// Stops the SRT library and frees the transport.
void part_srt_free(SrtTransport* t);

// ---- Shoutcast / Icecast client -----------------------------------------------------------
ShoutClient* part_shout_create(initlive* rec);
int part_shout_connect(ShoutClient* c);
void part_shout_stop(ShoutClient* c);
void part_shout_free(ShoutClient* c);

// ---- File player --------------------------------------------------------------------------
FilePlayer* part_player_create();
// Frees the player with its publisher.
void part_player_destroy(FilePlayer* p);
// Opens the play list of the 64-byte parameter block for the devices of rec (may be null).
int part_player_open(FilePlayer* p, const void* params, const initlive* rec);
void part_player_enable(FilePlayer* p, int flag);
int part_player_timer(FilePlayer* p, int mode);
// Refreshes position, length and part fields; false when the player has no list.
bool part_player_refresh(FilePlayer* p);
// Audio thread of the view (0 output side, 1 send side): renders frames at the device rate
// (silence where nothing is buffered); returns the frames that came from the file.
int part_player_render(FilePlayer* p, int view, int32_t* out, int frames, int channels);
