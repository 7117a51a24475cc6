#include "app/main/windowhelpers.h"

#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/services/programhost_app.h"
#include "app/services/screenfit.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

namespace
{

MessageBoxRunner& boxRunner()
{
    static MessageBoxRunner runner;
    return runner;
}

} // namespace

void setMessageBoxRunner(MessageBoxRunner runner)
{
    boxRunner() = std::move(runner);
}

int runMessageBox(QMessageBox& box)
{
    if (boxRunner())
        return boxRunner()(box);
    return box.exec();
}

void messageBoxPrepare(QMessageBox* box)
{
    // Box texts carry station names, peer replies and file names: never markup.
    box->setTextFormat(Qt::PlainText);
    if (box->buttons().isEmpty())
        box->addButton(QMessageBox::Ok);
    for (QAbstractButton* b : box->buttons())
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    MainWindow* w = MainWindow::instance();
    bool selfClosing = false;
    // A manager that took this instance sees the box too; nobody may be at the screen to close a
    // plain notice.
    if (w && w->managerAccepted()) {
        mirrorToRemote(w->lib(), box);
        selfClosing = true;
    }
    // Marked boxes stay listed in the live window; a plain notice then closes on its own.
    StudioWindow* live = StudioWindow::current();
    if (live && (box->textInteractionFlags() & Qt::TextSelectableByKeyboard)) {
        live->AddWarning(box);
        selfClosing = true;
    }
    if (selfClosing && box->buttons().size() == 1)
        QTimer::singleShot(3000, box, &QDialog::reject);
    if (w) {
        const QRect area = w->currentScreenArea();
        const QPoint at = w->geometry().bottomLeft() + QPoint(0, 4);
        if (!area.isNull() && at.y() + box->sizeHint().height() < area.bottom())
            box->move(at);
    }
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
}

void fitRectToScreen(QWidget* w, QRect r)
{
    QRect area = MainWindow::instance() ? MainWindow::instance()->currentScreenArea() : QRect();
    if (area.isNull())
        if (QScreen* s = QGuiApplication::primaryScreen())
            area = s->availableGeometry();
    w->setGeometry(fitRectToArea(r, area));
}
