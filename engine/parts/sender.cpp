// The engine's sender entry points on the RTP sender and its send queue.
#include "engine/codecs/sendpath.h"
#include "engine/parts.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/rtp/send_queue.h"
#include "engine/sip/sipclient.h"

namespace
{

// Passes the engine's sender and send-queue calls on to the RTP sender and its queue. Gains,
// cross-talk filter, block processing and clip state work on the sender's send_path directly;
// these check for a null sender here, the plain forwards do not. receive_status is the callback
// that gives the sender the receiver's figures through an untyped pointer.
bool receive_status(void* receiver, SenderReceiveStatus* out)
{
    ReceiverStatistics st {};
    part_receiver_statistics(static_cast<RtpReceiver*>(receiver), &st);
    out->missing = st.missing;
    out->peak_jitter_us = st.peak_jitter_us;
    out->latency_ms = st.total_latency_ms;
    return true;
}

} // namespace

RtpSender* part_sender_create()
{
    return rtp_sender_create();
}
void part_sender_destroy(RtpSender* s)
{
    rtp_sender_destroy(s);
}
void part_sender_reset(RtpSender* s)
{
    rtp_sender_reset(s);
}
int part_sender_init_codec(RtpSender* s, initlive* rec)
{
    return rtp_sender_init_codec(s, rec);
}
void part_sender_set_param(RtpSender* s, int id, int value)
{
    rtp_sender_set_param(s, id, value);
}
void part_sender_stop(RtpSender* s)
{
    rtp_sender_stop(s);
}
void part_sender_set_receiver(RtpSender* s, RtpReceiver* r)
{
    // Pointer and callback are set together, so receive_status is handed over only with a real
    // receiver; null clears both.
    rtp_sender_set_receiver(s, r, r ? receive_status : nullptr);
}
void part_sender_set_shout(RtpSender* s, ShoutClient* c)
{
    rtp_sender_set_shout(s, c);
}
void part_sender_set_srt(RtpSender* s, SrtTransport* t)
{
    rtp_sender_set_srt(s, t);
}
void part_sender_set_sip(RtpSender* s, SipClient* c)
{
    // Same pairing as for the receiver: no client, no payload-type callback.
    rtp_sender_set_sip(s, c, c ? sip_send_payload_type : nullptr);
}

void part_sender_set_send_gain(RtpSender* s, double left_db, double right_db)
{
    if (s)
        send_path_set_gains(s->send_path, left_db, right_db);
}

void part_sender_set_xtalk(RtpSender* s, const XtalkSettings* settings, double left_db, double right_db)
{
    // The filter design depends on the sample rate. Until the sender has a device rate, 48000 is
    // used: a rate of 0 designs for 48000, 44100 for 44100.
    if (s)
        biquad_design(s->send_path, settings, left_db, right_db, s->device_rate > 0 ? s->device_rate : 48000);
}

int part_sender_encode_block(RtpSender* s, int32_t* block)
{
    return rtp_sender_encode_block(s, block);
}

void part_sender_process(RtpSender* s, int32_t* block, int frames, int channels)
{
    // block is both source and destination, so the result replaces the input.
    if (s)
        send_path_process(s->send_path, block, block, frames, channels);
}

bool part_sender_clipped(RtpSender* s, int channel)
{
    if (!s || channel < 0 || channel >= kSendPathChannels)
        return false;
    // A relaxed load is enough: only this one value is read, and no other data is ordered by it.
    return s->send_path.clip_hold[channel].load(std::memory_order_relaxed) > 0;
}

SendQueue* part_queue_create()
{
    return send_queue_create();
}
void part_queue_free(SendQueue* q)
{
    send_queue_free(q);
}
bool part_sender_thread_start(SendQueue* q, RtpSender* s, initlive* rec)
{
    return sender_thread_start(q, s, rec);
}
void part_sender_thread_stop(SendQueue* q)
{
    sender_thread_stop(q);
}
bool part_queue_push(SendQueue* q, const int32_t* frame, int count)
{
    return send_queue_push(q, frame, count);
}
void part_queue_wake(SendQueue* q)
{
    send_queue_wake(q);
}
