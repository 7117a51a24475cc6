/*
 * Wraps twolame to turn 16-bit PCM into MPEG Layer II, one block of samples per call. A successful
 * init must come before encode_frame, which otherwise returns -1; both depend on the options
 * handle that close releases.
 */
#include "engine/codecs/mp2_encoder.h"

#include "engine/codecs/mpeg_audio.h"

#include <twolame.h>

#include "logging/log.h"

namespace
{

constexpr int kRates[6] = { 44100, 48000, 32000, 22050, 24000, 16000 };
// Layer II bit rates [kbit/s] for header indexes 1..14.

} // namespace

Mp2Encoder::~Mp2Encoder()
{
    close();
}

void Mp2Encoder::close()
{
    if (opts_)
        twolame_close(&opts_);
    opts_ = nullptr;
    channels_ = 0;
}

int Mp2Encoder::init(int sampling_code, int bitrate_index, int mode)
{
    // Dropping the old encoder first lets init be repeated without a leak, and means rejected
    // arguments leave the object closed.
    close();
    if (sampling_code < 0 || sampling_code > 5 || bitrate_index < 0 || bitrate_index > 13)
        return -1;
    // Codes 0 to 2 are the MPEG-1 rates, 3 to 5 the MPEG-2 ones: code 4 gives 24000 Hz.
    const bool mpeg1 = sampling_code < 3;
    rate_ = kRates[sampling_code];
    bitrate_ = mpeg_layer2_choice_kbps(mpeg1, bitrate_index);
    // Any mode other than 1 or 2 falls back to mono.
    channels_ = (mode == 1 || mode == 2) ? 2 : 1;
    const TWOLAME_MPEG_mode tm = mode == 1 ? TWOLAME_STEREO : (mode == 2 ? TWOLAME_DUAL_CHANNEL : TWOLAME_MONO);

    opts_ = twolame_init();
    if (!opts_)
        return -1;
    // The chain stops at the first refusal; twolame_init_params goes last because it acts on the
    // settings made before it.
    const bool ok = twolame_set_num_channels(opts_, channels_) == 0 && twolame_set_in_samplerate(opts_, rate_) == 0
        && twolame_set_out_samplerate(opts_, rate_) == 0
        && twolame_set_version(opts_, mpeg1 ? TWOLAME_MPEG1 : TWOLAME_MPEG2) == 0 && twolame_set_mode(opts_, tm) == 0
        && twolame_set_bitrate(opts_, bitrate_) == 0 && twolame_set_error_protection(opts_, 0) == 0
        && twolame_set_extension(opts_, 0) == 0 && twolame_set_copyright(opts_, 0) == 0
        && twolame_set_original(opts_, 0) == 0 && twolame_set_emphasis(opts_, TWOLAME_EMPHASIS_N) == 0
        && twolame_init_params(opts_) == 0;
    if (!ok) {
        log_printf(3, "MP2 encoder: %d Hz, %d kbit/s, mode %d refused", rate_, bitrate_, mode);
        close();
        return -1;
    }
    return 0;
}

int Mp2Encoder::encode_frame(const int16_t* left, const int16_t* right, uint8_t* out, int out_capacity)
{
    if (!opts_ || !left || !out || out_capacity <= 0 || (channels_ == 2 && !right))
        return -1;
    const int bytes
        = twolame_encode_buffer(opts_, left, channels_ == 2 ? right : nullptr, kFrameSamples, out, out_capacity);
    // Zero is no error: twolame holds samples until a frame is complete.
    return bytes < 0 ? -1 : bytes;
}
