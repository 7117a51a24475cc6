// The main window's side of the upload window: made on first use with the main window as its
// parent, wired to the settings dialog's default login and the live window's file, then only
// shown and hidden (a transfer goes on while it is hidden).

#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/mainwindow.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/upload/upload.h"
#include "app/options/optionsdialog.h"
#include "controller/clivelib.h"

#include <QSettings>

void MainWindow::OpenFTP(QString path, int mode)
{
    if (mode != 0) {
        if (m_upload)
            m_upload->init(path);
        return;
    }
    if (!m_upload) {
        m_upload = new Upload(this);
        connect(m_upload, &Upload::hideme, this, &MainWindow::HideFTPUpload, Qt::QueuedConnection);
        if (m_options)
            connect(m_upload, &Upload::GetUploadCredentials, m_options, &Options::GetFTPUploadCredentials,
                Qt::DirectConnection);
        if (StudioWindow* studio = m_live ? m_live->studio() : nullptr)
            connect(studio, &StudioWindow::UpdateUploadFile, m_upload, &Upload::init);
    }
    m_upload->init(path);
    m_upload->show();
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
