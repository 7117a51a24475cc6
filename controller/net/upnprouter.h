#pragma once
// UPnPRouter: one Internet gateway device found by SSDP. It fetches the device description,
// finds the WAN connection service, asks for the external address, reads the port-mapping
// table entry by entry (up to kMaxTableEntries), adds and removes mappings, and reports the
// table after every complete read. Every exchange is one MiniGetter bound to the client's
// address entry, chained by the replies.
//
// GUI thread only.

#include "controller/net/minigetter.h"
#include "controller/net/upnpparse.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

class UPnPRouter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxTableEntries = 512; // a router that answers for ever is cut here

    UPnPRouter(const QString& server, const QString& location, const QNetworkAddressEntry& entry);

    // quiet: a renewal; a failure is reported by mappingAdded only, without the message box.
    void addPortMapping(const UPnPForward& mapping, bool quiet = false);
    // Asks the router to drop a mapping and waits up to timeoutMs for its answer (used when the
    // program ends or the interface changes). True when the router confirmed.
    bool removePortMappingNow(const UPnPForward& mapping, int timeoutMs);
    QString host() const { return descriptionUrl.host(); }

    const QList<UPnPForward>& table() const { return forwards; }
    const QString& server() const { return serverText; }
    const QString& control() const { return controlUrl; }
    const QString& service() const { return serviceName; }
    QHostAddress local() const { return localAddress; }
    QHostAddress wan() const { return wanAddress; }
    QHostAddress mask() const { return netmask; }
    const QString& lastError() const { return errorText; }
    // Tests: the router's message box is not shown.
    static void setQuiet(bool quiet);

signals:
    void newRouterForwarding(QString ip, QList<UPnPForward> fwds);
    // An AddPortMapping answered: ok, or the fault as rich text.
    void mappingAdded(UPnPForward mapping, bool ok, QString errorText);
    // A failure the user asked for (not a renewal): title and rich text for a notice.
    void forwardingFailed(QString title, QString text);

private slots:
    void slot_downloadedXmlFile(QPointer<MiniGetter> getter);
    void slot_downloadedWAN(QPointer<MiniGetter> getter);
    void slot_downloadedFwd(QPointer<MiniGetter> getter);
    void slot_addedFwd(QPointer<MiniGetter> getter);

private:
    MiniGetter* soap(const QString& action, const QString& arguments);
    void requestWan();
    void requestEntry();

    QNetworkAddressEntry entry;
    QString serverText;
    QString controlUrl;
    QString serviceName;
    QUrl descriptionUrl;
    QList<UPnPForward> forwards;
    quint32 nextIndex = 0;
    QHostAddress localAddress;
    QHostAddress wanAddress;
    QHostAddress netmask;
    QString errorText;
    QHash<const MiniGetter*, UPnPForward> m_adding; // the mapping each AddPortMapping carries
    bool m_rereadPending = false;
    QSet<const MiniGetter*> m_quiet;
};
