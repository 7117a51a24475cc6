#include "manager/service/unitfile.h"

#include <QDir>
#include <QRegularExpression>

QString managerUnitName()
{
    return QStringLiteral("brenva-manager.service");
}

QString unitExecWord(const QString& word)
{
    QString out;
    for (const QChar c : word) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString managerUnitText(const ManagerUnit& unit, QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!QDir::isAbsolutePath(unit.executable))
        return fail(QStringLiteral("the service program's path must be absolute"));
    for (const QChar c : unit.executable)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return fail(QStringLiteral("the service program's path holds a control character"));
    const bool system = !unit.account.isEmpty();
    static const QRegularExpression accountName(QStringLiteral("^[a-z_][a-z0-9_-]{0,31}$"));
    if (system && !accountName.match(unit.account).hasMatch())
        return fail(QStringLiteral("\"%1\" is no valid account name").arg(unit.account));
    if (system && unit.account == QLatin1String("root"))
        return fail(QStringLiteral("the service does not run as root; give an unprivileged account"));
    QString t;
    t += QStringLiteral("[Unit]\n");
    t += QStringLiteral("Description=%1\n").arg(QString(unit.description).remove(QLatin1Char('\n')));
    if (system) {
        t += QStringLiteral("Wants=network-online.target\n");
        t += QStringLiteral("After=network-online.target\n");
    }
    t += QStringLiteral("\n[Service]\n");
    t += QStringLiteral("Type=notify\n");
    t += QStringLiteral("NotifyAccess=main\n");
    t += QStringLiteral("ExecStart=%1\n").arg(unitExecWord(unit.executable));
    t += QStringLiteral("WatchdogSec=%1\n").arg(qMax(1, unit.watchdogSec));
    t += QStringLiteral("Restart=on-failure\n");
    t += QStringLiteral("RestartSec=2\n");
    // The manager ends its instances itself (a few seconds each) before it exits.
    t += QStringLiteral("KillMode=mixed\n");
    t += QStringLiteral("TimeoutStopSec=90\n");
    t += QStringLiteral("StandardOutput=journal\n");
    t += QStringLiteral("StandardError=journal\n");
    t += QStringLiteral("SyslogIdentifier=brenva-manager\n");
    t += QStringLiteral("NoNewPrivileges=yes\n");
    // What the manager writes (its settings, configurations and logs) is for its user only.
    t += QStringLiteral("UMask=0077\n");
    // Each instance's Ember+ provider holds a socket per consumer.
    t += QStringLiteral("LimitNOFILE=65536\n");
    if (system) {
        // A user's service keeps its state where the user's desktop manager does, so that the
        // one takes over the other's configuration.
        t += QStringLiteral("StateDirectory=brenva-manager\n");
        t += QStringLiteral("StateDirectoryMode=0700\n");
        t += QStringLiteral("User=%1\n").arg(unit.account);
        t += QStringLiteral("RuntimeDirectory=brenva-manager\n");
        t += QStringLiteral("RuntimeDirectoryMode=0700\n");
        t += QStringLiteral("Environment=XDG_RUNTIME_DIR=%t/brenva-manager\n");
        t += QStringLiteral("Environment=QT_QPA_PLATFORM=offscreen\n");
        t += QStringLiteral("PrivateTmp=yes\n");
        t += QStringLiteral("ProtectSystem=full\n");
        t += QStringLiteral("ProtectKernelTunables=yes\n");
        t += QStringLiteral("ProtectKernelModules=yes\n");
        t += QStringLiteral("ProtectKernelLogs=yes\n");
        t += QStringLiteral("ProtectControlGroups=yes\n");
        t += QStringLiteral("ProtectClock=yes\n");
        t += QStringLiteral("ProtectHostname=yes\n");
        t += QStringLiteral("RestrictSUIDSGID=yes\n");
        t += QStringLiteral("RestrictNamespaces=yes\n");
        t += QStringLiteral("LockPersonality=yes\n");
        t += QStringLiteral("CapabilityBoundingSet=\n");
        t += QStringLiteral("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n");
    }
    t += QStringLiteral("\n[Install]\n");
    t += system ? QStringLiteral("WantedBy=multi-user.target\n") : QStringLiteral("WantedBy=default.target\n");
    return t;
}
