#include "app/main/commandline.h"
#include "app/main/mainwindow.h"
#include "app/services/portable.h"
#include "app/services/programhost_app.h"
#include "app/services/urihandover.h"
#include "app/services/xplatform.h"
#include "logging/log.h"
#include "settings/settingsfile.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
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

// SIGTERM and SIGINT end the run as the menu's Exit does, so settings and books are saved.
void catchTerminate(QObject* parent, const std::function<void()>& onSignal)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(n, &QSocketNotifier::activated, parent, [onSignal] {
        char c;
        [[maybe_unused]] ssize_t r = ::read(g_signalPipe[0], &c, 1);
        onSignal();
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
    // Logs, recordings, backups and graph files hold station names, call history and secrets:
    // everything the program creates is for its user only.
    ::umask(077);
    QByteArrayList args;
    for (int i = 0; i < argc; ++i)
        args << QByteArray(argv[i]);
    // The arguments are not echoed: a station link carries its password and seed, a phonebook
    // URL its login, and what a program prints at start ends up in the desktop's journal. Nor
    // do they stay in the process's own arguments, which every local user can read.
    hideCredentialArguments(argc, argv);

    QApplication::setStyle(QStringLiteral("fusion"));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quendal"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brenva.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Brenva"));
    QGuiApplication::setDesktopFileName(QStringLiteral("brenva"));
    isPortableDrive();

    // A settings file named on the command line that does not exist yet starts a new instance;
    // a name that cannot be made is refused, never run on the default instance's settings.
    if (const FirstPassResult first = commandLineFirstPass(args, QDir::homePath()); first.newFile) {
        if (const QString why = createSettingsFile(first.settingsFile); !why.isEmpty()) {
            const QString text = QCoreApplication::translate("main", "The settings file %1 cannot be created: %2")
                                     .arg(first.settingsFile, why);
            fprintf(stderr, "%s\n", qPrintable(text));
            // Headless runs have nobody to answer a box.
            if (QGuiApplication::platformName() != QLatin1String("offscreen"))
                QMessageBox::critical(nullptr, QStringLiteral("Brenva"), text);
            return 1;
        }
    }

    // A link clicked while the program runs goes to the running instance; this start ends.
    if (handOverStationUris(settingsFileOf(args, QDir::homePath(), programDataFolder()),
            commandLineSecondPass(args, QDir::homePath()).stationUris))
        return 0;

    // Audio threads keep up better at a raised priority; an ordinary user may not have it.
    if (::setpriority(PRIO_PROCESS, 0, -10) != 0)
        log_printf(1, "|Start| process priority not raised: %s", strerror(errno));

    AppProgramHost host;
    int rc = 0;
    {
        MainWindow w(args, host);
        catchTerminate(&w, [&w] { w.close(); });
        w.show();
        rc = app.exec();
    }
    xplatform::instance().stopSound();
    log_flush();
    return rc;
}
