/*
 * Turns plain values into decisions: strings into row fields, stored numbers into a window
 * rectangle, arguments into a configuration path. The functions share no variables. Only
 * globalSettingsFile changes anything on disk; a geometry is meant to pass savedRect first and
 * fitGeometry after it.
 */
#include "manager/window/windowlogic.h"

#include "manager/core/managerstate.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace managerwindow
{

RowFields splitRow(const QString& messlist)
{
    const QStringList f = messlist.split(QStringLiteral(":;"), Qt::KeepEmptyParts);
    // A short row must not index past the list: "a:;b" gives settingsPath "a", name "b" and three
    // empty strings.
    const auto at = [&](int i) { return i < f.size() ? f.at(i) : QString(); };
    return { at(0), at(1), at(2), at(3), at(4) };
}

QRect fitGeometry(const QRect& saved, const QRect& area)
{
    // Touching an edge counts as outside: QRect::contains with proper = true.
    if (area.contains(saved, true))
        return saved;
    QRect r = saved;
    if (r.width() > area.width())
        r.setWidth(area.width() / 2);
    // On an area 1920 wide and 1080 high, a saved 2500 x 900 becomes 960 x 900: each side is
    // judged alone.
    if (r.height() > area.height())
        r.setHeight(area.height() / 2);
    r.moveCenter(area.center());
    return r;
}

QRect savedRect(qint64 x, qint64 y, qint64 w, qint64 h)
{
    constexpr qint64 limit = 1 << 20; // [px] far beyond any screen, far below int's range
    return QRect(int(qBound(-limit, x, limit)), int(qBound(-limit, y, limit)), int(qBound<qint64>(0, w, limit)),
        int(qBound<qint64>(0, h, limit)));
}

QString brmaOption(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("-brma"));
    // Index 0 is the program's own name and -1 means not found; the option also needs an argument
    // after it.
    if (at < 1 || at + 1 >= arguments.size())
        return {};
    const QString path = arguments.at(at + 1);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.suffix() != QLatin1String("brma"))
        return {};
    return path;
}

QString globalSettingsFile()
{
    const QString file = managerStateFolder() + QStringLiteral("/BrenvaManager.ini");
    const QString old = QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quendal"), QStringLiteral("BrenvaManager"))
                            .fileName();
    if (old != file && QFileInfo(old).isFile()) {
        // QFile::rename does not overwrite, so an existing target is handled apart.
        if (QFileInfo(file).exists())
            QFile::remove(old);
        else
            QFile::rename(old, file);
    }
    return file;
}

QString serviceExecutable(const QString& applicationFolder)
{
    return applicationFolder + QStringLiteral("/brenva-manager-service");
}

} // namespace managerwindow
