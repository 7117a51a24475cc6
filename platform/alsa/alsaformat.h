#pragma once
// Exclusive mode on an ALSA hw: device: which PCM formats the device takes, asked one candidate
// at a time through snd_pcm_hw_params_test_* without configuring anything.

#include <string>

typedef struct _snd_pcm snd_pcm_t;
typedef struct _snd_pcm_hw_params snd_pcm_hw_params_t;

namespace brenva
{

struct PcmFormat {
    int channels = 0;
    int rate = 0; // [Hz]
    int containerBits = 0; // [bits] per sample in memory
    int validBits = 0; // [bits] that carry the sample
};

// One exclusive endpoint as the format search sees it.
class ExclusiveFormatTester
{
public:
    virtual ~ExclusiveFormatTester() = default;
    virtual bool supports(const PcmFormat& format) = 0;
};

class AlsaFormatTester final : public ExclusiveFormatTester
{
public:
    AlsaFormatTester() = default;
    ~AlsaFormatTester() override;
    AlsaFormatTester(const AlsaFormatTester&) = delete;
    AlsaFormatTester& operator=(const AlsaFormatTester&) = delete;

    // device: "hw:CARD,DEV" (any PCM name works). Opens without blocking on a busy device.
    bool open(const std::string& device, bool capture, std::string& error);
    void close();
    // Interleaved access with this sample layout, channel count and exact rate.
    bool supports(const PcmFormat& format) override;

private:
    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_hw_params_t* any_ = nullptr;
};

} // namespace brenva
