/*
 * Fetches one document over https on request and reports the outcome to the dialog, as a body or
 * as an error text. A request checks the stored address, starts the transfer and returns; the
 * finished handler later sorts the answer by size, network error and HTTP status. A weak pointer
 * to the reply blocks a second request while one is open, and a weak pointer to the dialog covers
 * its closing in the meantime.
 */
#include "app/options/provisioningfetch.h"

#include "app/options/optionsdialog.h"
#include "settings/optioncatalogue.h"
#include "settings/provisioning.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

// The settings are kept by reference and must outlive this object.
HttpsProvisioningSource::HttpsProvisioningSource(
    QSettings& settings, Options* dialog, QByteArray userAgent, QObject* parent)
    : ProvisioningSource(parent)
    , m_settings(settings)
    , m_dialog(dialog)
    , m_userAgent(std::move(userAgent))
    , m_net(new QNetworkAccessManager(this))
{
}

void HttpsProvisioningSource::requestConfig()
{
    if (!m_dialog)
        return;
    if (m_reply) // the answer to the earlier press is still due
        return;
    // Only the first of several addresses counts. value(0) gives an empty string when the setting
    // holds nothing but spaces, so the check below covers that too.
    const QString source = readOption("Options/ProvisioningSources", m_settings)
                               .toString()
                               .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                               .value(0);
    if (source.isEmpty()) {
        m_dialog->provisioningArrived({}, {}, QCoreApplication::translate("Options", "No provisioning source is set"));
        return;
    }
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        m_dialog->provisioningArrived(
            {}, source, QCoreApplication::translate("Options", "The provisioning source is not an https address"));
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    // Ends the transfer after 15 seconds without any data; it does not limit the total time.
    request.setTransferTimeout(kTimeoutMs);
    // A redirect could lead anywhere: only the address the user set is asked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_net->get(request);
    m_reply = reply;
    // total is -1 while the length is unknown, so the bytes received are checked as well.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > ProvisioningApplier::maxDocumentSize || total > ProvisioningApplier::maxDocumentSize)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, source] { finished(reply, source); });
}

void HttpsProvisioningSource::finished(QNetworkReply* reply, const QString& source)
{
    // This runs inside the reply's own signal, so the reply must not be deleted at once.
    reply->deleteLater();
    if (!m_dialog)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The one byte beyond the limit tells a document of exactly the maximum size, which passes,
    // from a larger one.
    const QByteArray body = reply->read(ProvisioningApplier::maxDocumentSize + 1);
    if (reply->error() == QNetworkReply::OperationCanceledError || body.size() > ProvisioningApplier::maxDocumentSize) {
        m_dialog->provisioningArrived({}, source,
            QCoreApplication::translate("Options", "The provisioning answer is too large or took too long"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        m_dialog->provisioningArrived({}, source, reply->errorString());
        return;
    }
    // Redirects are not followed, so a 301 is reported here as an answer like any other.
    if (status != 200) {
        m_dialog->provisioningArrived(
            {}, source, QCoreApplication::translate("Options", "The provisioning source answered %1").arg(status));
        return;
    }
    m_dialog->provisioningArrived(body, source, {});
}
