// Stand-in until the SIP agent answers, declines and hangs up calls and carries text
// messages: without them these facade calls do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the agent provides them.
#include "engine/parts.h"

const MediaStreamList* part_sip_answer(SipClient*) { return nullptr; }
void part_sip_decline(SipClient*) {}
void part_sip_hangup(SipClient*) {}
SIPMessage* part_sip_last_message(SipClient*) { return nullptr; }
void part_sip_send_text(SipClient*, const SIPMessage*) {}
