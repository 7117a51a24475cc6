// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

RtpSender* part_sender_create() { return nullptr; }
void part_sender_destroy(RtpSender*) {}
void part_sender_reset(RtpSender*) {}
int part_sender_init_codec(RtpSender*, initlive*) { return -1; }
void part_sender_set_param(RtpSender*, int, int) {}
void part_sender_stop(RtpSender*) {}
void part_sender_set_receiver(RtpSender*, RtpReceiver*) {}
void part_sender_set_shout(RtpSender*, ShoutClient*) {}
void part_sender_set_srt(RtpSender*, SrtTransport*) {}
void part_sender_set_sip(RtpSender*, SipClient*) {}
void part_sender_set_send_gain(RtpSender*, double, double) {}
void part_sender_set_xtalk(RtpSender*, const XtalkSettings*, double, double) {}
