/*
 * Deciphers hex texts through one program-wide AES-256-CBC cipher. createStringCipher must run
 * first, taking key and IV from the settings or the defaults; decipherString then passes each text
 * to decrypt. There the hex is checked, deciphered by OpenSSL, cut at the first zero byte,
 * stripped of its filler and tested for readability. Failures come back as an empty result.
 */
#include "ipc/stringcipher.h"

#include <QSettings>
#include <QtGlobal>

#include <openssl/evp.h>

#include <memory>

namespace
{

// Keys of the service-address texts; they guard nothing secret.
const char kDefaultKeyText[] = "Brenva.SvcAddr.Key/4e71c0d9a2b38";
const char kDefaultIv[] = "Brenva-IV-51f0c3";
// The sizes include the terminating zero, hence 33 and 17.
static_assert(sizeof kDefaultKeyText == 33, "key text must be 32 characters");
static_assert(sizeof kDefaultIv == 17, "IV must be 16 characters");

std::unique_ptr<StringCipher> g_cipher;

// QByteArray::fromHex silently skips foreign characters, so the text is checked before it is
// converted.
bool isHexText(const QByteArray& hex)
{
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool isReadableText(const QByteArray& text)
{
    for (char c : text) {
        // char may be signed, and UTF-8 bytes from 0x80 up would then be negative and count as
        // control characters.
        const uchar u = uchar(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    // Invalid sequences turn into U+FFFD, which encodes to other bytes.
    return QString::fromUtf8(text).toUtf8() == text; // valid UTF-8 survives the round trip
}

} // namespace

QString StringCipher::defaultKeyText()
{
    return QString::fromLatin1(kDefaultKeyText);
}

QByteArray StringCipher::defaultIv()
{
    return QByteArray(kDefaultIv);
}

StringCipher::StringCipher(const QString& keyText, int seed, const QByteArray& iv)
    : m_key(keyText.toLatin1())
    , m_iv(iv)
{
    // A wrong size is only logged here; aes256CbcDecrypt tests the sizes again and fails.
    if (m_key.size() != 32 || m_iv.size() != 16)
        qWarning("StringCipher: key text must have 32 and the IV 16 characters");
}

StringCipher::~StringCipher() = default;

bool aes256CbcDecrypt(
    const QByteArray& key, const QByteArray& iv, const QByteArray& cipher, bool padding, QByteArray* plain)
{
    plain->clear();
    // OpenSSL reads 32 and 16 bytes through bare pointers, so the sizes must be right before the
    // call. CBC text is made of whole 16-byte blocks.
    if (key.size() != 32 || iv.size() != 16 || cipher.isEmpty() || cipher.size() % 16 != 0)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return false;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const uchar*>(key.constData()),
            reinterpret_cast<const uchar*>(iv.constData()))
        != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // Decryption with padding may need up to one block more room than the input.
    QByteArray out(cipher.size() + 16, Qt::Uninitialized);
    int n1 = 0;
    int n2 = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar*>(out.data()), &n1,
            reinterpret_cast<const uchar*>(cipher.constData()), int(cipher.size()))
        != 1)
        return false;
    // With padding on, the last block is held back until this call, which checks and strips the
    // padding. For 28 plain bytes in 32 cipher bytes, n1 is 16 and n2 is 12.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uchar*>(out.data()) + n1, &n2) != 1)
        return false;
    out.resize(n1 + n2);
    *plain = out;
    return true;
}

QByteArray StringCipher::decrypt(const QByteArray& hex) const
{
    const QByteArray text = hex.trimmed();
    if (!isHexText(text)) {
        qWarning("StringCipher: not a hexadecimal text");
        return {};
    }
    QByteArray plain;
    if (!aes256CbcDecrypt(m_key, m_iv, QByteArray::fromHex(text), true, &plain)) {
        qWarning("StringCipher: text does not decipher (wrong key?)");
        return {};
    }
    const qsizetype zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    // With 8 bytes or fewer nothing follows the filler, and the result is empty without a log
    // line. With 11 bytes, the last 3 are the text.
    if (plain.size() <= 8)
        return {};
    plain.remove(0, 8);
    if (!isReadableText(plain)) {
        qWarning("StringCipher: deciphered text is not readable (wrong key?)");
        return {};
    }
    return plain;
}

void createStringCipher(QSettings* settings)
{
    QString key = StringCipher::defaultKeyText();
    QByteArray iv = StringCipher::defaultIv();
    if (settings) {
        key = settings->value(QStringLiteral("Security/StringCipherKey"), key).toString();
        iv = settings->value(QStringLiteral("Security/StringCipherIV"), QString::fromLatin1(iv)).toString().toLatin1();
    }
    // The old cipher is destroyed here and no lock guards g_cipher, so this must not overlap with
    // decipherString on another thread.
    g_cipher = std::make_unique<StringCipher>(key, 0, iv);
}

QByteArray decipherString(const QByteArray& hex)
{
    if (!g_cipher) {
        qWarning("decipherString: no string cipher");
        return {};
    }
    return g_cipher->decrypt(hex);
}
