// Fuzz entry: ZIVE payloads from the network into each block decoder. The first byte picks the
// format and a capacity; the decoder must stay inside the payload and the output.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/codecs/zive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int sel = data[0];
    const int format = sel % 5;
    ZiveDecoder* d = format == 4 ? zive_s_decoder_new() : zive_decoder_new(1 + (format & 1), format < 2 ? 16 : 24);
    if (!d)
        std::abort();
    const int capacity = 1 + (sel >> 3) * 64; // often smaller than the payload needs
    std::vector<int32_t> out(static_cast<size_t>(capacity));
    const uint8_t* p = data + 1;
    const int len = static_cast<int>(size - 1);
    int n;
    if (format == 4)
        n = zive_s_decode(p, len, out.data(), capacity, d);
    else if (format < 2)
        n = zive_decode16(p, len, out.data(), capacity, d);
    else
        n = zive_decode24(p, len, out.data(), capacity, d);
    const int channels = (format == 1 || format == 3) ? 2 : 1;
    if (n < 0 || n * channels > capacity)
        std::abort();
    zive_decoder_free(d);
    return 0;
}
