/*
 * Codes audio as blocks made of a start value, a step size, a pre-emphasis flag and small step
 * counts, and rebuilds it from them. When encoding, encode_channel fills one Block per channel and
 * pack lays the Blocks out as bytes; when decoding, unpack restores them and decode_channel
 * rebuilds and smooths the samples. The format row held by each handle sets sizes, ranges and
 * layout for both directions. Per-channel state runs on from block to block, so the blocks of a
 * stream must pass through one handle in order. Encoding overwrites the caller's sample buffer
 * with the coded bytes.
 */
#include "engine/codecs/zive.h"

#include <cstdlib>
#include <new>

#include "engine/codecs/sample_convert.h"

namespace
{

enum class Kind { Mono16, Stereo16, Mono24, Stereo24, Small };

struct Format {
    Kind kind;
    int channels;
    int block; // samples per channel in a block [samples]
    int bytes; // block size [bytes]
    int y0Bits; // width of the stored first value [bits]
    int64_t qMax; // largest step field
    int codeMin, codeMax;
    int emphasis; // scale of the de-emphasis input (F)
};

// The 20-bit and 28-bit start values are wide enough for the strongest pre-emphasis: 8 * x - 7 *
// previous stays within 15 * 32768 = 491520 for 16-bit input, below 2^19 = 524288, and the 24-bit
// case scales the same way. The widths and qMax must match the fields that pack and unpack use.
constexpr Format kFormats[] = {
    { Kind::Mono16, 1, 32, 21, 24, 0xFFFF, -8, 7, 16 },
    { Kind::Stereo16, 2, 32, 41, 20, 0xFFFF, -8, 7, 16 },
    { Kind::Mono24, 1, 32, 23, 30, 0x3FFFC00, -8, 7, 1 },
    { Kind::Stereo24, 2, 32, 45, 28, 0xFFFF00, -8, 7, 1 },
    { Kind::Small, 1, 96, 64, 20, 0xFFF, -16, 15, 16 },
};

// The ZIVE-s row cannot be reached from here. The zive_s constructors take it as index 4, so
// reordering the table means changing both places.
const Format* format_for(int channels, int bits)
{
    if (bits == 16 && channels == 1)
        return &kFormats[0];
    if (bits == 16 && channels == 2)
        return &kFormats[1];
    if (bits == 24 && channels == 1)
        return &kFormats[2];
    if (bits == 24 && channels == 2)
        return &kFormats[3];
    return nullptr;
}

// Sizes the fixed arrays for samples, codes and reconstruction, so it must be no smaller than the
// largest block in kFormats.
constexpr int kMaxBlock = 96;

// ZIVE-s anti-alias filter for the decimation by 5 (27 taps, k = -13..13): the Hann-windowed
// sinc at 0.1 of the input rate, centre tap halved.
constexpr int32_t kSmallFir[27] = { 2, 24, 45, 0, -170, -442, -667, -599, 0, 1223, 2919, 4696, 6048, 3276, 6048, 4696,
    2919, 1223, 0, -599, -667, -442, -170, 0, 45, 24, 2 };

// One coded block of one channel.
struct Block {
    int64_t y0 = 0;
    int64_t q = 0;
    int p = 0;
    // Codes start at 1 because sample 0 travels whole as y0. Each later value is the one before it
    // plus code * (q + 1).
    int c[kMaxBlock] = {}; // c[0] unused
};

struct EncChannel {
    bool predictor = true; // the last block used the pre-emphasis
    int64_t prev = 0; // last input sample of the previous block
    // Left over from the last block and added to the next block's first value, so rounding errors
    // do not build up into a drift across blocks.
    int64_t err = 0; // accumulated quantisation error
    int64_t r[kMaxBlock] = {};
};

struct DecChannel {
    int64_t t = 0; // de-emphasis state
    int64_t u = 0; // smoothing state
    int64_t r[kMaxBlock] = {};
};

// Masks to the field width, then flips and subtracts the sign bit. With 4 bits, 15 gives (15 ^ 8)
// - 8 = -1 and 7 gives (7 ^ 8) - 8 = 7.
int64_t sign_extend(int64_t v, int bits)
{
    const int64_t m = int64_t { 1 } << (bits - 1);
    v &= (int64_t { 1 } << bits) - 1;
    return (v ^ m) - m;
}

// Decides on pre-emphasis, derives one step size from the largest jump in the block, then codes
// each sample against the value the decoder will have rebuilt so far. Following the reconstruction
// instead of the input keeps both sides in step.
void encode_channel(EncChannel& ch, const int64_t* x, const Format& f, Block& b)
{
    const int n = f.block;
    int64_t a = 0, d1 = 0;
    // Compares the peak level with the largest sample-to-sample change. The loop stops one short
    // because the difference reads x[i + 1].
    for (int i = 0; i < n - 1; ++i) {
        const int64_t ax = std::llabs(x[i]);
        const int64_t dx = std::llabs(x[i + 1] - x[i]);
        if (ax > a)
            a = ax;
        if (dx > d1)
            d1 = dx;
    }
    bool flat;
    // The threshold depends on the previous choice, so the pre-emphasis does not flip back and
    // forth between similar blocks. With d1 = 100 in the 4-bit formats, it is switched off when
    // the peak falls below 100 and returns once the peak reaches 1000; in ZIVE-s the limits are 75
    // and 125.
    if (f.kind == Kind::Small)
        flat = static_cast<float>(d1) * (ch.predictor ? 0.75f : 1.25f) > static_cast<float>(a);
    else
        flat = a < d1 * (ch.predictor ? 1 : 10);
    const int p = flat ? 0 : 7;
    ch.predictor = p == 7;

    int64_t y[kMaxBlock];
    // With p = 7 this boosts changes: going from 100 to 110 gives 110 + 7 * 10 = 180, while a
    // steady 100 stays 100. The first sample needs the last one of the previous block, which is
    // why prev is replaced after the loop.
    for (int i = 0; i < n; ++i)
        y[i] = x[i] + p * (x[i] - (i ? x[i - 1] : ch.prev));
    ch.prev = x[n - 1];
    y[0] += ch.err;
    // The first value is stored in the format's width; beyond it the block starts from the
    // nearest value it can carry and the codes catch up.
    const int64_t lim = int64_t { 1 } << (f.y0Bits - 1);
    y[0] = y[0] < -lim ? -lim : (y[0] > lim - 1 ? lim - 1 : y[0]);

    int64_t d = 0;
    for (int i = 1; i < n; ++i) {
        const int64_t v = std::llabs(y[i] - y[i - 1]);
        if (v > d)
            d = v;
    }
    // Chooses a step so that the largest code covers the largest jump with some margin. For d =
    // 320 with pre-emphasis in a 4-bit format, q = 10 + 40 = 50, so code 7 reaches 7 * 51 = 357. A
    // q above the field's limit is cut, and jumps beyond the code range are then spread over later
    // samples.
    int64_t q = f.kind == Kind::Small ? (p ? d >> 6 : d >> 5) + (d >> 4) : (p ? d >> 5 : d >> 4) + (d >> 3);
    if (q > f.qMax)
        q = f.qMax;
    // The stored q is one less than the step, so a silent block with q = 0 still divides by 1.
    const int64_t s = q + 1, h = s >> 1;

    b.y0 = y[0];
    b.q = q;
    b.p = p;
    int64_t r = y[0], e = 0;
    ch.r[0] = r;
    for (int i = 1; i < n; ++i) {
        // The accumulated error is weighted by one and a half to pull the reconstruction back to
        // the signal. With s = 51, h = 25, e = 0 and a jump of 100, the code is 125 / 51 = 2, r
        // moves by 102 and e becomes -2, which lowers the next numerator by 3.
        int64_t c = (y[i] - r + e + (e >> 1) + h) / s;
        c = c < f.codeMin ? f.codeMin : (c > f.codeMax ? f.codeMax : c);
        r += c * s;
        e += y[i] - r;
        b.c[i] = static_cast<int>(c);
        ch.r[i] = r;
    }
    ch.err = e;
}

// Rebuilds r with the same additions as encode_channel, undoes the pre-emphasis in t and smooths
// the result in u. Both filter states carry over into the next block. The stride lets two channels
// write interleaved into one buffer.
void decode_channel(DecChannel& ch, const Block& b, const Format& f, int32_t* out, int stride)
{
    const int64_t s = b.q + 1;
    int64_t r = b.y0;
    for (int i = 0; i < f.block; ++i) {
        if (i)
            r += b.c[i] * s;
        ch.r[i] = r;
        // For p = 7 this moves t an eighth of the way to the input, the inverse of y = 8 * x - 7 *
        // previous; for p = 0 it takes the input as it is. Since p is never negative here, the
        // divisor is at least 1.
        ch.t += (r * f.emphasis - ch.t) / (b.p + 1);
        int64_t u = ch.u;
        // All branches are one-pole low-passes that differ in scale and weight: 215/256 for the
        // 4-bit formats, 255/256 for ZIVE-s. At rest u is 4096 times a 16-bit sample or 16 times a
        // 24-bit one. A 16-bit jump from 0 to 100 with p = 0 gives t = 1600, u = 344000 and a
        // first output of 84.
        switch (f.kind) {
        case Kind::Mono24:
        case Kind::Stereo24:
            u += ((ch.t - (u >> 4)) * 215) >> 4;
            break;
        case Kind::Small:
            u += (ch.t - (u >> 8)) * 255;
            break;
        default:
            u += (ch.t - (u >> 8)) * 215;
            break;
        }
        // The bound is 32767 * 4096, so rounding and shifting by 12 yields at most 32767. Limiting
        // the stored state as well keeps it from running beyond what can be output.
        u = u < -0x7FFF000 ? -0x7FFF000 : (u > 0x7FFF000 ? 0x7FFF000 : u);
        ch.u = u;
        const bool wide = f.kind == Kind::Mono24 || f.kind == Kind::Stereo24;
        out[i * stride] = static_cast<int32_t>(wide ? u : (u + 2048) >> 12);
    }
}

// Block layouts. Multi-byte fields are big-endian; codes are two's-complement nibbles (5-bit
// fields in ZIVE-s).
inline uint8_t nib(int c)
{
    return static_cast<uint8_t>(c & 15);
}

// The field widths here and the shifts in unpack describe the same bytes and have to change
// together. Negative values need no special care, since the casts keep the low bits and unpack
// extends the sign.
void pack(const Format& f, const Block* b, uint8_t* o)
{
    switch (f.kind) {
    case Kind::Mono16:
    case Kind::Mono24: {
        const int64_t y0 = b[0].y0, q = b[0].q;
        int at;
        if (f.kind == Kind::Mono16) {
            o[0] = static_cast<uint8_t>(y0 >> 16);
            o[1] = static_cast<uint8_t>(y0 >> 8);
            o[2] = static_cast<uint8_t>(y0);
            o[3] = static_cast<uint8_t>(q >> 8);
            o[4] = static_cast<uint8_t>(q);
            at = 5;
        } else {
            o[0] = static_cast<uint8_t>(y0 >> 22);
            o[1] = static_cast<uint8_t>(y0 >> 14);
            o[2] = static_cast<uint8_t>(y0 >> 6);
            // This byte is shared: the low six bits of the 30-bit start value, then the top two
            // bits of the 26-bit step field.
            o[3] = static_cast<uint8_t>(((y0 & 63) << 2) | ((q >> 24) & 3));
            o[4] = static_cast<uint8_t>(q >> 16);
            o[5] = static_cast<uint8_t>(q >> 8);
            o[6] = static_cast<uint8_t>(q);
            at = 7;
        }
        o[at] = static_cast<uint8_t>((b[0].p << 4) | nib(b[0].c[1]));
        for (int k = 0; k < 15; ++k)
            o[at + 1 + k] = static_cast<uint8_t>((nib(b[0].c[2 * k + 2]) << 4) | nib(b[0].c[2 * k + 3]));
        break;
    }
    case Kind::Stereo16: {
        const int64_t l0 = b[0].y0, r0 = b[1].y0;
        o[0] = static_cast<uint8_t>(l0 >> 12);
        o[1] = static_cast<uint8_t>(l0 >> 4);
        o[2] = static_cast<uint8_t>(((l0 & 15) << 4) | ((r0 >> 16) & 15));
        o[3] = static_cast<uint8_t>(r0 >> 8);
        o[4] = static_cast<uint8_t>(r0);
        o[5] = static_cast<uint8_t>(b[0].q >> 8);
        o[6] = static_cast<uint8_t>(b[0].q);
        o[7] = static_cast<uint8_t>(b[1].q >> 8);
        o[8] = static_cast<uint8_t>(b[1].q);
        // The right channel's flag sits in the high nibble here, while the 24-bit stereo layout
        // puts the left one there. The codes have left in the high nibble in both.
        o[9] = static_cast<uint8_t>((b[1].p << 4) | b[0].p);
        for (int i = 1; i < 32; ++i)
            o[9 + i] = static_cast<uint8_t>((nib(b[0].c[i]) << 4) | nib(b[1].c[i]));
        break;
    }
    case Kind::Stereo24: {
        const int64_t l0 = b[0].y0, r0 = b[1].y0;
        o[0] = static_cast<uint8_t>(l0 >> 20);
        o[1] = static_cast<uint8_t>(l0 >> 12);
        o[2] = static_cast<uint8_t>(l0 >> 4);
        o[3] = static_cast<uint8_t>(((l0 & 15) << 4) | ((r0 >> 24) & 15));
        o[4] = static_cast<uint8_t>(r0 >> 16);
        o[5] = static_cast<uint8_t>(r0 >> 8);
        o[6] = static_cast<uint8_t>(r0);
        for (int c = 0; c < 2; ++c) {
            o[7 + 3 * c] = static_cast<uint8_t>(b[c].q >> 16);
            o[8 + 3 * c] = static_cast<uint8_t>(b[c].q >> 8);
            o[9 + 3 * c] = static_cast<uint8_t>(b[c].q);
        }
        o[13] = static_cast<uint8_t>((b[0].p << 4) | b[1].p);
        for (int i = 1; i < 32; ++i)
            o[13 + i] = static_cast<uint8_t>((nib(b[0].c[i]) << 4) | nib(b[1].c[i]));
        break;
    }
    case Kind::Small: {
        const int64_t y0 = b[0].y0, q = b[0].q;
        o[0] = static_cast<uint8_t>(y0 >> 12);
        o[1] = static_cast<uint8_t>(y0 >> 4);
        o[2] = static_cast<uint8_t>(((y0 & 15) << 4) | ((q >> 8) & 15));
        o[3] = static_cast<uint8_t>(q);
        o[4] = static_cast<uint8_t>((b[0].p << 5) | (b[0].c[1] & 31));
        // The codes are ORed in below, and the buffer still holds the caller's samples, so these
        // bytes must be cleared first.
        for (int k = 5; k < 64; ++k)
            o[k] = 0;
        // Codes 2..95 as 5-bit fields, least significant bit first.
        for (int j = 0; j < 94; ++j) {
            const int bit = 5 * j;
            const unsigned v = static_cast<unsigned>(b[0].c[j + 2] & 31) << (bit & 7);
            o[5 + (bit >> 3)] |= static_cast<uint8_t>(v);
            // A 5-bit code starting at bit 4 or later crosses into the next byte. Code 3 (j = 1)
            // starts at bit 5 and leaves two bits for the next byte; the last code starts at bit
            // 465 and ends inside byte 63.
            if ((bit & 7) > 3)
                o[6 + (bit >> 3)] |= static_cast<uint8_t>(v >> 8);
        }
        break;
    }
    }
}

inline int snib(int v)
{
    return static_cast<int>(sign_extend(v, 4));
}

void unpack(const Format& f, const uint8_t* o, Block* b)
{
    switch (f.kind) {
    case Kind::Mono16:
    case Kind::Mono24: {
        int at;
        if (f.kind == Kind::Mono16) {
            b[0].y0 = sign_extend((int64_t { o[0] } << 16) | (o[1] << 8) | o[2], 24);
            b[0].q = (o[3] << 8) | o[4];
            at = 5;
        } else {
            b[0].y0 = sign_extend((int64_t { o[0] } << 22) | (o[1] << 14) | (o[2] << 6) | (o[3] >> 2), 30);
            b[0].q = (int64_t { o[3] & 3 } << 24) | (o[4] << 16) | (o[5] << 8) | o[6];
            at = 7;
        }
        // All four bits are taken, so p can be anything from 0 to 15 in received data, although
        // the encoder writes just 0 or 7.
        b[0].p = o[at] >> 4;
        b[0].c[1] = snib(o[at] & 15);
        for (int k = 0; k < 15; ++k) {
            b[0].c[2 * k + 2] = snib(o[at + 1 + k] >> 4);
            b[0].c[2 * k + 3] = snib(o[at + 1 + k] & 15);
        }
        break;
    }
    case Kind::Stereo16:
        b[0].y0 = sign_extend((int64_t { o[0] } << 12) | (o[1] << 4) | (o[2] >> 4), 20);
        b[1].y0 = sign_extend((int64_t { o[2] & 15 } << 16) | (o[3] << 8) | o[4], 20);
        b[0].q = (o[5] << 8) | o[6];
        b[1].q = (o[7] << 8) | o[8];
        b[0].p = o[9] & 15;
        b[1].p = o[9] >> 4;
        for (int i = 1; i < 32; ++i) {
            b[0].c[i] = snib(o[9 + i] >> 4);
            b[1].c[i] = snib(o[9 + i] & 15);
        }
        break;
    case Kind::Stereo24:
        b[0].y0 = sign_extend((int64_t { o[0] } << 20) | (o[1] << 12) | (o[2] << 4) | (o[3] >> 4), 28);
        b[1].y0 = sign_extend((int64_t { o[3] & 15 } << 24) | (o[4] << 16) | (o[5] << 8) | o[6], 28);
        for (int c = 0; c < 2; ++c)
            b[c].q = (int64_t { o[7 + 3 * c] } << 16) | (o[8 + 3 * c] << 8) | o[9 + 3 * c];
        b[0].p = o[13] >> 4;
        b[1].p = o[13] & 15;
        for (int i = 1; i < 32; ++i) {
            b[0].c[i] = snib(o[13 + i] >> 4);
            b[1].c[i] = snib(o[13 + i] & 15);
        }
        break;
    case Kind::Small:
        b[0].y0 = sign_extend((int64_t { o[0] } << 12) | (o[1] << 4) | (o[2] >> 4), 20);
        b[0].q = ((o[2] & 15) << 8) | o[3];
        b[0].p = o[4] >> 5;
        b[0].c[1] = static_cast<int>(sign_extend(o[4] & 31, 5));
        for (int j = 0; j < 94; ++j) {
            const int bit = 5 * j;
            unsigned v = o[5 + (bit >> 3)] >> (bit & 7);
            // Fetches the upper bits from the next byte under the same condition as in pack, so
            // the read stays within the 64 bytes.
            if ((bit & 7) > 3)
                v |= static_cast<unsigned>(o[6 + (bit >> 3)]) << (8 - (bit & 7));
            b[0].c[j + 2] = static_cast<int>(sign_extend(v & 31, 5));
        }
        break;
    }
}

} // namespace

struct ZiveEncoder {
    const Format* format;
    EncChannel ch[2];
    int32_t ring[27] = {}; // ZIVE-s decimator input, 16-bit values
    int index = 0; // ZIVE-s ring write position
};

struct ZiveDecoder {
    const Format* format;
    DecChannel ch[2];
};

ZiveEncoder* zive_encoder_new(int channels, int bits)
{
    const Format* f = format_for(channels, bits);
    if (!f)
        return nullptr;
    auto* e = new (std::nothrow) ZiveEncoder;
    if (e)
        e->format = f;
    return e;
}

ZiveEncoder* zive_s_encoder_new()
{
    auto* e = new (std::nothrow) ZiveEncoder;
    if (e)
        e->format = &kFormats[4];
    return e;
}

void zive_encoder_free(ZiveEncoder* encoder)
{
    delete encoder;
}

ZiveDecoder* zive_decoder_new(int channels, int bits)
{
    const Format* f = format_for(channels, bits);
    if (!f)
        return nullptr;
    auto* d = new (std::nothrow) ZiveDecoder;
    if (d)
        d->format = f;
    return d;
}

ZiveDecoder* zive_s_decoder_new()
{
    auto* d = new (std::nothrow) ZiveDecoder;
    if (d)
        d->format = &kFormats[4];
    return d;
}

void zive_decoder_free(ZiveDecoder* decoder)
{
    delete decoder;
}

int zive_encoder_block_bytes(const ZiveEncoder* e)
{
    return e ? e->format->bytes : 0;
}
int zive_decoder_block_bytes(const ZiveDecoder* d)
{
    return d ? d->format->bytes : 0;
}
int zive_decoder_block_samples(const ZiveDecoder* d)
{
    return d ? d->format->block : 0;
}

namespace
{

// Encodes count samples (interleaved) of the buffer in place. Each block's input is copied
// out before its bytes are written; a block's output never reaches past the input read so far.
template <typename T, typename Read> int encode_blocks(T* samples, int count, ZiveEncoder* e, Read read)
{
    // Compresses front to back: the two-channel x copy is complete before pack writes, and the
    // coded block is smaller than the samples it replaces. Samples missing at the end count as 0.
    const Format& f = *e->format;
    const int per = f.block * f.channels;
    const long long bufferBytes = static_cast<long long>(count) * sizeof(T);
    auto* out = reinterpret_cast<uint8_t*>(samples);
    int written = 0;
    for (int start = 0; start < count; start += per) {
        // Matters for a short last block. Ten 16-bit mono samples occupy 20 bytes, too few for a
        // 21-byte block, so nothing is written; eleven occupy 22 and are coded with 21 zeros
        // appended.
        if (written + f.bytes > bufferBytes)
            break;
        int64_t x[2][kMaxBlock];
        for (int i = 0; i < f.block; ++i)
            for (int c = 0; c < f.channels; ++c) {
                const int at = start + i * f.channels + c;
                x[c][i] = at < count ? read(samples[at]) : 0;
            }
        Block b[2];
        for (int c = 0; c < f.channels; ++c)
            encode_channel(e->ch[c], x[c], f, b[c]);
        pack(f, b, out + written);
        written += f.bytes;
    }
    return written;
}

int decode_blocks(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* d)
{
    const Format& f = *d->format;
    const int per = f.block * f.channels;
    // Bytes beyond the last whole block are ignored, and blocks that do not fit in the output are
    // left undecoded without touching the filter states. The capacity counts samples of both
    // channels together.
    int blocks = length / f.bytes;
    if (blocks > out_capacity / per)
        blocks = out_capacity / per;
    for (int k = 0; k < blocks; ++k) {
        Block b[2];
        unpack(f, bytes + k * f.bytes, b);
        for (int c = 0; c < f.channels; ++c)
            decode_channel(d->ch[c], b[c], f, out + k * per + c, f.channels);
    }
    return blocks * f.block;
}

bool decodable(const uint8_t* bytes, int length, const int32_t* out, int cap, const ZiveDecoder* d)
{
    return bytes && out && d && length > 0 && cap > 0;
}

} // namespace

int zive_encode16(int16_t* samples, int count, ZiveEncoder* e)
{
    if (!samples || !e || count < 0 || (e->format->kind != Kind::Mono16 && e->format->kind != Kind::Stereo16))
        return -1;
    return encode_blocks(samples, count, e, [](int16_t s) { return int64_t { s }; });
}

int zive_encode24(int32_t* samples, int count, ZiveEncoder* e)
{
    if (!samples || !e || count < 0 || (e->format->kind != Kind::Mono24 && e->format->kind != Kind::Stereo24))
        return -1;
    return encode_blocks(samples, count, e, [](int32_t s) { return int64_t { s >> 8 }; });
}

// Works in two passes over the same buffer: first low-pass and decimate to its front, then code
// from there. Up to four samples left over from groups of five are dropped and do not enter the
// ring, so a continuous stream should arrive in multiples of 5; multiples of 480 also avoid zero
// padding inside it.
int zive_s_encode(int32_t* samples, int count, ZiveEncoder* e)
{
    if (!samples || !e || count < 0 || e->format->kind != Kind::Small)
        return -1;
    // Decimate by 5 in place: output g is written after inputs 5g..5g+4 are read.
    const int groups = count / 5;
    for (int g = 0; g < groups; ++g) {
        for (int k = 0; k < 5; ++k) {
            e->ring[e->index] = round_to_16(samples[5 * g + k]);
            if (++e->index == 27)
                e->index = 0;
        }
        int64_t acc = 0;
        for (int j = 0; j < 27; ++j) {
            // After the group is stored, index points at the oldest entry, so this walks from
            // oldest to newest across the wrap.
            int at = e->index + j;
            if (at >= 27)
                at -= 27;
            acc += int64_t { e->ring[at] } * kSmallFir[j];
        }
        // Scales the sum by 1/32768 with rounding: a constant 10000 comes out as 8983, as the taps
        // add up to 29434. Saturation is needed because their magnitudes add up to 36946, so some
        // inputs exceed full scale.
        samples[g] = saturate_16((acc * 2 + 0x8000) >> 16);
    }
    // The block coder reads the decimated values from the front of the buffer and writes behind
    // its reading position (64 bytes per 96 values of 4 bytes).
    const Format& f = *e->format;
    auto* out = reinterpret_cast<uint8_t*>(samples);
    int written = 0;
    for (int start = 0; start < groups; start += f.block) {
        if (written + f.bytes > static_cast<long long>(count) * 4)
            break;
        int64_t x[kMaxBlock];
        for (int i = 0; i < f.block; ++i)
            x[i] = start + i < groups ? samples[start + i] : 0;
        Block b;
        encode_channel(e->ch[0], x, f, b);
        pack(f, &b, out + written);
        written += f.bytes;
    }
    return written;
}

int zive_decode16(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* d)
{
    if (!decodable(bytes, length, out, out_capacity, d)
        || (d->format->kind != Kind::Mono16 && d->format->kind != Kind::Stereo16))
        return 0;
    return decode_blocks(bytes, length, out, out_capacity, d);
}

int zive_decode24(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* d)
{
    if (!decodable(bytes, length, out, out_capacity, d)
        || (d->format->kind != Kind::Mono24 && d->format->kind != Kind::Stereo24))
        return 0;
    return decode_blocks(bytes, length, out, out_capacity, d);
}

int zive_s_decode(const uint8_t* bytes, int length, int32_t* out, int out_capacity, ZiveDecoder* d)
{
    if (!decodable(bytes, length, out, out_capacity, d) || d->format->kind != Kind::Small)
        return 0;
    return decode_blocks(bytes, length, out, out_capacity, d);
}

// Points into the handle itself: the values are overwritten by the channel's next block and vanish
// when the handle is freed. Before the first block they are zeros.
const int64_t* zive_encoder_reconstruction(const ZiveEncoder* e, int channel)
{
    return e && channel >= 0 && channel < e->format->channels ? e->ch[channel].r : nullptr;
}

const int64_t* zive_decoder_reconstruction(const ZiveDecoder* d, int channel)
{
    return d && channel >= 0 && channel < d->format->channels ? d->ch[channel].r : nullptr;
}
