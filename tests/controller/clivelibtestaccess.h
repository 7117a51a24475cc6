#pragma once
// What the controller tests set up or look at inside CLiveLib beyond its public calls: the
// connection record the engine reads, the network choice made at each engine start, and the
// datagram sockets.

#include "controller/clivelib.h"

struct CLiveLibTestAccess {
    static initlive& connectionRecord(CLiveLib& lib) { return lib.m_il; }
    static NetworkSelection& network(CLiveLib& lib) { return lib.m_network.selection(); }
    static QList<UdpSocketEntry>& audioSockets(CLiveLib& lib) { return lib.m_link.audioSockets(); }
    static QList<UdpSocketEntry>& videoSockets(CLiveLib& lib) { return lib.m_link.videoSockets(); }
};

// The controller's own addresses kept on loopback, whatever the machine's interfaces are.
inline void pinToLoopback(CLiveLib& lib)
{
    NetworkSelection& n = CLiveLibTestAccess::network(lib);
    n.ipv4Bind = QHostAddress(QHostAddress::LocalHost);
    n.ipv6Bind = QHostAddress(QHostAddress::LocalHostIPv6);
    n.ipv4Text = "127.0.0.1";
    n.ipv6Text.clear();
    n.ipv4List = { { QStringLiteral("lo"), n.ipv4Bind } };
    n.ipv6List.clear();
}
