#pragma once
// Notifications to the service manager (systemd's sd_notify protocol): one datagram of
// "KEY=value" lines to the AF_UNIX socket named in $NOTIFY_SOCKET (a path, or "@name" for the
// abstract namespace).

#include <QByteArray>
#include <QtGlobal>

// Sends state to socketName; false when the name is empty or unusable or the send failed.
bool sdNotifyTo(const QByteArray& socketName, const QByteArray& state);
// Sends state to $NOTIFY_SOCKET; false when the variable is unset (not run by systemd).
bool sdNotify(const QByteArray& state);
// How often to send "WATCHDOG=1" [ms]: a third of $WATCHDOG_USEC; 0 when none
// is asked for or $WATCHDOG_PID names another process.
qint64 sdWatchdogPingMs();
