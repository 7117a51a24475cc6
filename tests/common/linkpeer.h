#pragma once
// Runs tests/ipc/link_client.py, a TCP-link peer written in Python from the wire rules, with one
// scenario; its output once it ended (killed after 20 s).

#include "common/qtwait.h"

#include <QProcess>
#include <QStringList>

namespace testsupport
{

inline QByteArray runLinkPeer(const QString& scenario, int port, const QByteArray& secret, const QString& source = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args { QString::fromLocal8Bit(qgetenv("BRENVA_SOURCE_DIR")) + "/tests/ipc/link_client.py", scenario,
        QString::number(port), QString::fromLatin1(secret) };
    if (!source.isEmpty())
        args << source;
    p.start("/usr/bin/python3", args);
    QByteArray out;
    waitUntil(
        [&] {
            out += p.readAll();
            return p.state() == QProcess::NotRunning;
        },
        20000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    return out + p.readAll();
}

} // namespace testsupport
