// Cost of coding one second of stereo 48 kHz audio with each codec, our path beside the raw
// library call (spandsp for G.711 and G.722) in the same run. G.711 and G.722 are mono codecs:
// one second of stereo is two mono streams. G.711's "core" row leaves out the 48 kHz
// decimator, which the raw library does not have, so it compares like with like; G.722's
// ratios, each side by side in one run, are in bench_g722.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>
#include <mad.h>
#include <opus/opus.h>
#include <twolame.h>
extern "C" {
#include <spandsp.h>
}

#include "bench/common/bench_audio.h"
#include "bench/common/raw_aac.h"
#include "engine/codecs/aac_codec.h"
#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"
#include "engine/codecs/mp2_decoder.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/codecs/zive.h"

namespace
{

// Every iteration codes one second of audio: "xRT" is how many times faster than real time.
struct RealTime {
    // A reference, because the counter has to land in the state object that the library reads once
    // the benchmark function returns.
    benchmark::State& st;
    // Runs when the benchmark function exits, after the timed loop, so the iteration count is
    // final. kIsRate divides it by the measured time: 500 iterations in 2 s are reported as 250.
    // Early returns pass through here as well.
    ~RealTime()
    {
        st.counters["xRT"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    }
};

// Keeps the top half of each 32-bit sample and drops the rest without rounding: 0x12345678 becomes
// 0x1234. The raw libraries take 16-bit input, so their rows are fed from the same tone through
// this.
std::vector<int16_t> to16(const std::vector<int32_t>& v)
{
    std::vector<int16_t> o(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        o[i] = static_cast<int16_t>(v[i] >> 16);
    return o;
}

// ------------------------------------------------------------------ G.711

void G711EncodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = tone32(48000, 1);
    std::vector<int32_t> buf(src.size());
    // One state per mono stream. Both streams read the same source, but each state lives on across
    // blocks and iterations, as it would in a continuous call.
    DecimatorState* s[2] = { g711_encoder_new(), g711_encoder_new() };
    for (auto _ : st)
        for (auto* e : s)
            for (int off = 0; off < 48000; off += 960) {
                // g711_encode gets a writable buffer and no separate output, so each 960-sample
                // block (20 ms) is copied afresh and src stays intact for the next pass. The copy
                // is inside the timed loop and counts towards this row.
                std::memcpy(buf.data(), src.data() + off, 960 * 4);
                benchmark::DoNotOptimize(g711_encode(1, buf.data(), 960, e));
            }
    fir_state_free(s[0]);
    fir_state_free(s[1]);
}
void G711EncodeOursCore(benchmark::State& st)
{
    RealTime rt { st };
    // G.711 runs at 8000 samples a second, so 16000 samples are the two mono streams of one
    // second, handled here as one run. The spandsp row uses the same input and length.
    const auto src = to16(tone32(16000, 1));
    std::vector<uint8_t> out(16000);
    for (auto _ : st) {
        for (int i = 0; i < 16000; ++i)
            out[i] = g711_linear_to_ulaw(src[i]);
        // Passing the pointer makes the buffer's contents count as used, so the compiler cannot
        // drop the loop that fills it.
        benchmark::DoNotOptimize(out.data());
    }
}
void G711EncodeSpandsp(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = to16(tone32(16000, 1));
    std::vector<uint8_t> out(16000);
    for (auto _ : st) {
        // Same loop shape as the engine's core row, one call per sample, so the difference between
        // the two rows comes from the conversion function alone.
        for (int i = 0; i < 16000; ++i)
            out[i] = linear_to_ulaw(src[i]);
        benchmark::DoNotOptimize(out.data());
    }
}
void G711DecodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    std::vector<uint8_t> codes(16000);
    // 37 is odd, so the codes 0, 37, 74... go through all 256 values before repeating, and the
    // decoder meets both signs and the whole range of levels.
    for (int i = 0; i < 16000; ++i)
        codes[i] = static_cast<uint8_t>(i * 37);
    std::vector<int32_t> out(16000);
    for (auto _ : st) {
        // Blocks of 160 codes are 20 ms at 8 kHz. One code gives one sample, so the same offset
        // serves both buffers, and 100 calls cover the two streams.
        for (int off = 0; off < 16000; off += 160)
            g711_decode(out.data() + off, 160, codes.data() + off, 160, 1);
        benchmark::DoNotOptimize(out.data());
    }
}
void G711DecodeSpandsp(benchmark::State& st)
{
    RealTime rt { st };
    std::vector<uint8_t> codes(16000);
    for (int i = 0; i < 16000; ++i)
        codes[i] = static_cast<uint8_t>(i * 37);
    std::vector<int32_t> out(16000);
    // The shift moves the 16-bit result into the top half of a 32-bit sample, so 4 becomes 262144.
    // This row therefore writes as much output as the engine's decoder does.
    for (auto _ : st) {
        for (int i = 0; i < 16000; ++i)
            out[i] = ulaw_to_linear(codes[i]) << 16;
        benchmark::DoNotOptimize(out.data());
    }
}

// ------------------------------------------------------------------ G.722

void G722EncodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = tone32(48000, 1);
    std::vector<int32_t> buf(src.size());
    // The encoder state is a DecimatorState, as for G.711, which is why fir_state_free releases it
    // below. Two of them make up the stereo second.
    DecimatorState* s[2] = { g722_encoder_new(), g722_encoder_new() };
    for (auto _ : st)
        for (auto* e : s)
            for (int off = 0; off < 48000; off += 960) {
                // The block is copied for the same reason as in G711EncodeOurs: the encoder is
                // handed a writable buffer and no other place for output.
                std::memcpy(buf.data(), src.data() + off, 960 * 4);
                benchmark::DoNotOptimize(g722_encode(buf.data(), 960, e));
            }
    fir_state_free(s[0]);
    fir_state_free(s[1]);
}
void G722EncodeSpandsp(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = to16(tone32(16000, 1));
    // With a null first argument spandsp allocates the state itself, so each one has to be given
    // back with g722_encode_free.
    g722_encode_state_t* s[2] = { g722_encode_init(nullptr, 64000, 0), g722_encode_init(nullptr, 64000, 0) };
    std::vector<uint8_t> out(8000);
    for (auto _ : st)
        for (auto* e : s) {
            // G.722 at 64 kbit/s packs two 16 kHz samples into one octet, hence off / 2: the block
            // at sample 640 is written at octet 320, and the last one ends exactly at 8000. The
            // engine has a function of the same name; the argument list selects spandsp's.
            for (int off = 0; off < 16000; off += 320)
                g722_encode(e, out.data() + off / 2, src.data() + off, 320);
            benchmark::DoNotOptimize(out.data());
        }
    g722_encode_free(s[0]);
    g722_encode_free(s[1]);
}
void G722DecodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    std::vector<uint8_t> oct(8000);
    for (int i = 0; i < 8000; ++i)
        oct[i] = static_cast<uint8_t>(i * 73);
    G722Decoder* d[2] = { g722_decoder_new(), g722_decoder_new() };
    std::vector<int32_t> out(16000);
    for (auto _ : st)
        for (auto* dec : d) {
            // Each octet yields two samples, so 160 octets fill 320 outputs at twice the offset.
            // The last block, at octet 7840, writes samples 15680 to 15999 and just fills the
            // buffer.
            for (int off = 0; off < 8000; off += 160)
                g722_decode(dec, out.data() + 2 * off, 320, oct.data() + off, 160);
            benchmark::DoNotOptimize(out.data());
        }
    g722_decoder_free(d[0]);
    g722_decoder_free(d[1]);
}
void G722DecodeSpandsp(benchmark::State& st)
{
    RealTime rt { st };
    std::vector<uint8_t> oct(8000);
    for (int i = 0; i < 8000; ++i)
        oct[i] = static_cast<uint8_t>(i * 73);
    // Set up for the same 64 kbit/s mode as the encoder row, one state per mono stream. The octets
    // fed in are the same as in the engine's row.
    g722_decode_state_t* d[2] = { g722_decode_init(nullptr, 64000, 0), g722_decode_init(nullptr, 64000, 0) };
    std::vector<int16_t> out(16000);
    for (auto _ : st)
        for (auto* dec : d) {
            for (int off = 0; off < 8000; off += 160)
                g722_decode(dec, out.data() + 2 * off, oct.data() + off, 160);
            benchmark::DoNotOptimize(out.data());
        }
    g722_decode_free(d[0]);
    g722_decode_free(d[1]);
}

// ------------------------------------------------------------------ ZIVE (no outside library)

void ZiveEncode(benchmark::State& st)
{
    RealTime rt { st };
    // The argument picks the codec variant as well as the sample width: 16 and 24 are stereo ZIVE,
    // 5 is ZIVE-s.
    const int bits = static_cast<int>(st.range(0));
    const auto src = tone32(48000, 2);
    const auto src16 = to16(src);
    std::vector<int32_t> b32(1920);
    std::vector<int16_t> b16(1920);
    ZiveEncoder* e = bits == 5 ? zive_s_encoder_new() : zive_encoder_new(2, bits);
    ZiveEncoder* e2 = bits == 5 ? zive_s_encoder_new() : nullptr; // ZIVE-s is mono: two streams
    // The source holds 96000 interleaved samples, so steps of 1920 make 50 blocks of 20 ms.
    for (auto _ : st)
        for (int off = 0; off < 96000; off += 1920) {
            // The encoders write their result over the input, which is how ZiveDecode below picks
            // up its bytes. Each block must therefore be copied first, or the next iteration would
            // encode already coded data.
            if (bits == 16) {
                std::memcpy(b16.data(), src16.data() + off, 1920 * 2);
                benchmark::DoNotOptimize(zive_encode16(b16.data(), 1920, e));
            } else if (bits == 24) {
                std::memcpy(b32.data(), src.data() + off, 1920 * 4);
                benchmark::DoNotOptimize(zive_encode24(b32.data(), 1920, e));
            } else {
                // The block is split into two runs of 960 samples, one for each mono encoder. Each
                // encoder thus codes 48000 samples per iteration, the load of one channel for one
                // second.
                std::memcpy(b32.data(), src.data() + off, 960 * 4);
                benchmark::DoNotOptimize(zive_s_encode(b32.data(), 960, e));
                std::memcpy(b32.data(), src.data() + off + 960, 960 * 4);
                benchmark::DoNotOptimize(zive_s_encode(b32.data(), 960, e2));
            }
        }
    zive_encoder_free(e);
    zive_encoder_free(e2);
}
void ZiveDecode(benchmark::State& st)
{
    RealTime rt { st };
    const int bits = static_cast<int>(st.range(0));
    // ZIVE-s gets 48000 mono samples and the other variants 96000 interleaved ones. src is not
    // const because the encoder overwrites it.
    auto src = tone32(48000, bits == 5 ? 1 : 2);
    std::vector<uint8_t> bytes;
    // Number of times the coded bytes are decoded per iteration, not a count of audio frames.
    int frames;
    {
        // Encodes the whole second in a single call before timing starts. The return value n is
        // the coded length in bytes, and those bytes lie at the front of the sample buffer, hence
        // the casts when they are copied out.
        ZiveEncoder* e = bits == 5 ? zive_s_encoder_new() : zive_encoder_new(2, bits);
        int n;
        if (bits == 16) {
            auto s16 = to16(src);
            n = zive_encode16(s16.data(), static_cast<int>(s16.size()), e);
            bytes.assign(reinterpret_cast<uint8_t*>(s16.data()), reinterpret_cast<uint8_t*>(s16.data()) + n);
        } else {
            n = bits == 24 ? zive_encode24(src.data(), static_cast<int>(src.size()), e)
                           : zive_s_encode(src.data(), static_cast<int>(src.size()), e);
            bytes.assign(reinterpret_cast<uint8_t*>(src.data()), reinterpret_cast<uint8_t*>(src.data()) + n);
        }
        zive_encoder_free(e);
        frames = bits == 5 ? 2 : 1; // ZIVE-s: two mono streams per second of stereo
    }
    ZiveDecoder* d = bits == 5 ? zive_s_decoder_new() : zive_decoder_new(2, bits);
    std::vector<int32_t> out(96000);
    // For ZIVE-s the same mono second goes twice through one decoder, standing in for the two
    // channels. The output buffer is rewritten on each pass.
    for (auto _ : st)
        for (int k = 0; k < frames; ++k) {
            const int n = bits == 16 ? zive_decode16(bytes.data(), static_cast<int>(bytes.size()), out.data(), 96000, d)
                : bits == 24         ? zive_decode24(bytes.data(), static_cast<int>(bytes.size()), out.data(), 96000, d)
                             : zive_s_decode(bytes.data(), static_cast<int>(bytes.size()), out.data(), 96000, d);
            benchmark::DoNotOptimize(n);
        }
    zive_decoder_free(d);
}

// ------------------------------------------------------------------ Opus (20 and 5 ms frames)

void OpusEncodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    // Samples per channel in a packet: 960 is 20 ms and 240 is 5 ms. Offsets move by 2 * frames
    // because the channels are interleaved, which gives 50 or 200 packets per iteration.
    const int frames = static_cast<int>(st.range(0));
    const auto src = tone32(48000, 2);
    OpusEncoderFront e;
    e.create(48000, 128000, 2, 2);
    std::vector<int32_t> buf(2 * frames);
    for (auto _ : st)
        for (int off = 0; off < 96000; off += 2 * frames) {
            std::memcpy(buf.data(), src.data() + off, 2 * frames * 4);
            benchmark::DoNotOptimize(e.encode(buf.data(), frames, 2));
        }
}
void OpusEncodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const int frames = static_cast<int>(st.range(0));
    const auto src = to16(tone32(48000, 2));
    int err;
    OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(128000));
    // Turns variable bit rate off, so packets have a fixed size: 128 kbit/s over 20 ms is 320
    // bytes, over 5 ms 80 bytes. Both are far below the 1276 bytes of pkt, the largest size of a
    // packet with one Opus frame.
    opus_encoder_ctl(e, OPUS_SET_VBR(0));
    uint8_t pkt[1276];
    for (auto _ : st)
        for (int off = 0; off < 96000; off += 2 * frames)
            benchmark::DoNotOptimize(opus_encode(e, src.data() + off, frames, pkt, sizeof pkt));
    opus_encoder_destroy(e);
}
// One second in packets of frames per channel.
std::vector<std::vector<uint8_t>> opus_packets(int frames)
{
    auto src = to16(tone32(48000, 2));
    int err;
    OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    // VBR is left at the libopus default here, which is on, so packet lengths can differ. That is
    // why each packet is kept in a vector of its own.
    opus_encoder_ctl(e, OPUS_SET_BITRATE(128000));
    std::vector<std::vector<uint8_t>> p;
    uint8_t pkt[1276];
    for (int off = 0; off < 96000; off += 2 * frames) {
        const int n = opus_encode(e, src.data() + off, frames, pkt, sizeof pkt);
        p.emplace_back(pkt, pkt + n);
    }
    opus_encoder_destroy(e);
    return p;
}
void OpusDecodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    // The packets are made before the timed loop. The raw row calls the same helper with the same
    // argument, so both decoders work through equivalent streams.
    const auto p = opus_packets(static_cast<int>(st.range(0)));
    OpusDecoderFront d;
    // The decoder is created from the first packet of the stream. That packet is decoded again
    // with the others in the loop.
    d.create(p[0].data(), static_cast<int>(p[0].size()));
    std::vector<int32_t> out(5760 * 2);
    for (auto _ : st)
        for (const auto& pkt : p)
            benchmark::DoNotOptimize(
                d.decode(out.data(), static_cast<int>(out.size()), pkt.data(), static_cast<int>(pkt.size())));
}
void OpusDecodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto p = opus_packets(static_cast<int>(st.range(0)));
    int err;
    OpusDecoder* d = opus_decoder_create(48000, 2, &err);
    // 5760 samples per channel are 120 ms at 48 kHz, the longest an Opus packet can last.
    // opus_decode below is told the size per channel, whereas the engine's decode is given the
    // total of 11520.
    std::vector<int16_t> out(5760 * 2);
    for (auto _ : st)
        for (const auto& pkt : p)
            benchmark::DoNotOptimize(opus_decode(d, pkt.data(), static_cast<int>(pkt.size()), out.data(), 5760, 0));
    opus_decoder_destroy(d);
}

// ------------------------------------------------------------------ AAC-LC

void AacEncodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    // 48128 samples per channel are 47 AAC frames of 1024. The loop bound of 96000 admits 46 of
    // them, since the 47th would end at 96256, so an iteration codes 47104 samples per channel,
    // about 0.98 s. The raw row has the same bound, so the two stay comparable.
    const auto src = to16(tone32(48128, 2));
    AacEncoder e;
    e.open(48000, kAacLc, 2, 128000, 0, 0);
    std::vector<uint8_t> out(8192);
    for (auto _ : st)
        for (int off = 0; off + 2048 <= 96000; off += 2048)
            benchmark::DoNotOptimize(e.encode(src.data() + off, 2048, out.data(), 8192));
}
void AacEncodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = to16(tone32(48128, 2));
    HANDLE_AACENCODER e = rawAacLcEncoder(AOT_MP2_AAC_LC);
    if (!e) {
        // SkipWithError only marks the row as failed and does not leave the function, so the
        // return is needed to keep the null handle away from the encoder.
        st.SkipWithError("fdk-aac refused the set-up");
        return;
    }
    std::vector<uint8_t> out(8192);
    for (auto _ : st)
        for (int off = 0; off + 2048 <= 96000; off += 2048) {
            void* ip = const_cast<int16_t*>(src.data() + off);
            void* op = out.data();
            // Buffer sizes are in bytes and element sizes say how wide an item is: 2048 samples of
            // 2 bytes make 4096. The 2048 in the input arguments counts samples over both
            // channels, not per channel.
            INT iid = IN_AUDIO_DATA, isz = 4096, iel = 2, oid = OUT_BITSTREAM_DATA, osz = 8192, oel = 1;
            AACENC_BufDesc in { 1, &ip, &iid, &isz, &iel }, o { 1, &op, &oid, &osz, &oel };
            AACENC_InArgs ia { 2048, 0 };
            AACENC_OutArgs oa {};
            benchmark::DoNotOptimize(aacEncEncode(e, &in, &o, &ia, &oa));
        }
    aacEncClose(&e);
}
std::vector<std::vector<uint8_t>> aac_frames()
{
    const auto src = to16(tone32(48128, 2));
    AacEncoder e;
    e.open(48000, kAacLc, 2, 128000, 0, 0);
    std::vector<std::vector<uint8_t>> f;
    std::vector<uint8_t> out(8192);
    // This bound lets in 47 steps, one more than the benchmarks above. On the last one off is
    // 94208, the modulo gives 0, and the first block is fed in again.
    for (int off = 0; off + 2048 <= 96256; off += 2048) {
        const int n = e.encode(src.data() + (off % 94208), 2048, out.data(), 8192);
        // A call can consume its input without returning any bytes, so the list may hold fewer
        // than 47 frames. Skipping those calls keeps empty frames out of the decode loops.
        if (n > 0)
            f.emplace_back(out.begin(), out.begin() + n);
    }
    return f;
}
void AacDecodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    const auto f = aac_frames();
    AacDecoder d;
    // ADTS frames carry their set-up in their own headers, so no configuration is passed. The ELD
    // decoder further down has to be given one.
    d.open(kAacDecAdts, nullptr);
    std::vector<int32_t> out(AacDecoder::kPcmCapacity);
    for (auto _ : st)
        for (const auto& fr : f)
            benchmark::DoNotOptimize(
                d.decode(out.data(), static_cast<int>(out.size()), fr.data(), static_cast<int>(fr.size())));
}
void AacDecodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto f = aac_frames();
    HANDLE_AACDECODER d = aacDecoder_Open(TT_MP4_ADTS, 1);
    std::vector<int16_t> out(AacDecoder::kPcmCapacity);
    for (auto _ : st)
        for (const auto& fr : f) {
            // aacDecoder_Fill overwrites valid with the number of bytes it did not take, so
            // pointer and sizes are set up again for each frame.
            UCHAR* p = const_cast<UCHAR*>(fr.data());
            UINT sz = static_cast<UINT>(fr.size()), valid = sz;
            aacDecoder_Fill(d, &p, &sz, &valid);
            benchmark::DoNotOptimize(aacDecoder_DecodeFrame(d, out.data(), static_cast<INT>(out.size()), 0));
        }
    aacDecoder_Close(d);
}

// ------------------------------------------------------------------ AAC-ELD (480-sample granule, raw access units)

constexpr int kEldFrames = 100; // 48000 samples

void AacEldEncodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = to16(tone32(48000, 2));
    AacEncoder e;
    // Checks the frame length as well as the result, because the loop hands over exactly 960
    // interleaved samples, 480 per channel, per call. With another granule, a call would no longer
    // correspond to one frame.
    if (e.open(48000, kAacEld, 2, 128000, 480, kAacRaw) != 0 || e.frame_length() != 480) {
        st.SkipWithError("ELD encoder refused");
        return;
    }
    std::vector<uint8_t> out(8192);
    for (auto _ : st)
        for (int f = 0; f < kEldFrames; ++f)
            benchmark::DoNotOptimize(e.encode(src.data() + f * 960, 960, out.data(), 8192));
}
// Sets up fdk-aac directly with the rate, channels, bit rate and granule that AacEldEncodeOurs
// requests. The caller owns the handle and closes it with aacEncClose.
HANDLE_AACENCODER eld_raw_encoder()
{
    HANDLE_AACENCODER e;
    aacEncOpen(&e, 0, 2);
    aacEncoder_SetParam(e, AACENC_AOT, AOT_ER_AAC_ELD);
    aacEncoder_SetParam(e, AACENC_SAMPLERATE, 48000);
    aacEncoder_SetParam(e, AACENC_CHANNELMODE, MODE_2);
    aacEncoder_SetParam(e, AACENC_CHANNELORDER, 1);
    aacEncoder_SetParam(e, AACENC_BITRATE, 128000);
    aacEncoder_SetParam(e, AACENC_GRANULE_LENGTH, 480);
    aacEncoder_SetParam(e, AACENC_TRANSMUX, TT_MP4_RAW);
    aacEncoder_SetParam(e, AACENC_AFTERBURNER, 0);
    // A call with null arguments encodes nothing but makes the library apply the parameters set
    // above. It has to come after them and before the first audio or aacEncInfo, whose
    // configuration depends on them.
    aacEncEncode(e, nullptr, nullptr, nullptr, nullptr);
    return e;
}
// Encodes one stereo granule of 960 interleaved samples and returns the number of bytes written. A
// return of 0 covers both an error and a call that gave no output yet, so callers cannot tell
// these apart.
int eld_raw_encode(HANDLE_AACENCODER e, const int16_t* pcm, uint8_t* out, int capacity)
{
    void* ip = const_cast<int16_t*>(pcm);
    void* op = out;
    INT iid = IN_AUDIO_DATA, isz = 960 * 2, iel = 2, oid = OUT_BITSTREAM_DATA, osz = capacity, oel = 1;
    AACENC_BufDesc in { 1, &ip, &iid, &isz, &iel }, o { 1, &op, &oid, &osz, &oel };
    AACENC_InArgs ia { 960, 0 };
    AACENC_OutArgs oa {};
    return aacEncEncode(e, &in, &o, &ia, &oa) == AACENC_OK ? oa.numOutBytes : 0;
}
void AacEldEncodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = to16(tone32(48000, 2));
    HANDLE_AACENCODER e = eld_raw_encoder();
    std::vector<uint8_t> out(8192);
    for (auto _ : st)
        for (int f = 0; f < kEldFrames; ++f)
            benchmark::DoNotOptimize(eld_raw_encode(e, src.data() + f * 960, out.data(), 8192));
    aacEncClose(&e);
}
// One second of access units and the configuration that goes with them.
struct EldStream {
    // Raw access units have no headers, so the boundaries between them exist only as the
    // boundaries of these vectors, and a decoder needs asc before it can read the first one.
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> asc;
};
EldStream eld_stream()
{
    const auto src = to16(tone32(48000, 2));
    HANDLE_AACENCODER e = eld_raw_encoder();
    AACENC_InfoStruct info {};
    aacEncInfo(e, &info);
    EldStream s;
    s.asc.assign(info.confBuf, info.confBuf + info.confSize);
    std::vector<uint8_t> out(8192);
    // Runs until 100 units are collected, reading the source again from the start once k reaches
    // 100. The limit of 400 calls ends the loop if the encoder keeps returning nothing, so the
    // result can be short or empty.
    for (int k = 0; s.units.size() < kEldFrames && k < 4 * kEldFrames; ++k) {
        const int n = eld_raw_encode(e, src.data() + (k % kEldFrames) * 960, out.data(), 8192);
        if (n > 0)
            s.units.emplace_back(out.begin(), out.begin() + n);
    }
    aacEncClose(&e);
    return s;
}
void AacEldDecodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    const auto s = eld_stream();
    std::string hex;
    // The engine's decoder takes the configuration as a hex string, two lowercase digits per byte:
    // 0x0a becomes "0a". The third char in two is for the terminating null.
    for (uint8_t b : s.asc) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    AacDecoder d;
    std::vector<int32_t> out(AacDecoder::kPcmCapacity);
    // The order matters: units[0] may only be touched once the list is known not to be empty, and
    // decode needs an opened decoder. The trial decode must return 480, the granule length, and it
    // leaves the decoder one unit into the stream before timing starts.
    if (s.units.empty() || d.open(kAacDecRaw, hex.c_str()) != 0
        || d.decode(out.data(), static_cast<int>(out.size()), s.units[0].data(), static_cast<int>(s.units[0].size()))
            != 480) {
        st.SkipWithError("no ELD stream to decode");
        return;
    }
    for (auto _ : st)
        for (const auto& u : s.units)
            benchmark::DoNotOptimize(
                d.decode(out.data(), static_cast<int>(out.size()), u.data(), static_cast<int>(u.size())));
}
void AacEldDecodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto s = eld_stream();
    HANDLE_AACDECODER d = aacDecoder_Open(TT_MP4_RAW, 1);
    UCHAR* conf = const_cast<UCHAR*>(s.asc.data());
    UINT conf_len = static_cast<UINT>(s.asc.size());
    // Has to come before the first aacDecoder_Fill, since the access units do not describe
    // themselves. The call takes arrays of pointers and lengths, one entry per layer, hence the
    // addresses of single variables.
    aacDecoder_ConfigRaw(d, &conf, &conf_len);
    std::vector<int16_t> out(AacDecoder::kPcmCapacity);
    for (auto _ : st)
        for (const auto& u : s.units) {
            UCHAR* p = const_cast<UCHAR*>(u.data());
            UINT sz = static_cast<UINT>(u.size()), valid = sz;
            aacDecoder_Fill(d, &p, &sz, &valid);
            benchmark::DoNotOptimize(aacDecoder_DecodeFrame(d, out.data(), static_cast<INT>(out.size()), 0));
        }
    aacDecoder_Close(d);
}

// ------------------------------------------------------------------ MPEG Layer II

constexpr int kMp2Frames = 42; // 48384 samples, a little over one second

void Mp2EncodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    // One mono tone serves as both channels: encode_frame gets the same pointer twice, and so does
    // twolame in the raw row. A frame is 1152 samples per channel.
    const auto src = to16(tone32(1152 * kMp2Frames, 1));
    Mp2Encoder e;
    e.init(1, 11, 1);
    std::vector<uint8_t> out(4096);
    for (auto _ : st)
        for (int f = 0; f < kMp2Frames; ++f)
            benchmark::DoNotOptimize(e.encode_frame(src.data() + f * 1152, src.data() + f * 1152, out.data(), 4096));
}
void Mp2EncodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto src = to16(tone32(1152 * kMp2Frames, 1));
    twolame_options* o = twolame_init();
    twolame_set_num_channels(o, 2);
    twolame_set_in_samplerate(o, 48000);
    twolame_set_out_samplerate(o, 48000);
    // At 48 kHz a frame lasts 24 ms, so 256 kbit/s gives 768 bytes per frame, the step with which
    // Mp2DecodeOurs walks through its stream.
    twolame_set_bitrate(o, 256);
    twolame_set_mode(o, TWOLAME_STEREO);
    // Makes the settings above take effect, so it follows all of them and precedes the first
    // encode call.
    twolame_init_params(o);
    std::vector<uint8_t> out(4096);
    for (auto _ : st)
        for (int f = 0; f < kMp2Frames; ++f)
            benchmark::DoNotOptimize(
                twolame_encode_buffer(o, src.data() + f * 1152, src.data() + f * 1152, 1152, out.data(), 4096));
    twolame_close(&o);
}
std::vector<uint8_t> mp2_stream()
{
    const auto src = to16(tone32(1152 * kMp2Frames, 1));
    Mp2Encoder e;
    e.init(1, 11, 1);
    std::vector<uint8_t> s, out(4096);
    for (int f = 0; f < kMp2Frames; ++f) {
        const int n = e.encode_frame(src.data() + f * 1152, src.data() + f * 1152, out.data(), 4096);
        // Frames are joined without gaps. Only the n bytes written are appended, since out is
        // larger than a frame.
        s.insert(s.end(), out.begin(), out.begin() + n);
    }
    return s;
}
void Mp2DecodeOurs(benchmark::State& st)
{
    RealTime rt { st };
    const auto s = mp2_stream();
    Mp2Decoder d;
    d.init(s.data());
    std::vector<int16_t> out(2304);
    // Each call also sees the 4 bytes after the frame, where the next header starts. The last
    // frame has nothing behind it and is left out: 42 frames of 768 bytes make 32256, and the last
    // position that passes is 30720, the 41st frame.
    for (auto _ : st)
        for (size_t pos = 0; pos + 768 + 4 <= s.size(); pos += 768)
            benchmark::DoNotOptimize(d.decode_frame(s.data() + pos, 768 + 4, out.data(), 2304));
}
void Mp2DecodeRaw(benchmark::State& st)
{
    RealTime rt { st };
    const auto s = mp2_stream();
    mad_stream ms;
    mad_frame mf;
    mad_synth sy;
    mad_stream_init(&ms);
    mad_frame_init(&mf);
    mad_synth_init(&sy);
    std::vector<int16_t> out(2304);
    for (auto _ : st) {
        // Points libmad back at the start of the stream for each iteration; without it the second
        // pass would find the data used up.
        mad_stream_buffer(&ms, s.data(), s.size());
        // Ends at the first non-zero result, normally when the buffer runs out. libmad wants 8
        // guard bytes behind a frame, so the final frame is not decoded here either.
        while (mad_frame_decode(&mf, &ms) == 0) {
            mad_synth_frame(&sy, &mf);
            // libmad samples are fixed point with 28 fraction bits, so a shift by 13 leaves 15 of
            // them: 0.5 is 0x08000000 and becomes 16384. The two channels come in separate arrays
            // and are interleaved here.
            for (unsigned i = 0; i < sy.pcm.length; ++i)
                for (int c = 0; c < 2; ++c)
                    out[2 * i + c] = static_cast<int16_t>(sy.pcm.samples[c][i] >> 13);
            benchmark::DoNotOptimize(out.data());
        }
    }
    mad_synth_finish(&sy);
    mad_frame_finish(&mf);
    mad_stream_finish(&ms);
}

} // namespace

BENCHMARK(G711EncodeOurs);
BENCHMARK(G711EncodeOursCore);
BENCHMARK(G711EncodeSpandsp);
BENCHMARK(G711DecodeOurs);
BENCHMARK(G711DecodeSpandsp);
BENCHMARK(G722EncodeOurs);
BENCHMARK(G722EncodeSpandsp);
BENCHMARK(G722DecodeOurs);
BENCHMARK(G722DecodeSpandsp);
BENCHMARK(ZiveEncode)->Arg(16)->Arg(24)->Arg(5);
BENCHMARK(ZiveDecode)->Arg(16)->Arg(24)->Arg(5);
BENCHMARK(OpusEncodeOurs)->Arg(960)->Arg(240);
BENCHMARK(OpusEncodeRaw)->Arg(960)->Arg(240);
BENCHMARK(OpusDecodeOurs)->Arg(960)->Arg(240);
BENCHMARK(OpusDecodeRaw)->Arg(960)->Arg(240);
BENCHMARK(AacEncodeOurs);
BENCHMARK(AacEncodeRaw);
BENCHMARK(AacDecodeOurs);
BENCHMARK(AacDecodeRaw);
BENCHMARK(AacEldEncodeOurs);
BENCHMARK(AacEldEncodeRaw);
BENCHMARK(AacEldDecodeOurs);
BENCHMARK(AacEldDecodeRaw);
BENCHMARK(Mp2EncodeOurs);
BENCHMARK(Mp2EncodeRaw);
BENCHMARK(Mp2DecodeOurs);
BENCHMARK(Mp2DecodeRaw);

BENCHMARK_MAIN();
