#include "ipc/secrets.h"

#include "app/xplatform.h"
#include "ipc/scrambler.h"

#include <QSettings>

bool secretRewriteFlag = false;

namespace
{

// Built-in default of the old fallback key; only reads values written by older versions.
const uchar kLegacyKey[16]
    = { 0x42, 0x72, 0x65, 0x6e, 0x76, 0x61, 0x2d, 0x53, 0x65, 0x63, 0x72, 0x65, 0x74, 0x2d, 0x31, 0x36 };

QSettings* g_settings = nullptr;

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        bytes.fill('\0');
}

} // namespace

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
    const QByteArray sealed = xplatform::instance().keyStoreEncrypt(plain);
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
    QByteArray plain = xplatform::instance().keyStoreDecrypt(stored);
    if (!plain.isEmpty()) {
        st = SecretRead::Ok;
        return plain;
    }

    st = SecretRead::Unreadable;
    QByteArray bytes = stored;
    if (base64) {
        auto decoded = QByteArray::fromBase64Encoding(stored.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return {};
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
    ctx.release();
    st = SecretRead::Ok;
    if (!plain.isEmpty() && !secretRewriteFlag) {
        // An old-form value: ask for it to be written again once the key store can take it.
        QByteArray probe = xplatform::instance().keyStoreEncrypt(QByteArrayLiteral("KeyStoreImplemented"));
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

QString decryptSecretString(const QString& stored, SecretRead* state)
{
    QByteArray plain = decryptSecret(stored.toLatin1(), true, state);
    const QString text = QString::fromUtf8(plain);
    wipe(plain);
    return text;
}
