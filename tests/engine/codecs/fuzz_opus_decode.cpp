// Fuzz entry: Opus packets from the network: the decoder is opened from the first packet and
// decodes it and the packets that follow (two-byte big-endian length prefixes).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/codecs/opus_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OpusDecoderFront dec;
    std::vector<int32_t> out(2 * OpusDecoderFront::kMaxFrames);
    size_t pos = 0;
    bool open = false;
    while (pos + 2 <= size) {
        size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        if (!open) {
            if (dec.create(data + pos, static_cast<int>(len)) < 0)
                return 0;
            open = true;
        }
        const int cap = static_cast<int>(len % 2 ? out.size() : out.size() / 3);
        const int n = dec.decode(out.data(), cap, data + pos, static_cast<int>(len));
        if (n < 0 || n * dec.channels() > cap)
            std::abort();
        pos += len;
    }
    return 0;
}
