/*
 * Runs a program as a systemd service and handles its command line. exec() either manages the unit
 * through QtServiceController or calls run(), which creates the application, turns signals into
 * event loop work and calls start() once the loop is running. Readiness, watchdog pings and
 * stopping are reported through sdNotify(). The signal handler reaches the loop only through the
 * global socket pair, which lives as long as one run().
 */
#include "manager/service/servicebase.h"

#include "manager/service/sdnotify.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

QtServiceBase* g_instance = nullptr;
// End 0 is read by the notifier in run(), end 1 is written by the handler; -1 marks a closed end.
int g_signalPipe[2] = { -1, -1 };

// A signal handler may call only async-signal-safe functions. write() is one; Qt calls and
// allocation are not.
void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// A user unit wins when both exist. With neither installed the answer is System, so callers still
// have to check.
QtServiceController::Scope installedScope(const QString& name)
{
    return QtServiceController(name, QtServiceController::Scope::User).isInstalled()
        ? QtServiceController::Scope::User
        : QtServiceController::Scope::System;
}

} // namespace

QtServiceBase::QtServiceBase(int argc, char** argv, const QString& name)
    : m_argc(argc)
    , m_argv(argv)
    , m_name(name)
{
    // The newest object becomes the instance; the destructor clears the pointer only if it still
    // names that object.
    g_instance = this;
    for (int i = 0; i < argc; ++i)
        m_args << QString::fromLocal8Bit(argv[i]);
    if (m_name.size() > 255) {
        qWarning("QtService: 'name' is longer than 255 characters.");
        m_name.truncate(255);
    }
    if (m_name.contains(QLatin1Char('\\'))) {
        qWarning("QtService: 'name' contains backslashes '\\'.");
        m_name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    }
}

QtServiceBase::~QtServiceBase()
{
    if (g_instance == this)
        g_instance = nullptr;
}

QtServiceBase* QtServiceBase::instance()
{
    return g_instance;
}

// systemd sets INVOCATION_ID for the units it starts, so a unit without a notification socket is
// recognised too.
bool QtServiceBase::startedByServiceManager()
{
    return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET") || !qEnvironmentVariableIsEmpty("INVOCATION_ID");
}

QString QtServiceBase::helpText(const QString& program)
{
    return QStringLiteral("\n%1 -[i|u|e|t|v|h]\n"
                          "\t-i(nstall) [account]\t: Install the service: a user unit, or with an account a system "
                          "unit run by that account\n"
                          "\t-u(ninstall)\t: Uninstall the service.\n"
                          "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
                          "\t-t(erminate)\t: Stop the service.\n"
                          "\t-v(ersion)\t: Print version and status information.\n"
                          "\t-h(elp)   \t: Show this help\n"
                          "\tNo arguments\t: Start the service.\n"
                          "\tPause, resume and commands (-p, -r, -c) have no counterpart under systemd.\n")
        .arg(program);
}

void QtServiceBase::logMessage(const QString& message, int type, int id, uint category, const QByteArray& data)
{
    // journald reads the priority from the "<n>" in front of each line of the standard error.
    int priority = 5;
    // Types not listed here keep 5, which is notice on the syslog scale.
    switch (type) {
    case Error:
        priority = 3;
        break;
    case Warning:
        priority = 4;
        break;
    case Information:
        priority = 6;
        break;
    default:
        break;
    }
    QString line = message;
    // A second line would reach the journal without its "<n>" prefix, so the message is kept on
    // one line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "<%d>%s\n", priority, line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Meant to be called from start(): the flag makes run() skip READY and the watchdog, and exit()
// ends the loop start() runs in. Without a running loop exit() has no effect.
void QtServiceBase::abortStart(int exitCode, const QString& why)
{
    m_aborted = true;
    logMessage(why, Warning);
    QCoreApplication::exit(exitCode);
}

// Returns the application's exit code, or -1 when no application object could be created.
int QtServiceBase::run()
{
    createApplication(m_argc, m_argv);
    if (!QCoreApplication::instance())
        return -1;
    // SIGTERM (systemd's stop) and SIGINT end the loop through the event loop, never inside
    // the handler.
    QSocketNotifier* notifier = nullptr;
    // If the pair cannot be made, no handlers are installed and the signals keep the action they
    // had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        struct sigaction sa {
        };
        sa.sa_handler = onTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
            // A second signal must not run stop() again; its byte just stays in the socket.
            notifier->setEnabled(false);
            // Sent before stop(), so the service manager knows of the shutdown while stop() is
            // still working.
            sdNotify("STOPPING=1");
            stop();
            QCoreApplication::quit();
        });
    }
    QTimer* watchdog = nullptr;
    // Deferred until the loop runs, so that abortStart() can end it. Capturing watchdog by
    // reference works because this function stays in executeApplication() until the loop has
    // ended.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, &watchdog] {
        start();
        if (m_aborted)
            return;
        // Goes out only after start() has returned, so units that wait for READY find the service
        // set up.
        sdNotify(QByteArray("READY=1\nSTATUS=Running\nMAINPID=") + QByteArray::number(qint64(::getpid())));
        if (const qint64 ms = sdWatchdogPingMs()) {
            watchdog = new QTimer;
            // Qt's default coarse timer may be off by 5 percent, which would use up part of the
            // watchdog margin.
            watchdog->setTimerType(Qt::PreciseTimer);
            QObject::connect(watchdog, &QTimer::timeout, [] { sdNotify("WATCHDOG=1"); });
            // The cap of 86400000 ms keeps the interval within an int.
            watchdog->start(int(qMin<qint64>(ms, 24 * 3600 * 1000)));
            // The timer first fires after a whole interval, so one ping is sent at once.
            sdNotify("WATCHDOG=1");
        }
    });
    const int result = executeApplication();
    // Both are Qt objects tied to the event loop, so they go before the application does. watchdog
    // is still null when start() aborted or no watchdog is asked for.
    delete watchdog;
    delete notifier;
    // The handlers are removed before the sockets are closed; a late signal would otherwise write
    // to a closed or reused descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    deleteApplication();
    return result;
}

// Picks one action from the first argument and returns the process exit code. Only -e and a start
// by the service manager create the application; the other options work without one.
int QtServiceBase::exec()
{
    // value() gives an empty string for a missing argument, so a call without options matches none
    // of them and reaches the end.
    const QString program = m_args.value(0);
    const QString option = m_args.value(1);
    const QByteArray name = m_name.toLocal8Bit();
    if (option == QLatin1String("-i") || option == QLatin1String("-install")) {
        const QString account = m_args.value(2);
        if (m_args.size() > 3) {
            std::fprintf(stderr,
                "The service %s could not be installed\nA password is not taken on the command line; the account "
                "runs under its own rights.\n",
                name.constData());
            return -1;
        }
        // An account alone decides the scope: without one a user unit is installed, with one a
        // system unit.
        QtServiceController c(
            m_name, account.isEmpty() ? QtServiceController::Scope::User : QtServiceController::Scope::System);
        if (c.isInstalled()) {
            std::fprintf(stderr, "The service %s is already installed\n", name.constData());
            return 0;
        }
        // No application object exists yet: the running program is asked for itself.
        const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        // Falls back to the program name as called when /proc gives no path. The unit needs an
        // absolute path either way.
        const QString self = exe.isEmpty() ? QFileInfo(program).absoluteFilePath() : exe;
        if (!c.install(self, account)) {
            std::fprintf(stderr, "The service %s could not be installed\n%s\n%s\n", name.constData(),
                account.toLocal8Bit().constData(), c.lastError().toLocal8Bit().constData());
            return -1;
        }
        std::printf("The service %s has been installed under: %s\n", name.constData(), self.toLocal8Bit().constData());
        return 0;
    }
    if (option == QLatin1String("-u") || option == QLatin1String("-uninstall")) {
        QtServiceController c(m_name, installedScope(m_name));
        if (!c.isInstalled()) {
            std::fprintf(stderr, "The service %s is not installed\n", name.constData());
            return 0;
        }
        if (!c.uninstall()) {
            std::fprintf(stderr, "The service %s could not be uninstalled\n%s\n", name.constData(),
                c.lastError().toLocal8Bit().constData());
            return -1;
        }
        std::printf("The service %s has been uninstalled.\n", name.constData());
        return 0;
    }
    if (option == QLatin1String("-v") || option == QLatin1String("-version")) {
        QtServiceController c(m_name, installedScope(m_name));
        std::printf("The service\n\t%s\n\t%s\n\n", name.constData(), program.toLocal8Bit().constData());
        std::printf("is %s", c.isInstalled() ? "installed" : "not installed");
        std::printf(" and %s\n\n", c.isRunning() ? "running" : "not running");
        return 0;
    }
    if (option == QLatin1String("-e") || option == QLatin1String("-exec")) {
        // The option is taken out of both m_args and argv, so the application sees only its own
        // arguments: "prog -e x" becomes "prog x" with a count of 2.
        m_args.removeAt(1);
        for (int i = 1; i + 1 < m_argc; ++i)
            m_argv[i] = m_argv[i + 1];
        --m_argc;
        const int r = run();
        if (r == -1)
            qWarning("The service could not be executed.");
        return r;
    }
    if (option == QLatin1String("-t") || option == QLatin1String("-terminate")) {
        QtServiceController c(m_name, installedScope(m_name));
        if (!c.stop()) {
            qWarning("The service could not be stopped. %s", qPrintable(c.lastError()));
            return -1;
        }
        return 0;
    }
    if (option == QLatin1String("-p") || option == QLatin1String("-pause") || option == QLatin1String("-r")
        || option == QLatin1String("-resume") || option == QLatin1String("-c") || option == QLatin1String("-command")) {
        std::fprintf(stderr, "%s: systemd has no pause, resume or user commands for a service\n",
            option.toLocal8Bit().constData());
        return -1;
    }
    if (option == QLatin1String("-h") || option == QLatin1String("-help")) {
        std::printf("%s", helpText(program).toLocal8Bit().constData());
        return 0;
    }
    // Under systemd this process is the service itself. Asking systemd to start the unit here
    // would make it wait on its own start.
    if (startedByServiceManager())
        return run();
    // From a console: ask systemd to start the installed service.
    QtServiceController c(m_name, installedScope(m_name));
    if (!c.start()) {
        std::fprintf(
            stderr, "The service %s could not start\n%s\n", name.constData(), c.lastError().toLocal8Bit().constData());
        // A value of its own sets a failed start apart from the -1 of the other failures.
        return -4;
    }
    return 0;
}
