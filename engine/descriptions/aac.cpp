// The AAC family over fdk-aac: HE, HEv2 and LC with ADTS on plain RTP; LD, ELD and ELDv2 with
// LOAS; mpeg4-generic on SIP. The old numbering stays described for the SDP it was offered with.
#include "engine/descriptions/described.h"

namespace
{

// Fills in what the whole AAC family shares; whatever is not set here keeps the value that
// CodecDescription {} gives it. The rates function is stored, not called, and picks its list later
// from the channel count and sampling rate handed to it. Kinds described without a shout_type
// argument get a null pointer.
constexpr CodecDescription aac(CodecPreset preset, AacKind kind, int frame, SdpForm sdp, bool surround,
    void (*rates)(BitrateList&, int, int), const char* shout_type = nullptr)
{
    CodecDescription d {};
    d.preset = preset;
    d.front = CodecFront::Aac;
    d.aac = kind;
    d.frame_length = frame;
    d.payload_type = 14;
    d.clock = RtpClock::Ninety;
    d.mpeg_framed = true;
    d.sdp = sdp;
    d.sdp_name = "mpeg4-generic";
    d.surround = surround;
    d.bitrates = rates;
    d.shout_type = shout_type;
    // The compatibility mode names HE and HEv2 by code 0.
    d.compat_code = kind == AacKind::He || kind == AacKind::HeV2 ? 0 : -1;
    return d;
}

// Mono starts one step lower than stereo, at 12000 bit/s, and that step is added first so that the
// list stays ascending.
void he_rates(BitrateList& l, int ch, int)
{
    // fdk-aac takes HE-AAC stereo from 16 kbit/s only.
    if (ch < 2)
        l.add(12 * k);
    l.add({ 16 * k, 20 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k, 96 * k, 128 * k });
}

void hev2_rates(BitrateList& l, int, int)
{
    l.add({ 18 * k, 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k, 96 * k, 128 * k });
}

void lc_rates(BitrateList& l, int ch, int)
{
    // Only exactly one channel takes the mono list; every other count gets the stereo one.
    if (ch == 1)
        l.add({ 56 * k, 64 * k, 80 * k, 96 * k, 128 * k, 160 * k, 192 * k, 256 * k });
    else
        l.add({ 96 * k, 128 * k, 192 * k, 256 * k, 320 * k, 384 * k });
}

void ld_rates(BitrateList& l, int ch, int)
{
    if (ch == 1)
        l.add({ 48 * k, 64 * k, 80 * k, 96 * k, 128 * k, 160 * k, 192 * k });
    else
        l.add({ 80 * k, 96 * k, 128 * k, 192 * k, 256 * k, 320 * k, 384 * k });
}

// Holds the same values as the stereo branch of ld_rates, but as a list of its own: a change to
// one does not reach the other.
void ld_surround_rates(BitrateList& l, int, int)
{
    l.add({ 80 * k, 96 * k, 128 * k, 192 * k, 256 * k, 320 * k, 384 * k });
}

void eld_rates(BitrateList& l, int ch, int rate)
{
    if (ch == 1) {
        l.add({ 24 * k, 32 * k, 40 * k, 48 * k, 56 * k, 64 * k });
    } else {
        // At 44100 the stereo list begins at 32000 bit/s, at 48000 it begins at 40000.
        if (rate < 48000)
            l.add(32 * k);
        l.add({ 40 * k, 48 * k, 56 * k, 64 * k, 80 * k, 96 * k, 128 * k, 160 * k, 192 * k, 256 * k, 320 * k });
    }
}

void eld_surround_rates(BitrateList& l, int, int)
{
    l.add({ 80 * k, 96 * k, 128 * k, 160 * k, 192 * k, 256 * k, 320 * k });
}

void eldv2_rates(BitrateList& l, int, int rate)
{
    // ELD with parametric stereo needs SBR, and fdk-aac then goes no higher than 64 kbit/s.
    if (rate < 48000)
        l.add({ 48 * k, 56 * k });
    // Common to both sampling rates: 44100 offers 48, 56 and 64 kbit/s, while 48000 is left with
    // 64 alone.
    l.add(64 * k);
}

constexpr CodecDescription old_numbering(
    const char* name, AacKind kind, SdpForm sdp, const char* shout_type, int compat_code, int compat_flag)
{
    // Starts from unavailable_codec, so these entries get no front end or bit-rate function; the
    // true gives them 44100 and 48000 Hz.
    CodecDescription d = unavailable_codec(name, true, kind);
    d.sdp = sdp;
    d.sdp_name = sdp == SdpForm::None ? nullptr : "mpeg4-generic";
    d.shout_type = shout_type;
    d.compat_code = compat_code;
    d.compat_flag = compat_flag;
    return d;
}

} // namespace

// A const at namespace scope is private to its file unless declared extern, which is what lets
// other files refer to these objects.
extern const CodecDescription kAacLdOldDescription
    = old_numbering("AAC-LDOLD", AacKind::Ld, SdpForm::AacLd, nullptr, 11, 0);
extern const CodecDescription kAacOldDescription
    = old_numbering("AAC", AacKind::Lc, SdpForm::AacHbr, "audio/aacp", 12, -1);
// Carries compat_code 0, which aac() also gives to HE and HEv2, so the code alone does not single
// out one description.
extern const CodecDescription kHqSbrDescription = old_numbering("HQ SBR", AacKind::None, SdpForm::None, nullptr, 0, -1);
extern const CodecDescription kAacUnusedDescription = unavailable_codec("AAC", true);

extern const CodecDescription kAacHeDescription = aac({ { 1, 2 }, { 44100, 48000 }, "AAC-HE", "AAC-HE" }, AacKind::He,
    2048, SdpForm::AacHbr, false, he_rates, "audio/aacp");
// Parametric stereo rebuilds two channels from a mono core, so 2 is the only channel count
// offered.
extern const CodecDescription kAacHeV2Description = aac({ { 2 }, { 44100, 48000 }, "AAC-HEv2", "AAC-HEv2" },
    AacKind::HeV2, 2048, SdpForm::AacHbr, false, hev2_rates, "audio/aacp");
extern const CodecDescription kAacLcDescription = aac({ { 1, 2 }, { 44100, 48000 }, "AAC-LC", "AAC-LC" }, AacKind::Lc,
    1024, SdpForm::AacHbr, false, lc_rates, "audio/aac");
extern const CodecDescription kAacLdDescription
    = aac({ { 1, 2 }, { 44100, 48000 }, "AAC-LD", "AAC-LD" }, AacKind::Ld, 512, SdpForm::AacLd, false, ld_rates);
extern const CodecDescription kAacLdSurroundDescription
    = aac({ { 6 }, { 44100, 48000 }, "AAC-LD-SURR", "AAC-LD Surround" }, AacKind::Ld, 512, SdpForm::AacLd, true,
        ld_surround_rates);
extern const CodecDescription kAacEldDescription
    = aac({ { 1, 2 }, { 44100, 48000 }, "AAC-ELD", "AAC-ELD" }, AacKind::Eld, 512, SdpForm::AacEld, false, eld_rates);
extern const CodecDescription kAacEldSurroundDescription
    = aac({ { 6 }, { 44100, 48000 }, "AAC-ELD-SURR", "AAC-ELD Surround" }, AacKind::Eld, 512, SdpForm::AacEld, true,
        eld_surround_rates);
extern const CodecDescription kAacEldV2Description = aac(
    { { 2 }, { 44100, 48000 }, "AAC-ELDV2", "AAC-ELDV2" }, AacKind::EldV2, 512, SdpForm::AacEld, false, eldv2_rates);
