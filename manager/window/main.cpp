// The manager's desktop build: its window with the tray icon. One per user: a second start
// ends at once.

#include "manager/core/managerstate.h"
#include "manager/service/managerservice.h"
#include "manager/service/servicecontroller.h"
#include "manager/window/managerwindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int g_signalPipe[2] = { -1, -1 };

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the run as Quit does: the instances are stopped and the window's
// state is saved.
void catchTerminate(ManagerWindow& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(n, &QSocketNotifier::activated, &window, [&window] {
        char c;
        [[maybe_unused]] ssize_t r = ::read(g_signalPipe[0], &c, 1);
        window.lm_quit();
    });
    struct sigaction sa {
    };
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Its settings, configurations, lock and logs hold paths and set-ups: for its user only.
    ::umask(077);
    QApplication app(argc, argv);
    ManagerService::setIdentity();
    QGuiApplication::setDesktopFileName(QStringLiteral("brenva-manager"));
    // A second desktop manager ends silently; a manager running as the user's service is the
    // window's to deal with (it offers to stop it), and its lock goes with it.
    ManagerInstanceLock lock(managerStateFolder());
    const bool locked = lock.tryLock();
    if (!locked && !QtServiceController(QStringLiteral("BrenvaManager service")).isRunning())
        return 0;
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);
    ManagerWindow window;
    if (!locked && !lock.tryLock() && !window.quitting())
        return 0;
    catchTerminate(window);
    qInfo("Manager window running");
    return app.exec();
}
