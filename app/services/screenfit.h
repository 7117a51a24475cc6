#pragma once
// Where a saved window rectangle goes on the screens of today: unchanged when it lies whole in
// the available area, otherwise centred there, each side larger than the area halved. GUI thread.

#include <QRect>

// r fitted to area (at least 10 x 10); a null area leaves it as it is.
QRect fitRectToArea(QRect r, const QRect& area);
// r fitted to the available area of the screen under its centre, or of the primary screen.
QRect fitRectToItsScreen(const QRect& r);
