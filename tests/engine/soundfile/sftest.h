/*
 * Builds small WAV files in memory, stores them in a scratch folder, and measures what outside
 * tools or the code under test make of them. A format payload and sample bytes are each wrapped by
 * chunk, joined, given their header by riff and saved by write_bytes. Shell commands go through
 * run when only success matters and through capture when their output is wanted. Decoded samples
 * can then go to tone_of for pitch and level.
 */
#pragma once
// Helpers for the sound-file tests: a scratch folder, outside tools, file bytes.

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sftest
{

// Owns its folder and deletes it with all contents on destruction. Pass it by reference, since a
// destroyed copy would remove the folder under the original.
class TempDir
{
public:
    TempDir()
    {
        char t[] = "/tmp/brenva_sf_XXXXXX";
        path_ = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a shell command (bounded by the tools' own work), output discarded. Exit status.
inline int run(const std::string& cmd)
{
    // The parentheses make the redirection cover a whole chain such as "a && b", not just its last
    // command.
    int rc = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The exit status is dropped, so a failed command shows only as empty or short output.
inline std::string capture(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(("timeout 60 " + cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The file's samples as sox decodes them: interleaved left-justified 32-bit.
inline std::vector<int32_t> sox_s32(const std::string& path)
{
    std::string raw = capture("sox '" + path + "' -t s32 -L -");
    std::vector<int32_t> s(raw.size() / 4);
    std::memcpy(s.data(), raw.data(), s.size() * 4);
    return s;
}

inline void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
inline void put_id(std::vector<uint8_t>& v, const char* id)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(id[i]));
}
// Little-endian read; the caller must make sure that at + 3 is inside the vector.
inline uint32_t get32(const std::vector<uint8_t>& v, size_t at)
{
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// The size field leaves out the pad byte: a 3-byte payload stores 3 but takes 12 bytes with header
// and padding.
inline void chunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& payload, bool pad = true)
{
    put_id(v, id);
    put32(v, uint32_t(payload.size()));
    v.insert(v.end(), payload.begin(), payload.end());
    if (pad && (payload.size() & 1))
        v.push_back(0);
}

inline std::vector<uint8_t> fmt_payload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    std::vector<uint8_t> f;
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * channels * bits / 8);
    put16(f, uint16_t(channels * bits / 8));
    put16(f, bits);
    return f;
}

// A RIFF/WAVE file of the given chunks, with the RIFF size filled in.
inline std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks)
{
    std::vector<uint8_t> v;
    put_id(v, "RIFF");
    // The RIFF size counts the four bytes of "WAVE" but not the 8-byte header before it.
    put32(v, uint32_t(chunks.size() + 4));
    put_id(v, "WAVE");
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// Frequency [Hz] and RMS of a stretch of one channel: zero crossings with linear
// interpolation between the first and the last rising one.
struct Tone {
    double frequency = 0;
    double rms = 0;
};
inline Tone tone_of(const std::vector<int32_t>& v, int channels, int channel, size_t from, size_t to, int rate)
{
    Tone t;
    double first = -1, last = -1, sum = 0;
    int rises = 0;
    for (size_t n = from + 1; n < to; ++n) {
        const double a = v[(n - 1) * size_t(channels) + size_t(channel)], b = v[n * size_t(channels) + size_t(channel)];
        sum += b * b;
        if (a < 0 && b >= 0) {
            // Crossing position in fractional frames: a = -1 at frame 9 and b = 3 at frame 10 give
            // 9.25.
            const double at = double(n - 1) + a / (a - b);
            if (first < 0)
                first = at;
            else
                ++rises;
            last = at;
        }
    }
    // The first crossing is not counted, so rises is the number of whole periods: one period of 48
    // frames at 48000 gives 1000 Hz.
    if (rises > 0)
        t.frequency = rises * rate / (last - first);
    // The loop starts at from + 1, hence one square fewer than the range; it must span at least
    // two frames.
    t.rms = std::sqrt(sum / double(to - from - 1));
    return t;
}

} // namespace sftest
