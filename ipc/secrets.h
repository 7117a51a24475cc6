#pragma once
// Storing of user passwords, account names and other secrets for this installation.
//
// New values are written as the key store's sealed text (AES-256-GCM under a random
// per-installation key, see keyStoreSeal). Values in the older scrambled form
// (MessageScrambler under the legacy fallback key) are still read; reading one raises
// secretRewriteFlag so that the caller writes it again in the new form.
// GUI thread only.

#include <QByteArray>
#include <QString>

class QSettings;

// The process-wide key store the secrets are sealed with (platform/keystore.h). Seal gives the
// sealed text, or empty when the installation key cannot be had; open gives the plain bytes of
// a text sealed on this installation, else empty.
QByteArray keyStoreSeal(const QByteArray& plain);
QByteArray keyStoreOpen(const QByteArray& stored);
// The file that holds the installation key; by default "brenva/installation.key" in the
// user's data folder. Setting it drops the key held in memory.
void setKeyStoreFile(const QString& path);
QString keyStoreFile();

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
