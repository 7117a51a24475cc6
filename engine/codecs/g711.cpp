#include "engine/codecs/g711.h"

#include <array>
#include <cstddef>
#include <new>

#include "engine/codecs/sample_convert.h"

namespace
{

// 51-tap low-pass for 48 kHz -> 8 kHz, oldest sample first; DC gain 31270 / 32768.
constexpr int32_t kG711Fir[51] = { -257, -395, -452, -410, -268, -49, 204, 437, 596, 633, 525, 276, -76, -469, -821,
    -1041, -1054, -805, -281, 489, 1439, 2464, 3441, 4248, 4779, 4964, 4779, 4248, 3441, 2464, 1439, 489, -281, -805,
    -1054, -1041, -821, -469, -76, 276, 525, 633, 596, 437, 204, -49, -268, -410, -452, -395, -257 };

constexpr std::array<int16_t, 256> make_table(bool ulaw)
{
    std::array<int16_t, 256> t {};
    for (int c = 0; c < 256; ++c) {
        if (ulaw) {
            const int v = ~c & 0xFF;
            const int seg = (v >> 4) & 7;
            const int mant = v & 15;
            const int mag = ((mant * 8 + 132) << seg) - 132;
            t[c] = static_cast<int16_t>((c & 0x80) ? mag : -mag);
        } else {
            const int v = (c ^ 0x55) & 0x7F;
            const int seg = v >> 4;
            int mant = v & 15;
            if (seg > 0)
                mant += 16;
            mant = (mant << 4) + 8;
            if (seg > 1)
                mant <<= seg - 1;
            t[c] = static_cast<int16_t>((c & 0x80) ? mant : -mant);
        }
    }
    return t;
}

constexpr std::array<int16_t, 256> kAlaw = make_table(false);
constexpr std::array<int16_t, 256> kUlaw = make_table(true);

} // namespace

namespace
{

// The G.191 compressors. A-law looks only at the value >> 4 and u-law at the value >> 2, so
// both run once per possible input at compile time and encoding is one table look-up.
constexpr int bit_length(unsigned v)
{
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

constexpr uint8_t alaw_of(int v)
{
    int ix = (v < 0 ? ~v : v) >> 4; // 12-bit magnitude, one's complement for negatives
    if (ix > 15) {
        // Segment 1 for 16..31, one more for every further bit; the mantissa is the four bits
        // below the leading one.
        const int exp = bit_length(static_cast<unsigned>(ix)) - 4;
        ix = (ix >> (exp - 1)) - 16 + (exp << 4);
    }
    if (v >= 0)
        ix |= 0x80;
    return static_cast<uint8_t>(ix ^ 0x55);
}

constexpr uint8_t ulaw_of(int v)
{
    int mag = ((v < 0 ? ~v : v) >> 2) + 33; // 14-bit magnitude plus the bias of 132 / 4
    if (mag > 0x1FFF)
        mag = 0x1FFF;
    const int seg = bit_length(static_cast<unsigned>(mag >> 6)) + 1;
    const int high = 8 - seg;
    const int low = 15 - ((mag >> seg) & 15);
    int code = (high << 4) | low;
    if (v >= 0)
        code |= 0x80;
    return static_cast<uint8_t>(code);
}

// Indexed by the value's top 12 (A-law) or 14 (u-law) bits, offset to start at -32768.
constexpr std::array<uint8_t, 4096> make_alaw_encoder()
{
    std::array<uint8_t, 4096> t {};
    for (int i = 0; i < 4096; ++i)
        t[i] = alaw_of((i - 2048) * 16);
    return t;
}
constexpr std::array<uint8_t, 16384> make_ulaw_encoder()
{
    std::array<uint8_t, 16384> t {};
    for (int i = 0; i < 16384; ++i)
        t[i] = ulaw_of((i - 8192) * 4);
    return t;
}
constexpr std::array<uint8_t, 4096> kAlawEnc = make_alaw_encoder();
constexpr std::array<uint8_t, 16384> kUlawEnc = make_ulaw_encoder();

} // namespace

uint8_t g711_linear_to_alaw(int32_t v)
{
    v = clamp_to(v, -32768, 32767);
    return kAlawEnc[static_cast<size_t>((v >> 4) + 2048)];
}

uint8_t g711_linear_to_ulaw(int32_t v)
{
    v = clamp_to(v, -32768, 32767);
    return kUlawEnc[static_cast<size_t>((v >> 2) + 8192)];
}

int16_t g711_alaw_to_linear(uint8_t code)
{
    return kAlaw[code];
}
int16_t g711_ulaw_to_linear(uint8_t code)
{
    return kUlaw[code];
}

DecimatorState* g711_encoder_new()
{
    auto* st = new (std::nothrow) DecimatorState;
    if (st)
        st->taps = 51;
    return st;
}

int g711_encode(int ulaw, int32_t* samples, int count, DecimatorState* state)
{
    if (!samples || !state || state->taps != 51 || count < 0)
        return -1;
    const int codes = count / 6;
    auto* out = reinterpret_cast<uint8_t*>(samples);
    for (int n = 0; n < codes; ++n) {
        // Read all six inputs before the code overwrites the first of them.
        int32_t in[6];
        for (int k = 0; k < 6; ++k)
            in[k] = samples[6 * n + k];
        for (int k = 0; k < 6; ++k)
            decimator_detail::push(*state, round_to_16(in[k]));
        const int32_t v = decimator_detail::dot(*state, kG711Fir) >> 15;
        out[n] = ulaw ? g711_linear_to_ulaw(v) : g711_linear_to_alaw(v);
    }
    return codes;
}

int g711_decode(int32_t* out, int out_capacity, const uint8_t* codes, int count, int ulaw)
{
    if (!out || !codes || count <= 0 || out_capacity <= 0)
        return 0;
    const int n = count < out_capacity ? count : out_capacity;
    const int16_t* table = ulaw ? kUlaw.data() : kAlaw.data();
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(table[codes[i]]) << 16);
    return n;
}
