#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Runs an outside program with input on stdin; its stdout, or a null array when it failed.
inline QByteArray runTool(
    const QString& program, const QStringList& args, const QByteArray& input = {}, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    QByteArray out = p.readAllStandardOutput();
    if (out.isNull())
        out = QByteArray("");
    return out;
}
