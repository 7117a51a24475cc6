// The main window's side of the settings backup, its restore and the instance start file.
#include "app/main/mainwindow.h"
#include "app/services/settingsbackup.h"
#include "app/tools/choosename.h"
#include "logging/log.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace
{

// Carries out backup and restore through modal dialogs, and writes the instance start file. Backup
// and restore each take a path, ask for a password through the name prompt and pass both to a
// service function. That function returns an error text, empty on success, which selects both the
// log line and the result box. Restore also hands over two questions that the service can put to
// the user on its way, and ends the program after success.
void showResult(bool ok, const QString& title, const QString& text)
{
    QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Critical, title, text, QMessageBox::Ok, nullptr);
    box.setTextFormat(Qt::PlainText);
    messageBoxPrepare(&box);
    box.exec();
}

} // namespace

// The name prompt run modally as a password prompt; false when cancelled.
bool MainWindow::askPassword(const QString& title, const QString& comment, QString* password)
{
    // Null receiver and member select the modal branch of ChooseName, so the call returns only
    // after the prompt has closed. With a receiver it would return false at once, which here would
    // read as a cancel.
    if (!ChooseName(nullptr, nullptr, title, tr("Password"), comment, QString(), QStringLiteral("pw")))
        return false;
    *password = m_chooseName ? m_chooseName->Name() : QString();
    return true;
}

// An empty filename or a cancelled prompt ends this silently, before backupData is called.
void MainWindow::doBackupData(QString filename)
{
    if (filename.isEmpty())
        return;
    QString password;
    if (!askPassword(tr("Backup data"),
            tr("Enter an unique password for encrypting the data.\n\nKeep it save, you'll need it on Restore."),
            &password))
        return;
    const QString error = backupData(filename, password, *m_settings, m_phonebook);
    log_printf(1, "|Backup| %s", error.isEmpty() ? "done" : error.toUtf8().constData());
    if (error.isEmpty())
        showResult(true, tr("Backup data done"), tr("All Data Saved to:\n%1").arg(filename));
    else
        showResult(false, tr("Backup data error"), error);
}

void MainWindow::doRestoreData(QString filename)
{
    if (filename.isEmpty())
        return;
    QString password;
    if (!askPassword(tr("Restore data"),
            tr("Restoring all data from:\n%1\n\nEnter the password for the data as set when the Backup was "
               "created,\nor leave blank if it's an older backup file.")
                .arg(filename),
            &password))
        return;
    // The two callbacks receive the folder named in the backup and the list of sensitive keys.
    // Each returns true only when the user presses Yes, so closing the box in another way counts
    // as a refusal.
    const QString error = restoreData(
        filename, password, *m_settings, m_phonebook,
        [](const QString& folder) {
            QMessageBox box(QMessageBox::Question, tr("Restore to Path"),
                tr("\nThe Backup was made from Path %1\nDo you want to Restore to that Directory ?\n").arg(folder),
                QMessageBox::Yes | QMessageBox::No, nullptr);
            // The folder text comes out of the backup; as plain text, markup in it is displayed
            // literally instead of being rendered.
            box.setTextFormat(Qt::PlainText);
            messageBoxPrepare(&box);
            return box.exec() == QMessageBox::Yes;
        },
        [](const QStringList& keys) {
            // Someone else's backup could open this program to the network or to them.
            QMessageBox box(QMessageBox::Warning, tr("Restore data"),
                tr("The backup holds settings that open this program to others or run something (remote "
                   "control, provisioning, automatic answering, listening interfaces and peers, keys, folders, "
                   "programs it starts, services it asks at start, call forwarding):\n\n%1\n\n"
                   "Restore these too? With No they stay as they are and everything else is restored.")
                    .arg(keys.join(QLatin1Char('\n'))),
                QMessageBox::Yes | QMessageBox::No, nullptr);
            // Pressing Enter without reading keeps the present values of these settings.
            box.setDefaultButton(QMessageBox::No);
            box.setTextFormat(Qt::PlainText);
            messageBoxPrepare(&box);
            return box.exec() == QMessageBox::Yes;
        });
    log_printf(1, "|Restore| %s", error.isEmpty() ? "done" : error.toUtf8().constData());
    // A failed restore returns here, so the program goes on running and no quit is scheduled.
    if (!error.isEmpty()) {
        showResult(false, tr("Restore data error"), error);
        return;
    }
    showResult(true, tr("Restore data done"), tr("All Data Restored\n\nApplication needs to restart"));
    // The result box is modal, so the delay starts after the user has closed it. The timer lets
    // this method return to the event loop before the program quits.
    QTimer::singleShot(250, qApp, &QCoreApplication::quit);
}

void MainWindow::on_actionCreate_Instance_File_triggered()
{
    // The first proposal joins the documents folder and the name of the settings file. Later calls
    // start from the path chosen last, and a cancelled dialog leaves the proposal as it was.
    if (m_instanceFileProposal.isEmpty())
        m_instanceFileProposal = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/')
            + QFileInfo(m_settings->fileName()).fileName();
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Choose Destination for Instance Start File"), m_instanceFileProposal, tr("settings (*.brup)"));
    if (path.isEmpty())
        return;
    m_instanceFileProposal = path;
    SettingsBackup backup(QStringLiteral("*.csv"));
    // absolutePath() gives no trailing slash for an ordinary folder, so one is added. The settings
    // pointer set next is only borrowed: m_settings keeps the ownership and outlives this local
    // object.
    backup.dataFolder = QFileInfo(m_settings->fileName()).absolutePath() + QLatin1Char('/');
    backup.settings = m_settings.get();
    if (backup.createInstanceFile(path))
        showResult(true, tr("Done"), tr("Instance Starting file succesfully created"));
    else
        showResult(false, tr("Error"), backup.error);
}
