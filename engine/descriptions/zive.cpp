// The in-house ZIVE codec: 16 and 24 bits, the 24-bit surround groups and the ZIVE-s voice
// codec, on payload type 22 with its format byte.
#include "engine/descriptions/described.h"

namespace
{

void zive_rates(BitrateList& l, int ch, int rate)
{
    // Stereo at 48000 gives 48000 * 328 / 32 = 492000 bit/s, mono 252000. Multiplying before
    // dividing keeps the result exact: 44100 gives 452025 in stereo.
    l.add(static_cast<uint32_t>(ch == 2 ? int64_t(rate) * 328 / 32 : int64_t(rate) * 168 / 32));
}

void zive24_rates(BitrateList& l, int ch, int rate)
{
    // Stereo has its own factor, while every other count takes 184 / 32 per channel: at 48000, two
    // channels give 540000 bit/s and six give 1656000.
    l.add(static_cast<uint32_t>(ch == 2 ? int64_t(rate) * 360 / 32 : int64_t(ch) * rate * 184 / 32));
}

void zive24_surround_rates(BitrateList& l, int ch, int rate)
{
    // A fixed part plus one that depends on the layout: six channels at 48000 give 552000 +
    // 1080000 = 1632000 bit/s, eight give 552000 + 1620000 = 2172000.
    l.add(static_cast<uint32_t>(int64_t(rate) * 368 / 32 + int64_t(rate) * (ch == 8 ? 1080 : 720) / 32));
}

void zive_voice_rates(BitrateList& l, int, int rate)
{
    // 48000 * 16 / 15 = 51200 bit/s, which is 128 bytes for each 20 ms.
    l.add(static_cast<uint32_t>(int64_t(rate) * 16 / 15));
}

} // namespace

extern const CodecDescription kZiveDescription = {
    .preset = { { 1, 2 }, { 44100, 48000, 96000, 192000 }, "ZIVE", "ZIVE" },
    .front = CodecFront::Zive,
    .frame_length = 512,
    .payload_type = 22,
    .format_kind = 0,
    .sdp = SdpForm::Zive,
    .sdp_name = "ZIVE",
    .sdp_primary = true,
    .fast_polling = true,
    .sender_thread = false,
    .bitrates = zive_rates,
};

extern const CodecDescription kZive24Description = {
    .preset = { { 1, 2, 4, 6, 8 }, { 44100, 48000, 96000, 192000 }, "ZIVE-24", "ZIVE-24" },
    .front = CodecFront::Zive24,
    .frame_length = 512,
    .payload_type = 22,
    .format_kind = 1,
    .sdp = SdpForm::Zive,
    .sdp_name = "ZIVE24",
    .sdp_primary = true,
    .surround_variant = CODEC_ZIVE24_SURR,
    .fast_polling = true,
    .sender_thread = false,
    .bitrates = zive24_rates,
};

// Keeps the name and format kind of kZive24Description, but with frames half as long and the
// Linear SDP form.
extern const CodecDescription kZive24SurroundDescription = {
    .preset = { { 6, 8 }, { 44100, 48000, 96000, 192000 }, "ZIVE24-SURR", "ZIVE-24 Surround" },
    .front = CodecFront::ZiveSurround,
    .frame_length = 256,
    .payload_type = 22,
    .format_kind = 1,
    .sdp = SdpForm::Linear,
    .sdp_name = "ZIVE24",
    .surround = true,
    .fast_polling = true,
    .sender_thread = false,
    .bitrates = zive24_surround_rates,
};

// The 960 samples of a frame divided by 5 make 192 ticks, which is 20 ms at the wire rate of 9600.
extern const CodecDescription kZiveVoiceDescription = {
    .preset = { { 1 }, { 48000 }, "ZIVE-s", "ZIVE Voice" },
    .front = CodecFront::ZiveVoice,
    .frame_length = 960,
    .wire_rate = 9600,
    .timestamp_divisor = 5,
    .payload_type = 22,
    .format_kind = 0,
    .format_channels = 2,
    .sdp = SdpForm::Zive,
    .sdp_name = "ULCCS",
    .sdp_primary = true,
    .sender_thread = false,
    .bitrates = zive_voice_rates,
};
