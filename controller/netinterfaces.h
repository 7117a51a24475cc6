#pragma once
// The local network side of the controller: the chosen interface with its IPv4 and IPv6
// addresses, the usable addresses of every interface, the configured local RTP ports and the
// media lists offered and used in SIP calls.

#include "engine/initlive.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

#include <climits>
#include <functional>

class QNetworkAddressEntry;

// One usable address of one interface.
struct InterfaceAddress {
    QString name; // the interface's human-readable name
    QHostAddress address;
};

// One configured local RTP port; address names an interface (empty: any).
struct LocalPort {
    int port = 0;
    QString address;
};

// Where the media of one stream of a SIP call go.
struct SipMediaTarget {
    QHostAddress address;
    int port = 0;
};

// An IPv6 entry the controller may bind to and offer: not DNS-eligible (so a temporary or
// deprecated global address) and not link-local or unique-local (text not starting with "f").
bool usableIpv6(const QHostAddress& a, bool dnsEligible);

// Interface metric when it has no default route: after every interface that has one.
constexpr quint32 kNoDefaultRouteMetric = INT_MAX - 1;

struct NetworkSelection {
    int selectedIndex = -1; // -1: automatic
    QNetworkInterface selected;
    QHostAddress ipv4Bind { QHostAddress::AnyIPv4 };
    QHostAddress ipv6Bind { QHostAddress::AnyIPv6 };
    QByteArray ipv4Text; // Latin-1; empty: none chosen
    QByteArray ipv6Text;
    QList<InterfaceAddress> ipv4List; // the selected address first
    QList<InterfaceAddress> ipv6List;

    // Chooses the interface and rebuilds both lists from the system's interfaces.
    void scan();
    // Sets the IPv4 bind address and text to the interface the default route leaves by.
    void findDefaultNic();
};

// Whether a SIP engine start offers IPv6: the option is on, there is a local IPv6 address,
// and not an sc-sip connection with fewer than two IPv6 but more than one IPv4 interface
// addresses (its streams would not each find an IPv6 address).
bool offerIpv6(int ipv6Enabled, const NetworkSelection& net, int connectionType);

// "port[@interface];port..." -> the port list; {5004, empty} when no part gives a port.
QList<LocalPort> parseLocalPorts(const QString& text);

// The local media list the engine offers and binds for SIP (see the controller's use).
// peerIpv6: the SIP peer is reached over IPv6; match: add ports up to the peer's stream count.
void buildLocalMediaList(MediaStreamList& out, const QList<LocalPort>& ports, const NetworkSelection& net,
    bool peerIpv6, int connectionType, bool match, const MediaStreamList& peer);

// One target per stream of the peer's media description, at most 8, up to the first zero port.
QList<SipMediaTarget> buildSipMediaTargets(const MediaStreamList& peer);
