/*
 * Splits a station's server text into host and port and turns the host into addresses, blocking
 * until that is done. A text marked as a service name is first exchanged for the "host:port" of
 * its first DNS service record and then parsed like a typed one. Bracketed text and literal
 * addresses need no host look-up; other text goes to the system's resolver. Callers must look at
 * the port as well as the addresses, since -1 is how a failed service look-up shows.
 */
#include "controller/net/resolveserver.h"

#include <QCoreApplication>
#include <QDnsLookup>
#include <QHostInfo>
#include <QThread>
#include <QtDebug>

namespace
{

constexpr int kSrvWaitSteps = 100; // of kSrvWaitStepMs: about five seconds in all
constexpr int kSrvWaitStepMs = 50; // [ms]

// Empty when there is no usable service record (look-up error also sets failed).
QString lookUpService(const QString& name, QObject* parent, bool& failed)
{
    failed = false;
    auto* lookup = new QDnsLookup(QDnsLookup::SRV, name, parent);
    lookup->lookup();
    // The answer arrives through the event loop, so the wait has to turn it between the sleeps;
    // slots of other objects can run here.
    for (int i = 0; i < kSrvWaitSteps && !lookup->isFinished(); ++i) {
        QThread::msleep(kSrvWaitStepMs);
        QCoreApplication::processEvents();
    }
    QString target;
    if (lookup->isFinished() && lookup->error() != QDnsLookup::NoError) {
        qWarning("DNS lookup failed");
        failed = true;
    } else if (lookup->isFinished()) {
        // Qt hands the records back ordered by priority and weight.
        const QList<QDnsServiceRecord> records = lookup->serviceRecords();
        if (!records.isEmpty())
            target = QStringLiteral("%1:%2").arg(records.first().target()).arg(records.first().port());
    } else {
        // Still running: handing it to deleteLater aborts it when the loop comes round.
        lookup->abort();
    }
    lookup->deleteLater();
    return target;
}

} // namespace

int serverPort(const QStringList& parts)
{
    if (parts.size() != 2)
        return 5004;
    bool ok = false;
    const int port = parts.at(1).toInt(&ok, 10);
    return ok ? port : 0;
}

void takeHostAddresses(const QList<QHostAddress>& found, ResolvedServer& out)
{
    for (const QHostAddress& a : found) {
        if (a.protocol() == QAbstractSocket::IPv6Protocol)
            out.ipv6 = a;
        else
            out.ipv4 = a;
    }
}

ResolvedServer resolveServer(const QString& server, QObject* lookupParent)
{
    ResolvedServer out;
    QString text = server;
    if (text.startsWith(QLatin1String("SRV:"))) {
        text.remove(0, 4);
        if (!text.isEmpty()) {
            bool failed = false;
            const QString target = lookUpService(text, lookupParent, failed);
            if (failed)
                return out;
            // Without records, or after a time-out, the text stays the bare service name and is
            // resolved below as a host name.
            if (!target.isEmpty())
                text = target;
        }
    }

    // "[x]:6000" splits into "[x" and "6000", so only the leading bracket has to go; "[x]" stays
    // one part, gets port 5004 and loses its closing bracket too.
    if (text.contains(QLatin1Char(']'))) {
        const QStringList parts = text.split(QLatin1String("]:"));
        qInfo().noquote() << "server_port: " << parts;
        out.port = serverPort(parts);
        QString address = parts.first().mid(1);
        if (parts.size() == 1)
            address.chop(1);
        out.ipv6 = QHostAddress(address);
        return out;
    }

    const QStringList parts = text.split(QLatin1Char(':'));
    qInfo().noquote() << "server_port: " << parts;
    out.port = serverPort(parts);
    const QString host = parts.first();
    QHostAddress literal;
    if (literal.setAddress(host)) {
        out.ipv4 = literal;
        return out;
    }
    const QHostInfo info = QHostInfo::fromName(host);
    takeHostAddresses(info.addresses(), out);
    if (out.ipv4.isNull() && out.ipv6.isNull())
        qWarning().noquote() << "no ip from host: " << host;
    return out;
}
