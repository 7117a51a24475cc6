// Fuzz entry point: one datagram through the STUN response parser.
#include "engine/sip/stun.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StunMessage m;
    if (stun_parse_message(data, size, &m)) {
        const StunAddress a = m.reflexive();
        (void)a;
    }
    return 0;
}
