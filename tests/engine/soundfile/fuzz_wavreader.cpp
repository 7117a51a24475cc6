// Any bytes as a WAV file: parse (with the level-chunk append), read every block at several
// channel counts, and rewrite the part list.
#include <cstdint>

#include "engine/soundfile/wavreader.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static WavReader* r = wav_reader_create(nullptr);
    std::string path = fuzz_file("in.wav", data, size);
    if (wav_parse_header(r, path.c_str(), wav_parse_envelope | wav_parse_store_envelope) != wav_ok)
        return 0;
    for (int channels : { 0, 1, 2, 3, 8 }) {
        if (wav_open(r) != 0)
            return 0;
        for (int64_t left = r->total_frames; left > 0;) {
            WavBlock* b = wav_read_block(r, channels);
            if (!b)
                break;
            left -= b->frames;
            b->in_use = 0;
        }
        wav_close(r);
    }
    PlaylistItem item;
    item.set_path(path.c_str());
    PlaylistPart parts[2] = { { 0, 1, 3, 0 }, { 0, 5, 2, 0 } };
    item.set_parts(parts, size & 1 ? 2 : 1);
    wav_write_parts(r, &item);
    wav_parse_header(r, path.c_str(), 0);
    return 0;
}
