// The main window's side of station URIs and phonebook downloads: the command line's second
// pass, later starts that hand their URIs over, and the phonebook URL dialog.
#include "app/main/commandline.h"
#include "app/main/mainwindow.h"
#include "app/options/optionsdialog.h"
#include "app/services/programidentity.h"
#include "app/services/urihandover.h"
#include "logging/log.h"
#include "phonebook/chooseurl.h"
#include "phonebook/phonebookio.h"
#include "phonebook/stationuri.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

#include <utility>

// Station URIs are added first, then the books are requested, files before URLs, and links held
// back by listenForHandedOverUris come last. Until this has run, such links only collect in
// m_earlyUris.
void MainWindow::applyCommandLine()
{
    const SecondPassResult second = commandLineSecondPass(m_args, QDir::homePath());
    for (const QString& uri : second.stationUris)
        newURL(uri);
    for (const QString& book : second.books + second.bookUrls)
        m_phonebook->DownloadPhonebook(book);
    if (!second.ignored.isEmpty())
        log_printf(
            1, "|Start| %d arguments are neither a phonebook file nor a URL; ignored", int(second.ignored.size()));

    // Links that arrived while the books were still being loaded are taken now.
    m_urisWelcome = true;
    // The exchange empties the member before the loop starts, so the loop walks a list of its own
    // that nothing else can change. The flag is already set, so a link arriving meanwhile is taken
    // directly instead of landing in a list that is not read again.
    for (const QString& uri : std::exchange(m_earlyUris, {}))
        takeHandedOverUri(uri);
}

void MainWindow::listenForHandedOverUris()
{
    // The settings file's name is what the handover is set up with, so m_settings must exist
    // before this call. The window is its parent and deletes it.
    auto* handover = new UriHandover(m_settings->fileName(), this);
    connect(handover, &UriHandover::uriReceived, this, [this](const QString& uri) {
        // The log notes the event but not the URI itself.
        log_printf(1, "|Start| station URI handed over by a later start");
        // Before applyCommandLine has finished its own entries, links are kept in order of arrival
        // up to kMaxEarlyUris; further ones are dropped.
        if (m_urisWelcome)
            takeHandedOverUri(uri);
        else if (m_earlyUris.size() < kMaxEarlyUris)
            m_earlyUris << uri;
    });
}

void MainWindow::takeHandedOverUri(const QString& uri)
{
    bringToFront();
    newURL(uri);
}

void MainWindow::newURL(QString url)
{
    // The text is tested only when adding failed. A proper station URI that was not added
    // therefore leaves no line here; only text of another kind does.
    if (m_phonebook && !m_phonebook->AddStationFromURI(url) && !isStationUriText(url))
        log_printf(1, "|Start| not a station URI; ignored");
}

void MainWindow::wirePhonebookDownloads()
{
    m_phonebook->userAgent = programIdentityText();
    connect(m_phonebook, &phonebookIO::DownloadError, this, [](const QString& title, const QString& text) {
        auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, nullptr);
        // The box has no parent to delete it and open() returns at once, so it must delete itself
        // on closing.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        messageBoxPrepare(box);
        box->open();
    });
    connect(m_phonebook, &phonebookIO::DownloadFinished, this, [this](int result) {
        // This ends the confirmation that NewPhonebookURL asked for. PhonebookFromInternetOk must
        // arrive earlier for the flag to count; afterwards only a visible dialog brings up its
        // box.
        m_confirmBookLoad = false;
        if (m_chooseUrl)
            m_chooseUrl->HideIfLoaded(result);
    });
    connect(m_phonebook, &phonebookIO::PhonebookFromInternetOk, this, &MainWindow::PhonebookFromInternetOk);
    if (auto* fromFile = m_actions.phonebookFromFile)
        connect(fromFile, &QAction::triggered, this, &MainWindow::PhonebookFromFile);
}

void MainWindow::PhonebookFromFile()
{
    // The open dialog is found by its object name and no member points to it, so nothing dangles
    // once it deletes itself. A second request while it is open raises the same dialog.
    auto* dialog = findChild<QFileDialog*>(QStringLiteral("phonebookfile"));
    if (!dialog) {
        // Not run in a nested loop: calls and meters go on while the user looks for the file.
        dialog = new QFileDialog(this, tr("Add phonebook from a file"), QString(), tr("csv Files (*.csv)"));
        dialog->setObjectName(QStringLiteral("phonebookfile"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (m_phonebook && !path.isEmpty())
                m_phonebook->DownloadPhonebook(path);
        });
        // Emitted on accept and on cancel alike, so the main window returns to the front either
        // way.
        connect(dialog, &QDialog::finished, this, &MainWindow::bringToFront);
    }
    dialog->open();
    dialog->raise();
}

void MainWindow::PhonebookFromInternetOk()
{
    // Only a load the user asked for in a dialog is confirmed. A book from the command line, with
    // the flag false and both dialogs closed, loads without a box.
    if (!m_confirmBookLoad && !(m_chooseUrl && m_chooseUrl->isVisible()) && !(m_options && m_options->isVisible()))
        return;
    auto* box = new QMessageBox(
        QMessageBox::Information, tr("Load PhoneBook"), tr("Phone book loaded succesfully"), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("phonebookloaded"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    messageBoxPrepare(box);
    box->open();
}

void MainWindow::PhonebookFromInternet(QString url)
{
    if (!m_chooseUrl) {
        // The dialog borrows the settings object; m_settings keeps ownership.
        m_chooseUrl = new ChooseURL(m_settings.get(), fitRectToScreen, this);
        connect(m_chooseUrl, &ChooseURL::NewURL, this, &MainWindow::NewPhonebookURL, Qt::QueuedConnection);
        connect(m_chooseUrl, &ChooseURL::hideme, this, &MainWindow::HideChooseURL, Qt::QueuedConnection);
    }
    m_chooseUrl->SetURL(url);
    m_chooseUrl->show();
}

void MainWindow::NewPhonebookURL(QString url)
{
    // The dialog that asked may be gone when a fetch ends; its confirmation is still due.
    m_confirmBookLoad = (m_chooseUrl && m_chooseUrl->isVisible()) || (m_options && m_options->isVisible());
    // The flag is set before this call because the load may already end inside it. If nothing is
    // downloading afterwards, the flag is cleared here; otherwise it stays up until
    // DownloadFinished.
    const int result = m_phonebook->DownloadPhonebook(url);
    if (!m_phonebook->downloading())
        m_confirmBookLoad = false;
    if (m_chooseUrl)
        m_chooseUrl->HideIfLoaded(result);
}

void MainWindow::HideChooseURL()
{
    if (m_chooseUrl)
        m_chooseUrl->deleteLater();
    bringToFront();
}
