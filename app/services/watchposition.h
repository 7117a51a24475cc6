#pragma once
// WatchPositionMessage: a main window's frame geometry and lock state as instances share them on
// the local pipe "WATCHPOS" (QDataStream, big-endian: QRect as left, top, right, bottom, then a
// bool), and the grid the instances keep.

#include <QByteArray>
#include <QPoint>
#include <QRect>

#include <optional>

struct WatchPosition {
    QRect rect;
    bool locked = false;
};

QByteArray watchPositionMessage(const QRect& frame, bool locked);
// Nothing unless data is exactly one message.
std::optional<WatchPosition> readWatchPosition(const QByteArray& data);

// Where a window at own moves when the window of pipe id sender reports frame, with n cells a
// row (pipe ids number the cells row by row); nothing when the grid is off or own already lies
// whole cells away from frame.
std::optional<QPoint> gridTarget(QPoint own, const QRect& frame, int n, int ownId, int senderId);
