// Fuzz entry: G.722 and G.711 payloads from the network. The first byte picks the codec and a
// capacity.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int sel = data[0];
    const int capacity = 1 + (sel >> 2) * 16;
    std::vector<int32_t> out(static_cast<size_t>(capacity));
    const int len = static_cast<int>(size - 1);
    int n;
    if ((sel & 3) == 0) {
        G722Decoder* d = g722_decoder_new();
        n = g722_decode(d, out.data(), capacity, data + 1, len);
        g722_decoder_free(d);
    } else {
        n = g711_decode(out.data(), capacity, data + 1, len, sel & 1);
    }
    if (n < 0 || n > capacity)
        std::abort();
    return 0;
}
