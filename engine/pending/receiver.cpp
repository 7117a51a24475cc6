// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

RtpReceiver* rtp_receiver_create(initlive*) { return nullptr; }
void rtp_receiver_destroy(RtpReceiver*) {}
int rtp_receive_datagram(RtpReceiver*, uint8_t*, int) { return -1; }
void rtp_receiver_set_param(RtpReceiver*, int, int) {}
void receiver_restart(RtpReceiver*) {}
void receiver_count_video_bytes(RtpReceiver*, const uint8_t*, int) {}
void rtp_receiver_set_srt(RtpReceiver*, SrtTransport*) {}
void rtp_receiver_set_sip(RtpReceiver*, SipClient*) {}
int jitter_buffer_balance(RtpReceiver*, DecodedBlock**) { return 0; }
void rtp_receiver_statistics(RtpReceiver*, ReceiverStatistics*) {}
uint32_t rtp_receiver_jitter_word(RtpReceiver*) { return 0; }
