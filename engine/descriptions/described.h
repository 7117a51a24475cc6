#pragma once
// What every codec description file needs; the descriptions themselves are listed in the table
// of engine/tables.cpp.
#include <initializer_list>

#include "engine/codec_description.h"

constexpr int k = 1000; // kbit/s in bit/s

// A codec that cannot be chosen and has no front end: MPEG framing over the 90 kHz clock, as
// the sender falls back to.
constexpr CodecDescription unavailable_codec(const char* short_name, bool rates_44_48, AacKind aac = AacKind::None)
{
    CodecDescription d {};
    for (int i = 0; short_name[i] && i < 15; ++i)
        d.preset.short_name[i] = short_name[i];
    d.preset.long_name[0] = 'N';
    d.preset.long_name[1] = 'I';
    if (rates_44_48) {
        d.preset.rates[0] = 44100;
        d.preset.rates[1] = 48000;
    } else {
        d.preset.rates[0] = 48000;
    }
    d.aac = aac;
    d.payload_type = 14;
    d.clock = RtpClock::Ninety;
    d.mpeg_framed = true;
    return d;
}
