// The codecs against ffmpeg as an outside peer: ffmpeg decodes what we encode and we decode
// what ffmpeg encodes (tone frequency and level), G.711 and G.722 sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/codecs/aac_codec.h"
#include "engine/codecs/g711.h"
#include "engine/codecs/g722.h"
#include "engine/codecs/mp2_decoder.h"
#include "engine/codecs/mp2_encoder.h"
#include "engine/codecs/opus_codec.h"
#include "ogg_util.h"
#include "signal_util.h"

using namespace codec_test;

namespace
{

// Each test gets its own temporary directory for the files exchanged with ffmpeg. The helpers
// reuse fixed file names in it and return the contents by value, so a later call may overwrite a
// file without touching earlier results.
class Interop : public ::testing::Test
{
protected:
    void SetUp() override { dir_ = temp_dir(); }
    // gtest also calls this after a failed ASSERT, so no files stay behind then either.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // ffmpeg decodes a file (input options given) to interleaved 16-bit samples.
    std::vector<int16_t> ffmpeg_decode(const std::string& inputOptions, const std::string& file, int channels = 0)
    {
        // Every decode writes to this one file; -y in the command lets ffmpeg replace it.
        const std::string out = path("decoded.raw");
        // Options ahead of -i describe the input, which headerless formats need. With channels at
        // 0 there is no -ac, and ffmpeg keeps the channel count of the stream.
        std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + inputOptions + " -i " + file
            + (channels ? " -ac " + std::to_string(channels) : std::string()) + " -f s16le " + out;
        // A failure is recorded here but does not end the test by itself; the size checks in the
        // callers then stop on missing output.
        EXPECT_EQ(run(cmd), 0) << cmd;
        const auto bytes = read_file(out);
        std::vector<int16_t> s(bytes.size() / 2);
        // The bytes are little-endian and are copied as they are, so this relies on a
        // little-endian host.
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }

    // ffmpeg encodes a sine made by its own generator.
    std::vector<uint8_t> ffmpeg_encode(
        const std::string& source, const std::string& outputOptions, const std::string& name)
    {
        // source is the whole input side of the command, including -i, so it can also name a file,
        // as the G.711 test does.
        const std::string cmd
            = "ffmpeg -nostdin -hide_banner -loglevel error -y " + source + " " + outputOptions + " " + path(name);
        EXPECT_EQ(run(cmd), 0) << cmd;
        return read_file(path(name));
    }

    std::string dir_;
};

// g722_encoder_new() hands out a DecimatorState, so the encoder is released with the filter's free
// function and not with the decoder's.
struct StateFree {
    void operator()(DecimatorState* s) const { fir_state_free(s); }
};
struct DecFree {
    void operator()(G722Decoder* d) const { g722_decoder_free(d); }
};

} // namespace

TEST_F(Interop, G711CodesAgainstFfmpeg)
{
    // Every 16-bit value through ffmpeg's encoders, every code through its decoders.
    std::vector<int16_t> all(65536);
    // Index i holds the value i - 32768, so the position of a code in ffmpeg's output tells which
    // input it belongs to.
    for (int i = 0; i < 65536; ++i)
        all[i] = static_cast<int16_t>(i - 32768);
    ASSERT_TRUE(write_file(path("all.raw"), all.data(), all.size() * 2));
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    for (int ulaw : { 0, 1 }) {
        const std::string fmt = ulaw ? "mulaw" : "alaw";
        const auto theirs = ffmpeg_encode("-f s16le -ar 8000 -ac 1 -i " + path("all.raw"), "-f " + fmt, "codes." + fmt);
        // Both laws give one byte per sample; with a different size the comparison by index would
        // make no sense.
        ASSERT_EQ(theirs.size(), 65536u);
        int differ = 0;
        for (int i = 0; i < 65536; ++i) {
            const int v = i - 32768;
            const uint8_t ours = ulaw ? g711_linear_to_ulaw(v) : g711_linear_to_alaw(v);
            if (ours == theirs[i])
                continue;
            ++differ;
            // ffmpeg builds its encoder table from the midpoints between decoded levels at
            // 14-bit resolution, the G.191 reference compares at its own decision points (and
            // takes a negative value's magnitude as its one's complement): the two may pick
            // neighbouring levels for an input between them, never anything further away.
            const int a = ulaw ? g711_ulaw_to_linear(ours) : g711_alaw_to_linear(ours);
            const int b = ulaw ? g711_ulaw_to_linear(theirs[i]) : g711_alaw_to_linear(theirs[i]);
            int between = 0;
            // No level of the whole code table may lie strictly between the two, which is what
            // makes them neighbours. The codes are not in order of level, so all 256 are looked
            // at.
            for (int c = 0; c < 256; ++c) {
                const int l = ulaw ? g711_ulaw_to_linear(static_cast<uint8_t>(c))
                                   : g711_alaw_to_linear(static_cast<uint8_t>(c));
                if (l > std::min(a, b) && l < std::max(a, b))
                    ++between;
            }
            ASSERT_EQ(between, 0) << fmt << " " << v << " ours " << a << " theirs " << b;
            // The input must also lie between the two levels, give or take 4; otherwise two
            // neighbouring codes that are both far from the input would pass.
            ASSERT_LE(std::min(a, b), v + 4) << fmt << " " << v;
            ASSERT_GE(std::max(a, b), v - 4) << fmt << " " << v;
        }
        std::printf("%s: %d of 65536 inputs give the neighbouring code in ffmpeg\n", fmt.c_str(), differ);
        // Differences are allowed for about 2.3 percent of the inputs at most.
        EXPECT_LT(differ, 1500) << fmt;

        ASSERT_TRUE(write_file(path("codes.bin"), codes.data(), codes.size()));
        const auto pcm = ffmpeg_decode("-f " + fmt + " -ar 8000 -ac 1", path("codes.bin"));
        ASSERT_EQ(pcm.size(), 256u);
        std::vector<int32_t> ours(256);
        // Our decoder gives left-justified 32-bit samples, so the upper 16 bits are compared with
        // ffmpeg's.
        ASSERT_EQ(g711_decode(ours.data(), 256, codes.data(), 256, ulaw), 256);
        for (int c = 0; c < 256; ++c)
            EXPECT_EQ(ours[c] >> 16, pcm[c]) << fmt << " code " << c;
    }
}

TEST_F(Interop, G722AgainstFfmpeg)
{
    // Ours encodes two tones: ffmpeg gives both back at their levels (times the decimator's
    // gain at their frequencies: 1.012 at 1 kHz, 0.938 at 3.7 kHz), and ours decodes the same
    // samples as ffmpeg.
    std::unique_ptr<DecimatorState, StateFree> enc(g722_encoder_new());
    auto in = sine32(1000, 48000, 48000, 0.5);
    // Despite its name this is a second tone, at 3.7 kHz.
    std::vector<int32_t> noise = sine32(3700, 48000, 48000, 0.2);
    // The peaks add up to at most 0.7 of full scale, so the sum can't overflow.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] += noise[i];
    std::vector<uint8_t> octets;
    for (size_t off = 0; off < in.size(); off += 960) {
        // 960 samples at 48 kHz are 20 ms, or 320 samples at 16 kHz, and G.722 packs two of those
        // into an octet: 160. The octets replace the samples at the start of the block, so the
        // input is used up by this loop.
        const int n = g722_encode(in.data() + off, 960, enc.get());
        ASSERT_EQ(n, 160);
        const auto* p = reinterpret_cast<const uint8_t*>(in.data() + off);
        octets.insert(octets.end(), p, p + n);
    }
    ASSERT_TRUE(write_file(path("ours.g722"), octets.data(), octets.size()));
    const auto decoded = ffmpeg_decode("-f g722", path("ours.g722"));
    ASSERT_EQ(decoded.size(), 16000u);
    // The first 800 samples, 50 ms, are left out while the filters and the adaptive coder settle.
    EXPECT_NEAR(dominant_frequency(decoded, 16000, 300, 7000, 1, 0, 800), 1000, 10);
    EXPECT_NEAR(tone_amplitude(decoded, 1000, 16000, 1, 0, 800) / 32768.0, 0.5 * 1.012, 0.02);
    EXPECT_NEAR(tone_amplitude(decoded, 3700, 16000, 1, 0, 800) / 32768.0, 0.2 * 0.938, 0.02);

    // ffmpeg encodes a 16 kHz tone at its generator's level and one at full scale (where
    // spandsp's own receive filter would wrap around): ours decodes them at those levels, the
    // same samples as ffmpeg.
    struct Stream {
        // An encoded second from either side, with the peak level its 1 kHz tone should have after
        // decoding.
        const char* name;
        std::vector<uint8_t> octets;
        double level;
    } streams[] = {
        { "ours", octets, 0.5 * 1.012 },
        { "ffmpeg",
            ffmpeg_encode(
                "-f lavfi -i sine=frequency=1000:sample_rate=16000:duration=1", "-c:a g722 -f g722", "tone.g722"),
            0.125 },
        { "ffmpeg full scale",
            ffmpeg_encode("-f lavfi -i 'aevalsrc=sin(2*PI*1000*t):s=16000:d=1'", "-c:a g722 -f g722", "loud.g722"),
            1.0 },
    };
    for (const auto& s : streams) {
        // One second at 64 kbit/s is 8000 octets, and each one decodes to two samples.
        ASSERT_EQ(s.octets.size(), 8000u) << s.name;
        ASSERT_TRUE(write_file(path("in.g722"), s.octets.data(), s.octets.size()));
        const auto ref = ffmpeg_decode("-f g722", path("in.g722"));
        ASSERT_EQ(ref.size(), 16000u) << s.name;
        // The decoder adapts to what it has heard, so each stream starts with a new one, as ffmpeg
        // does with each file.
        std::unique_ptr<G722Decoder, DecFree> dec(g722_decoder_new());
        std::vector<int32_t> out(16000);
        ASSERT_EQ(g722_decode(dec.get(), out.data(), 16000, s.octets.data(), 8000), 16000) << s.name;
        // Multiplying by 65536 puts ffmpeg's 16-bit sample into our left-justified form. The match
        // must be exact, because both decoders have to go through the same states.
        for (int i = 0; i < 16000; ++i)
            ASSERT_EQ(out[i], ref[i] * 65536) << s.name << " sample " << i;
        EXPECT_NEAR(dominant_frequency(out, 16000, 300, 7000, 1, 0, 800), 1000, 10) << s.name;
        EXPECT_NEAR(tone_amplitude(out, 1000, 16000, 1, 0, 800) / 2147483648.0, s.level, 0.03) << s.name;
    }
}

TEST_F(Interop, OpusBothWays)
{
    for (int channels : { 1, 2 }) {
        OpusEncoderFront enc;
        ASSERT_EQ(enc.create(48000, 96000, channels, 2), 0);
        OggOpusWriter ogg(channels);
        const auto in = sine32(1000, 48000, 48000, 0.5, channels);
        for (int off = 0; off + 960 <= 48000; off += 960) {
            // The packet replaces the samples in this buffer, hence the copy.
            std::vector<int32_t> frame(in.begin() + off * channels, in.begin() + (off + 960) * channels);
            const int bytes = enc.encode(frame.data(), 960, channels);
            ASSERT_GT(bytes, 0);
            // The last argument is true for the final packet only: off is 47040 there, and 47040 +
            // 1920 exceeds 48000, while the packet before gives exactly 48000.
            ogg.packet(reinterpret_cast<uint8_t*>(frame.data()), static_cast<size_t>(bytes), 960, off + 1920 > 48000);
        }
        ASSERT_TRUE(write_file(path("ours.opus"), ogg.bytes().data(), ogg.bytes().size()));
        const auto pcm = ffmpeg_decode("", path("ours.opus"), channels);
        // The limit is below the 48000 frames encoded, since some may be dropped at the start of
        // the stream.
        ASSERT_GT(pcm.size(), 40000u * channels);
        for (int c = 0; c < channels; ++c) {
            EXPECT_NEAR(dominant_frequency(pcm, 48000, 300, 3000, channels, c, 4800), 1000, 10);
            EXPECT_NEAR(tone_amplitude(pcm, 1000, 48000, channels, c, 4800) / 32768.0, 0.5, 0.05);
        }

        const auto theirs = ffmpeg_encode("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1",
            "-af volume=-6dB -ac " + std::to_string(channels) + " -c:a libopus -b:a 96k -f ogg", "theirs.opus");
        const auto packets = ogg_packets(theirs);
        ASSERT_GT(packets.size(), 20u);
        OpusDecoderFront dec;
        // The first two packets of an Ogg Opus stream are the identification and comment headers;
        // audio starts at index 2, and the decoder takes its channel count from that packet.
        ASSERT_EQ(dec.create(packets[2].data(), static_cast<int>(packets[2].size())), channels);
        std::vector<int32_t> decoded, out(5760 * 2);
        for (size_t p = 2; p < packets.size(); ++p) {
            const int n = dec.decode(
                out.data(), static_cast<int>(out.size()), packets[p].data(), static_cast<int>(packets[p].size()));
            // These are intact packets, so each one must give samples; 0 is not accepted as it is
            // for random data.
            ASSERT_GT(n, 0);
            decoded.insert(decoded.end(), out.begin(), out.begin() + n * channels);
        }
        for (int c = 0; c < channels; ++c) {
            EXPECT_NEAR(dominant_frequency(decoded, 48000, 300, 3000, channels, c, 4800), 1000, 10);
            // ffmpeg's sine source peaks at 1/8 of full scale; -6 dB halves it, and spreading the
            // mono source over two channels takes another 3 dB.
            EXPECT_NEAR(tone_amplitude(decoded, 1000, 48000, channels, c, 4800) / 2147483648.0,
                channels == 2 ? 0.0625 * 0.7071 : 0.0625, 0.008);
        }
    }
}

TEST_F(Interop, AacAdtsProfilesDecodedByFfmpeg)
{
    // demuxer is the format name passed to ffmpeg with -f.
    struct Case {
        const char* name;
        int profile, channels, bitrate;
        const char* demuxer;
    };
    const Case cases[] = {
        { "LC", kAacLc, 2, 128000, "aac" },
        { "HE", kAacHe, 2, 64000, "aac" },
        { "HEv2", kAacHeV2, 2, 32000, "aac" },
    };
    // LD, ELD and ELDv2 go out as LOAS, which ffmpeg 5.1's LATM decoder does not take with
    // these object types ("Sample rate 0 invalid"); FDK's decoder covers them in the unit test.
    for (const auto& c : cases) {
        AacEncoder enc;
        ASSERT_EQ(enc.open(48000, c.profile, c.channels, c.bitrate, 0, 0), 0) << c.name;
        const int fl = enc.frame_length();
        const auto in = sine16(1000, 48000, 48000 * 2, 0.5, c.channels);
        std::vector<uint8_t> stream, au(8192);
        for (size_t off = 0; off + static_cast<size_t>(fl) * c.channels <= in.size();
             off += static_cast<size_t>(fl) * c.channels) {
            const int bytes = enc.encode(in.data() + off, fl * c.channels, au.data(), static_cast<int>(au.size()));
            // A call that gives no bytes adds nothing. ADTS frames carry their own headers, so
            // joining them makes a complete file.
            stream.insert(stream.end(), au.begin(), au.begin() + (bytes > 0 ? bytes : 0));
        }
        ASSERT_TRUE(write_file(path("ours.aac"), stream.data(), stream.size()));
        // Asking ffmpeg for the channel count of the input keeps the interleaving known for the
        // measurements below.
        const auto pcm = ffmpeg_decode(std::string("-f ") + c.demuxer, path("ours.aac"), c.channels);
        ASSERT_GT(pcm.size(), 48000u * c.channels) << c.name;
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_NEAR(dominant_frequency(pcm, 48000, 300, 3000, c.channels, ch, 9600), 1000, 10) << c.name;
            EXPECT_NEAR(tone_amplitude(pcm, 1000, 48000, c.channels, ch, 9600) / 32768.0, 0.5, 0.08) << c.name;
        }
    }
}

TEST_F(Interop, AacFromFfmpegDecodedByUs)
{
    // Two seconds are encoded, so that more than one is left after the 9600 frames skipped in the
    // measurement.
    const auto theirs = ffmpeg_encode("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2",
        "-ac 2 -c:a aac -b:a 128k -f adts", "theirs.aac");
    ASSERT_GT(theirs.size(), 1000u);
    AacDecoder dec;
    ASSERT_EQ(dec.open(kAacDecAdts, nullptr), 0);
    std::vector<int32_t> decoded, out(AacDecoder::kPcmCapacity);
    // Frame by frame, as the receiver hands them over.
    for (size_t pos = 0; pos + 7 <= theirs.size();) {
        // This holds only if the previous length led exactly to the next frame, so it checks the
        // length calculation as well.
        ASSERT_EQ(theirs[pos], 0xFF);
        // The 13-bit ADTS frame length is spread over three bytes: two bits, eight bits and three
        // bits. With 0, 0x2E and 0x60 that is 0 + 368 + 3 = 371 bytes, header included.
        const size_t len = ((theirs[pos + 3] & 3u) << 11) | (theirs[pos + 4] << 3) | (theirs[pos + 5] >> 5);
        // The header alone takes 7 bytes. A length above that also means that pos moves on in
        // every round.
        ASSERT_GT(len, 7u);
        const int n = dec.decode(out.data(), static_cast<int>(out.size()), &theirs[pos],
            static_cast<int>(std::min(len, theirs.size() - pos)));
        // The factor 2 relies on the stereo output ordered with -ac 2; the check of info.channels
        // after the loop confirms it.
        if (n > 0)
            decoded.insert(decoded.end(), out.begin(), out.begin() + n * 2);
        pos += len;
    }
    const AacStreamInfo info = dec.info();
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.object_type, 2);
    ASSERT_GT(decoded.size(), 48000u * 2);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(dominant_frequency(decoded, 48000, 300, 3000, 2, ch, 9600), 1000, 10);
        // The generator's 1/8 of full scale loses 3 dB when the mono tone is spread over two
        // channels: 0.125 * 0.7071 is about 0.088.
        EXPECT_NEAR(tone_amplitude(decoded, 1000, 48000, 2, ch, 9600) / 2147483648.0, 0.125 * 0.7071, 0.015);
    }
}

TEST_F(Interop, Mp2BothWays)
{
    Mp2Encoder enc;
    ASSERT_EQ(enc.init(1, 11, 1), 0); // 48 kHz, 256 kbit/s, stereo
    // The levels differ by a factor of two, so swapped channels would be noticed.
    const auto l = sine16(1000, 48000, 1152 * 42, 0.5), r = sine16(1000, 48000, 1152 * 42, 0.25);
    std::vector<uint8_t> stream, out(Mp2Encoder::kMaxFrameBytes * 2);
    for (int f = 0; f < 42; ++f) {
        const int n
            = enc.encode_frame(l.data() + f * 1152, r.data() + f * 1152, out.data(), static_cast<int>(out.size()));
        ASSERT_GE(n, 0);
        stream.insert(stream.end(), out.begin(), out.begin() + n);
    }
    ASSERT_TRUE(write_file(path("ours.mp2"), stream.data(), stream.size()));
    // ffmpeg's mp3 demuxer reads Layer II streams as well.
    const auto pcm = ffmpeg_decode("-f mp3", path("ours.mp2"));
    // 42 frames are 48384 samples per channel and 41 only 47232, so not one frame may be missing.
    ASSERT_GT(pcm.size(), 48000u * 2);
    EXPECT_NEAR(dominant_frequency(pcm, 48000, 300, 3000, 2, 0, 4800), 1000, 10);
    EXPECT_NEAR(tone_amplitude(pcm, 1000, 48000, 2, 0, 4800) / 32768.0, 0.5, 0.05);
    EXPECT_NEAR(tone_amplitude(pcm, 1000, 48000, 2, 1, 4800) / 32768.0, 0.25, 0.03);

    const auto theirs = ffmpeg_encode("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2",
        "-ac 2 -c:a mp2 -b:a 256k -f mp2", "theirs.mp2");
    ASSERT_GT(theirs.size(), 4000u);
    Mp2Decoder dec;
    size_t pos = 0;
    while (pos + 4 <= theirs.size() && mpeg_frame_length(&theirs[pos]) == 0)
        ++pos; // skip anything ahead of the first frame
    ASSERT_GT(dec.init(&theirs[pos]), 0);
    std::vector<int16_t> decoded, frame(2304);
    while (pos + 4 <= theirs.size()) {
        const int len = mpeg_frame_length(&theirs[pos]);
        ASSERT_GT(len, 0);
        // An incomplete frame at the end of the file is left out, since the decoder returns 0 for
        // a frame shorter than its header says.
        if (pos + len > theirs.size())
            break;
        const int avail = static_cast<int>(std::min<size_t>(theirs.size() - pos, len + 4));
        const int n = dec.decode_frame(&theirs[pos], avail, frame.data(), 2304);
        ASSERT_EQ(n, 1152);
        // The whole buffer is taken, which is right only for a full stereo frame: n is checked
        // above, the channel count after the loop.
        decoded.insert(decoded.end(), frame.begin(), frame.end());
        pos += len;
    }
    EXPECT_EQ(dec.channels(), 2);
    EXPECT_NEAR(dominant_frequency(decoded, 48000, 300, 3000, 2, 0, 4800), 1000, 10);
    // The level is measured on the right channel and the frequency on the left, so both must carry
    // the tone.
    EXPECT_NEAR(tone_amplitude(decoded, 1000, 48000, 2, 1, 4800) / 32768.0, 0.125 * 0.7071, 0.015);
}
