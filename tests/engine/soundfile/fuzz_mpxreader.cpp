// Any bytes as an MPEG audio file, raw and in a WAV container: find the first frame and
// decode to the end.
#include <cstdint>

#include "engine/soundfile/mpxreader.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : { "in.mp2", "in.WAV" }) {
        std::string path = fuzz_file(name, data, size);
        MpxReader r;
        livelib_mpx_open(&r, path.c_str());
        for (int i = 0; i < 10000 && r.channels > 0; ++i) {
            MpxBlock* b = livelib_mpx_read_frame(&r);
            livelib_mpx_position(&r);
            if (b->frames == 0)
                break;
        }
        livelib_mpx_close(&r);
    }
    return 0;
}
