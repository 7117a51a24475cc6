// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

SipClient* sip_client_create(initlive*) { return nullptr; }
void sip_client_destroy(SipClient*) {}
void sip_set_param(SipClient*, int, int) {}
int sip_register(SipClient*) { return -1; }
int sip_connect(SipClient*) { return -1; }
int sip_disconnect(SipClient*) { return -1; }
int sip_build_target_uri(SipClient*) { return 1; }
int sip_poll_event(SipClient*, SipEventTexts*) { return -1; }
const MediaStreamList* sip_remote_streams(SipClient*) { return nullptr; }
const MediaStreamList* sip_answer(SipClient*) { return nullptr; }
void sip_decline_call(SipClient*) {}
void sip_hangup(SipClient*) {}
SIPMessage* sip_last_message(SipClient*) { return nullptr; }
void sip_send_text(SipClient*, const SIPMessage*) {}
