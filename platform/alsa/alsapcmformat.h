#pragma once
// Sample layouts of the exclusive-mode search as ALSA formats; shared by the format tester
// and the stream, private to this folder.

#include <alsa/asoundlib.h>

namespace brenva
{
// 24 valid bits in a 32-bit container are the low three bytes (S24_LE); 24 in 24 is packed.
// False for a layout ALSA cannot take.
bool alsaFormat(int container, int valid, snd_pcm_format_t& out);
}
