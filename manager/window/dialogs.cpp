/*
 * Holds replaceable function objects for the modal dialogs and the browser, each starting out as a
 * lambda that calls Qt, and registers the picture resources on request.
 */
#include "manager/window/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

// Q_INIT_RESOURCE declares a function and must be used outside any namespace, so this stays in the
// global one.
static void initManagerResources()
{
    Q_INIT_RESOURCE(manager);
}

namespace managerdialogs
{

void loadResources()
{
    // Initialising the static runs the call through the comma operator, on the first pass only.
    static const bool once = (initManagerResources(), true);
    (void)once;
}

std::function<int(QMessageBox&)> runBox = [](QMessageBox& box) { return box.exec(); };

std::function<QString(QWidget*, const QString&, const QString&, const QString&)> saveFileName
    = [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
          return QFileDialog::getSaveFileName(parent, caption, start, filter);
      };

std::function<QString(QWidget*, const QString&, const QString&, const QString&)> openFileName
    = [](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
          return QFileDialog::getOpenFileName(parent, caption, start, filter);
      };

std::function<QString(QWidget*, const QString&, const QString&)> directory
    = [](QWidget* parent, const QString& caption, const QString& start) {
          return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
      };

std::function<bool(const QUrl&)> openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

// A replacement for runBox has to leave a clicked button on the box wherever the caller compares
// clickedButton().
int exec(QMessageBox& box)
{
    return runBox(box);
}

} // namespace managerdialogs
