#pragma once
// MPEG-1/2 Layer II encoder front end over twolame.
//
// Every object owns its own encoder. Threads: one sender at a time (the sender thread or the
// file converter).

#include <cstdint>

struct twolame_options_struct;

class Mp2Encoder
{
public:
    static constexpr int kFrameSamples = 1152; // per channel [samples]
    static constexpr int kMaxFrameBytes = 1728; // 384 kbit/s at 32 kHz, with padding [bytes]

    Mp2Encoder() = default;
    ~Mp2Encoder();
    Mp2Encoder(const Mp2Encoder&) = delete;
    Mp2Encoder& operator=(const Mp2Encoder&) = delete;

    // sampling_code: 0 44100, 1 48000, 2 32000 (MPEG-1), 3 22050, 4 24000, 5 16000 (MPEG-2);
    // bitrate_index from 0 (the frame header carries it + 1); mode 1 stereo, 2 dual channel,
    // any other mono. No CRC, private bit 0, no emphasis, copyright and original bits 0.
    // Releases an earlier encoder first. 0 on success, -1 on failure.
    int init(int sampling_code, int bitrate_index, int mode);
    // Encodes one frame of 1152 samples per channel (right is ignored in mono) and writes its
    // bytes to out. Returns the bytes written, -1 on error.
    int encode_frame(const int16_t* left, const int16_t* right, uint8_t* out, int out_capacity);
    void close();
    bool is_open() const { return opts_ != nullptr; }
    int channels() const { return channels_; }
    int bitrate() const { return bitrate_; } // [kbit/s]
    int sample_rate() const { return rate_; } // [Hz]

private:
    twolame_options_struct* opts_ = nullptr;
    int channels_ = 0;
    int bitrate_ = 0;
    int rate_ = 0;
};
