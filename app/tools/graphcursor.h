#pragma once

#include <QCursor>

// The cursor over every connection-event graph: a small downward-pointing triangle whose tip
// marks the sample under it. Drawn in colour with an outline, so it shows on light and dark
// graphs alike.
QCursor graphCursor();
