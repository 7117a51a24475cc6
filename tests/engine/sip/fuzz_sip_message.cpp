// Fuzz entry point: one datagram through the SIP parser and a stack's transaction layer.
#include "engine/sip/sipstack.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SipStack* stack = [] {
        SipStack* s = sipstack_new();
        sipstack_init(s);
        return s;
    }();
    const char* buf = reinterpret_cast<const char*>(data);
    osip_message_t* m = nullptr;
    if (sip_parse_checked(buf, size, &m) == 0) {
        char* text = nullptr;
        size_t len = 0;
        if (osip_message_to_str(m, &text, &len) == 0 && text) {
            osip_message_t* again = nullptr;
            if (sip_parse_checked(text, len, &again) == 0)
                osip_message_free(again);
            osip_free(text);
        }
        osip_message_free(m);
    }
    sipstack_feed_for_test(stack, buf, size, "192.0.2.1", 5060);
    while (SipEvent* ev = sipstack_event_wait(stack, 0, 0)) {
        if (ev->type == SIP_MESSAGE_NEW || ev->type == SIP_CALL_MESSAGE_NEW)
            sipstack_message_send_answer(stack, ev->tid, 200, nullptr);
        if (ev->type == SIP_CALL_INVITE || ev->type == SIP_CALL_REINVITE)
            sipstack_call_send_answer(stack, ev->tid, 486, nullptr);
        sipstack_event_free(ev);
    }
    return 0;
}
