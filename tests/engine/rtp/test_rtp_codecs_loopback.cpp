// Every codec the engine sends, through the receiver: a tone encoded by the engine's own
// encoders and packed as the packetiser packs it (payload type, format byte, bit-rate byte,
// MPEG header, AU headers), then received, decoded, converted and played. The tone must come
// out at its frequency and level on every channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"
#include "engine/codecs/signal_util.h"
#include "engine/codecs/zive.h"
#include "rtp_test_util.h"

using namespace rtp_test;
using namespace codec_test;

namespace
{

constexpr double kPeak = 0.5;

uint8_t format_byte(int codec, int channels, int rate)
{
    int bits = (codec == 11 || codec == 14 || codec == 24) ? channels - 2 : channels - 1;
    int rc = rate == 44100 ? 0 : rate == 96000 ? 3 : 1;
    int fmt = (codec == 13 || codec == 14) ? 1
        : (codec == 23 || codec == 24)     ? 2
        : (codec == 10 || codec == 11)     ? 3
                                           : 0;
    if (codec == 18)
        bits = 2;
    return static_cast<uint8_t>(bits | rc << 3 | fmt << 6);
}

// One codec: frame size, and a function from one frame of 48 kHz samples to a payload.
struct Codec {
    const char* name;
    int codec;
    int pt;
    int channels;
    int frame; // [frames] at 48 kHz
    int connection_type = 32;
    std::function<std::vector<uint8_t>(std::vector<int32_t>&)> encode;
    PayloadRecord sip {};
    double tolerance = 0.2; // of the level
};

std::vector<int32_t> group_of(const std::vector<int32_t>& frame, int ch, int first, int count)
{
    std::vector<int32_t> g;
    for (size_t i = 0; i < frame.size() / ch; ++i)
        for (int c = 0; c < count; ++c)
            g.push_back(frame[i * ch + first + c]);
    return g;
}

// One 24-bit encoder per group, freed with the last copy of the codec that holds them.
std::shared_ptr<std::vector<ZiveEncoder*>> group_encoders(const std::vector<int>& groups)
{
    auto encs = std::shared_ptr<std::vector<ZiveEncoder*>>(new std::vector<ZiveEncoder*>, [](auto* v) {
        for (ZiveEncoder* e : *v)
            zive_encoder_free(e);
        delete v;
    });
    for (int g : groups)
        encs->push_back(zive_encoder_new(g, 24));
    return encs;
}

std::vector<uint8_t> zive24_groups(
    std::vector<ZiveEncoder*>& enc, const std::vector<int>& groups, const std::vector<int32_t>& frame, int ch)
{
    std::vector<uint8_t> out;
    int first = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        std::vector<int32_t> s = group_of(frame, ch, first, groups[g]);
        int n = zive_encode24(s.data(), static_cast<int>(s.size()), enc[g]);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s.data());
        out.insert(out.end(), b, b + n);
        first += groups[g];
    }
    return out;
}

void run_codec(Codec& c)
{
    SCOPED_TRACE(c.name);
    const int out_ch = std::min(c.channels, 8);
    Fixture f(c.connection_type, 60, 48000, out_ch);
    if (c.sip.payload_type >= 0)
        rtp_receiver_set_payload(f.r.get(), &c.sip);
    const int total = 48000 * 3 / 2;
    std::vector<int32_t> tone = sine32(1000, 48000, total, kPeak, c.channels);
    std::vector<int32_t> audio;
    DecodedBlock* list[kPoolEntries];
    int seq = 0;
    for (int pos = 0; pos + c.frame <= total; pos += c.frame) {
        std::vector<int32_t> frame(
            tone.begin() + size_t(pos) * c.channels, tone.begin() + size_t(pos + c.frame) * c.channels);
        std::vector<uint8_t> payload = c.encode(frame);
        if (payload.empty())
            continue;
        Packet p;
        p.pt = c.pt;
        p.seq = seq++;
        p.payload = payload;
        f.clock.now += uint64_t(c.frame) * 1000000 / 48000;
        ASSERT_EQ(f.feed(p), 0);
        int n = jitter_buffer_balance(f.r.get(), list);
        for (int i = 0; i < n; ++i) {
            audio.insert(audio.end(), list[i]->samples, list[i]->samples + list[i]->frames * out_ch);
            set_block_in_use(list[i], 0);
        }
    }
    EXPECT_EQ(f.r->codec, c.codec);
    ASSERT_GT(audio.size(), size_t(24000 * out_ch));
    const size_t skip = 4800;
    for (int ch = 0; ch < out_ch; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_NEAR(dominant_frequency(audio, 48000, 900, 1100, out_ch, ch, skip), 1000, 10);
        double amp = tone_amplitude(audio, 1000, 48000, out_ch, ch, skip) / 2147483648.0;
        EXPECT_NEAR(amp, kPeak, kPeak * c.tolerance);
    }
}

std::vector<uint8_t> with_byte(uint8_t b, const uint8_t* data, int n)
{
    std::vector<uint8_t> v { b };
    v.insert(v.end(), data, data + std::max(n, 0));
    return v;
}

} // namespace

TEST(RtpCodecsLoopback, PcmAndZive)
{
    std::vector<Codec> codecs;
    for (int ch : { 1, 2, 6 }) {
        codecs.push_back({ "L16", 10, 22, ch, 480, 32, [ch](std::vector<int32_t>& fr) {
                              std::vector<uint8_t> p { format_byte(10, ch, 48000) };
                              for (int32_t s : fr)
                                  p.insert(p.end(), { uint8_t(uint32_t(s) >> 24), uint8_t(uint32_t(s) >> 16) });
                              return p;
                          } });
        codecs.push_back(
            { "L24", 23, 22, ch, 480, 32, [ch](std::vector<int32_t>& fr) {
                 std::vector<uint8_t> p { format_byte(23, ch, 48000) };
                 for (int32_t s : fr)
                     p.insert(p.end(),
                         { uint8_t(uint32_t(s) >> 24), uint8_t(uint32_t(s) >> 16), uint8_t(uint32_t(s) >> 8) });
                 return p;
             } });
    }
    for (int ch : { 1, 2 }) {
        auto enc = std::shared_ptr<ZiveEncoder>(zive_encoder_new(ch, 16), zive_encoder_free);
        codecs.push_back({ "ZIVE", 12, 22, ch, 480, 32, [enc, ch](std::vector<int32_t>& fr) {
                              std::vector<int16_t> s(fr.size());
                              for (size_t i = 0; i < fr.size(); ++i)
                                  s[i] = static_cast<int16_t>((int64_t(fr[i]) + 0x8000) >> 16);
                              int n = zive_encode16(s.data(), static_cast<int>(s.size()), enc.get());
                              return with_byte(format_byte(12, ch, 48000), reinterpret_cast<uint8_t*>(s.data()), n);
                          } });
    }
    for (int ch : { 1, 2, 4, 8 }) {
        std::vector<int> groups = ch <= 2 ? std::vector<int> { ch } : std::vector<int>(ch, 1);
        auto encs = group_encoders(groups);
        codecs.push_back({ "ZIVE-24", 13, 22, ch, 256, 32, [encs, groups, ch](std::vector<int32_t>& fr) {
                              return [&] {
                                  auto b = zive24_groups(*encs, groups, fr, ch);
                                  b.insert(b.begin(), format_byte(13, ch, 48000));
                                  return b;
                              }();
                          } });
    }
    for (int ch : { 6, 8 }) {
        std::vector<int> groups = ch == 6 ? std::vector<int> { 2, 1, 1, 2 } : std::vector<int> { 2, 1, 1, 2, 2 };
        auto encs = group_encoders(groups);
        codecs.push_back(
            { "ZIVE24-SURR", 14, 22, ch, ch == 6 ? 256 : 224, 32, [encs, groups, ch](std::vector<int32_t>& fr) {
                 auto b = zive24_groups(*encs, groups, fr, ch);
                 b.insert(b.begin(), format_byte(14, ch, 48000));
                 return b;
             } });
    }
    {
        auto enc = std::shared_ptr<ZiveEncoder>(zive_s_encoder_new(), zive_encoder_free);
        Codec c { "ZIVE-s", 18, 22, 1, 960, 32, [enc](std::vector<int32_t>& fr) {
                     int n = zive_s_encode(fr.data(), static_cast<int>(fr.size()), enc.get());
                     return with_byte(0x0A, reinterpret_cast<uint8_t*>(fr.data()), n);
                 } };
        c.tolerance = 0.35;
        codecs.push_back(c);
    }
    for (Codec& c : codecs)
        run_codec(c);
}

TEST(RtpCodecsLoopback, NarrowBand)
{
    std::vector<Codec> codecs;
    for (int ulaw : { 1, 0 }) {
        auto st = std::shared_ptr<DecimatorState>(g711_encoder_new(), fir_state_free);
        codecs.push_back(
            { ulaw ? "G711-u" : "G711-A", ulaw ? 8 : 7, ulaw ? 0 : 8, 1, 960, 32, [st, ulaw](std::vector<int32_t>& fr) {
                 int n = g711_encode(ulaw, fr.data(), static_cast<int>(fr.size()), st.get());
                 const uint8_t* b = reinterpret_cast<const uint8_t*>(fr.data());
                 return std::vector<uint8_t>(b, b + std::max(n, 0));
             } });
    }
    auto st = std::shared_ptr<DecimatorState>(g722_encoder_new(), fir_state_free);
    codecs.push_back({ "G722", 9, 9, 1, 960, 32, [st](std::vector<int32_t>& fr) {
                          int n = g722_encode(fr.data(), static_cast<int>(fr.size()), st.get());
                          const uint8_t* b = reinterpret_cast<const uint8_t*>(fr.data());
                          return std::vector<uint8_t>(b, b + std::max(n, 0));
                      } });
    for (Codec& c : codecs)
        run_codec(c);
}

TEST(RtpCodecsLoopback, LibraryCodecs)
{
    std::vector<Codec> codecs;
    for (int ch : { 1, 2 }) {
        auto enc = std::make_shared<OpusEncoderFront>();
        ASSERT_EQ(enc->create(48000, 64000, ch, 2), 0);
        codecs.push_back({ "Opus", 22, 21, ch, 960, 32, [enc, ch](std::vector<int32_t>& fr) {
                              int n = enc->encode(fr.data(), 960, ch);
                              return with_byte(16, reinterpret_cast<uint8_t*>(fr.data()), n);
                          } });
    }
    for (int ch : { 1, 2 }) {
        auto enc = std::make_shared<Mp2Encoder>();
        ASSERT_EQ(enc->init(1, 9, ch == 2 ? 1 : 3), 0); // 48 kHz, 192 kbit/s
        codecs.push_back({ "MP2", 0, 14, ch, 1152, 32, [enc, ch](std::vector<int32_t>& fr) {
                              std::vector<int16_t> l(1152), r(1152);
                              for (int i = 0; i < 1152; ++i) {
                                  l[i] = static_cast<int16_t>(fr[size_t(i) * ch] >> 16);
                                  r[i] = static_cast<int16_t>(fr[size_t(i) * ch + ch - 1] >> 16);
                              }
                              std::vector<uint8_t> out(Mp2Encoder::kMaxFrameBytes);
                              int n = enc->encode_frame(l.data(), r.data(), out.data(), static_cast<int>(out.size()));
                              out.resize(std::max(n, 0));
                              return out;
                          } });
    }
    struct Aac {
        const char* name;
        int codec, profile, channels, frame, transport;
    };
    for (Aac a : { Aac { "AAC-LC ADTS", 25, kAacLc, 2, 1024, kAacAdts },
             Aac { "AAC-HE ADTS", 3, kAacHe, 2, 2048, kAacAdts }, Aac { "AAC-LD LOAS", 26, kAacLd, 1, 512, kAacLoas },
             Aac { "AAC-ELD LOAS", 28, kAacEld, 2, 512, kAacLoas } }) {
        auto enc = std::make_shared<AacEncoder>();
        ASSERT_EQ(
            enc->open(48000, a.profile, a.channels, 128000, a.transport == kAacLoas ? a.frame : 0, a.transport), 0)
            << a.name;
        const int ch = a.channels;
        Codec c { a.name, a.codec, 14, ch, a.frame, 32, [enc](std::vector<int32_t>& fr) {
                     std::vector<int16_t> s(fr.size());
                     for (size_t i = 0; i < fr.size(); ++i)
                         s[i] = static_cast<int16_t>(fr[i] >> 16);
                     std::vector<uint8_t> out(8192);
                     int n
                         = enc->encode(s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
                     out.resize(std::max(n, 0));
                     return out;
                 } };
        c.tolerance = 0.3;
        codecs.push_back(c);
    }
    {
        // AAC-LC on a SIP connection: raw access units behind a one-entry AU-header section.
        auto enc = std::make_shared<AacEncoder>();
        ASSERT_EQ(enc->open(48000, kAacLc, 2, 128000, 0, kAacRaw), 0);
        uint8_t asc[64];
        int asc_len = enc->config(asc, sizeof asc);
        Codec c { "AAC-LC SIP", 25, 97, 2, 1024, 34, [enc](std::vector<int32_t>& fr) {
                     std::vector<int16_t> s(fr.size());
                     for (size_t i = 0; i < fr.size(); ++i)
                         s[i] = static_cast<int16_t>(fr[i] >> 16);
                     std::vector<uint8_t> out(8192);
                     int n = enc->encode(
                         s.data(), static_cast<int>(s.size()), out.data() + 4, static_cast<int>(out.size()) - 4);
                     if (n <= 0)
                         return std::vector<uint8_t>();
                     out[0] = 0x00;
                     out[1] = 0x10;
                     out[2] = static_cast<uint8_t>(n >> 5);
                     out[3] = static_cast<uint8_t>((n << 3) & 0xFF);
                     out.resize(size_t(n) + 4);
                     return out;
                 } };
        c.sip.payload_type = 97;
        c.sip.clock_rate = 48000;
        c.sip.channels = 2;
        std::strcpy(c.sip.name, "mpeg4-generic");
        std::strcpy(c.sip.constant_duration, "1024");
        for (int i = 0; i < asc_len && i < 15; ++i)
            std::snprintf(c.sip.config + 2 * i, 3, "%02X", asc[i]);
        c.tolerance = 0.3;
        codecs.push_back(c);
    }
    for (Codec& c : codecs)
        run_codec(c);
}
