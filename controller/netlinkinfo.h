#pragma once
// What the kernel knows about routes and addresses that the toolkit does not tell.

#include <QHash>
#include <QHostAddress>
#include <QString>

// Metric of each interface's IPv4 default route in the main table, by interface index (the
// smallest when there are several). Interfaces without one are missing.
QHash<int, quint32> defaultRouteMetrics();

// The primary local IPv4 address as text: the source address the kernel picks for a UDP
// socket connected to a documentation address (nothing is sent). Empty without a route.
QString ownIpv4Address();

// DNS eligibility of an IPv6 address: global scope, neither temporary nor deprecated. The
// kernel's view (flags, scope), read once per call; addresses it does not report fall back to
// the address's own scope.
class Ipv6Eligibility
{
public:
    Ipv6Eligibility(); // reads the kernel's address list
    bool eligible(const QHostAddress& a) const;

private:
    QHash<QString, bool> known_; // address text without scope -> eligible
};
