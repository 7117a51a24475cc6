#pragma once
// Runs an outside program while the test's event loop goes on serving it (an SNMP agent or OSC
// bridge in the test's own process answers only while the loop runs).

#include "common/qtwait.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

namespace testsupport
{

// home: the program's HOME and net-snmp's persistent folder beneath it, so that no tool reads
// or writes the user's. Its exit code and output; -1 with "not started" or "hung" (killed).
inline std::pair<int, QString> runLoopTool(const QString& program, const QStringList& args, const QString& home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SNMP_PERSISTENT_DIR", home + "/persist");
    env.insert("MIBS", "");
    env.insert("HOME", home);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return { -1, "not started" };
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000)) {
        p.kill();
        p.waitForFinished(3000);
        return { -1, "hung" };
    }
    return { p.exitCode(), QString::fromLocal8Bit(p.readAll()) };
}

} // namespace testsupport
