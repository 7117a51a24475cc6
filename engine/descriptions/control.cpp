// The choices that are no codec of their own: follow what the caller sends, send nothing, or
// keep the link alive with a small payload now and then; and the ids that name a codec this
// program has no encoder for.
#include "engine/descriptions/described.h"

namespace
{

void keep_alive_rates(BitrateList& l, int, int)
{
    l.add(12 * k);
}

constexpr CodecDescription control(const char* name, int channels, bool sends)
{
    CodecDescription d = unavailable_codec(name, false);
    for (int i = 0; i < 16 && d.preset.short_name[i]; ++i)
        d.preset.long_name[i] = d.preset.short_name[i];
    d.preset.channels[0] = channels;
    d.preset.rates[0] = -1;
    d.sends_audio = sends;
    d.steers_only = true;
    return d;
}

constexpr CodecDescription keep_alive()
{
    CodecDescription d = control("Keep Alive", 0, false);
    d.front = CodecFront::KeepAlive;
    d.frame_length = 4096;
    d.payload_type = 97;
    d.clock = RtpClock::Samples;
    d.mpeg_framed = false;
    d.sender_thread = false;
    d.bitrates = keep_alive_rates;
    return d;
}

} // namespace

extern const CodecDescription kEaptxDescription = unavailable_codec("eAPTX", true);
extern const CodecDescription kFlacDescription = unavailable_codec("FLAC", false);
extern const CodecDescription kFollowCallerDescription = control("Follow caller", -1, true);
extern const CodecDescription kNoEncodingDescription = control("No encoding", 0, false);
extern const CodecDescription kKeepAliveDescription = keep_alive();
