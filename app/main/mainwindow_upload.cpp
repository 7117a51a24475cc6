// The main window's side of the upload window: made on first use as a window of its own, kept
// in front of the window that asked for it, wired to the settings dialog's default login and the
// live window's file, then only shown and hidden (a transfer goes on while it is hidden).

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/upload/upload.h"
#include "app/options/optionsdialog.h"
#include "controller/clivelib.h"

#include <QSettings>
#include <QWindow>

void MainWindow::OpenFTP(QString path, int mode)
{
    if (mode != 0) {
        if (m_upload)
            m_upload->init(path);
        return;
    }
    if (!m_upload) {
        // A window of its own, not the main window's: a click in the editor would put it behind
        // the editor, and a Stop meant for it would land there. The destructor deletes it.
        m_upload = new Upload(nullptr);
        connect(m_upload, &Upload::hideme, this, &MainWindow::HideFTPUpload, Qt::QueuedConnection);
        if (m_options)
            connect(m_upload, &Upload::GetUploadCredentials, m_options, &Options::GetFTPUploadCredentials,
                Qt::DirectConnection);
        if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
            connect(studio, &StudioWindow::UpdateUploadFile, m_upload, &Upload::init);
    }
    m_upload->init(path);
    m_upload->show();
    // It stays in front of the window it was asked from (the editor's Publish, or this one).
    auto* from = qobject_cast<QWidget*>(sender());
    QWidget* owner = from ? from->window() : this;
    if (QWindow* handle = m_upload->windowHandle())
        handle->setTransientParent(owner->windowHandle());
    m_upload->raise();
    m_upload->activateWindow();
}

void MainWindow::ShowFTP()
{
    if (!m_settings || !m_settings->value(QStringLiteral("Upload/FTP/On"), false).toBool())
        return;
    OpenFTP(m_lib->playFile(), 0);
}

void MainWindow::HideFTPUpload()
{
    if (m_upload)
        m_upload->hide();
    // An upload started from the editor returns the user to the editor.
    if (m_editor)
        m_editor->raise();
}
