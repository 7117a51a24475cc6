// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

RtpSender* rtp_sender_create() { return nullptr; }
void rtp_sender_destroy(RtpSender*) {}
void rtp_sender_reset(RtpSender*) {}
int rtp_sender_init_codec(RtpSender*, initlive*) { return -1; }
void rtp_sender_set_param(RtpSender*, int, int) {}
void rtp_sender_stop(RtpSender*) {}
void rtp_sender_set_receiver(RtpSender*, RtpReceiver*) {}
void rtp_sender_set_shout(RtpSender*, ShoutClient*) {}
void rtp_sender_set_srt(RtpSender*, SrtTransport*) {}
void rtp_sender_set_sip(RtpSender*, SipClient*) {}
void rtp_sender_set_send_gain(RtpSender*, double, double) {}
void rtp_sender_set_xtalk(RtpSender*, const XtalkSettings*, double, double) {}
