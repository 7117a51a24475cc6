#include "app/tools/graphcursor.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

QCursor graphCursor()
{
    static const QCursor cursor = [] {
        QPixmap p(24, 24);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing, false);
        // 11 pixels wide at the top, 2 narrower per row, tip six rows down.
        const QPolygon triangle({ QPoint(0, 0), QPoint(10, 0), QPoint(5, 5) });
        g.setPen(QPen(Qt::black, 1));
        g.setBrush(Qt::white);
        g.drawPolygon(triangle);
        g.end();
        return QCursor(p, 6, 6);
    }();
    return cursor;
}
