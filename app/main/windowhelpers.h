#pragma once
// What every window of the program shares: the preparation of a message box before it is shown
// and the placing of a window on the current screen. They follow the main window (its screen,
// its manager link) and the live window (its list of warnings) when those exist. GUI thread only.

#include <QRect>

#include <functional>

class QMessageBox;
class QWidget;

// Every message box of the program passes through here before it is shown.
void messageBoxPrepare(QMessageBox* box);

// How the program runs a prepared modal box: modally by default; tests answer it instead.
using MessageBoxRunner = std::function<int(QMessageBox&)>;
void setMessageBoxRunner(MessageBoxRunner runner);
int runMessageBox(QMessageBox& box);
// Sets the window's geometry to r made to fit the current screen area.
void fitRectToScreen(QWidget* w, QRect r);
