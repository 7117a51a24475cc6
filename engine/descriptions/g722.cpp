// G.722: encoded from 48 kHz to 16 kHz, static payload type 9 on its 8 kHz RTP clock.
#include "engine/descriptions/described.h"

namespace
{

void g722_rates(BitrateList& l, int, int)
{
    l.add(64 * k);
}

} // namespace

extern const CodecDescription kG722Description = {
    .preset = { { 1 }, { 48000 }, "G722", "G722" },
    .front = CodecFront::G722,
    .frame_length = 960,
    .wire_rate = 16000,
    .timestamp_divisor = 3,
    .payload_type = 9,
    .clock = RtpClock::HalfSamples,
    .sdp = SdpForm::G722,
    .sdp_name = "G722",
    .sdp_payload_type = 9,
    .sdp_primary = true,
    .encodes_from_48k = true,
    .bitrates = g722_rates,
};
