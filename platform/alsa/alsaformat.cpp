/*
 * Maps container and valid bits to ALSA sample formats and tells which complete formats a device
 * accepts. open() must succeed first: it keeps the device's full configuration space in any_, and
 * supports() narrows a copy of it for each question. close() releases both and also runs at the
 * start of open() and in the destructor.
 */
#include "platform/alsa/alsaformat.h"
#include "platform/alsa/alsapcmformat.h"

#include <alsa/asoundlib.h>

namespace brenva
{

bool alsaFormat(int container, int valid, snd_pcm_format_t& out)
{
    if (container == 32 && valid == 32)
        out = SND_PCM_FORMAT_S32_LE;
    else if (container == 32 && valid == 24)
        out = SND_PCM_FORMAT_S24_LE;
    else if (container == 24 && valid == 24)
        out = SND_PCM_FORMAT_S24_3LE;
    else if (container == 16 && valid == 16)
        out = SND_PCM_FORMAT_S16_LE;
    else
        return false;
    return true;
}

AlsaFormatTester::~AlsaFormatTester()
{
    close();
}

bool AlsaFormatTester::open(const std::string& device, bool capture, std::string& error)
{
    close();
    int rc = snd_pcm_open(
        &pcm_, device.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        pcm_ = nullptr;
        error = "ALSA: cannot open " + device + ": " + snd_strerror(rc);
        return false;
    }
    snd_pcm_hw_params_malloc(&any_);
    rc = snd_pcm_hw_params_any(pcm_, any_);
    if (rc < 0) {
        error = "ALSA: no configuration for " + device + ": " + snd_strerror(rc);
        close();
        return false;
    }
    return true;
}

void AlsaFormatTester::close()
{
    if (any_) {
        snd_pcm_hw_params_free(any_);
        any_ = nullptr;
    }
    if (pcm_) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

bool AlsaFormatTester::supports(const PcmFormat& f)
{
    snd_pcm_format_t fmt;
    // A failed open() leaves pcm_ null, so a question without a device is answered with false.
    if (!pcm_ || !alsaFormat(f.containerBits, f.validBits, fmt) || f.channels <= 0 || f.rate <= 0)
        return false;
    snd_pcm_hw_params_t* p = nullptr;
    snd_pcm_hw_params_alloca(&p);
    // Work on a copy: narrowing any_ itself to 16 bits, say, would make a later question about 32
    // bits fail.
    snd_pcm_hw_params_copy(p, any_);
    // Each test narrows the space for the next, so the answer is for the combination.
    if (snd_pcm_hw_params_test_access(pcm_, p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0
        || snd_pcm_hw_params_set_access(pcm_, p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return false;
    if (snd_pcm_hw_params_test_format(pcm_, p, fmt) < 0 || snd_pcm_hw_params_set_format(pcm_, p, fmt) < 0)
        return false;
    const auto ch = static_cast<unsigned>(f.channels);
    if (snd_pcm_hw_params_test_channels(pcm_, p, ch) < 0 || snd_pcm_hw_params_set_channels(pcm_, p, ch) < 0)
        return false;
    // Direction 0 asks for exactly this rate, not a neighbouring one. Nothing follows, so testing
    // is enough and the rate need not be set.
    return snd_pcm_hw_params_test_rate(pcm_, p, static_cast<unsigned>(f.rate), 0) == 0;
}

} // namespace brenva
