// MPEG Layer II, stereo/mono and dual mono: MPA over the 90 kHz clock.
#include "engine/descriptions/described.h"

namespace
{

void mp2_rates(BitrateList& l, int ch, int rate)
{
    // Two channels at 16000 or 24000 get no rate at all, so the list is left as it came. Mono
    // stops at 64 kbit/s at 16000 and at 128 kbit/s at 24000.
    if (rate <= 24000) {
        if (ch == 2)
            return;
        l.add({ 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k });
        if (rate != 16000)
            l.add({ 80 * k, 96 * k, 112 * k, 128 * k });
        return;
    }
    if (ch >= 3) {
        l.add({ 112 * k, 128 * k, 160 * k, 192 * k });
        return;
    }
    // No return here: mono goes on to the shared list below, so at 48000 it runs from 48 to 192
    // kbit/s.
    if (ch < 2) {
        if (rate <= 32000)
            l.add({ 32 * k, 48 * k, 56 * k, 64 * k, 80 * k, 96 * k });
        else
            l.add({ 48 * k, 56 * k, 64 * k, 80 * k, 96 * k });
    }
    l.add({ 112 * k, 128 * k, 160 * k, 192 * k });
    // Stereo runs on to 256 kbit/s, and to 384 only at 48000.
    if (ch == 2) {
        l.add({ 224 * k, 256 * k });
        if (rate == 48000)
            l.add({ 320 * k, 384 * k });
    }
}

} // namespace

extern const CodecDescription kMp2Description = {
    .preset = { { 1, 2 }, { 16000, 24000, 32000, 44100, 48000 }, "MP2", "MP2" },
    .front = CodecFront::Mpeg,
    .frame_length = 1152,
    .payload_type = 14,
    .clock = RtpClock::Ninety,
    .mpeg_framed = true,
    .sdp = SdpForm::Mpa,
    .sdp_name = "MPA",
    .sdp_payload_type = 14,
    .sdp_primary = true,
    .dual_variant = CODEC_MP2_DM,
    .shout_type = "audio/mpeg",
    .compat_code = 2,
    .compat_flag = 1,
    .bitrates = mp2_rates,
};

// Shares mp2_rates with the plain entry. For two channels that function adds nothing up to 24000,
// and the sampling rates here start at 32000.
extern const CodecDescription kMp2DualMonoDescription = {
    .preset = { { 2 }, { 32000, 44100, 48000 }, "MP2-DM", "MP2 Dual Mono" },
    .front = CodecFront::Mpeg,
    .frame_length = 1152,
    .dual_mono = true,
    .payload_type = 14,
    .clock = RtpClock::Ninety,
    .mpeg_framed = true,
    .sdp = SdpForm::Mpa,
    .sdp_name = "MPA",
    .sdp_payload_type = 14,
    .shout_type = "audio/mpeg",
    .bitrates = mp2_rates,
};
