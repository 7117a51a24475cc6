// G.711 A-law and u-law: encoded from 48 kHz to 8 kHz, static payload types 8 and 0.
#include "engine/descriptions/described.h"

namespace
{

void g711_rates(BitrateList& l, int, int)
{
    // 8000 samples a second at 8 bits each give 64000 bit/s, whatever arguments come in.
    l.add(64 * k);
}

constexpr CodecDescription g711(const char* name, bool mu_law)
{
    CodecDescription d {};
    d.preset = { { 1 }, { 48000 }, {}, {} };
    // A name must fit both arrays with room for the zero that the empty preset leaves behind it.
    for (int i = 0; name[i]; ++i)
        d.preset.short_name[i] = d.preset.long_name[i] = name[i];
    d.front = CodecFront::G711;
    d.frame_length = 960;
    d.wire_rate = 8000;
    // 960 samples at 48 kHz last 20 ms; divided by 6 they become 160 ticks of the 8 kHz clock.
    d.timestamp_divisor = 6;
    d.mu_law = mu_law;
    d.payload_type = mu_law ? 0 : 8;
    d.sdp = SdpForm::Static8k;
    d.sdp_name = mu_law ? "PCMU" : "PCMA";
    d.sdp_payload_type = d.payload_type;
    d.sdp_primary = true;
    d.encodes_from_48k = true;
    d.bitrates = g711_rates;
    return d;
}

} // namespace

extern const CodecDescription kG711ADescription = g711("G711-A", false);
extern const CodecDescription kG711UDescription = g711("G711-u", true);
