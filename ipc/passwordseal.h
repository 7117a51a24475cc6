#pragma once
// Records protected by a password the user chose (backups that travel to other machines):
// a key from scrypt (memory-hard, so guessing the password stays slow) and AES-256-GCM, which
// also proves the record unaltered. Older backups used the message scrambler keyed with the
// password; oldScramble/oldUnscramble read and write that form for compatibility.
//
// Sealed form: byte 2, log2 of scrypt's N, 16 bytes of salt, 12 bytes of nonce, the cipher
// text, 16 bytes of tag. The header bytes are authenticated too.

#include <QByteArray>
#include <QString>

#include <optional>

class PasswordSeal
{
public:
    static constexpr int saltBytes = 16;
    static constexpr int nonceBytes = 12;
    static constexpr int tagBytes = 16;
    static constexpr int headerBytes = 2 + saltBytes + nonceBytes;
    static constexpr int defaultLog2N = 15; // 32 MiB of memory per derivation
    static constexpr int maxLog2N = 18; // refused above: an archive must not make us allocate GBs
    // Distinct salts one object derives keys for; a record with yet another salt does not open
    // (one backup uses a handful, a hostile one must not keep us deriving for hours).
    static constexpr int maxDerivations = 16;

    // Seals with a fresh random salt, derived once on the first seal. The password is taken
    // whole (UTF-8), not cut.
    explicit PasswordSeal(const QString& password, int log2N = defaultLog2N);
    ~PasswordSeal();
    PasswordSeal(const PasswordSeal&) = delete;
    PasswordSeal& operator=(const PasswordSeal&) = delete;

    bool hasPassword() const { return !m_password.isEmpty(); }
    // Empty when the password is empty or the key cannot be derived.
    QByteArray seal(const QByteArray& plain);
    // The plain bytes, or nothing when the blob is not sealed under this password or altered.
    // The key of the last salt seen is kept, so the records of one backup derive it once.
    std::optional<QByteArray> open(const QByteArray& blob);

    static bool looksSealed(const QByteArray& blob);

private:
    bool derive(const QByteArray& salt, int log2N);

    QByteArray m_password;
    QByteArray m_salt; // of the key in m_key
    int m_log2N = 0;
    QByteArray m_key; // 32 bytes, or empty
    QByteArray m_ownSalt;
    int m_ownLog2N;
    int m_derivations = 0;
};

// The older form: MessageScrambler keyed with the first 24 bytes of the password in the local
// 8-bit encoding. Empty for an empty password or text.
QByteArray oldScramble(const QByteArray& plain, const QString& password);
// Checks the first byte, the length and the CRC; nothing when the record does not match.
std::optional<QByteArray> oldUnscramble(const QByteArray& blob, const QString& password);
