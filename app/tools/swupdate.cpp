/*
 * Asks a configured https service for a version file, remembers the answer in the settings and
 * offers a newer version in a dialog. The constructor loads the remembered answer, may show it at
 * once and decides whether a check is due. CheckForUpdates sends the request, replyFinished parses
 * and stores the result, and TestAndShow decides whether the dialog appears. m_pending marks the
 * one request whose answer counts; it is cleared before an abort so that the resulting finished
 * signal is ignored.
 */
#include "app/tools/swupdate.h"

#include "app/tools/updateversionfile.h"
#include "logging/log.h"

#include <QDate>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

const char* const kLast = "Update check/last";
const char* const kLastVersion = "Update check/lastversion";
const char* const kLastDownload = "Update check/lastdownload";
const char* const kLastHistory = "Update check/lasthistory";
const char* const kLastInstructions = "Update check/lastinstructions";
const char* const kSkipVersion = "Update check/skipversion";
const char* const kService = "Update check/service";

const char* const kDefaultInstructions
    = QT_TRANSLATE_NOOP("swupdate", "After downloading, just install the new version over the old one.");

// QUrl stores the scheme in lower case, so an address typed with HTTPS passes as well. Used for
// the service address and for the announced download.
bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

swupdate::swupdate(QSettings* settings, const QString& runningVersion, const QByteArray& userAgent, QWidget* parent,
    bool automaticCheck)
    : QDialog(parent)
    , m_settings(settings)
    , m_userAgent(userAgent)
{
    setObjectName(QStringLiteral("swupdate"));
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    resize(502, 395);
    setSizeGripEnabled(true);
    auto* v = new QVBoxLayout(this);
    auto* frame = new QWidget(this);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* f = new QVBoxLayout(frame);
    m_label = new QLabel(frame);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setStyleSheet(QStringLiteral("QLabel{\ncolor: #000000;\n}"));
    m_label->setMidLineWidth(5);
    // Announced texts come from the network: never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    // Placeholder text; TestAndShow replaces it before it shows the dialog.
    m_label->setText(QStringLiteral("A newer version of Tolmo is available: 1.1.7\nDo you want to quit Tolmo and "
                                    "download this latest version ?\nAfter downloading you can install Tolmo over "
                                    "the old one.\nVersion history:"));
    m_historyText = new QTextEdit(frame);
    m_historyText->setObjectName(QStringLiteral("historyText"));
    m_historyText->setAccessibleName(QStringLiteral("history list"));
    m_historyText->setReadOnly(true);
    m_historyText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_historyText->setAcceptRichText(false);
    f->addWidget(m_label);
    f->addWidget(m_historyText);
    v->addWidget(frame);
    auto* row = new QHBoxLayout;
    const auto button = [&](const char* name, int maxWidth) {
        auto* b = new QPushButton(this);
        // These names are what connectSlotsByName matches: the button "Download" reaches
        // on_Download_clicked. A renamed button loses its slot without a compile error.
        b->setObjectName(QLatin1String(name));
        b->setMaximumWidth(maxWidth);
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then
        // trigger one of them.
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    m_downloadButton = button("Download", 100);
    m_skip = button("Skip", 160);
    m_cancel = button("Cancel", 100);
    v->addLayout(row);
    retranslate();
    // Finds only children that already exist, so it has to follow the creation of the buttons.
    QMetaObject::connectSlotsByName(this);

    m_net = new QNetworkAccessManager(this);
    // The system's proxy, as every other request of the program.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    connect(m_net, &QNetworkAccessManager::finished, this, &swupdate::replyFinished);
    connect(m_net, &QNetworkAccessManager::sslErrors, this, &swupdate::sslErrors);

    QDate last;
    if (m_settings) {
        last = m_settings->value(QLatin1String(kLast)).toDate();
        m_lastVersion = m_settings->value(QLatin1String(kLastVersion)).toString();
        m_download = m_settings->value(QLatin1String(kLastDownload)).toString();
        m_history = m_settings->value(QLatin1String(kLastHistory)).toString();
        m_instructions = m_settings->value(QLatin1String(kLastInstructions)).toString();
        m_skipped = m_settings->value(QLatin1String(kSkipVersion)).toString();
        // Without a stored date the count starts today instead of yielding a meaningless day
        // difference.
        if (!last.isValid()) {
            last = QDate::currentDate();
            m_settings->setValue(QLatin1String(kLast), last);
        }
    } else {
        last = QDate::currentDate();
    }
    qint64 days = last.daysTo(QDate::currentDate());
    m_running = runningVersion;
    // Only the first character is compared: a stored 1.9 is dropped when 2.0 runs. An empty stored
    // version, as on a first start, differs too, and -1 then makes the check below due.
    if (m_lastVersion.left(1) != m_running.left(1)) {
        m_lastVersion.clear();
        days = -1;
    }
    if (automaticCheck) {
        // Shows what an earlier check stored, without waiting for the network.
        TestAndShow();
        // A check on the same day or the day before is recent enough. Two days or more lead to a
        // new one, and so does a negative count, as after the clock was set back.
        if (days != 0 && days != 1)
            CheckForUpdates();
    }
}

swupdate::~swupdate()
{
    if (m_pending) {
        QNetworkReply* r = m_pending;
        // abort() emits finished at once, which calls replyFinished. With m_pending already null
        // the reply counts as cancelled, so nothing is stored and no signal goes out during
        // destruction.
        m_pending = nullptr;
        r->abort();
        delete r;
    }
}

void swupdate::retranslate()
{
    setWindowTitle(tr("Update"));
    m_downloadButton->setText(tr("Download"));
    m_skip->setText(tr("Skip this version"));
    m_cancel->setText(tr("Cancel"));
}

// TestAndShow relies on 1 meaning that newv is the newer one and 0 that both are equal.
int swupdate::compareversion(const QString& newv, const QString& oldv)
{
    return compareVersions(newv, oldv);
}

// Unlike CheckForUpdatesAsked, this gives the user no message when no usable service is set up.
void swupdate::myTimer()
{
    CheckForUpdates();
}

// Tests the address beforehand because CheckForUpdates gives up without telling the user, which
// would look like no reaction to someone who asked.
void swupdate::CheckForUpdatesAsked()
{
    const QString base = m_settings ? m_settings->value(QLatin1String(kService)).toString().trimmed() : QString();
    if (base.isEmpty() || !isHttps(QUrl(base))) {
        auto* box = new QMessageBox(QMessageBox::Information, tr("Check for updates"),
            base.isEmpty() ? tr("No update service is set up, so there is nothing to check.\nTo check for updates, "
                                "enter the https address of an update service as \"service\" in the section "
                                "[Update check] of the settings file.")
                           : tr("The update service is not an https address, so it is not asked.\nEnter its https "
                                "address as \"service\" in the section [Update check] of the settings file."),
            QMessageBox::Ok, parentWidget());
        box->setObjectName(QStringLiteral("noupdateservice"));
        // open() returns immediately, so the box outlives this method and deletes itself when
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    CheckForUpdates();
}

void swupdate::CheckForUpdates()
{
    // Written before the outcome is known, so a failed check also counts for the day difference in
    // the constructor and is not repeated at every start.
    if (m_settings)
        m_settings->setValue(QLatin1String(kLast), QDate::currentDate());
    m_started.start();
    if (m_pending) {
        QNetworkReply* r = m_pending;
        m_pending = nullptr;
        r->abort();
        r->deleteLater();
    }
    QString base = m_settings ? m_settings->value(QLatin1String(kService)).toString().trimmed() : QString();
    if (base.isEmpty())
        return; // no service configured: no check
    // Without the slash the file name would run into the last part of the path: "updates" has to
    // become "updates/" before kFileName is added.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QUrl url(base + QLatin1String(kFileName));
    if (!isHttps(url)) {
        log_printf(1, "|Update| check skipped: the service address is not an https address");
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    if (m_haveSsl)
        request.setSslConfiguration(m_ssl);
    m_pending = m_net->get(request);
    QNetworkReply* reply = m_pending;
    // Stops an oversized answer while it is still arriving. m_pending still points to this reply,
    // so replyFinished handles the abort as a failed check and stores nothing.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > kMaxFileSize)
            reply->abort();
    });
}

void swupdate::replyFinished(QNetworkReply* reply)
{
    if (reply != m_pending) {
        // A cancelled check: nothing of it is used.
        reply->deleteLater();
        return;
    }
    m_pending = nullptr;
    // After redirects url() is the address that finally answered, so the scheme is tested again
    // here.
    const bool ok = reply->error() == QNetworkReply::NoError && reply->url().scheme() == QLatin1String("https");
    if (!ok) {
        log_printf(1, "|Update| check failed: %s", reply->errorString().toUtf8().left(200).constData());
    } else {
        const UpdateAnnouncement a = parseVersionFile(reply->read(kMaxFileSize), m_running);
        // A version or download address absent from the answer leaves the earlier one in place,
        // whereas instructions and history are always replaced.
        if (a.hasVersion)
            m_lastVersion = a.version;
        if (a.hasDownload)
            m_download = a.download;
        // The default is translated before it is stored, so a later start shows it in the language
        // of this check.
        m_instructions = a.hasInstructions ? a.instructions : tr(kDefaultInstructions);
        m_history = a.history;
        if (m_settings) {
            m_settings->setValue(QLatin1String(kLastVersion), m_lastVersion);
            m_settings->setValue(QLatin1String(kLastDownload), m_download);
            m_settings->setValue(QLatin1String(kLastHistory), m_history);
            m_settings->setValue(QLatin1String(kLastInstructions), m_instructions);
        }
        // Only an answer within a second of the request opens the dialog now. A slower one stays
        // in the settings, where the next automatic start finds it.
        if (m_started.isValid() && m_started.elapsed() < 1000)
            TestAndShow();
    }
    reply->deleteLater();
    // Also sent after a failed check, but not for a cancelled one or when CheckForUpdates returned
    // without a request.
    emit checkFinished();
}

void swupdate::sslErrors(QNetworkReply*, const QList<QSslError>& errors)
{
    // Not ignored: the request fails.
    for (const QSslError& e : errors)
        qWarning("SSLError: %s", qUtf8Printable(e.errorString()));
}

bool swupdate::TestAndShow()
{
    if (compareversion(m_lastVersion, m_skipped) == 0)
        return false;
    if (compareversion(m_lastVersion, m_running) != 1)
        return false;
    // The call of arg() with several strings fills all places in one pass, so a "%3" inside an
    // announced text stays as it is.
    if (!m_instructions.isEmpty())
        m_label->setText(tr("A newer version of %1 is available: %2\n%3\nVersion history since your version %4:")
                             .arg(QStringLiteral("BRENVA"), m_lastVersion, m_instructions, m_running));
    else
        m_label->setText(tr("A newer version of %1 is available: %2\nVersion history since your version %3:")
                             .arg(QStringLiteral("BRENVA"), m_lastVersion, m_running));
    QString history = m_history;
    if (!m_download.isEmpty())
        history += QStringLiteral("\n\n") + tr("Download: %1").arg(m_download);
    m_historyText->setPlainText(history);
    show();
    return true;
}

QString swupdate::labelText() const
{
    return m_label->text();
}

bool swupdate::downloadVisible() const
{
    // isHidden() reflects the button's own setting; isVisible() would also be false whenever the
    // dialog itself is not on screen.
    return !m_downloadButton->isHidden();
}

void swupdate::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only an https address is offered to the browser.
    m_downloadButton->setVisible(!m_download.isEmpty() && isHttps(QUrl(m_download)));
}

void swupdate::on_Download_clicked()
{
    const QUrl url(m_download);
    // Tested again on the click, as replyFinished may have replaced m_download since showEvent set
    // up the button.
    if (!isHttps(url))
        return;
    QDesktopServices::openUrl(url);
    emit quitmain();
}

void swupdate::on_Skip_clicked()
{
    // Stores the announced version, not the running one; the next dialog reads it into m_skipped.
    if (m_settings)
        m_settings->setValue(QLatin1String(kSkipVersion), m_lastVersion);
    emit hideme();
}

void swupdate::on_Cancel_clicked()
{
    // Stores nothing, so the same version can be offered again. Hiding is left to the receiver of
    // the signal.
    emit hideme();
}
