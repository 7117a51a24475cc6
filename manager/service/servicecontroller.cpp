#include "manager/service/servicecontroller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <pwd.h>

namespace
{

QString g_systemctl = QStringLiteral("systemctl");
int g_timeoutMs = 30000;

} // namespace

void QtServiceController::setSystemctl(const QString& program, int timeoutMs)
{
    g_systemctl = program;
    g_timeoutMs = timeoutMs;
}

QtServiceController::QtServiceController(const QString& name, Scope scope)
    : m_name(name)
    , m_scope(scope)
{
}

QString QtServiceController::unitPath() const
{
    if (m_scope == Scope::System)
        return QStringLiteral("/etc/systemd/system/") + unitName();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user/") + unitName();
}

bool QtServiceController::systemctl(const QStringList& argsIn, QString* output) const
{
    QStringList args;
    if (m_scope == Scope::User)
        args << QStringLiteral("--user");
    args << argsIn;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(g_systemctl, args);
    if (!p.waitForStarted(g_timeoutMs)) {
        m_error = QStringLiteral("%1 could not be started: %2").arg(g_systemctl, p.errorString());
        return false;
    }
    if (!p.waitForFinished(g_timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        m_error = QStringLiteral("%1 %2 did not answer within %3 s")
                      .arg(g_systemctl, args.join(QLatin1Char(' ')))
                      .arg(g_timeoutMs / 1000);
        return false;
    }
    const QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
    if (output)
        *output = out;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed (%3)%4")
                      .arg(g_systemctl, args.join(QLatin1Char(' ')))
                      .arg(p.exitCode())
                      .arg(out.isEmpty() ? QString() : QStringLiteral(": ") + out);
        return false;
    }
    return true;
}

bool QtServiceController::isInstalled() const
{
    return QFileInfo::exists(unitPath());
}

bool QtServiceController::isRunning() const
{
    QString state;
    systemctl({ QStringLiteral("is-active"), unitName() }, &state);
    return state == QLatin1String("active") || state == QLatin1String("reloading")
        || state == QLatin1String("activating") || state == QLatin1String("deactivating");
}

bool QtServiceController::start(const QStringList& arguments)
{
    if (!arguments.isEmpty()) {
        m_error = QStringLiteral("the service takes no start arguments");
        return false;
    }
    if (!isInstalled()) {
        m_error = QStringLiteral("%1 is not installed").arg(unitPath());
        return false;
    }
    return systemctl({ QStringLiteral("start"), unitName() });
}

bool QtServiceController::stop()
{
    return systemctl({ QStringLiteral("stop"), unitName() });
}

bool QtServiceController::uninstall()
{
    if (!isInstalled()) {
        m_error = QStringLiteral("%1 is not installed").arg(unitPath());
        return false;
    }
    // A unit that cannot be disabled (no running service manager) is still removed.
    systemctl({ QStringLiteral("disable"), QStringLiteral("--now"), unitName() });
    if (!QFile::remove(unitPath())) {
        m_error = QStringLiteral("%1 could not be removed").arg(unitPath());
        return false;
    }
    systemctl({ QStringLiteral("daemon-reload") });
    return true;
}

bool QtServiceController::install(const QString& exe, const QString& account)
{
    if ((m_scope == Scope::System) != !account.isEmpty()) {
        m_error = QStringLiteral("a system unit needs an account, a user unit takes none");
        return false;
    }
    if (m_scope == Scope::System) {
        const passwd* pw = ::getpwnam(account.toLocal8Bit().constData());
        if (!pw) {
            m_error = QStringLiteral("the account %1 does not exist; create an unprivileged system account first")
                          .arg(account);
            return false;
        }
        if (pw->pw_uid == 0) {
            m_error = QStringLiteral("the account %1 has the rights of root; give an unprivileged one").arg(account);
            return false;
        }
    }
    ManagerUnit unit;
    unit.executable = QFileInfo(exe).absoluteFilePath();
    unit.account = account;
    QString why;
    const QString text = managerUnitText(unit, &why);
    if (text.isEmpty()) {
        m_error = why;
        return false;
    }
    QDir().mkpath(QFileInfo(unitPath()).absolutePath());
    QSaveFile f(unitPath());
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit()) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(unitPath(), f.errorString());
        return false;
    }
    QFile::setPermissions(
        unitPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!systemctl({ QStringLiteral("daemon-reload") }))
        return false;
    return systemctl({ QStringLiteral("enable"), unitName() });
}
