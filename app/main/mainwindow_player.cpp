// The main window's side of the sound-file player and of dropped sound files: the player is
// made on the first show, wired to the live window, the controller and the key dispatch, then
// only shown and hidden; a dropped file is offered to the import dialog.

#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/main/playerwiring.h"
#include "app/main/windowhelpers.h"
#include "app/media/answering/answer.h"
#include "app/media/import/importfile.h"
#include "app/media/player/player.h"
#include "app/tools/keydispatch.h"
#include "app/tools/toolwindows.h"
#include "controller/clivelib.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

// The controller half is connected first and needs no live window, so with a null studio the
// player still follows the controller while its play and stop requests reach nobody. Call it once
// for each player: a second call would double every connection, and each signal would then run its
// slot twice.
void wirePlayer(Player* player, CLiveLib* lib, StudioWindow* studio)
{
    QObject::connect(lib, &CLiveLib::NewPlayFileEditor, player, &Player::newfileselected);
    QObject::connect(lib, &CLiveLib::redrawPlay, player, &Player::redrawPlay);
    QObject::connect(lib, &CLiveLib::newPlayingSample, player, &Player::newPlayingSample);
    QObject::connect(lib, &CLiveLib::PlayNotStarted, player, &Player::PlayNotStarted);
    if (!studio)
        return;
    // Requests go from the player to the live window, not straight to the controller; the live
    // window reports back through the last two connections.
    QObject::connect(player, &Player::NewPlayFile, studio, &StudioWindow::NewPlayName);
    QObject::connect(player, &Player::PlayerPlay, studio, &StudioWindow::StartPlay);
    QObject::connect(player, &Player::PlayerStop, studio, &StudioWindow::StopPlay);
    QObject::connect(studio, &StudioWindow::DisableEditWindow, player, &Player::PlayerStarted);
    QObject::connect(studio, &StudioWindow::StopEditPlay, player, &Player::PlayerStopped);
}

// The player as the key dispatch sees it.
class MainWindow::PlayerKeys final : public KeyCommandTarget
{
public:
    explicit PlayerKeys(MainWindow* main)
        : m_main(main)
    {
    }
    // Looked up through the main window at each call, so the result is null whenever no player
    // exists.
    QWidget* window() const override { return m_main->m_player; }
    int KeyCommand(int command, QKeyEvent* event) override
    {
        return m_main->m_player ? m_main->m_player->KeyCommand(command, event) : 0;
    }

private:
    MainWindow* m_main;
};

void MainWindow::ShowPlayer()
{
    // Runs for the first show, and again only after destroyPlayer. The live window is looked up
    // just here, so it has to exist by then for play and stop to be wired.
    if (!m_player) {
        m_player = new Player(m_lib, this);
        // Queued, so the player's own code has returned before HidePlayer touches it.
        connect(m_player, &Player::hideme, this, &MainWindow::HidePlayer, Qt::QueuedConnection);
        wirePlayer(m_player, m_lib, m_live ? m_live->studio() : nullptr);
        m_playerKeys = new PlayerKeys(this);
        if (m_tools && m_tools->keyDispatcher())
            m_tools->keyDispatcher()->setPlayer(m_playerKeys);
    }
    // Repeated at every show; a player made just now has missed any file the controller announced
    // earlier.
    m_player->newfileselected(m_lib->playFile(), m_lib->currentPlayItem());
    m_player->show();
    m_player->raise();
    m_player->activateWindow();
}

void MainWindow::destroyPlayer()
{
    // The dispatcher lets go of the key target before that is deleted; the other order would leave
    // it holding a dangling pointer. The cleared members let ShowPlayer build a new pair, and a
    // second call deletes only null pointers, which does nothing.
    if (m_tools && m_tools->keyDispatcher())
        m_tools->keyDispatcher()->setPlayer(nullptr);
    delete m_player;
    m_player = nullptr;
    delete m_playerKeys;
    m_playerKeys = nullptr;
}

void MainWindow::HidePlayer()
{
    // A queued hideme can still arrive after destroyPlayer has cleared the pointer.
    if (m_player)
        m_player->hide();
    bringToFront();
}

void MainWindow::importDroppedFile(const QString& file)
{
    // The controller's folder stands in only when the key is absent; a stored empty text is passed
    // on as it is.
    const QString folder = m_settings
        ? m_settings->value(QStringLiteral("Options/DefaultRecordingFolder"), m_lib->recordFolder()).toString()
        : m_lib->recordFolder();
    const bool story = m_settings && m_settings->value(QStringLiteral("Options/STORY"), false).toBool();
    ImportFile dialog(m_lib, this);
    const int result = dialog.Choose(file, folder, story);
    const QString imported = dialog.resultPath;
    qInfo().noquote() << "dropped file" << file << "import result" << result << imported;
    if (result == 1 && !dialog.keptAs.isEmpty()) {
        // The recording of that name was not overwritten, but it is no longer where it was.
        QMessageBox box(QMessageBox::Information, tr("Audio file import"),
            tr("A recording named %1 was already in the recordings folder. It was renamed to %2.")
                .arg(QFileInfo(imported).fileName(), QFileInfo(dialog.keptAs).fileName()),
            QMessageBox::Ok, this);
        // File names are shown literally; Qt would otherwise render text that looks like markup.
        box.setTextFormat(Qt::PlainText);
        messageBoxPrepare(&box);
        runMessageBox(box);
    }
    // A running playback keeps its file: the import is then finished, but not loaded into the live
    // window.
    if (result == 1 && !imported.isEmpty() && m_live && m_live->studio() && !m_lib->playing())
        m_live->studio()->NewPlayName(imported);
}
