/*
 * Tests the reading of short texts enciphered with AES-256-CBC and stored as hex. The raw block
 * function is checked against published NIST vectors, then StringCipher against texts made by the
 * openssl tool. StringCipher undoes the hex, deciphers, drops the padding and the first 8 filler
 * bytes, and gives an empty result for whatever fails on the way. The last test covers the
 * process-wide cipher that decipherString uses, which createStringCipher replaces on each call.
 */
#include "ipc/stringcipher.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace
{

// Enciphers with the openssl command line, as the stored texts are made.
QByteArray opensslHex(const QByteArray& key, const QByteArray& iv, const QByteArray& plain)
{
    // -K and -iv pass the key and IV as they are, with no password step, and openssl adds the
    // block padding itself. A failed run gives an empty array, which callers assert against.
    const QByteArray out = runTool(QStringLiteral("openssl"),
        { "enc", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv", QString::fromLatin1(iv.toHex()),
            "-nosalt" },
        plain);
    return out.isNull() ? QByteArray() : out.toHex();
}

} // namespace

TEST(StringCipher, NistSp80038aCbcAes256)
{
    const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cipher = QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    QByteArray out;
    // The vector is four full blocks without padding, so false is passed and all 64 bytes come
    // back.
    ASSERT_TRUE(aes256CbcDecrypt(key, iv, cipher, false, &out));
    EXPECT_EQ(out.toHex(), plain.toHex());
    // Each block alone, chained on the one before.
    for (int b = 1; b < 4; ++b) {
        // In CBC each block is chained on the cipher block before it, so block b deciphers alone
        // when block b - 1 is given as the IV.
        ASSERT_TRUE(aes256CbcDecrypt(key, cipher.mid((b - 1) * 16, 16), cipher.mid(b * 16, 16), false, &out));
        EXPECT_EQ(out, plain.mid(b * 16, 16));
    }
    // The key must be exactly 32 bytes and the cipher text a multiple of 16; 31 and 20 are
    // refused.
    EXPECT_FALSE(aes256CbcDecrypt(key.left(31), iv, cipher, false, &out));
    EXPECT_FALSE(aes256CbcDecrypt(key, iv, cipher.left(20), false, &out));
}

TEST(StringCipher, DeciphersOpensslTexts)
{
    const QByteArray key = StringCipher::defaultKeyText().toLatin1();
    const QByteArray iv = StringCipher::defaultIv();
    StringCipher cipher(StringCipher::defaultKeyText());
    // The first 8 bytes of each plain text are filler: "fillerXYa" leaves "a", while "short" has
    // fewer than 8 and leaves nothing. The case with 40 letters is 48 bytes, a multiple of 16, so
    // the padding fills a whole block of its own.
    struct Case {
        QByteArray plain;
        QByteArray expected;
    } cases[] = {
        { "x7Qw!p2Lhttps://updates.example.org/brenva/", "https://updates.example.org/brenva/" },
        { "fillerXYa", "a" },
        { "fillerXY", "" }, // nothing after the filler
        { "short", "" },
        { "12345678" + QByteArray(40, 'w'), QByteArray(40, 'w') }, // exactly three blocks with padding
        { "12345678caf\xc3\xa9.example", "caf\xc3\xa9.example" },
    };
    for (const Case& c : cases) {
        const QByteArray hex = opensslHex(key, iv, c.plain);
        ASSERT_FALSE(hex.isEmpty());
        EXPECT_EQ(cipher.decrypt(hex), c.expected) << c.plain.constData();
        // Hex digits are accepted in either case.
        EXPECT_EQ(cipher.decrypt(hex.toUpper()), c.expected);
    }
}

TEST(StringCipher, WrongKeyOrBadTextGivesEmpty)
{
    const QByteArray iv = StringCipher::defaultIv();
    StringCipher cipher(StringCipher::defaultKeyText());
    const QByteArray otherKey("0123456789abcdef0123456789abcdef");
    // Over many texts a wrong key now and then leaves valid padding; the text check catches those.
    for (int i = 0; i < 20; ++i) {
        const QByteArray hex = opensslHex(otherKey, iv, "12345678https://host" + QByteArray::number(i) + ".example/");
        ASSERT_FALSE(hex.isEmpty());
        EXPECT_EQ(cipher.decrypt(hex), QByteArray()) << i;
    }
    // Input that cannot be whole blocks: no hex digits, an odd number of them, and nothing at all.
    EXPECT_EQ(cipher.decrypt("zz"), QByteArray());
    EXPECT_EQ(cipher.decrypt("abc"), QByteArray());
    EXPECT_EQ(cipher.decrypt(""), QByteArray());
    EXPECT_EQ(cipher.decrypt(QByteArray(32, '0')), QByteArray());
    // Deciphers, but to bytes that are no text.
    const QByteArray binary = opensslHex(StringCipher::defaultKeyText().toLatin1(), iv, "12345678ab\x01\x02");
    // Key and padding are right here, so it is the control characters 1 and 2 that cause the
    // refusal. Bytes above 127 are not refused as such: the UTF-8 text in the test above passes.
    EXPECT_EQ(cipher.decrypt(binary), QByteArray());
}

TEST(StringCipher, GlobalCipherTakesKeyFromSettings)
{
    EXPECT_EQ(decipherString("00"), QByteArray()); // none made yet
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    // Taken as plain characters, not hex: 32 for the key and 16 for the IV.
    const QByteArray key("Another-Key-Of-32-Characters-XYZ");
    const QByteArray iv("Another-IV-16chr");
    settings.setValue("Security/StringCipherKey", QString::fromLatin1(key));
    settings.setValue("Security/StringCipherIV", QString::fromLatin1(iv));
    const QByteArray hex = opensslHex(key, iv, "12345678service.example");
    createStringCipher(&settings);
    EXPECT_EQ(decipherString(hex), "service.example");
    // Without settings the default key and IV return, so the text under the other key no longer
    // reads. The final check shows that the default cipher does work, and that the empty result
    // came from the key.
    createStringCipher();
    EXPECT_EQ(decipherString(hex), QByteArray());
    EXPECT_EQ(decipherString(opensslHex(
                  StringCipher::defaultKeyText().toLatin1(), StringCipher::defaultIv(), "12345678service.example")),
        "service.example");
}
