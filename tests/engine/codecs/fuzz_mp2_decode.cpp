// Fuzz entry: MPEG audio frames from the network. The decoder is set up from the first four
// bytes, then frames are cut at the length their headers give (or, for an unusable header,
// the last known length) and decoded one by one, with what follows them behind. The samples
// written must be the ones the decoder reports, read by the channels it reports.
#include <algorithm>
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
    std::vector<int16_t> out(2 * Mp2Decoder::kFrameSamples + 1);
    size_t pos = 0;
    for (int frames = 0; pos + 4 <= size && frames < 64; ++frames) {
        int len = mpeg_frame_length(data + pos);
        if (len == 0)
            len = dec.frame_length();
        const size_t avail = size - pos;
        const size_t want = static_cast<size_t>(len) + Mp2Decoder::kLookahead;
        const int give = static_cast<int>(avail < want ? avail : want);
        const int cap = frames % 2 ? static_cast<int>(out.size()) - 1 : 700;
        // A sample the decoder does not write keeps this value.
        std::fill(out.begin(), out.end(), int16_t(0x5A5A));
        const int n = dec.decode_frame(data + pos, give, out.data(), cap);
        if (n < 0 || n * dec.channels() > cap || out[size_t(cap)] != 0x5A5A)
            std::abort();
        for (int i = 0; i < n * dec.channels(); ++i)
            if (out[size_t(i)] == 0x5A5A && (i == 0 || out[size_t(i) - 1] == 0x5A5A) && i + 1 < n * dec.channels()
                && out[size_t(i) + 1] == 0x5A5A)
                std::abort(); // three unwritten samples in a row within what was reported

        pos += static_cast<size_t>(len > 0 ? len : 1);
    }
    return 0;
}
