#pragma once
// The program's provisioning source: the Options dialog's update button fetches the object from
// the first https address the user configured ("Options/ProvisioningSources") and hands it, or
// what went wrong, to the dialog, which applies it. Nothing is fetched from anywhere else.

#include "app/options/provisioningsource.h"

#include <QPointer>

class Options;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

class HttpsProvisioningSource final : public ProvisioningSource
{
public:
    HttpsProvisioningSource(QSettings& settings, Options* dialog, QByteArray userAgent, QObject* parent);
    void requestConfig() override;

    static constexpr int kTimeoutMs = 15000;

private:
    void finished(QNetworkReply* reply, const QString& source);

    QSettings& m_settings;
    QPointer<Options> m_dialog;
    QByteArray m_userAgent;
    QNetworkAccessManager* m_net;
    QPointer<QNetworkReply> m_reply;
};
