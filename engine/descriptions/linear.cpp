// Linear PCM, 16 and 24 bits big-endian, stereo/multichannel or surround: payload type 22 with
// its format byte on plain RTP, L16/L24 on SIP.
#include "engine/descriptions/described.h"

namespace
{

void l16_rates(BitrateList& l, int ch, int rate)
{
    // Stereo at 48000 gives 2 * 48000 * 16 = 1536000 bit/s.
    l.add(static_cast<uint32_t>(ch) * static_cast<uint32_t>(rate) * 16u);
}

void l24_rates(BitrateList& l, int ch, int rate)
{
    // Adds nothing for 4 or 6 channels at 192000 or for 8 above 48000, so the list stays as it
    // came. Six channels at 96000 still pass, with 6 * 96000 * 24 = 13824000 bit/s.
    if (ch < 4 || (ch <= 6 && rate <= 96000) || rate <= 48000)
        l.add(static_cast<uint32_t>(ch) * static_cast<uint32_t>(rate) * 24u);
}

constexpr CodecDescription linear(CodecPreset preset, int bits, bool surround, int surround_variant)
{
    CodecDescription d {};
    d.preset = preset;
    d.front = CodecFront::Linear;
    // 512 samples of 2 bytes make 1024 bytes and 384 of 3 make 1152; in stereo that is 256 or 192
    // samples per channel.
    d.frame_length = bits == 16 ? 512 : 384; // all channels together
    d.sample_bits = bits;
    d.payload_type = 22;
    d.sip_payload_type = 97;
    d.static_l16 = bits == 16;
    d.format_kind = bits == 16 ? 3 : 2;
    d.sdp = SdpForm::Linear;
    d.sdp_name = bits == 16 ? "L16" : "L24";
    d.sdp_primary = !surround;
    // The plain entries name their surround partner here; the surround entries pass -1.
    d.surround_variant = surround_variant;
    d.surround = surround;
    d.fast_polling = !surround;
    d.bitrates = bits == 16 ? l16_rates : l24_rates;
    return d;
}

} // namespace

extern const CodecDescription kL16Description
    = linear({ { 1, 2, 4, 6, 8 }, { 44100, 48000 }, "L16", "Linear 16 bit" }, 16, false, CODEC_L16_SURR);
extern const CodecDescription kL16SurroundDescription
    = linear({ { 6, 8 }, { 44100, 48000 }, "L16-SURR", "Linear 16 bit Surround" }, 16, true, -1);
extern const CodecDescription kL24Description
    = linear({ { 1, 2, 4, 6, 8 }, { 44100, 48000, 96000, 192000 }, "L24", "Linear 24 bit" }, 24, false, CODEC_L24_SURR);
extern const CodecDescription kL24SurroundDescription
    = linear({ { 6, 8 }, { 44100, 48000, 96000, 192000 }, "L24-SURR", "Linear 24 bit Surround" }, 24, true, -1);
