// Fuzz entry: AAC payloads from the network. The first byte picks ADTS, LOAS or raw access
// units (with a stereo AAC-LC configuration) and a capacity; the rest is fed in packets with
// two-byte big-endian length prefixes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/codecs/aac_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int sel = data[0];
    AacDecoder dec;
    if (dec.open(sel % 3, "1190") != 0)
        return 0;
    const int cap = (sel & 0x80) ? AacDecoder::kPcmCapacity : 1000;
    std::vector<int32_t> out(static_cast<size_t>(cap));
    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        const int n = dec.decode(out.data(), cap, data + pos, static_cast<int>(len));
        if (n < -3 || (n > 0 && n * dec.info().channels > cap))
            std::abort();
        pos += len;
    }
    return 0;
}
