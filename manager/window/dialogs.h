#pragma once
// The modal questions and file choosers of the manager window and its wizards go through here,
// so that headless tests can answer them. By default each runs the real dialog.

#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace managerdialogs
{

// Runs box and returns what exec() returns.
extern std::function<int(QMessageBox& box)> runBox;
extern std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>
    saveFileName;
extern std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>
    openFileName;
extern std::function<QString(QWidget* parent, const QString& caption, const QString& start)> directory;
// Opens a web page in the desktop's browser; only http and https.
extern std::function<bool(const QUrl& url)> openUrl;

// Registers the manager's pictures (":/logo", ":/brenva", ":/Wizard/...") once.
void loadResources();

// The clicked button of a box that runBox ran (its added button or its standard button).
int exec(QMessageBox& box);

} // namespace managerdialogs
