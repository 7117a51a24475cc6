// The main window's side of the answering machine: made on the first show, wired to the live
// window and the controller, then only shown and hidden.

#include "app/live/studiowindow.h"
#include "app/main/answerwiring.h"
#include "app/main/mainwindow.h"
#include "app/main/windowhelpers.h"
#include "app/media/answering/answer.h"
#include "controller/clivelib.h"

#include <QMessageBox>

// Connects the answering machine in both directions. The controller reports file, play and call
// changes to it, and its play, microphone and connect requests go on to the studio inside the live
// window. Showing it refreshes its content from the controller before the window appears, and
// hiding it keeps the object and its connections for the next show.
void wireAnswerMachine(Answer* answer, CLiveLib* lib, StudioWindow* studio)
{
    QObject::connect(lib, &CLiveLib::NewPlayFileEditor, answer, &Answer::newfileselected);
    QObject::connect(lib, &CLiveLib::redrawPlay, answer, &Answer::redrawPlay);
    QObject::connect(lib, &CLiveLib::newPlayingSample, answer, &Answer::newPlayingSample);
    QObject::connect(lib, &CLiveLib::UpdateCall, answer, &Answer::UpdateCall, Qt::QueuedConnection);
    // Without a studio the controller's reports above still arrive, while the play, microphone and
    // connect requests have no receiver.
    if (!studio)
        return;
    QObject::connect(answer, &Answer::NewPlayFile, studio, &StudioWindow::NewPlayName);
    QObject::connect(answer, &Answer::MessagerPlay, studio, &StudioWindow::StartPlay);
    QObject::connect(answer, &Answer::MessageStop, studio, &StudioWindow::StopPlay);
    QObject::connect(answer, &Answer::doMic, studio, &StudioWindow::StartStopMic);
    QObject::connect(answer, &Answer::doConnect, studio, &StudioWindow::StartStopConnect);
    QObject::connect(answer, &Answer::doMicmute, studio, &StudioWindow::on_Mute);
    QObject::connect(studio, &StudioWindow::DisableEditWindow, answer, &Answer::PlayerStarted);
    QObject::connect(studio, &StudioWindow::StopEditPlay, answer, &Answer::PlayerStopped);
}

void MainWindow::ShowAnswerMachine()
{
    if (!m_answer) {
        Answer::setBoxRunner([](QMessageBox& box) {
            messageBoxPrepare(&box);
            return box.exec();
        });
        m_answer = new Answer(m_lib, this);
        // Queued, so the window is hidden only after the code that emitted the signal has
        // returned.
        connect(m_answer, &Answer::hideme, this, &MainWindow::HideAnswerMachine, Qt::QueuedConnection);
        wireAnswerMachine(m_answer, m_lib, m_live ? m_live->studio() : nullptr);
    }
    m_answer->PrepareShow();
    // A file chosen before the object existed sent it no signal, so the present file and item are
    // handed over directly.
    m_answer->newfileselected(m_lib->playFile(), m_lib->currentPlayItem());
    m_answer->show();
    m_answer->raise();
    m_answer->activateWindow();
}

void MainWindow::HideAnswerMachine()
{
    if (m_answer)
        m_answer->hide();
    bringToFront();
}
