// Opus in its three applications: payload type 21 with the bit-rate byte on plain RTP, 48 kHz
// timestamps whatever rate it codes at.
#include "engine/descriptions/described.h"

namespace
{

void voice_rates(BitrateList& l, int, int)
{
    l.add({ 16 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k });
}

void audio_rates(BitrateList& l, int ch, int rate)
{
    // The lists join up without a repeat: mono runs from 16 to 192 kbit/s, stereo from 64 to 384
    // at 48000.
    if (ch < 2)
        l.add({ 16 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k });
    l.add({ 64 * k, 80 * k, 96 * k, 112 * k, 128 * k, 160 * k, 192 * k });
    if (ch == 2) {
        l.add({ 224 * k, 256 * k });
        if (rate == 48000)
            l.add({ 320 * k, 384 * k });
    }
}

// The application picks the profile: 2 takes the audio rates, while 0 and 1 share the voice rates
// and SDP form and differ only in opus_application and their preset.
constexpr CodecDescription opus(CodecPreset preset, int application)
{
    CodecDescription d {};
    d.preset = preset;
    d.front = CodecFront::Opus;
    // At 48 kHz, 960 samples are 20 ms and 480 are 10 ms.
    d.frame_length = application == 2 ? 960 : 480;
    d.opus_application = application;
    d.payload_type = 21;
    d.clock = RtpClock::Opus48k;
    d.sdp = application == 2 ? SdpForm::OpusAudio : SdpForm::OpusVoice;
    d.sdp_name = "opus";
    d.sdp_payload_type = 96;
    // All three use SDP payload type 96, and only application 2 is marked primary.
    d.sdp_primary = application == 2;
    d.bitrates = application == 2 ? audio_rates : voice_rates;
    return d;
}

} // namespace

extern const CodecDescription kOpusLowDelayDescription
    = opus({ { 1 }, { 48000 }, "Opus Low delay", "Opus Low delay" }, 0);
extern const CodecDescription kOpusVoiceDescription = opus({ { 1 }, { 48000 }, "Opus Voice", "Opus Voice" }, 1);
extern const CodecDescription kOpusAudioDescription = opus({ { 1, 2 }, { 48000 }, "Opus Audio", "Opus Audio" }, 2);
