#pragma once
// Station URIs given to a second start of the program (a link clicked in a browser or a mail)
// go to the instance that already runs on the same settings file, over a local pipe named
// after that file; the second start then ends. GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>

class MultiCastSocketServer;

// The running side: receives the URIs other starts hand over.
class UriHandover : public QObject
{
    Q_OBJECT
public:
    UriHandover(const QString& settingsFile, QObject* parent);

signals:
    void uriReceived(QString uri);

private:
    void received(const QByteArray& data, quint16 sender);
    MultiCastSocketServer* m_pipe;
};

// The starting side: true when an instance on settingsFile runs and took every URI (this start
// then ends). False when none runs or it does not answer within timeoutMs.
bool handOverStationUris(const QString& settingsFile, const QStringList& uris, int timeoutMs = 3000);
