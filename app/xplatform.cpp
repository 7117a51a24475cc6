#include "app/xplatform.h"

#include "platform/keystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QtGlobal>

#include <algorithm>

xplatform& xplatform::instance()
{
    static xplatform self;
    return self;
}

xplatform::xplatform() = default;
xplatform::~xplatform() = default;

void xplatform::setKeyStoreFile(const QString& path)
{
    m_keyStoreFile = path;
    m_keyStore.reset();
}

QString xplatform::keyStoreFile() const
{
    if (!m_keyStoreFile.isEmpty())
        return m_keyStoreFile;
    // Shared by the main program and the manager, whatever their application names.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/brenva/installation.key");
}

InstallationKeyStore& xplatform::keyStore()
{
    if (!m_keyStore)
        m_keyStore = std::make_unique<InstallationKeyStore>(QFile::encodeName(keyStoreFile()).toStdString());
    return *m_keyStore;
}

QByteArray xplatform::keyStoreEncrypt(const QByteArray& plain)
{
    if (plain.isEmpty())
        return {};
    const std::string sealed = keyStore().seal(std::string_view(plain.constData(), size_t(plain.size())));
    return QByteArray(sealed.data(), qsizetype(sealed.size()));
}

QByteArray xplatform::keyStoreDecrypt(const QByteArray& stored)
{
    const std::string_view text(stored.constData(), size_t(stored.size()));
    if (!InstallationKeyStore::isSealed(text))
        return {};
    std::string plain;
    if (!keyStore().open(text, &plain))
        return {};
    QByteArray result(plain.data(), qsizetype(plain.size()));
    std::fill(plain.begin(), plain.end(), '\0');
    return result;
}

QString xplatform::GetPath(int kind, const QString& sub)
{
    QString folder;
    switch (kind & 0xFF) {
    case Music:
        folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        break;
    case Temp:
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        break;
    case Log: {
        QString dir = m_settings ? m_settings->value(QStringLiteral("Options/LogDir")).toString() : QString();
        if (dir.isEmpty() || !QDir().mkpath(dir)) {
            dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brenva-Logs");
            if (m_settings)
                m_settings->setValue(QStringLiteral("Options/LogDir"), dir);
        }
        folder = dir;
        if (!(kind & NoSettingsSubfolder) && m_settings) {
            const QString base = QFileInfo(m_settings->fileName()).completeBaseName();
            if (!base.isEmpty())
                folder += QLatin1Char('/') + base;
        }
        break;
    }
    default:
        folder = m_dataFolder;
        if (folder.isEmpty())
            qCritical("inipath not set yet !");
        break;
    }
    return MakePath(folder, sub);
}

QString xplatform::MakePath(const QString& base, const QString& sub)
{
    QString result = base;
    if (!sub.isEmpty()) {
        if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += sub;
    }
    if (result.isEmpty())
        return result;
    QFileInfo info(result);
    if (!info.isRelative())
        result = info.absoluteFilePath();
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    QDir().mkpath(result);
    return result;
}
