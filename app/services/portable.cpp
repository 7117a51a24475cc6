#include "app/services/portable.h"

#include "logging/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace
{

PortableDrive g_drive;

// mountinfo escapes blanks and the like as \ooo.
QString unescapeMount(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(c);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromLocal8Bit(out);
}

bool underMount(const QString& path, const QString& mount)
{
    if (mount == QLatin1String("/"))
        return true;
    return path == mount || path.startsWith(mount + QLatin1Char('/'));
}

QByteArray readSmall(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.read(64).trimmed() : QByteArray();
}

} // namespace

PortableDrive portableDriveOf(const QString& path, const QString& mountinfo, const QString& sysDevBlock)
{
    PortableDrive drive;
    const QString file = QFileInfo(path).canonicalFilePath().isEmpty() ? path : QFileInfo(path).canonicalFilePath();
    QFile f(mountinfo);
    if (!f.open(QIODevice::ReadOnly))
        return drive;
    QString bestMount;
    QByteArray bestDevice;
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().trimmed().split(' ');
        if (fields.size() < 5)
            continue;
        const QString mount = unescapeMount(fields[4]);
        if (underMount(file, mount) && mount.size() >= bestMount.size()) {
            bestMount = mount;
            bestDevice = fields[2];
        }
    }
    if (bestDevice.isEmpty())
        return drive;
    const QString dev = sysDevBlock + QLatin1Char('/') + QString::fromLatin1(bestDevice);
    QByteArray removable = readSmall(dev + QStringLiteral("/removable"));
    if (removable.isEmpty() && QFile::exists(dev + QStringLiteral("/partition")))
        removable = readSmall(dev + QStringLiteral("/../removable"));
    drive.mountPoint = bestMount;
    drive.portable = removable == "1";
    return drive;
}

bool registerUriScheme(const QString& exe, const QString& applicationsFolder)
{
    const QString name = QStringLiteral("brenva-portable.desktop");
    const QString path = applicationsFolder + QLatin1Char('/') + name;
    QString quoted = exe;
    // Quoted as the desktop entry rules want it: a path with blanks, quotes or '$' stays one argument.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\\\""))
        .replace(QLatin1Char('`'), QLatin1String("\\\\`"))
        .replace(QLatin1Char('$'), QLatin1String("\\\\$"))
        .replace(QLatin1Char('%'), QLatin1String("%%"));
    const QByteArray text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Brenva (portable)\n"
                                           "Exec=\"%1\" %u\nIcon=brenva\nTerminal=false\nNoDisplay=true\n"
                                           "MimeType=x-scheme-handler/qira;x-scheme-handler/qirast;\n")
                                .arg(quoted)
                                .toUtf8();
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == text)
        return false;
    old.close();
    QDir().mkpath(applicationsFolder);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        return false;
    // Best effort, as on a desktop without xdg-utils nothing else takes the links anyway.
    QProcess::startDetached(QStringLiteral("xdg-mime"),
        { QStringLiteral("default"), name, QStringLiteral("x-scheme-handler/qira"),
            QStringLiteral("x-scheme-handler/qirast") });
    return true;
}

const PortableDrive& portableDrive()
{
    return g_drive;
}

bool isPortableDrive()
{
    g_drive = portableDriveOf(QCoreApplication::applicationFilePath());
    if (g_drive.portable) {
        registerUriScheme(QCoreApplication::applicationFilePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications"));
        log_printf(1, "|Start| portable start from %s", g_drive.mountPoint.toUtf8().constData());
    }
    return g_drive.portable;
}
