#pragma once
// QtServiceController: queries and controls the manager's systemd unit by name, through the
// systemctl program (user units with "--user", the system unit without). Every call of
// systemctl is bounded in time and reports why it failed. Pause, resume and user commands have
// no counterpart under systemd and are not offered.

#include "manager/service/unitfile.h"

#include <QString>
#include <QStringList>

class QtServiceController
{
public:
    enum class Scope { User, System };

    explicit QtServiceController(const QString& name, Scope scope = Scope::User);

    QString serviceName() const { return m_name; }
    Scope scope() const { return m_scope; }
    QString unitName() const { return managerUnitName(); }
    // Where the unit file of this scope lies.
    QString unitPath() const;

    bool isInstalled() const; // the unit file exists
    bool isRunning() const; // systemctl is-active
    bool start(const QStringList& arguments = {});
    bool stop();
    // Disables the unit, removes its file and reloads systemd.
    bool uninstall();
    // Writes the unit for exe (a system unit run by account when one is given), reloads
    // systemd and enables it. No password is taken: the account runs under its own rights.
    bool install(const QString& exe, const QString& account);

    QString lastError() const { return m_error; }

    // The systemctl program and the longest wait for one call [ms]; tests point them elsewhere.
    static void setSystemctl(const QString& program, int timeoutMs = 30000);

private:
    bool systemctl(const QStringList& args, QString* output = nullptr) const;

    QString m_name;
    Scope m_scope;
    mutable QString m_error;
};
