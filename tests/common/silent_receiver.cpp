// A receiver that hands out nothing, so the audio paths run as they do before a stream
// arrives. Linked into a program in place of the engine's receiver part (the program's own
// definitions win over the library's).
#include "engine/parts.h"

struct RtpReceiver {
    int dummy = 0;
};
RtpReceiver* part_receiver_create(initlive*)
{
    return new RtpReceiver;
}
void part_receiver_destroy(RtpReceiver* r)
{
    delete r;
}
int part_receiver_datagram(RtpReceiver*, uint8_t*, int)
{
    return 0;
}
void part_receiver_set_param(RtpReceiver*, int, int)
{
}
void part_receiver_restart(RtpReceiver*)
{
}
void part_receiver_set_output(RtpReceiver*, int, int)
{
}
void part_receiver_count_video(RtpReceiver*, const uint8_t*, int)
{
}
void part_receiver_set_srt(RtpReceiver*, SrtTransport*)
{
}
void part_receiver_set_sip(RtpReceiver*, SipClient*)
{
}
void part_receiver_set_payload(RtpReceiver*, const PayloadRecord*)
{
}
int part_receiver_balance(RtpReceiver*, DecodedBlock**)
{
    return 0;
}
int part_receiver_pull(RtpReceiver*, DecodedBlock**, int, OutputTiming, FeedLook* look)
{
    if (look)
        *look = FeedLook::OnPacket;
    return 0;
}
void part_receiver_statistics(RtpReceiver*, ReceiverStatistics*)
{
}
uint32_t part_receiver_jitter_word(RtpReceiver*)
{
    return 0;
}
bool part_receiver_take_new_audio(RtpReceiver*)
{
    return false;
}
void part_receiver_set_state(RtpReceiver*, int)
{
}
