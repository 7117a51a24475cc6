#pragma once
// Deciphering of the few fixed texts (service addresses) that the program keeps as
// AES-256-CBC hex strings. These texts are not secrets; the key and the initialisation vector
// are settings whose defaults are built in.

#include <QByteArray>
#include <QString>

class QSettings;

class StringCipher
{
public:
    // Defaults of the settings "Security/StringCipherKey" (32 ASCII characters) and
    // "Security/StringCipherIV" (16 ASCII characters).
    static QString defaultKeyText();
    static QByteArray defaultIv();

    // keyText: 32 characters whose Latin-1 bytes are the key; seed plays no part in
    // deciphering. A key or IV of the wrong size makes every decrypt() fail.
    explicit StringCipher(const QString& keyText, int seed = 0, const QByteArray& iv = defaultIv());
    ~StringCipher();

    // Stored form: hex of AES-256-CBC (PKCS#7 padding) of 8 filler characters and the text.
    // Returns the text without the filler; empty (with a log line) when the hex text does not
    // decipher or the result is not readable text, as with a wrong key.
    QByteArray decrypt(const QByteArray& hex) const;

private:
    QByteArray m_key; // 32 bytes
    QByteArray m_iv; // 16 bytes
};

// Raw AES-256-CBC deciphering; padding on removes and checks PKCS#7 padding.
// False when the key or IV has the wrong size or the cipher text does not decipher.
bool aes256CbcDecrypt(
    const QByteArray& key, const QByteArray& iv, const QByteArray& cipher, bool padding, QByteArray* plain);

// The program-wide cipher: made once at start, with the key and IV from settings when given
// (else the defaults). Later calls replace it.
void createStringCipher(QSettings* settings = nullptr);
// decrypt() through the program-wide cipher; empty when none was created.
QByteArray decipherString(const QByteArray& hex);
