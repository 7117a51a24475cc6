// Fuzz entry: MPEG audio frames from the network. The decoder is set up from the first four
// bytes, then frames are cut at the length their headers give (or, for an unusable header,
// the last known length) and decoded one by one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/codecs/mp2_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Mp2Decoder dec;
    if (dec.init(data) == 0)
        return 0;
    std::vector<int16_t> out(2 * Mp2Decoder::kFrameSamples);
    size_t pos = 0;
    for (int frames = 0; pos + 4 <= size && frames < 64; ++frames) {
        int len = mpeg_frame_length(data + pos);
        if (len == 0)
            len = dec.frame_length();
        const size_t avail = size - pos;
        const int give = static_cast<int>(avail < static_cast<size_t>(len) + 4 ? avail : static_cast<size_t>(len) + 4);
        const int cap = frames % 2 ? static_cast<int>(out.size()) : 700;
        const int n = dec.decode_frame(data + pos, give, out.data(), cap);
        if (n < 0 || n * dec.channels() > cap)
            std::abort();
        pos += static_cast<size_t>(len > 0 ? len : 1);
    }
    return 0;
}
