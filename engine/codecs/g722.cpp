#include "engine/codecs/g722.h"

#include <cstring>
#include <new>

#include "engine/codecs/sample_convert.h"

namespace
{

// 27-tap low-pass for 48 kHz -> 16 kHz, oldest sample first; DC gain 31091 / 65536.
constexpr int32_t kG722Fir[27] = { -480, -869, -585, 260, 1066, 1134, 204, -1222, -2069, -1312, 1321, 5034, 8280, 9567,
    8280, 5034, 1321, -1312, -2069, -1222, 204, 1134, 1066, 260, -585, -869, -480 };

// Quadrature mirror filter, half of the symmetric 24 taps.
constexpr int kQmf[12] = { 3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11 };

// Lower band: 6-bit quantiser decision levels (scaled by the step), code maps by interval,
// the 4-bit inverse quantiser used for adaptation, the 6-bit one used for output.
constexpr int kQ6[31] = { 0, 35, 72, 110, 150, 190, 233, 276, 323, 370, 422, 473, 530, 587, 650, 714, 786, 858, 940,
    1023, 1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0 };
constexpr int kIln[31] = { 0, 63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
    11, 10, 9, 8, 7, 6, 5, 4 };
constexpr int kIlp[31] = { 0, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40,
    39, 38, 37, 36, 35, 34, 33, 32 };
constexpr int kQm4[16]
    = { 0, -20456, -12896, -8968, -6288, -4240, -2584, -1200, 20456, 12896, 8968, 6288, 4240, 2584, 1200, 0 };
constexpr int kQm6[64] = { -136, -136, -136, -136, -24808, -21904, -19008, -16704, -14984, -13512, -12280, -11192,
    -10232, -9360, -8576, -7856, -7192, -6576, -6000, -5456, -4944, -4464, -4008, -3576, -3168, -2776, -2400, -2032,
    -1688, -1360, -1040, -728, 24808, 21904, 19008, 16704, 14984, 13512, 12280, 11192, 10232, 9360, 8576, 7856, 7192,
    6576, 6000, 5456, 4944, 4464, 4008, 3576, 3168, 2776, 2400, 2032, 1688, 1360, 1040, 728, 432, 136, -432, -136 };
constexpr int kRl42[16] = { 0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0 };
constexpr int kWl[8] = { -60, -30, 58, 172, 334, 538, 1198, 3042 };
constexpr int kIlb[32] = { 2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543, 2599, 2656, 2714, 2774,
    2834, 2896, 2960, 3025, 3091, 3158, 3228, 3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008 };
// Upper band: 2-bit quantiser.
constexpr int kQm2[4] = { -7408, -1616, 7408, 1616 };
constexpr int kIhn[3] = { 0, 1, 0 };
constexpr int kIhp[3] = { 0, 3, 2 };
constexpr int kRh2[4] = { 2, 1, 2, 1 };
constexpr int kWh[3] = { 0, -214, 798 };

inline int sat16(int v)
{
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : v);
}

} // namespace

// ADPCM state of one band: the pole and zero predictor with their delay lines and the
// quantiser's log scale factor.
struct G722Band {
    int s = 0; // predictor output (signal estimate)
    int sp = 0; // pole section output
    int sz = 0; // zero section output
    int r[3] = {}; // reconstructed signal, [1] and [2] the two past
    int a[3] = {}; // pole coefficients [1], [2]
    int p[3] = {}; // partial reconstruction, [1] and [2] the two past
    int d[7] = {}; // quantised difference, current and six past
    int b[7] = {}; // zero coefficients [1]..[6]
    int nb = 0; // log scale factor
    int det = 0; // scale factor (step)
};

// QMF delay line of 24 samples, kept twice in a row so that the filter reads one window,
// oldest first, without moving the line.
struct QmfLine {
    int x[48] = {};
    int pos = 0; // oldest sample of the window

    const int* push(int a, int b)
    {
        x[pos] = x[pos + 24] = a;
        x[pos + 1] = x[pos + 25] = b;
        pos = pos == 22 ? 0 : pos + 2;
        return x + pos;
    }
};

struct G722EncoderBand {
    G722Band low, high;
    QmfLine qmf; // transmit QMF
};

struct G722Decoder {
    G722Band low, high;
    QmfLine qmf; // receive QMF
};

namespace
{

void band_reset(G722Band& b, int det)
{
    b = G722Band {};
    b.det = det;
}

// Predictor adaptation and signal estimate for the next sample (blocks 4L / 4H).
void update_predictor(G722Band& s, int dx)
{
    const int r0 = sat16(s.s + dx);
    const int p0 = sat16(s.sz + dx);
    const int sg0 = p0 >> 15, sg1 = s.p[1] >> 15, sg2 = s.p[2] >> 15;

    // Second pole coefficient (from the old first and second).
    int wd1 = sat16(s.a[1] * 4);
    int wd2 = (sg0 == sg1) ? sat16(-wd1) : wd1;
    int wd3 = (wd2 >> 7) + ((sg0 == sg2) ? 128 : -128);
    wd3 += (s.a[2] * 32512) >> 15;
    const int a2 = wd3 > 12288 ? 12288 : (wd3 < -12288 ? -12288 : wd3);

    // First pole coefficient, bounded by the new second one.
    wd1 = (sg0 == sg1) ? 192 : -192;
    wd2 = (s.a[1] * 32640) >> 15;
    int a1 = sat16(wd1 + wd2);
    wd3 = sat16(15360 - a2);
    if (a1 > wd3)
        a1 = wd3;
    else if (a1 < -wd3)
        a1 = -wd3;

    // Zero coefficients from the old differences, then the difference line moves on.
    const int step = (dx == 0) ? 0 : 128;
    const int sgd = dx >> 15;
    int sz = 0;
    for (int i = 6; i > 0; --i) {
        const int wd = ((s.d[i] >> 15) == sgd) ? step : -step;
        s.b[i] = sat16(wd + ((s.b[i] * 32640) >> 15));
        s.d[i] = i > 1 ? s.d[i - 1] : dx;
        sz += (s.b[i] * sat16(s.d[i] + s.d[i])) >> 15;
    }
    s.d[0] = dx;

    s.r[2] = s.r[1];
    s.r[1] = r0;
    s.p[2] = s.p[1];
    s.p[1] = p0;
    s.a[1] = a1;
    s.a[2] = a2;

    // Pole and zero section outputs, signal estimate.
    wd1 = (a1 * sat16(r0 + r0)) >> 15;
    wd2 = (a2 * sat16(s.r[2] + s.r[2])) >> 15;
    s.sp = sat16(wd1 + wd2);
    s.sz = sat16(sz);
    s.s = sat16(s.sp + s.sz);
}

inline int scale(int nb, int shift_base)
{
    const int wd1 = (nb >> 6) & 31;
    const int wd2 = shift_base - (nb >> 11);
    const int wd3 = (wd2 < 0) ? (kIlb[wd1] << -wd2) : (kIlb[wd1] >> wd2);
    return wd3 << 2;
}

// Lower band log scale factor and step from the 4-bit code (blocks 3L).
inline void adapt_low(G722Band& b, int ril)
{
    int nb = ((b.nb * 127) >> 7) + kWl[kRl42[ril]];
    b.nb = nb < 0 ? 0 : (nb > 18432 ? 18432 : nb);
    b.det = scale(b.nb, 8);
}

inline void adapt_high(G722Band& b, int ih)
{
    int nb = ((b.nb * 127) >> 7) + kWh[kRh2[ih]];
    b.nb = nb < 0 ? 0 : (nb > 22528 ? 22528 : nb);
    b.det = scale(b.nb, 10);
}

uint8_t encode_bands(G722EncoderBand& st, int xlow, int xhigh)
{
    // Lower band: 6-bit quantisation of the prediction error.
    G722Band& lo = st.low;
    const int el = sat16(xlow - lo.s);
    int wd = (el >= 0) ? el : -(el + 1);
    int i = 1;
    for (; i < 30; ++i)
        if (wd < ((kQ6[i] * lo.det) >> 12))
            break;
    const int ilow = (el < 0) ? kIln[i] : kIlp[i];
    const int ril = ilow >> 2;
    const int dlow = (lo.det * kQm4[ril]) >> 15;
    adapt_low(lo, ril);
    update_predictor(lo, dlow);

    // Upper band: 2-bit quantisation.
    G722Band& hi = st.high;
    const int eh = sat16(xhigh - hi.s);
    wd = (eh >= 0) ? eh : -(eh + 1);
    const int mih = (wd >= ((564 * hi.det) >> 12)) ? 2 : 1;
    const int ihigh = (eh < 0) ? kIhn[mih] : kIhp[mih];
    const int dhigh = (hi.det * kQm2[ihigh]) >> 15;
    adapt_high(hi, ihigh);
    update_predictor(hi, dhigh);

    return static_cast<uint8_t>((ihigh << 6) | (ilow & 63));
}

void reset_encoder(G722EncoderBand& st)
{
    band_reset(st.low, 32);
    band_reset(st.high, 8);
    st.qmf = QmfLine {};
}

} // namespace

void fir_state_free(DecimatorState* state)
{
    if (!state)
        return;
    delete state->g722;
    delete state;
}

DecimatorState* g722_encoder_new()
{
    auto* st = new (std::nothrow) DecimatorState;
    if (!st)
        return nullptr;
    st->taps = 27;
    st->g722 = new (std::nothrow) G722EncoderBand;
    if (!st->g722) {
        delete st;
        return nullptr;
    }
    reset_encoder(*st->g722);
    return st;
}

uint8_t g722_encode_pair(DecimatorState* state, int32_t first, int32_t second)
{
    G722EncoderBand& st = *state->g722;
    // Transmit QMF: the two samples enter the delay line in time order.
    const int* x = st.qmf.push(first, second);
    int sumodd = 0, sumeven = 0;
    for (int i = 0; i < 12; ++i) {
        sumodd += x[2 * i] * kQmf[i];
        sumeven += x[2 * i + 1] * kQmf[11 - i];
    }
    const int xlow = clamp_to((sumeven + sumodd) >> 13, -16384, 16383);
    const int xhigh = clamp_to((sumeven - sumodd) >> 13, -16383, 16383);
    return encode_bands(st, xlow, xhigh);
}

int g722_encode(int32_t* samples, int count, DecimatorState* state)
{
    if (!samples || !state || !state->g722 || state->taps != 27 || count < 0)
        return -1;
    const int octets = count / 6;
    auto* out = reinterpret_cast<uint8_t*>(samples);
    for (int n = 0; n < octets; ++n) {
        int32_t in[6];
        for (int k = 0; k < 6; ++k)
            in[k] = samples[6 * n + k];
        int32_t y[2];
        for (int h = 0; h < 2; ++h) {
            for (int k = 0; k < 3; ++k)
                decimator_detail::push(*state, round_to_16(in[3 * h + k]));
            y[h] = decimator_detail::dot(*state, kG722Fir) >> 16;
        }
        out[n] = g722_encode_pair(state, y[0], y[1]);
    }
    return octets;
}

G722Decoder* g722_decoder_new()
{
    auto* d = new (std::nothrow) G722Decoder;
    if (d)
        g722_decoder_reset(d);
    return d;
}

void g722_decoder_free(G722Decoder* decoder)
{
    delete decoder;
}

void g722_decoder_reset(G722Decoder* decoder)
{
    if (!decoder)
        return;
    band_reset(decoder->low, 32);
    band_reset(decoder->high, 8);
    decoder->qmf = QmfLine {};
}

void g722_decode_pair(G722Decoder* d, uint8_t octet, int32_t* first, int32_t* second)
{
    const int ilow = octet & 63;
    const int ihigh = (octet >> 6) & 3;

    // Lower band: output from the 6-bit code, adaptation from its 4-bit truncation.
    G722Band& lo = d->low;
    const int rlow = clamp_to(lo.s + ((lo.det * kQm6[ilow]) >> 15), -16384, 16383);
    const int ril = ilow >> 2;
    const int dlowt = (lo.det * kQm4[ril]) >> 15;
    adapt_low(lo, ril);
    update_predictor(lo, dlowt);

    G722Band& hi = d->high;
    const int dhigh = (hi.det * kQm2[ihigh]) >> 15;
    const int rhigh = clamp_to(dhigh + hi.s, -16384, 16383);
    adapt_high(hi, ihigh);
    update_predictor(hi, dhigh);

    // Receive QMF.
    const int* x = d->qmf.push(rlow + rhigh, rlow - rhigh);
    int xout1 = 0, xout2 = 0;
    for (int i = 0; i < 12; ++i) {
        xout2 += x[2 * i] * kQmf[i];
        xout1 += x[2 * i + 1] * kQmf[11 - i];
    }
    *first = clamp_to(xout1 >> 12, -16384, 16383);
    *second = clamp_to(xout2 >> 12, -16384, 16383);
}

int g722_decode(G722Decoder* decoder, int32_t* out, int out_capacity, const uint8_t* octets, int count)
{
    if (!decoder || !out || !octets || count <= 0 || out_capacity < 2)
        return 0;
    const int n = count < out_capacity / 2 ? count : out_capacity / 2;
    for (int i = 0; i < n; ++i) {
        int32_t a, b;
        g722_decode_pair(decoder, octets[i], &a, &b);
        out[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(a) << 17);
        out[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(b) << 17);
    }
    return 2 * n;
}
