// The engine's receiver entry points on the RTP receiver of engine/rtp.
#include "engine/rtp/receiver.h"
#include "engine/parts.h"

// Passes the engine's receiver calls on to the RTP receiver and its jitter buffer, one call each,
// with arguments and results unchanged. The controller, the datagram thread and the output side
// all come through here, and nothing is locked or checked for null on the way, so both are up to
// the caller and the receiver behind it.
RtpReceiver* part_receiver_create(initlive* rec)
{
    return rtp_receiver_create(rec);
}

void part_receiver_destroy(RtpReceiver* r)
{
    rtp_receiver_destroy(r);
}

int part_receiver_datagram(RtpReceiver* r, uint8_t* data, int length)
{
    return rtp_receive_datagram(r, data, length);
}

void part_receiver_set_param(RtpReceiver* r, int id, int value)
{
    rtp_receiver_set_param(r, id, value);
}

void part_receiver_restart(RtpReceiver* r)
{
    receiver_restart(r);
}

void part_receiver_set_output(RtpReceiver* r, int rate, int channels)
{
    rtp_receiver_set_output(r, rate, channels);
}

void part_receiver_count_video(RtpReceiver* r, const uint8_t* data, int length)
{
    receiver_count_video_bytes(r, data, length);
}

void part_receiver_set_srt(RtpReceiver* r, SrtTransport* t)
{
    rtp_receiver_set_srt(r, t);
}

void part_receiver_set_sip(RtpReceiver* r, SipClient* c)
{
    rtp_receiver_set_sip(r, c);
}

void part_receiver_set_payload(RtpReceiver* r, const PayloadRecord* payload)
{
    rtp_receiver_set_payload(r, payload);
}

int part_receiver_balance(RtpReceiver* r, DecodedBlock** list)
{
    return jitter_buffer_balance(r, list);
}

// out goes by value and look by pointer: the timing is a snapshot for this call, while the next
// look comes back through look.
int part_receiver_pull(RtpReceiver* r, DecodedBlock** list, int due_frames, OutputTiming out, FeedLook* look)
{
    return receiver_pull(r, list, due_frames, out, look);
}

void part_receiver_statistics(RtpReceiver* r, ReceiverStatistics* out)
{
    rtp_receiver_statistics(r, out);
}

uint32_t part_receiver_jitter_word(RtpReceiver* r)
{
    return rtp_receiver_jitter_word(r);
}

bool part_receiver_take_new_audio(RtpReceiver* r)
{
    return receiver_take_new_audio(r);
}

void part_receiver_set_state(RtpReceiver* r, int code)
{
    receiver_set_state(r, code);
}
