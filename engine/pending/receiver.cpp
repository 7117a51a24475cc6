// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

RtpReceiver* part_receiver_create(initlive*) { return nullptr; }
void part_receiver_destroy(RtpReceiver*) {}
int part_receiver_datagram(RtpReceiver*, uint8_t*, int) { return -1; }
void part_receiver_set_param(RtpReceiver*, int, int) {}
void part_receiver_restart(RtpReceiver*) {}
void part_receiver_count_video(RtpReceiver*, const uint8_t*, int) {}
void part_receiver_set_srt(RtpReceiver*, SrtTransport*) {}
void part_receiver_set_sip(RtpReceiver*, SipClient*) {}
int part_receiver_balance(RtpReceiver*, DecodedBlock**) { return 0; }
void part_receiver_statistics(RtpReceiver*, ReceiverStatistics*) {}
uint32_t part_receiver_jitter_word(RtpReceiver*) { return 0; }
bool part_receiver_take_new_audio(RtpReceiver*) { return false; }
void part_receiver_set_state(RtpReceiver*, int) {}
