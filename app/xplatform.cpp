#include "app/xplatform.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QtGlobal>

xplatform& xplatform::instance()
{
    static xplatform self;
    return self;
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
