/*
 * Opens, creates and saves an INI settings file while keeping it closed to group and others.
 * Opening and saving both run the same permission step before QSettings touches the file, since
 * the mode found on disk carries over to what Qt writes. A file that fails to parse is moved aside
 * and a second QSettings starts at the same path. Failures are logged or returned as text, never
 * thrown.
 */
#include "settings/settingsfile.h"

#include "logging/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Qt keeps the mode of the file it replaces, so a private file stays private.
void makePrivate(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(name.constData(), &st) != 0) {
        // O_EXCL makes this fail if another process created the file after the stat, so an
        // existing file is never opened here.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Any group or other bit counts: 0644 & 0077 is 0044, so the mode is narrowed, while 0600
    // gives 0 and is left alone.
    if ((st.st_mode & 0077) != 0) {
        if (::chmod(name.constData(), 0600) == 0)
            log_printf(2, "Info| Settings: %s was readable by others; now only by its owner", name.constData());
        else
            log_printf(2, "Warning| Settings: cannot make %s private", name.constData());
    }
}

} // namespace

std::unique_ptr<QSettings> openSettingsFile(const QString& path, QString* setAside)
{
    // Cleared first, so a non-empty text on return means that a file really was renamed.
    if (setAside)
        setAside->clear();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QDir().mkpath(QFileInfo(absolute).path());
    makePrivate(absolute);
    auto settings = std::make_unique<QSettings>(absolute, QSettings::IniFormat);
    // If the temporary file cannot be made, sync() fails rather than writing over the old file in
    // place.
    settings->setAtomicSyncRequired(true);
    (void)settings->allKeys(); // the file is read at the first access; status() tells only then
    if (settings->status() == QSettings::FormatError) {
        // Writing the defaults over it would lose every option it still holds.
        settings.reset();
        const QString aside = absolute + QLatin1Char('.')
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) + QStringLiteral(".unreadable");
        // QFile::rename does not replace an existing file, so an earlier copy with the same second
        // in its name survives.
        if (QFile::rename(absolute, aside)) {
            log_printf(2, "Warning| Settings: %s is damaged; kept as %s, starting on default settings",
                qPrintable(absolute), qPrintable(aside));
            if (setAside)
                *setAside = aside;
        } else {
            log_printf(2, "Warning| Settings: %s is damaged and could not be set aside", qPrintable(absolute));
        }
        makePrivate(absolute);
        settings = std::make_unique<QSettings>(absolute, QSettings::IniFormat);
        settings->setAtomicSyncRequired(true);
    }
    if (settings->status() != QSettings::NoError)
        log_printf(2, "Warning| Settings: %s could not be read in full", qPrintable(absolute));
    return settings;
}

QString createSettingsFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.isFile() ? QString() : QStringLiteral("it is not a file");
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("its folder %1 cannot be made").arg(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return QString();
}

bool syncSettingsFile(QSettings& settings)
{
    // Must come before sync(): a file deleted meanwhile is recreated with 0600 instead of the
    // umask's default.
    makePrivate(settings.fileName());
    settings.sync();
    if (settings.status() == QSettings::AccessError) {
        log_printf(2, "Warning| Settings: %s cannot be written", qPrintable(settings.fileName()));
        return false;
    }
    return true;
}
