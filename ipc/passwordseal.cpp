/*
 * Encrypts and decrypts password-protected records, and converts text to and from the older
 * scrambled form. Sealing and opening both go through derive(), which keeps one key at a time
 * along with the salt and cost it belongs to; an object that alternates between its own salt and
 * another one pays for a scrypt run at each switch. Both calls change that kept state without a
 * lock, so one object must not serve two threads at once. The two free functions at the end share
 * none of it and set up a scrambler per call.
 */
#include "ipc/passwordseal.h"

#include "ipc/scrambler.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QtDebug>

#include <memory>

namespace
{

// oldUnscramble() demands 1 in this position, so the first byte tells the two forms apart.
constexpr char kSealedForm = 2;
constexpr int kKeyBytes = 32;
constexpr quint64 kScryptR = 8;
constexpr quint64 kScryptP = 1;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Works only for the sole holder of the bytes: data() detaches a shared array, and then just the
// new copy would be cleansed.
void wipe(QByteArray& b)
{
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), size_t(b.size()));
    b.clear();
}

} // namespace

PasswordSeal::PasswordSeal(const QString& password, int log2N)
    : m_password(password.toUtf8())
    , m_ownLog2N(log2N)
{
}

PasswordSeal::~PasswordSeal()
{
    wipe(m_password);
    wipe(m_key);
}

bool PasswordSeal::derive(const QByteArray& salt, int log2N)
{
    if (!m_key.isEmpty() && salt == m_salt && log2N == m_log2N)
        return true;
    // The old key goes before the checks, so a refused or failed derivation leaves none; the stale
    // m_salt cannot match later because the test above needs a key.
    wipe(m_key);
    // When opening, log2N is a byte of the record, so it is bounded before it is used as a shift.
    if (m_password.isEmpty() || log2N < 10 || log2N > maxLog2N || m_derivations >= maxDerivations)
        return false;
    ++m_derivations;
    QByteArray key(kKeyBytes, 0);
    // With 15, N is 32768 and scrypt needs 128 * 8 * 32768 bytes = 32 MiB, which makes the limit
    // below 33 MiB.
    const quint64 n = quint64(1) << log2N;
    // The memory limit must cover 128 * r * N plus scrypt's own bookkeeping.
    const quint64 maxMem = 128 * kScryptR * n + (1 << 20);
    if (EVP_PBE_scrypt(m_password.constData(), size_t(m_password.size()),
            reinterpret_cast<const unsigned char*>(salt.constData()), size_t(salt.size()), n, kScryptR, kScryptP,
            maxMem, reinterpret_cast<unsigned char*>(key.data()), size_t(key.size()))
        != 1) {
        qWarning("Backup key derivation failed");
        return false;
    }
    m_key = key;
    m_salt = salt;
    m_log2N = log2N;
    return true;
}

QByteArray PasswordSeal::seal(const QByteArray& plain)
{
    if (m_password.isEmpty())
        return {};
    // All records sealed by one object share this salt and hence the key. After a failure it is
    // emptied again, so the next call draws a new one.
    if (m_ownSalt.isEmpty()) {
        m_ownSalt.resize(saltBytes);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(m_ownSalt.data()), saltBytes) != 1) {
            m_ownSalt.clear();
            return {};
        }
    }
    if (!derive(m_ownSalt, m_ownLog2N))
        return {};
    QByteArray out;
    out.reserve(headerBytes + plain.size() + tagBytes);
    out.append(kSealedForm);
    out.append(char(m_ownLog2N));
    out.append(m_ownSalt);
    // Fresh for each record, since GCM loses its protection when a nonce repeats under the same
    // key.
    QByteArray nonce(nonceBytes, 0);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonceBytes) != 1)
        return {};
    out.append(nonce);

    Cipher c(EVP_CIPHER_CTX_new());
    int len = 0;
    QByteArray body(plain.size() + 16, 0);
    QByteArray tag(tagBytes, 0);
    auto u = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    // The update without an output buffer authenticates out, which must hold just the 30 header
    // bytes at this point.
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(c.get(), nullptr, nullptr, u(m_key), u(nonce)) != 1
        || EVP_EncryptUpdate(c.get(), nullptr, &len, u(out), int(out.size())) != 1)
        return {};
    int total = 0;
    if (!plain.isEmpty()) {
        if (EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(body.data()), &len, u(plain), int(plain.size()))
            != 1)
            return {};
        total = len;
    }
    // The tag exists only after the final step. An empty text still yields a record of 30 + 16 =
    // 46 bytes.
    if (EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(body.data()) + total, &len) != 1
        || EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, tag.data()) != 1)
        return {};
    total += len;
    body.truncate(total);
    out.append(body);
    out.append(tag);
    return out;
}

bool PasswordSeal::looksSealed(const QByteArray& blob)
{
    return blob.size() >= headerBytes + tagBytes && blob[0] == kSealedForm;
}

std::optional<QByteArray> PasswordSeal::open(const QByteArray& blob)
{
    // looksSealed() has to come first: it guarantees the bytes read here and a bodyLength of at
    // least 0.
    if (!looksSealed(blob) || !derive(blob.mid(2, saltBytes), int(uchar(blob[1]))))
        return std::nullopt;
    auto u = [](const char* p) { return reinterpret_cast<const unsigned char*>(p); };
    const char* nonce = blob.constData() + 2 + saltBytes;
    const int bodyLength = int(blob.size()) - headerBytes - tagBytes;
    const char* body = blob.constData() + headerBytes;
    QByteArray tag = blob.right(tagBytes);

    Cipher c(EVP_CIPHER_CTX_new());
    int len = 0;
    QByteArray plain(bodyLength + 16, 0);
    if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(c.get(), nullptr, nullptr, u(m_key.constData()), u(nonce)) != 1
        || EVP_DecryptUpdate(c.get(), nullptr, &len, u(blob.constData()), headerBytes) != 1)
        return std::nullopt;
    int total = 0;
    if (bodyLength > 0) {
        if (EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, u(body), bodyLength) != 1)
            return std::nullopt;
        total = len;
    }
    // Until the final step accepts the tag, plain holds unverified bytes, so they are wiped on a
    // mismatch.
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) != 1
        || EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(plain.data()) + total, &len) != 1) {
        wipe(plain);
        return std::nullopt;
    }
    plain.truncate(total + len);
    return plain;
}

QByteArray oldScramble(const QByteArray& plain, const QString& password)
{
    const QByteArray key = password.toLocal8Bit();
    if (key.isEmpty() || plain.isEmpty())
        return {};
    ScrambleContext ctx;
    ctx.setKeyText(key.constData());
    const uchar* out = ctx.scramble(reinterpret_cast<const uchar*>(plain.constData()), uint(plain.size()));
    return out ? QByteArray(reinterpret_cast<const char*>(out), plain.size() + 4) : QByteArray();
}

std::optional<QByteArray> oldUnscramble(const QByteArray& blob, const QString& password)
{
    const QByteArray key = password.toLocal8Bit();
    // Scrambling adds 4 bytes, so a record of 4 or fewer carries no text.
    if (key.isEmpty() || blob.size() <= 4 || blob[0] != 1)
        return std::nullopt;
    ScrambleContext ctx;
    ctx.setKeyText(key.constData());
    if (!ctx.unscramble(blob.constData(), uint(blob.size())))
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(ctx.data()), qsizetype(ctx.length()));
}
