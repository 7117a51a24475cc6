#pragma once
// Test signals and measurements for the codec tests.

#include "platform/testpeer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace codec_test
{

constexpr double kPi = 3.14159265358979323846;

// Interleaved sine of the given peak (fraction of full scale) as 32-bit left-justified.
inline std::vector<int32_t> sine32(double freq, int rate, int frames, double peak, int channels = 1)
{
    std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(i) * channels + c]
                = static_cast<int32_t>(std::lround(std::sin(2 * kPi * freq * i / rate) * peak * 2147483647.0));
    return v;
}

inline std::vector<int16_t> sine16(double freq, int rate, int frames, double peak, int channels = 1)
{
    std::vector<int16_t> v(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(i) * channels + c]
                = static_cast<int16_t>(std::lround(std::sin(2 * kPi * freq * i / rate) * peak * 32767.0));
    return v;
}

// Amplitude (peak, in units of the input) of one frequency in the samples of one channel,
// by correlation with a rotating phasor over at most max_frames frames from skip on.
template <typename T>
double tone_amplitude(const std::vector<T>& x, double freq, int rate, int channels = 1, int channel = 0,
    size_t skip = 0, size_t max_frames = 48000)
{
    const double w = 2 * kPi * freq / rate;
    const double cw = std::cos(w), sw = std::sin(w);
    double pr = 1, pi = 0, s = 0, c = 0;
    size_t n = 0;
    for (size_t i = skip; i * channels + channel < x.size() && n < max_frames; ++i, ++n) {
        const double v = static_cast<double>(x[i * channels + channel]);
        c += v * pr;
        s += v * pi;
        const double r = pr * cw - pi * sw;
        pi = pr * sw + pi * cw;
        pr = r;
    }
    return n ? 2.0 * std::sqrt(s * s + c * c) / n : 0.0;
}

// The strongest frequency in 10 Hz steps between lo and hi (over 9600 frames from skip on).
template <typename T>
double dominant_frequency(
    const std::vector<T>& x, int rate, double lo, double hi, int channels = 1, int channel = 0, size_t skip = 0)
{
    double best = lo, bestAmp = -1;
    for (double f = lo; f <= hi; f += 10) {
        const double a = tone_amplitude(x, f, rate, channels, channel, skip, 9600);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    return best;
}

// The longest run of frames [frames] from skip on, counted in windows of window frames, whose
// peak stays below floor (a fraction of full scale): a gap in a tone.
template <typename T>
size_t longest_gap(const std::vector<T>& x, int channels, size_t skip, double floor, size_t window = 96)
{
    const double full = sizeof(T) == 2 ? 32768.0 : 2147483648.0;
    size_t longest = 0, run = 0;
    const size_t step = window * size_t(channels);
    for (size_t at = skip * size_t(channels); at + step <= x.size(); at += step) {
        double peak = 0;
        for (size_t i = 0; i < step; ++i)
            peak = std::max(peak, std::abs(double(x[at + i])));
        run = peak < floor * full ? run + window : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Signal-to-noise ratio in dB of y against the reference x (same scale, same alignment).
template <typename A, typename B>
double snr_db(const std::vector<A>& x, const std::vector<B>& y, size_t from, size_t to)
{
    double sig = 0, err = 0;
    for (size_t i = from; i < to && i < x.size() && i < y.size(); ++i) {
        const double a = static_cast<double>(x[i]);
        const double d = a - static_cast<double>(y[i]);
        sig += a * a;
        err += d * d;
    }
    return 10.0 * std::log10(sig / (err > 0 ? err : 1e-30));
}

// Runs a shell command with a time limit; returns its exit status.
inline int run(const std::string& cmd, int seconds = 30)
{
    const std::string full = "timeout -k 2 " + std::to_string(seconds) + " " + cmd;
    const int rc = std::system(full.c_str());
    return rc;
}

inline std::string temp_dir()
{
    return testpeer::tempDir("brenva_codecs_");
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

inline bool write_file(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

} // namespace codec_test
