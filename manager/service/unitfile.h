#pragma once
// The systemd unit that runs the manager's service build: Type=notify with a watchdog, logging
// to the journal, hardened; a user unit for a desktop user, or a system unit run by an
// unprivileged account of its own.

#include <QString>

struct ManagerUnit {
    QString executable; // absolute path of the service program
    QString description = QStringLiteral("BrenvaManager");
    QString account; // empty: a user unit; otherwise the system unit's account (never root)
    int watchdogSec = 30; // [s]
    bool autoStart = true; // enabled at install: started with the session or the machine
};

// The unit name the service is known by under systemd.
QString managerUnitName();
// The unit file's text; empty with a reason in error when the input cannot make a safe unit.
QString managerUnitText(const ManagerUnit& unit, QString* error = nullptr);
// One word of an Exec line: quoted when needed, "%" and "\" and '"' escaped.
QString unitExecWord(const QString& word);
