#include "engine/codecs/g722.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The decoder runs spandsp's coder in its band mode (field of the exposed state), see below.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
extern "C" {
#include <spandsp.h>
}

#include "engine/codecs/sample_convert.h"

namespace
{

constexpr int kRate = 64000;

// 27-tap low-pass for 48 kHz -> 16 kHz, oldest sample first; DC gain 31091 / 65536. Padded to
// 32 so that a window is four vectors of eight.
constexpr int kFirTaps = 27;
alignas(16) constexpr int16_t kFir[32] = { -480, -869, -585, 260, 1066, 1134, 204, -1222, -2069, -1312, 1321, 5034,
    8280, 9567, 8280, 5034, 1321, -1312, -2069, -1222, 204, 1134, 1066, 260, -585, -869, -480, 0, 0, 0, 0, 0 };
constexpr int kFirHistory = kFirTaps - 3; // inputs before the newest three of a window
constexpr int kFirPad = 32 - kFirTaps; // read past the last window, times zero

// The receive QMF for the 16 kHz output, 12 taps per phase: sums of the two bands with kQmf,
// differences with the same reversed. Padded to 16.
constexpr int kQmfTaps = 12;
alignas(16) constexpr int16_t kQmf[16] = { 3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11, 0, 0, 0, 0 };
alignas(16) constexpr int16_t kQmfRev[16] = { -11, 53, -156, 362, -805, 3876, 951, -210, 32, 12, -11, 3, 0, 0, 0, 0 };
constexpr int kQmfHistory = kQmfTaps - 1;
constexpr int kQmfPad = 16 - kQmfTaps;

// Work per call of the coder, so that the scratch buffers live on the stack.
constexpr int kEncodeChunk = 960; // 48 kHz inputs (a multiple of 6)
constexpr int kDecodeChunk = 256; // octets

} // namespace

struct G722Encoder {
    g722_encode_state_t* coder = nullptr;
    int16_t history[kFirHistory] = {}; // the last inputs at 16 bits, oldest first
};

struct G722Decoder {
    g722_decode_state_t* coder = nullptr;
    // The last band sums and differences of the receive QMF, oldest first.
    int16_t sums[kQmfHistory] = {};
    int16_t diffs[kQmfHistory] = {};
};

namespace
{

// The 48 kHz input rounded to 16 bits: (s >> 16) plus bit 15 is (s + 0x8000) >> 16 without
// the wrap near positive full scale, which the saturating pack then holds at 32767.
void to_16(const int32_t* in, int16_t* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi32(1);
    for (; i + 8 <= n; i += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
        a = _mm_add_epi32(_mm_srai_epi32(a, 16), _mm_and_si128(_mm_srli_epi32(a, 15), one));
        b = _mm_add_epi32(_mm_srai_epi32(b, 16), _mm_and_si128(_mm_srli_epi32(b, 15), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < n; ++i)
        out[i] = static_cast<int16_t>(round_to_16(in[i]));
}

// The coder's 16 kHz input from the window of 27 starting at w: the filter output is at half
// the coder's 16-bit scale, doubled with saturation.
inline int16_t decimate_one(const int16_t* w)
{
    int32_t acc = 0;
    for (int k = 0; k < kFirTaps; ++k)
        acc += w[k] * kFir[k];
    return saturate_16(2 * static_cast<int64_t>(acc >> 16));
}

// Only the kept samples are computed: out[m] from the window lin[3m .. 3m + 26] (the buffer
// has kFirPad readable samples after the last window).
void decimate(const int16_t* lin, int16_t* out, int m_count)
{
    int m = 0;
#if defined(__SSE2__)
    const __m128i* c = reinterpret_cast<const __m128i*>(kFir);
    const __m128i c0 = _mm_load_si128(c), c1 = _mm_load_si128(c + 1), c2 = _mm_load_si128(c + 2),
                  c3 = _mm_load_si128(c + 3);
    auto window = [&](const int16_t* w) {
        const auto* v = reinterpret_cast<const __m128i*>(w);
        const __m128i a
            = _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(v), c0), _mm_madd_epi16(_mm_loadu_si128(v + 1), c1));
        const __m128i b
            = _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(v + 2), c2), _mm_madd_epi16(_mm_loadu_si128(v + 3), c3));
        return _mm_add_epi32(a, b);
    };
    // Four windows' partial sums reduced together: lane k of the result is window k's sum.
    auto reduce4 = [](__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
        const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
        const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
        return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
    };
    for (; m + 8 <= m_count; m += 8) {
        const int16_t* w = lin + 3 * m;
        __m128i lo = reduce4(window(w), window(w + 3), window(w + 6), window(w + 9));
        __m128i hi = reduce4(window(w + 12), window(w + 15), window(w + 18), window(w + 21));
        lo = _mm_slli_epi32(_mm_srai_epi32(lo, 16), 1);
        hi = _mm_slli_epi32(_mm_srai_epi32(hi, 16), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; m < m_count; ++m)
        out[m] = decimate_one(lin + 3 * m);
}

// Band mode: spandsp's decoder returns each octet's two reconstructed sub-band samples (twice
// their value) instead of its own QMF output, which wraps around past full scale.
void decoder_init(G722Decoder& d)
{
    d.coder->itu_test_mode = 1;
    std::memset(d.sums, 0, sizeof d.sums);
    std::memset(d.diffs, 0, sizeof d.diffs);
}

// Sums and differences of the two bands from the coder's output pairs.
void band_sums(const int16_t* bands, int16_t* sums, int16_t* diffs, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i plus = _mm_set1_epi16(1), minus = _mm_set_epi16(-1, 1, -1, 1, -1, 1, -1, 1);
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bands + 2 * i)), 1);
        const __m128i b = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bands + 2 * i + 8)), 1);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(sums + i), _mm_packs_epi32(_mm_madd_epi16(a, plus), _mm_madd_epi16(b, plus)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(diffs + i), _mm_packs_epi32(_mm_madd_epi16(a, minus), _mm_madd_epi16(b, minus)));
    }
#endif
    for (; i < n; ++i) {
        const int low = bands[2 * i] >> 1, high = bands[2 * i + 1] >> 1;
        sums[i] = static_cast<int16_t>(low + high);
        diffs[i] = static_cast<int16_t>(low - high);
    }
}

inline int32_t qmf_sample(int64_t xout)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(saturate_16(xout >> 11))) << 16);
}

// The receive QMF: two 16 kHz samples per octet, from the windows of 12 starting at sums + i
// and diffs + i (both with kQmfPad readable values after the last window).
void receive_qmf(const int16_t* sums, const int16_t* diffs, int32_t* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const auto* q = reinterpret_cast<const __m128i*>(kQmf);
    const auto* r = reinterpret_cast<const __m128i*>(kQmfRev);
    const __m128i q0 = _mm_load_si128(q), q1 = _mm_load_si128(q + 1), r0 = _mm_load_si128(r),
                  r1 = _mm_load_si128(r + 1);
    // The first sample from the differences, the second from the sums, in lanes 0 and 1.
    auto pair = [&](int k) {
        const auto* s = reinterpret_cast<const __m128i*>(sums + k);
        const auto* d = reinterpret_cast<const __m128i*>(diffs + k);
        const __m128i a
            = _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(d), r0), _mm_madd_epi16(_mm_loadu_si128(d + 1), r1));
        const __m128i b
            = _mm_add_epi32(_mm_madd_epi16(_mm_loadu_si128(s), q0), _mm_madd_epi16(_mm_loadu_si128(s + 1), q1));
        const __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        return _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    };
    const __m128i zero = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
        const __m128i v = _mm_srai_epi32(_mm_unpacklo_epi64(pair(i), pair(i + 1)), 11);
        // Saturate to 16 bits, then into the top half of 32.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(zero, _mm_packs_epi32(v, v)));
    }
#endif
    for (; i < n; ++i) {
        int32_t first = 0, second = 0;
        for (int k = 0; k < kQmfTaps; ++k) {
            first += diffs[i + k] * kQmfRev[k];
            second += sums[i + k] * kQmf[k];
        }
        out[2 * i] = qmf_sample(first);
        out[2 * i + 1] = qmf_sample(second);
    }
}

} // namespace

void fir_state_free(DecimatorState* state)
{
    if (!state)
        return;
    if (state->g722) {
        g722_encode_free(state->g722->coder);
        delete state->g722;
    }
    delete state;
}

DecimatorState* g722_encoder_new()
{
    auto* st = new (std::nothrow) DecimatorState;
    if (!st)
        return nullptr;
    st->g722 = new (std::nothrow) G722Encoder;
    if (st->g722)
        st->g722->coder = g722_encode_init(nullptr, kRate, 0);
    if (!st->g722 || !st->g722->coder) {
        fir_state_free(st);
        return nullptr;
    }
    return st;
}

int g722_encode(int32_t* samples, int count, DecimatorState* state)
{
    if (!samples || !state || !state->g722 || count < 0)
        return -1;
    G722Encoder& enc = *state->g722;
    const int octets = count / 6;
    auto* out = reinterpret_cast<uint8_t*>(samples);
    int16_t lin[kFirHistory + kEncodeChunk + kFirPad];
    int16_t wide[kEncodeChunk / 3];
    std::memset(lin + kFirHistory + kEncodeChunk, 0, sizeof(int16_t) * kFirPad);
    std::memcpy(lin, enc.history, sizeof enc.history);
    int written = 0;
    for (int done = 0; done < 6 * octets;) {
        const int n = 6 * octets - done < kEncodeChunk ? 6 * octets - done : kEncodeChunk;
        // The octets written so far end well before the inputs still to be read.
        to_16(samples + done, lin + kFirHistory, n);
        if (n < kEncodeChunk)
            std::memset(lin + kFirHistory + n, 0, sizeof(int16_t) * kFirPad);
        decimate(lin, wide, n / 3);
        written += g722_encode(enc.coder, out + written, wide, n / 3);
        std::memmove(lin, lin + n, sizeof enc.history);
        done += n;
    }
    std::memcpy(enc.history, lin, sizeof enc.history);
    return written;
}

G722Decoder* g722_decoder_new()
{
    auto* d = new (std::nothrow) G722Decoder;
    if (!d)
        return nullptr;
    d->coder = g722_decode_init(nullptr, kRate, 0);
    if (!d->coder) {
        delete d;
        return nullptr;
    }
    decoder_init(*d);
    return d;
}

void g722_decoder_free(G722Decoder* decoder)
{
    if (!decoder)
        return;
    g722_decode_free(decoder->coder);
    delete decoder;
}

void g722_decoder_reset(G722Decoder* decoder)
{
    if (!decoder)
        return;
    g722_decode_init(decoder->coder, kRate, 0);
    decoder_init(*decoder);
}

int g722_decode(G722Decoder* decoder, int32_t* out, int out_capacity, const uint8_t* octets, int count)
{
    if (!decoder || !out || !octets || count <= 0 || out_capacity < 2)
        return 0;
    const int total = count < out_capacity / 2 ? count : out_capacity / 2;
    int16_t bands[2 * kDecodeChunk];
    int16_t sums[kQmfHistory + kDecodeChunk + kQmfPad];
    int16_t diffs[kQmfHistory + kDecodeChunk + kQmfPad];
    std::memcpy(sums, decoder->sums, sizeof decoder->sums);
    std::memcpy(diffs, decoder->diffs, sizeof decoder->diffs);
    for (int done = 0; done < total;) {
        const int n = total - done < kDecodeChunk ? total - done : kDecodeChunk;
        g722_decode(decoder->coder, bands, octets + done, n);
        band_sums(bands, sums + kQmfHistory, diffs + kQmfHistory, n);
        std::memset(sums + kQmfHistory + n, 0, sizeof(int16_t) * kQmfPad);
        std::memset(diffs + kQmfHistory + n, 0, sizeof(int16_t) * kQmfPad);
        receive_qmf(sums, diffs, out + 2 * done, n);
        std::memmove(sums, sums + n, sizeof decoder->sums);
        std::memmove(diffs, diffs + n, sizeof decoder->diffs);
        done += n;
    }
    std::memcpy(decoder->sums, sums, sizeof decoder->sums);
    std::memcpy(decoder->diffs, diffs, sizeof decoder->diffs);
    return 2 * total;
}
