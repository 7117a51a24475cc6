#pragma once
// fdk-aac's encoder alone, set as the engine's AAC-LC sender sets it (48 kHz stereo, 128 kbit/s,
// ADTS, no afterburner): what the benchmarks hold our paths against.
#include <fdk-aac/aacenc_lib.h>

// aot: AOT_AAC_LC or AOT_MP2_AAC_LC. Null when the library refuses.
inline HANDLE_AACENCODER rawAacLcEncoder(int aot)
{
    HANDLE_AACENCODER e = nullptr;
    if (aacEncOpen(&e, 0, 2) != AACENC_OK)
        return nullptr;
    aacEncoder_SetParam(e, AACENC_AOT, aot);
    aacEncoder_SetParam(e, AACENC_SAMPLERATE, 48000);
    aacEncoder_SetParam(e, AACENC_CHANNELMODE, MODE_2);
    aacEncoder_SetParam(e, AACENC_CHANNELORDER, 1);
    aacEncoder_SetParam(e, AACENC_BITRATE, 128000);
    aacEncoder_SetParam(e, AACENC_TRANSMUX, TT_MP4_ADTS);
    aacEncoder_SetParam(e, AACENC_AFTERBURNER, 0);
    aacEncEncode(e, nullptr, nullptr, nullptr, nullptr);
    return e;
}
