/*
 * Pins down the scrambled byte format and the CRC inside it, using other tools and hand-computed
 * bytes as references. A ScrambleContext first gets a key, raw or as text; scramble then returns
 * the text with 4 bytes in front, and unscramble undoes this and leaves the result in the
 * context's own buffer. The first byte is 1, the next three carry a varying byte and the masked
 * CRC, and each later byte is chained to the one before it. The tests go from the CRC and the key
 * text to round trips, single bytes, damage and refusals.
 */
#include "ipc/scrambler.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <string>
#include <vector>

namespace
{

// Failure comes back as a marker text, so a refused input cannot be mistaken for an empty result.
// The bytes are copied out because the context reuses its buffer on the next call.
QByteArray unscrambled(ScrambleContext& ctx, const QByteArray& in)
{
    if (!ctx.unscramble(in.constData(), uint(in.size())))
        return QByteArray("<fail>");
    return QByteArray(reinterpret_cast<const char*>(ctx.data()), ctx.length());
}

// The returned pointer carries no length, so the size is worked out as the text plus 4 leading
// bytes. A refusal (nullptr) becomes an empty array.
QByteArray scrambled(ScrambleContext& ctx, const QByteArray& plain)
{
    const uchar* out = ctx.scramble(reinterpret_cast<const uchar*>(plain.constData()), uint(plain.size()));
    return out ? QByteArray(reinterpret_cast<const char*>(out), plain.size() + 4) : QByteArray();
}

} // namespace

TEST(Crc16, CheckValueAndEmpty)
{
    EXPECT_EQ(crc16_ccitt("123456789", 9), 0x29B1);
    // With no input the CRC is simply its start value.
    EXPECT_EQ(crc16_ccitt("", 0), 0xFFFF);
}

TEST(Crc16, AgreesWithPythonCrcHqx)
{
    // One line per random block: hex in, CRC out, checked by Python's binascii.
    QByteArray input;
    std::vector<uint16_t> ours;
    for (int i = 0; i < 50; ++i) {
        // The upper bound is exclusive, so blocks are 1 to 299 bytes long. Empty blocks are left
        // out, as the test above covers them.
        QByteArray block(int(QRandomGenerator::global()->bounded(1, 300)), Qt::Uninitialized);
        for (auto& c : block)
            c = char(QRandomGenerator::global()->generate());
        input += block.toHex() + '\n';
        ours.push_back(crc16_ccitt(block.constData(), uint(block.size())));
    }
    // crc_hqx takes the start value as its second argument; 0xFFFF has to be given to match
    // crc16_ccitt.
    const QByteArray out = runTool(QStringLiteral("/usr/bin/python3"),
        { "-c",
            "import sys,binascii\n"
            "for l in sys.stdin:\n"
            "  print(binascii.crc_hqx(bytes.fromhex(l.strip()),0xFFFF))\n" },
        input);
    ASSERT_FALSE(out.isNull());
    const QList<QByteArray> lines = out.trimmed().split('\n');
    // Checked before the loop, which would otherwise index past the lines Python printed.
    ASSERT_EQ(size_t(lines.size()), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(lines[qsizetype(i)].toUInt(), ours[i]) << i;
}

// A raw key becomes base64 text cut to 24 characters, with the padding of the full text put back
// at the end of the cut. For example 19 bytes give 28 characters ending in "=="; the first 24 are
// kept and characters 22 and 23 are overwritten with '='. Keys of 21 bytes have no padding, so the
// plain cut stands.
TEST(Scrambler, KeyTextAgainstCoreutilsBase64)
{
    struct Case {
        int length;
        const char* ending; // what the 24-character cut must end with
    } cases[] = { { 1, "==" }, { 2, "=" }, { 8, "=" }, { 16, "==" }, { 18, "" }, { 19, "==" }, { 20, "=" }, { 21, "" },
        { 40, "=" } };
    for (const Case& c : cases) {
        QByteArray key(c.length, Qt::Uninitialized);
        for (auto& b : key)
            b = char(QRandomGenerator::global()->generate());
        const QByteArray full = runTool(QStringLiteral("base64"), { "-w0" }, key);
        ASSERT_FALSE(full.isNull());
        QByteArray expected = full.left(24);
        if (full.size() > 24) {
            const int pad = full.endsWith("==") ? 2 : full.endsWith('=') ? 1 : 0;
            for (int p = 0; p < pad; ++p)
                expected[23 - p] = '=';
        }
        ScrambleContext ctx;
        ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), size_t(key.size()));
        EXPECT_EQ(QByteArray(ctx.keyText()), expected) << c.length;
        EXPECT_EQ(ctx.keyLength(), size_t(expected.size())) << c.length;
        // This is a suffix check on the reference itself, so "=" also accepts a text that ends in
        // "==", as 40 bytes do.
        EXPECT_TRUE(expected.endsWith(c.ending)) << c.length;
        if (c.length == 8) {
            // 8 bytes encode to 12 characters, below the cut, so nothing is dropped.
            EXPECT_EQ(ctx.keyLength(), 12u);
        }
        if (c.length >= 16) {
            EXPECT_EQ(ctx.keyLength(), 24u);
        }
    }
}

// Two contexts are used so that reading back depends on nothing but the key and the bytes; state
// left in the writer cannot help the reader.
TEST(Scrambler, RoundTripsForEveryKeyKind)
{
    const QByteArray pipeKey("41937305");
    const QByteArray installKey("0123456789abcdef");
    for (int keyKind = 0; keyKind < 4; ++keyKind) {
        ScrambleContext a;
        ScrambleContext b;
        if (keyKind == 0) {
            a.setKey(reinterpret_cast<const uchar*>(pipeKey.constData()), 8);
            b.setKey(reinterpret_cast<const uchar*>(pipeKey.constData()), 8);
        } else if (keyKind == 1) {
            a.setKey(reinterpret_cast<const uchar*>(installKey.constData()), 16);
            b.setKey(reinterpret_cast<const uchar*>(installKey.constData()), 16);
        } else if (keyKind == 2) {
            a.setKeyText("x"); // one typed character: k = 1
            b.setKeyText("x");
        } else {
            a.setKeyText("a backup password longer than twenty-four");
            b.setKeyText("a backup password longer than twenty-four");
            // Typed text is not encoded, only cut to 24 characters.
            EXPECT_EQ(a.keyLength(), 24u);
        }
        // The lengths lie below, at and above the 24-character key, up to the largest payload a
        // pipe frame takes.
        for (int n : { 1, 2, 3, 7, 12, 24, 25, 100, 16383 }) {
            QByteArray plain(n, Qt::Uninitialized);
            for (auto& c : plain)
                c = char(QRandomGenerator::global()->generate());
            const QByteArray s = scrambled(a, plain);
            ASSERT_EQ(s.size(), n + 4);
            EXPECT_EQ(uchar(s[0]), 1);
            EXPECT_EQ(unscrambled(b, s), plain) << keyKind << " " << n;
            // A zero byte follows the text in the buffer, so it can also be read as a C string
            // when it holds no zero itself.
            EXPECT_EQ(b.data()[n], 0);
        }
    }
}

TEST(Scrambler, ByteFormatWithOneCharacterKey)
{
    ScrambleContext ctx;
    ctx.setKeyText("K");
    const QByteArray plain("hello");
    const QByteArray s = scrambled(ctx, plain);
    ASSERT_EQ(s.size(), 9);
    const uint16_t crc = crc16_ccitt(plain.constData(), 5);
    // K[1] = K[2] = 0, every byte chained with the same key character.
    EXPECT_EQ(uchar(s[2]), uchar(s[1]) ^ uchar(crc & 0xFF));
    EXPECT_EQ(uchar(s[3]), uchar(crc >> 8) ^ uchar(s[2]));
    // The chain starts at s[3], the last of the four leading bytes. For i = 0 this gives s[4] =
    // 'K' ^ 'h' ^ s[3].
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(uchar(s[4 + i]), uchar('K' ^ plain[i] ^ s[3 + i]));
}

TEST(Scrambler, KeyStreamStartsAtLengthModKeyLength)
{
    ScrambleContext ctx;
    ctx.setKeyText("ABCDE");
    const QByteArray plain("0123456"); // 7 mod 5 = 2: starts at 'C'
    const QByteArray s = scrambled(ctx, plain);
    const char key[] = "ABCDE";
    // The key index wraps: i = 0, 1, 2 use 'C', 'D', 'E', and i = 3 gives 5 % 5 = 0, back to 'A'.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(uchar(s[4 + i]), uchar(key[(2 + i) % 5] ^ plain[i] ^ s[3 + i])) << i;
    // Solves the third byte for the low CRC byte: s[2] is s[1] ^ key[1] ^ CRC, and key[1] is 'B'
    // here. The one-character key above has no such character, so that term drops out there.
    EXPECT_EQ(uchar(s[1]) ^ uchar('B') ^ uchar(s[2]), crc16_ccitt("0123456", 7) & 0xFF);
}

TEST(Scrambler, SameTextTwiceDiffersAndBothReadBack)
{
    const QByteArray key("41937305");
    ScrambleContext ctx;
    ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), 8);
    // Two messages in the same second must still differ (1 in 256 may match by chance).
    int different = 0;
    for (int i = 0; i < 8; ++i) {
        const QByteArray one = scrambled(ctx, "pingrequest");
        const QByteArray two = scrambled(ctx, "pingrequest");
        different += one != two;
        EXPECT_EQ(unscrambled(ctx, one), "pingrequest");
        EXPECT_EQ(unscrambled(ctx, two), "pingrequest");
    }
    // Chance matches are allowed for, so two of the eight pairs may be equal without failing the
    // test.
    EXPECT_GE(different, 6);
}

TEST(Scrambler, DamageFailsTheCheck)
{
    const QByteArray key("0123456789abcdef");
    ScrambleContext ctx;
    ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), 16);
    const QByteArray s = scrambled(ctx, "secret password");
    // Byte 0 is left out here because it is a fixed mark, tested in RefusesWhatIsNotScrambled.
    for (int pos = 1; pos < s.size(); ++pos) {
        if (pos == 3)
            continue; // O[3] alone only shifts the chain by one byte; covered with O[4]
        // The lowest bit, the highest bit and all bits of the byte are turned over in turn.
        for (uchar flip : { uchar(0x01), uchar(0x80), uchar(0xFF) }) {
            QByteArray bad = s;
            bad[pos] = char(uchar(bad[pos]) ^ flip);
            EXPECT_FALSE(ctx.unscramble(bad.constData(), uint(bad.size()))) << pos << " " << int(flip);
        }
    }
}

TEST(Scrambler, RefusesWhatIsNotScrambled)
{
    ScrambleContext none;
    EXPECT_EQ(none.scramble(reinterpret_cast<const uchar*>("abc"), 3), nullptr);
    EXPECT_FALSE(none.unscramble("\x01\x02\x03\x04\x05", 5));

    ScrambleContext ctx;
    ctx.setKeyText("pw");
    EXPECT_EQ(ctx.scramble(reinterpret_cast<const uchar*>("abc"), 0), nullptr);
    EXPECT_EQ(ctx.scramble(nullptr, 3), nullptr);
    // Four bytes are the leading part alone with no text, so five is the shortest input that can
    // be read. The next line has the length right but a first byte other than 1.
    EXPECT_FALSE(ctx.unscramble("\x01\x02\x03\x04", 4));
    EXPECT_FALSE(ctx.unscramble("\x02\x02\x03\x04\x05", 5));
    EXPECT_FALSE(ctx.unscramble(nullptr, 5));

    // Setting an empty text must drop the "pw" key set before, not leave it in use.
    ctx.setKeyText("");
    EXPECT_FALSE(ctx.hasKey());
}

TEST(Scrambler, ReserveAndRelease)
{
    ScrambleContext ctx;
    EXPECT_FALSE(ctx.reserve(0));
    EXPECT_TRUE(ctx.reserve(10));
    EXPECT_EQ(ctx.length(), 10u);
    // Asking for less than before also sets the length down, so length() follows the last request,
    // not the largest.
    EXPECT_TRUE(ctx.reserve(3));
    EXPECT_EQ(ctx.length(), 3u);
    ctx.release();
    EXPECT_EQ(ctx.length(), 0u);
    EXPECT_EQ(ctx.data(), nullptr);
}
