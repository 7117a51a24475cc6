/*
 * Applies the host program's hooks to station windows and message boxes, with plain Qt behaviour
 * where no hook is set. Placement and both kinds of box look up one shared hook set at each call,
 * so a hook affects only what is shown after it was set.
 */
#include "phonebook/stationwindowhooks.h"

#include <QMessageBox>
#include <QSettings>
#include <QWidget>

StationWindowHooks& stationWindowHooks()
{
    static StationWindowHooks hooks;
    return hooks;
}

void placeStationWindow(QWidget* w, const QRect& r)
{
    if (stationWindowHooks().place)
        stationWindowHooks().place(w, r);
    else if (r.isValid())
        w->setGeometry(r);
}

QMessageBox* showStationMessage(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (stationWindowHooks().prepare)
        stationWindowHooks().prepare(box);
    box->open();
    return box;
}

bool confirmStationAction(const QString& title, const QString& text)
{
    // A confirm hook replaces the box entirely, so prepare is not called on this path.
    if (stationWindowHooks().confirm)
        return stationWindowHooks().confirm(title, text);
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, nullptr);
    box.setTextFormat(Qt::PlainText);
    if (stationWindowHooks().prepare)
        stationWindowHooks().prepare(&box);
    return box.exec() == QMessageBox::Yes;
}

QRect storedWindowRect(const QSettings* settings, const QString& key, const QRect& fallback)
{
    QRect r = fallback;
    if (settings && settings->contains(key))
        r = settings->value(key).toRect();
    // setTop() keeps the bottom edge, so the window loses height: top 0 with height 300 becomes
    // top 20 with height 280.
    if (r.top() < 20)
        r.setTop(20);
    return r;
}

void initStationResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(stations);
        return true;
    }();
    (void)done;
}
