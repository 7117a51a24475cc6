#pragma once
// What the manager window decides without widgets: how a status row splits into its cells,
// where a saved geometry lands on the screen, which configuration the "-brma" option names,
// and where the global settings file lies.

#include <QRect>
#include <QString>
#include <QStringList>

namespace managerwindow
{

// The five fields of a row the Manager reports (joined by ":;"); missing ones are empty.
struct RowFields {
    QString settingsPath; // tool tips of the row header and the "Instance" cell
    QString name; // "Instance"
    QString clients; // "Clients"
    QString station; // "Send Status"
    QString state; // "Receive Status"
};
RowFields splitRow(const QString& messlist);

// A saved geometry not strictly inside area is fitted: a side longer than the area's becomes
// half of it, and the rectangle is centred on the area.
QRect fitGeometry(const QRect& saved, const QRect& area);
// The geometry the settings hold ("Pos/x", "Pos/y", "Pos/w", "Pos/h"), each clamped so that no
// edge of the rectangle overflows, whatever the file says.
QRect savedRect(qint64 x, qint64 y, qint64 w, qint64 h);

// The configuration "-brma <file>" names: an existing file with the suffix "brma", else empty.
QString brmaOption(const QStringList& arguments);

// The global settings file in the manager's state folder. A per-user file left by an older
// manager (the default settings place) is moved there, or dropped when one is there already.
QString globalSettingsFile();

// The manager's service program, beside the window's own program.
QString serviceExecutable(const QString& applicationFolder);

} // namespace managerwindow
