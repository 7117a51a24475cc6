#include "app/services/watchposition.h"

#include <QDataStream>
#include <QIODevice>

namespace
{

constexpr qsizetype kMessageSize = 17; // [bytes] four qint32 and a bool

} // namespace

QByteArray watchPositionMessage(const QRect& frame, bool locked)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << frame << locked;
    return out;
}

std::optional<WatchPosition> readWatchPosition(const QByteArray& data)
{
    if (data.size() != kMessageSize)
        return std::nullopt;
    QDataStream s(data);
    WatchPosition p;
    s >> p.rect >> p.locked;
    if (s.status() != QDataStream::Ok)
        return std::nullopt;
    return p;
}

std::optional<QPoint> gridTarget(QPoint own, const QRect& frame, int n, int ownId, int senderId)
{
    const int w = frame.width(), h = frame.height();
    if (n <= 0 || w <= 0 || h <= 0 || ownId <= 0 || senderId <= 0)
        return std::nullopt;
    if ((own.x() - frame.left()) % w == 0 && (own.y() - frame.top()) % h == 0)
        return std::nullopt;
    const int g = ownId - 1, s = senderId - 1;
    return frame.topLeft() + QPoint(w * (g % n - s % n), h * (g / n - s / n));
}
