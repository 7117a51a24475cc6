// The main window's side of the audio editor: made when it is shown, deleted when it hides.

#include "app/live/studiowindow.h"
#include "app/main/editorwiring.h"
#include "app/main/mainwindow.h"
#include "app/main/videopreviewlink.h"
#include "app/main/windowhelpers.h"
#include "app/media/editor/editorpublish.h"
#include "app/media/editor/editorwindow.h"
#include "controller/clivelib.h"
#include "video/previewwindow.h"

#include <QMessageBox>
#include <QSettings>

// Builds the audio editor on request, links it to the controller and the studio, and fills it with
// the current folder, play file and options. Edit requests travel to the studio and playlist
// changes to the controller, while both report playing state back. Because hiding destroys the
// window, the options are read again at each new opening.
void wireEditor(Edit* edit, CLiveLib* lib, StudioWindow* studio)
{
    QObject::connect(edit, &Edit::EditShow, lib, &CLiveLib::PlayShow);
    // A direct connection runs the controller's slot inside the emit, so it has finished when the
    // editor continues.
    QObject::connect(edit, &Edit::NewPlaylistStart, lib, &CLiveLib::NewPlaylistStart, Qt::DirectConnection);
    QObject::connect(lib, &CLiveLib::newPlayingSample, edit, &Edit::newPlayingSample);
    QObject::connect(lib, &CLiveLib::NewPlayFileEditor, edit, &Edit::newfileselected);
    QObject::connect(lib, &CLiveLib::PlayListFileNrUpdated, edit, &Edit::PlayListFileNrUpdated);
    if (!studio)
        return;
    QObject::connect(edit, &Edit::EditPlay, studio, &StudioWindow::StartEditPlay);
    QObject::connect(edit, &Edit::EditStop, studio, &StudioWindow::StopPlay);
    QObject::connect(studio, &StudioWindow::StopEditPlay, edit, &Edit::EditStopped);
    QObject::connect(studio, &StudioWindow::DisableEditWindow, edit, &Edit::DisableEditWindow);
    QObject::connect(edit, &Edit::NewPlayFile, studio, &StudioWindow::NewPlayName, Qt::QueuedConnection);
    // Open: the live window's play-file chooser; the controller reports the file it loads.
    QObject::connect(edit, &Edit::ChooseNewFile, studio, &StudioWindow::on_PlayFile_clicked);
}

void MainWindow::AddEditor()
{
    // An editor that is already open is only brought to the front; its file and options are not
    // loaded again.
    if (m_editor) {
        m_editor->show();
        m_editor->raise();
        m_editor->activateWindow();
        return;
    }
    Edit::setBoxRunner([](QMessageBox& box) {
        messageBoxPrepare(&box);
        return box.exec();
    });
    m_editor = new Edit(this, m_settings.get());
    // This must stay queued: HideEditor deletes the editor, and a direct call would destroy it
    // while it is still emitting the signal.
    connect(m_editor, &Edit::hideme, this, &MainWindow::HideEditor, Qt::QueuedConnection);
    connect(m_editor, &Edit::ChooseName, this, &MainWindow::ChooseName);
    connect(m_editor, &Edit::OpenFTP, this, &MainWindow::OpenFTP);
    wireEditor(m_editor, m_lib, m_live ? m_live->studio() : nullptr);
    // The receiver may draw into the editor's preview (during a call leaving does not stop it).
    m_editor->setPreviewRelease([link = QPointer<VideoPreviewLink>(m_videoLink), view = m_editor->preview()->view()] {
        if (link)
            link->release(view);
    });
    // The hooks capture this copy of the pointer, so they refer neither to the main window nor to
    // the editor.
    CLiveLib* lib = m_lib;
    setEditorHooks({ [lib](const PlaylistItem* items, int count) { return lib->AskPlaylistChannels(items, count); },
        [lib](int db) { lib->SetPlayerGain(db, 0); }, {} });
    m_editor->SetFolder(m_lib->recordFolder());
    m_editor->newfileselected(m_lib->playFile(), m_lib->currentPlayItem());
    m_editor->SetAftVisible(m_settings->value(QStringLiteral("Options/AFT"), false).toBool());
    m_editor->SetFtpVisible(m_settings->value(QStringLiteral("Upload/FTP/On"), false).toBool());
    m_editor->setFadeCurve(m_settings->value(QStringLiteral("Options/FadeType"), 0).toInt());
    m_editor->show();
    m_editor->raise();
}

void MainWindow::HideEditor()
{
    // Clearing the pointer after the delete makes the next AddEditor build a new editor instead of
    // showing a destroyed one.
    delete m_editor;
    m_editor = nullptr;
    bringToFront();
}
