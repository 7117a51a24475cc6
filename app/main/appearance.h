#pragma once
// The colours of the program's "follow the system" mode.

#include <QColor>
#include <QPalette>
#include <QString>

// The dark palette of that mode; bright text takes the desktop's accent colour.
QPalette systemDarkPalette(const QColor& accent);
// The palette of the fixed dark colour mode.
QPalette fixedDarkPalette();
// Text on the accent colour: black when the accent is light, else white.
QString selectionTextColour(const QColor& accent);
// The application style sheet of that mode, in the given font family.
QString systemStyleSheet(const QColor& accent, const QString& fontFamily);
