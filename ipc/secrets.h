#pragma once
// Storing of user passwords, account names and other secrets for this installation.
//
// New values are written as the key store's sealed text (AES-256-GCM under a random
// per-installation key, see xplatform::keyStoreEncrypt). Values in the older scrambled form
// (MessageScrambler under the legacy fallback key) are still read; reading one raises
// secretRewriteFlag so that the caller writes it again in the new form.
// GUI thread only.

#include <QByteArray>
#include <QString>

class QSettings;

// What a read found, so that a caller never writes back an unreadable secret as empty.
enum class SecretRead {
    NotSet, // the stored value is empty
    Ok, // the plain value is the result
    Unreadable, // a value is stored but is not a secret readable here (other key, damaged, plain text)
};

// Raised when a read secret should be stored again in the current form; the owners of the
// reads lower it.
extern bool secretRewriteFlag;

// Empty for empty plain. Otherwise the sealed text (the same with base64 true or false); empty
// when the key store is unusable, which is logged: the caller must then keep the old value.
QByteArray encryptSecret(const QByteArray& plain, bool base64);
// The plain bytes, or empty when the value is empty or cannot be read (see state).
QByteArray decryptSecret(const QByteArray& stored, bool base64, SecretRead* state = nullptr);
// UTF-8 plain text inside, Latin-1 stored text outside.
QString encryptSecretString(const QString& plain);
QString decryptSecretString(const QString& stored, SecretRead* state = nullptr);

// The 16-byte key of the old scrambled form: setting "Security/LegacySecretKey" (32 hex
// digits) when set in settings, else the built-in default.
void setLegacySecretSettings(QSettings* settings);
QByteArray legacySecretKey();
