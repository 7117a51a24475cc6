// Any datagrams into the depacketiser: the input is cut into packets at each 16-bit length
// prefix, so that sequences, fragments and aggregates of one packet meet those of the next.

#include "video/rtph264depacketizer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static uint64_t sink = 0;
    RtpH264Depacketizer d(
        [](const uint8_t* unit, int length, uint32_t, bool) {
            // Touch both ends of every unit so a wrong length shows up under the sanitizer.
            if (length <= 0 || length > RtpH264Depacketizer::kNalBytes)
                __builtin_trap();
            sink += unit[0] + unit[length - 1];
        },
        [] { return 25; });
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = (size_t(data[at]) << 8 | data[at + 1]) % 4096;
        at += 2;
        if (n > size - at)
            n = size - at;
        d.processRtpPacket(data + at, int(n));
        at += n;
    }
    return 0;
}
