// The name prompt that the live window, the editor and the settings backup ask the main window
// for: one at a time, made anew for each request.

#include "app/main/mainwindow.h"
#include "app/tools/choosename.h"
#include "controller/clivelib.h"

bool MainWindow::ChooseName(const QObject* receiver, const char* member, QString title, QString label, QString comment,
    QString Name, QString format)
{
    delete m_chooseName;
    m_chooseName = new choosename(this, title, label, Name, format);
    m_chooseName->SetComment(comment);
    if (m_lib)
        m_chooseName->SetStationName(m_lib->CurrentStationName());
    if (receiver && member) {
        connect(m_chooseName, &choosename::hideme, this, &MainWindow::HideChooseName, Qt::QueuedConnection);
        connect(m_chooseName, SIGNAL(newText(QString, QString)), receiver, member, Qt::QueuedConnection);
        m_chooseName->show();
        return false;
    }
    return m_chooseName->ExecModal();
}

void MainWindow::HideChooseName()
{
    if (m_chooseName)
        m_chooseName->hide();
}

choosename* MainWindow::chooseNameDialog() const
{
    return m_chooseName;
}
