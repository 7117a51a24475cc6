#pragma once
// The controller's network choice: the selected interface with its bind addresses and the
// usable addresses of every interface, the configured local RTP ports, and the UPnP client of
// the selected interface while UPnP is on. CLiveLib owns one; everything here runs on the GUI
// thread.

#include "controller/netinterfaces.h"

#include <QList>
#include <QString>

#include <memory>

class UPnPio;

class NetworkChoice
{
public:
    NetworkChoice();
    ~NetworkChoice();
    NetworkChoice(const NetworkChoice&) = delete;
    NetworkChoice& operator=(const NetworkChoice&) = delete;

    const NetworkSelection& selection() const { return m_net; }
    NetworkSelection& selection() { return m_net; }
    void scan() { m_net.scan(); }
    void findDefaultNic() { m_net.findDefaultNic(); }
    // The interface index (-1: automatic) and a new scan; the UPnP client of the old choice
    // goes. With upnp, a client of the new choice, returned so its owner can wire it.
    UPnPio* select(int index, bool upnp);
    // Null while UPnP is off.
    UPnPio* upnp() const { return m_upnp.get(); }
    // The bind address of an address's family.
    const QHostAddress& bindFor(const QHostAddress& address) const
    {
        return address.protocol() == QAbstractSocket::IPv6Protocol ? m_net.ipv6Bind : m_net.ipv4Bind;
    }
    // Neither family has a usable address.
    bool noAddresses() const { return m_net.ipv4List.isEmpty() && m_net.ipv6List.isEmpty(); }

    // ---- local RTP ports ----------------------------------------------------------------
    const QList<LocalPort>& localPorts() const { return m_localPorts; }
    // From the port setting text ("port[@interface];...").
    void setLocalPorts(const QString& text) { m_localPorts = parseLocalPorts(text); }
    // Where a SIP call's port hunt starts.
    int firstLocalPort() const { return m_localPorts.isEmpty() ? 5004 : m_localPorts.first().port; }
    // The local media list the record offers for SIP, from the ports and the addresses.
    void buildLocalMediaList(initlive& il, bool matchPeer) const;

private:
    NetworkSelection m_net;
    std::unique_ptr<UPnPio> m_upnp;
    QList<LocalPort> m_localPorts { { 5004, QString() } };
};
