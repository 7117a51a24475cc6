/*
 * Seals secrets with the key store of this installation and reads them back, falling back to the
 * older scrambled form. Writing goes from encryptSecret to keyStoreSeal and has no fallback.
 * Reading tries keyStoreOpen first, then unscrambles under the legacy key and may raise
 * secretRewriteFlag. The key store object is shared, made on first use and guarded by
 * keyStoreLock.
 */
#include "ipc/secrets.h"

#include "ipc/scrambler.h"
#include "platform/keystore.h"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <mutex>

bool secretRewriteFlag = false;

namespace
{

std::mutex keyStoreLock;
QString keyStorePath; // empty: the default
std::unique_ptr<InstallationKeyStore> keyStoreObject;

// The caller must hold keyStoreLock, which covers both the creation and the use of the object.
InstallationKeyStore& keyStoreLocked()
{
    if (!keyStoreObject)
        keyStoreObject = std::make_unique<InstallationKeyStore>(QFile::encodeName(keyStoreFile()).toStdString());
    return *keyStoreObject;
}

} // namespace

void setKeyStoreFile(const QString& path)
{
    std::lock_guard lock(keyStoreLock);
    keyStorePath = path;
    // The next seal or open builds a new store for the new path.
    keyStoreObject.reset();
}

// keyStoreLocked calls this with keyStoreLock held, so taking that mutex here would deadlock.
QString keyStoreFile()
{
    if (!keyStorePath.isEmpty())
        return keyStorePath;
    // Shared by the main program and the manager, whatever their application names.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/brenva/installation.key");
}

QByteArray keyStoreSeal(const QByteArray& plain)
{
    if (plain.isEmpty())
        return {};
    std::lock_guard lock(keyStoreLock);
    const std::string sealed = keyStoreLocked().seal(std::string_view(plain.constData(), size_t(plain.size())));
    return QByteArray(sealed.data(), qsizetype(sealed.size()));
}

QByteArray keyStoreOpen(const QByteArray& stored)
{
    const std::string_view text(stored.constData(), size_t(stored.size()));
    if (!InstallationKeyStore::isSealed(text))
        return {};
    std::string plain;
    {
        std::lock_guard lock(keyStoreLock);
        if (!keyStoreLocked().open(text, &plain))
            return {};
    }
    // The copy has to be made before the fill, as result owns its own bytes.
    QByteArray result(plain.data(), qsizetype(plain.size()));
    std::fill(plain.begin(), plain.end(), '\0');
    return result;
}

namespace
{

// Built-in default of the old fallback key; only reads values written by older versions.
const uchar kLegacyKey[16]
    = { 0x42, 0x72, 0x65, 0x6e, 0x76, 0x61, 0x2d, 0x53, 0x65, 0x63, 0x72, 0x65, 0x74, 0x2d, 0x31, 0x36 };

QSettings* g_settings = nullptr;

// fill detaches shared data, so the original bytes are overwritten only when this array is their
// sole owner.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
}

} // namespace

// The pointer is borrowed: settings must outlive its use here or be replaced by null.
void setLegacySecretSettings(QSettings* settings)
{
    g_settings = settings;
}

QByteArray legacySecretKey()
{
    if (g_settings) {
        const QByteArray hex = g_settings->value(QStringLiteral("Security/LegacySecretKey")).toByteArray().trimmed();
        if (!hex.isEmpty()) {
            const QByteArray key = QByteArray::fromHex(hex);
            // fromHex skips characters that are not hex digits, so the size alone proves little.
            // Converting back exposes them: 32 digits with a space inside still decode to 16 bytes
            // but do not compare equal.
            if (key.size() == 16 && key.toHex() == hex.toLower())
                return key;
            qWarning("Security/LegacySecretKey is not 32 hexadecimal digits; using the default");
        }
    }
    return QByteArray(reinterpret_cast<const char*>(kLegacyKey), sizeof kLegacyKey);
}

QByteArray encryptSecret(const QByteArray& plain, bool base64)
{
    if (plain.isEmpty())
        return {};
    const QByteArray sealed = keyStoreSeal(plain);
    // plain is not empty here, so an empty result can only mean failure.
    if (sealed.isEmpty())
        qWarning("encryptSecret: the key store is not usable; the secret is not stored");
    return sealed;
}

QByteArray decryptSecret(const QByteArray& stored, bool base64, SecretRead* state)
{
    SecretRead dummy;
    SecretRead& st = state ? *state : dummy;
    if (stored.isEmpty()) {
        st = SecretRead::NotSet;
        return {};
    }
    // Empty also covers a sealed text that does not open; it then goes through the old-form check
    // below like any other value.
    QByteArray plain = keyStoreOpen(stored);
    if (!plain.isEmpty()) {
        st = SecretRead::Ok;
        return plain;
    }

    // Set before the attempts, so that each early return below reports Unreadable.
    st = SecretRead::Unreadable;
    QByteArray bytes = stored;
    if (base64) {
        auto decoded = QByteArray::fromBase64Encoding(stored.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
        // decoded ends with this block, which leaves bytes as sole owner and lets wipe reach the
        // real data.
        bytes = *decoded;
    }
    const QByteArray key = legacySecretKey();
    ScrambleContext ctx;
    ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), size_t(key.size()));
    const bool valid = bytes.size() > 4 && ctx.unscramble(bytes.constData(), uint(bytes.size()));
    if (base64)
        wipe(bytes);
    if (!valid)
        return {};
    // The plain text ends at its first zero byte.
    plain = QByteArray(reinterpret_cast<const char*>(ctx.data()));
    // release clears the buffer, so the plain text has to be copied out first.
    ctx.release();
    st = SecretRead::Ok;
    // The trial seal keeps the flag down while a rewrite would fail. Once the flag is up, further
    // reads skip the trial.
    if (!plain.isEmpty() && !secretRewriteFlag) {
        // An old-form value: ask for it to be written again once the key store can take it.
        QByteArray probe = keyStoreSeal(QByteArrayLiteral("KeyStoreImplemented"));
        if (!probe.isEmpty())
            secretRewriteFlag = true;
    }
    return plain;
}

QString encryptSecretString(const QString& plain)
{
    QByteArray bytes = plain.toUtf8();
    const QByteArray stored = encryptSecret(bytes, true);
    wipe(bytes);
    return QString::fromLatin1(stored);
}

// The QString holds its own converted copy, so wiping the UTF-8 bytes leaves the result intact.
QString decryptSecretString(const QString& stored, SecretRead* state)
{
    QByteArray plain = decryptSecret(stored.toLatin1(), true, state);
    const QString text = QString::fromUtf8(plain);
    wipe(plain);
    return text;
}
