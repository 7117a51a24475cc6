#pragma once
// A settings file for a real program that a manager test starts, in a folder of its own (the
// program keeps its books beside it); its Ember+ name is "Studio <name>".

#include <QDir>
#include <QSettings>
#include <QString>

inline QString makeSettings(const QString& home, const QString& name)
{
    const QString folder = home + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".brup");
    QSettings s(file, QSettings::IniFormat);
    s.setValue("Options/LoggingLevel", 1);
    s.setValue("Options/AutoCheckUpdates", false);
    s.setValue("Options/EnableUPNP", false);
    s.setValue("Options/Ember/Name", QStringLiteral("Studio %1").arg(name));
    s.sync();
    return file;
}

// Instance index of a manager configuration: the program, the settings file it is started on,
// its Ember+ port and its watchdog's inactivity time in seconds.
inline void writeInstance(
    QSettings& c, int index, const QString& settings, const QString& exe, int emberPort, int inactivity)
{
    const QString k = QStringLiteral("Instances/Instance%1").arg(index);
    c.setValue(k, settings);
    c.setValue(k + "_exe", exe);
    c.setValue(k + "_emberport", emberPort);
    c.setValue(k + "_inactivitytime", inactivity);
}
