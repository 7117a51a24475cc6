#pragma once
// A D-Bus session bus of the test's own (dbus-daemon), made the process's session bus before
// the application object connects to one; ended with the test program, also when it is killed.

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>

class PrivateSessionBus
{
public:
    bool start()
    {
        // The bus ends with the test even when the test is killed.
        m_bus.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_bus.start(QStringLiteral("dbus-daemon"), { "--session", "--nofork", "--nopidfile", "--print-address=1" });
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000)) {
            std::fprintf(stderr, "dbus-daemon did not start\n");
            return false;
        }
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        return true;
    }
    ~PrivateSessionBus()
    {
        if (m_bus.state() == QProcess::NotRunning)
            return;
        m_bus.terminate();
        if (!m_bus.waitForFinished(3000))
            m_bus.kill();
        m_bus.waitForFinished(1000);
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_bus;
    QString m_address;
};
