#pragma once
// Turns a station's server text into addresses and a port before a connection opens: an
// address or host name with an optional port, a bracketed IPv6 address, or "SRV:" and a DNS
// service name.

#include <QHostAddress>
#include <QList>
#include <QString>

class QObject;

struct ResolvedServer {
    QHostAddress ipv4; // null when none
    QHostAddress ipv6; // null when none
    int port = -1; // -1: the service look-up failed (server cannot be found)
};

// GUI thread; blocks. A service look-up keeps the event loop turning for up to about five
// seconds, so other slots may run in the middle of the call. The look-up object is a child of
// lookupParent (may be null).
ResolvedServer resolveServer(const QString& server, QObject* lookupParent);

// The port rule for "host:port" style texts already split: the second part when there are
// exactly two parts (0 when it is not a number), else 5004.
int serverPort(const QStringList& parts);

// From the addresses a host name gave, in the resolver's order: the last IPv6 address goes to
// ipv6, the last of any other family to ipv4.
void takeHostAddresses(const QList<QHostAddress>& found, ResolvedServer& out);
