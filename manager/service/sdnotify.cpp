#include "manager/service/sdnotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

bool sdNotifyTo(const QByteArray& socketName, const QByteArray& state)
{
    if (socketName.isEmpty() || state.isEmpty())
        return false;
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (size_t(socketName.size()) >= sizeof addr.sun_path)
        return false;
    const bool abstract = socketName.startsWith('@');
    if (socketName.at(0) != '/' && !abstract)
        return false;
    std::memcpy(addr.sun_path, socketName.constData(), size_t(socketName.size()));
    if (abstract)
        addr.sun_path[0] = '\0';
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(socketName.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&addr), abstract ? len : socklen_t(sizeof addr));
    ::close(fd);
    return sent == state.size();
}

bool sdNotify(const QByteArray& state)
{
    return sdNotifyTo(qgetenv("NOTIFY_SOCKET"), state);
}

qint64 sdWatchdogPingMs()
{
    bool ok = false;
    const qint64 usec = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    if (!ok || usec <= 0)
        return 0;
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid()))
        return 0;
    // A third: a loaded machine delays a timer by a good part of its period (gaps of 1.4 s were
    // seen for a 1 s one), and a late ping must still come before the service manager gives up.
    return qMax<qint64>(1, usec / 3000);
}
