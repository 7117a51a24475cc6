#include "app/services/screenfit.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

QRect fitRectToArea(QRect r, const QRect& area)
{
    r.setWidth(std::max(r.width(), 10));
    r.setHeight(std::max(r.height(), 10));
    if (area.isNull() || area.contains(r))
        return r;
    if (r.width() > area.width())
        r.setWidth(area.width() / 2);
    if (r.height() > area.height())
        r.setHeight(area.height() / 2);
    r.moveCenter(area.center());
    return r;
}

QRect fitRectToItsScreen(const QRect& r)
{
    QScreen* screen = QGuiApplication::screenAt(r.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return fitRectToArea(r, screen ? screen->availableGeometry() : QRect());
}
