#pragma once
// The text of the Options dialog's network page: what the program knows of the chosen
// interface, the routers and the public addresses. Every address, name and router text comes
// from outside and is escaped before it goes into the rich text.

#include <QString>

struct NetworkInfoValues {
    QString interfaceName; // the shown text of the interface list
    bool client = false; // a UPnP client exists
    // With a client:
    int routerCount = 0;
    bool publicIpv4OnInterface = false;
    bool publicIpv6OnInterface = false;
    QString errorText;
    QString routerWanAddress; // empty: no router answered
    QString localAddress;
    QString publicIpv4, publicIpv6;
    QString route;
    // Without one: the interface's own addresses.
    QString localIpv4Text, localIpv6Text;
};

QString networkInfoText(const NetworkInfoValues& v);
