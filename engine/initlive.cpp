/*
 * Resets a connection record to its starting values with plain, non-atomic writes, so no engine
 * thread may be using it.
 */
#include "engine/initlive.h"
#include "engine/station.h"

#include <cstring>

void initlive_defaults(initlive& r)
{
    // Must come first: pointers not set below stay null.
    std::memset(&r, 0, sizeof r);
    r.codec = 0;
    r.bitrate = kDefaultBitrate;
    r.connection_type = 32;
    r.stream_title = "hello PC";
    r.sample_rate = 44100;
    r.channels = 1;
    r.jitter = kDefaultJitterMs;
    r.input_rate = 48000;
    r.output_rate = 48000;
    r.output_channels = 2;
    r.output_latency = 80;
    r.unit_type = 41;
    r.state = 1;
}
