// Any bytes as the file of a list item, with parts, gain, fades and output format taken from
// the bytes too: the list is opened, rendered to the end and its parts rewritten.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/soundfile/publisher.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzz_file("item.wav", data, size);
    uint8_t k[16] = {};
    if (size > 0) // the replay's last call passes no data at all
        std::memcpy(k, data, std::min(size, sizeof k));
    PlaylistItem items[2];
    items[0].set_path(path.c_str());
    items[1].set_path(path.c_str());
    PlaylistPart parts[2] = { { 0, k[0] * 37, k[1] * 53, 0 }, { 0, k[2] * 11, k[3] * 97, 0 } };
    items[0].set_parts(parts, 1 + (k[4] & 1));
    PublishParams prm;
    static const int32_t codecs[] = { publish_codec_raw, publish_codec_l16, publish_codec_l24, -1 };
    prm.output_mode = (k[5] & 1) ? 0 : -1;
    prm.codec = codecs[k[6] & 3];
    prm.channels = k[7] % 10;
    prm.gain = int8_t(k[8]) / 8;
    prm.fade_in = (k[9] << 24) | k[10];
    prm.fade_out = (k[11] << 24) | k[12];
    prm.first_item = (k[13] & 3) - 1;
    prm.start_offset = (k[14] & 1) ? k[15] : -1;
    prm.item_count = 2;
    prm.items = items;
    if (PlaylistPublisher* p = publisher_open(&prm)) {
        int len = 0;
        const char* ext = nullptr;
        publisher_convert(p, &len, &ext, true);
        for (int i = 0; i < 100000 && publisher_next_block(p, true); ++i)
            publisher_status(p);
        publisher_level_chunk(p, &len);
        publisher_close(p);
    }
    publisher_write_parts(items, 2);
    return 0;
}
