#pragma once
// What the station windows take from the program around them: the placement of a window on the
// screen and the preparation of every message box. The program sets them once at start-up;
// until then a window takes its rectangle as it is and boxes are shown unprepared.
// GUI thread only.

#include <QRect>
#include <QString>

#include <functional>

class QMessageBox;
class QSettings;
class QWidget;

struct StationWindowHooks {
    std::function<void(QWidget*, QRect)> place;
    std::function<void(QMessageBox*)> prepare;
    // A Yes/No warning; true for Yes. Tests answer it themselves.
    std::function<bool(const QString& title, const QString& text)> confirm;
};

StationWindowHooks& stationWindowHooks();

void placeStationWindow(QWidget* w, const QRect& r);
// Shows an information box without waiting for it (it deletes itself when closed).
QMessageBox* showStationMessage(QWidget* parent, const QString& title, const QString& text);
bool confirmStationAction(const QString& title, const QString& text);
// The window rectangle stored under key, else fallback; a top above y = 20 moves down to 20.
QRect storedWindowRect(const QSettings* settings, const QString& key, const QRect& fallback);
// Registers the windows' pictures (the library is static: nothing else pulls them in).
void initStationResources();
