#include "manager/osc/oscbridge.h"

#include "logging/ratelimitedlog.h"
#include "manager/osc/oscmessage.h"
#include "platform/peers/peerowner.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{

bool isDecimal(const QString& s)
{
    if (s.isEmpty() || s.size() > 5)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

peerowner::Endpoint endpointOf(const QHostAddress& address, int port)
{
    peerowner::Endpoint e;
    const Q_IPV6ADDR a = address.toIPv6Address();
    std::memcpy(e.address.data(), a.c, e.address.size());
    e.port = quint16(port);
    return e;
}

} // namespace

OSC::OSC(QObject* parent)
    : QObject(parent)
    , m_peerRule(std::make_unique<peerowner::LocalPeerRule>())
    , m_peerLog(std::make_unique<RateLimitedLog>())
{
    m_dueTimer = new QTimer(this);
    m_dueTimer->setSingleShot(true);
    m_dueTimer->setTimerType(Qt::PreciseTimer);
    connect(m_dueTimer, &QTimer::timeout, this, [this] { applyDue(); });
}

OSC::~OSC() = default;

void OSC::setListenAddress(const QHostAddress& address)
{
    if (address == m_listenAddress)
        return;
    m_listenAddress = address;
    if (m_receiveSocket)
        openReceiver();
    if (m_sendSocket || (m_sendRetry && m_sendRetry->isActive()))
        openSender();
}

void OSC::setAllowedUsers(const std::vector<uid_t>& users)
{
    m_peerRule->setAllowedUsers(users);
}

void OSC::openSender()
{
    delete m_sendSocket;
    m_sendSocket = nullptr;
    auto* socket = new QUdpSocket(this);
    // Sent from the listen address: the bridge opens no port on any other address. One that is
    // not up yet is tried again as the receive port is; nothing is sent until then (an unbound
    // socket would send from every address).
    if (!socket->bind(m_listenAddress, 0)) {
        if (!m_sendRetry) {
            m_sendRetry = new QTimer(this);
            connect(m_sendRetry, &QTimer::timeout, this, &OSC::openSender);
        }
        if (sender() != m_sendRetry)
            qWarning().noquote() << "OSC send socket cannot use" << m_listenAddress.toString() << socket->errorString()
                                 << "; tried again every" << kBindRetryMs / 1000 << "s";
        m_sendRetry->start(kBindRetryMs);
        delete socket;
        return;
    }
    if (m_sendRetry && m_sendRetry->isActive()) {
        m_sendRetry->stop();
        qInfo().noquote() << "OSC sends from" << m_listenAddress.toString() << "now";
    }
    m_sendSocket = socket;
}

void OSC::setAllowedSenders(const QList<QHostAddress>& senders)
{
    m_allowedSenders = senders;
}

void OSC::setReceivePort(int port)
{
    if (port == m_receivePort)
        return;
    qInfo().noquote() << "Set OSC Receiving port" << port;
    m_receivePort = port;
    openReceiver();
}

void OSC::openReceiver()
{
    if (m_receiveSocket) {
        m_receiveSocket->close();
        m_receiveSocket->deleteLater();
        m_receiveSocket = nullptr;
    }
    if (m_receivePort == 0) {
        if (m_bindRetry)
            m_bindRetry->stop();
        return;
    }
    auto* socket = new QUdpSocket(this);
    // No address sharing: no other program may bind beside the bridge and read its commands.
    if (!socket->bind(m_listenAddress, static_cast<quint16>(m_receivePort & 0xFFFF), QUdpSocket::DontShareAddress)) {
        // The port stays the user's: tried again until it is free, or the address is up.
        if (!m_bindRetry) {
            m_bindRetry = new QTimer(this);
            connect(m_bindRetry, &QTimer::timeout, this, &OSC::openReceiver);
        }
        if (sender() != m_bindRetry)
            qWarning().noquote() << "OSC listen error " << socket->errorString() << m_receivePort
                                 << "; tried again every" << kBindRetryMs / 1000 << "s";
        m_bindRetry->start(kBindRetryMs);
        delete socket;
        return;
    }
    if (m_bindRetry && m_bindRetry->isActive()) {
        m_bindRetry->stop();
        qInfo().noquote() << "OSC listens on port" << m_receivePort << "now";
    }
    // Room for a burst while the manager is busy elsewhere: what finds the queue full is dropped
    // by the kernel, the own user's commands with a flood's. The kernel grants at most twice its
    // net.core.rmem_max.
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBuffer);
    qInfo().noquote() << "OSC receive buffer"
                      << socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt() / 1024 << "KiB";
    m_receiveSocket = socket;
    connect(socket, &QUdpSocket::readyRead, this, &OSC::readPendingDatagrams);
}

void OSC::setTarget(int index, const QString& host, int port)
{
    const QHostAddress address = host.contains(QLatin1String("localhost"), Qt::CaseInsensitive)
        ? QHostAddress(QHostAddress::LocalHost)
        : QHostAddress(host);
    if (address.isNull() || port == 0)
        return;
    if (!m_sendSocket && !(m_sendRetry && m_sendRetry->isActive()))
        openSender();
    if (m_listenAddress.isLoopback() && !address.isLoopback())
        qWarning().noquote() << "OSC target" << address.toString()
                             << "cannot be reached from the loopback address the bridge uses; choose an interface";
    if (index < 0 || index >= m_targetAddresses.size()) {
        m_targetAddresses.append(address);
        m_targetPorts.append(port);
        qInfo().noquote() << "Add OSC Target" << address.toString() << port;
    } else {
        m_targetAddresses[index] = address;
        m_targetPorts[index] = port;
        qInfo().noquote() << "Set OSC Target" << address.toString() << port;
    }
}

void OSC::removeTarget(int index)
{
    if (index < 0 || index >= m_targetAddresses.size())
        return;
    qInfo().noquote() << "Removing OSC target" << m_targetAddresses[index].toString() << m_targetPorts[index];
    m_targetAddresses.removeAt(index);
    m_targetPorts.removeAt(index);
}

bool OSC::isActive() const
{
    return (m_receivePort == 0 || m_receiveSocket) && (!m_targetAddresses.isEmpty() || m_receivePort != 0);
}

void OSC::addAddress(OscAddressEntry entry)
{
    entry.path.remove(QStringLiteral("/root/"));
    for (const QChar c : { QLatin1Char(' '), QLatin1Char('{'), QLatin1Char('}'), QLatin1Char('?'), QLatin1Char(','),
             QLatin1Char('*'), QLatin1Char('#') })
        entry.path.remove(c);
    m_paths.insert(entry.path, entry.qirapar);
    m_addresses.insert(entry.qirapar, std::move(entry));
}

const OscAddressEntry* OSC::entry(int qirapar) const
{
    auto it = m_addresses.constFind(qirapar);
    return it == m_addresses.constEnd() ? nullptr : &*it;
}

QByteArray OSC::packetBuild(int instanceNumber, int qirapar, int value, const char* data) const
{
    const OscAddressEntry* e = entry(qirapar);
    if (!e || e->kind == 'C')
        return {}; // commands never leave the bridge
    const QByteArray address = "/br/" + QByteArray::number(instanceNumber) + '/' + e->path.toUtf8();
    QByteArray message = oscmsg::buildMessage(address, e->tag, value, data);
    if (message.size() % 4 != 0) {
        qWarning().noquote() << QString::number(instanceNumber) + "|"
                             << "OSC packetBuild had none alligned data" << qirapar;
        message.append(QByteArray(4 - message.size() % 4, '\0'));
    }
    return message;
}

void OSC::sendParameter(int instanceNumber, int qirapar, int value, const char* data)
{
    if (m_targetAddresses.isEmpty() || !m_sendSocket || !m_addresses.contains(qirapar))
        return;
    const QByteArray message = packetBuild(instanceNumber, qirapar, value, data);
    if (message.isEmpty())
        return;
    for (qsizetype k = 0; k < m_targetAddresses.size(); ++k) {
        const quint16 port = static_cast<quint16>(m_targetPorts[k] & 0xFFFF);
        if (m_sendSocket->writeDatagram(message, m_targetAddresses[k], port) < 0) {
            // The listen address gone from its interface, a target that cannot be reached from it.
            const QString target = QStringLiteral("%1 %2").arg(m_targetAddresses[k].toString()).arg(port);
            m_peerLog->note(target, QStringLiteral("OSC send failed"),
                QStringLiteral("OSC send to %1 from %2 failed: %3")
                    .arg(target, m_listenAddress.toString(), m_sendSocket->errorString()));
        }
    }
}

bool OSC::senderAllowed(const QHostAddress& sender) const
{
    if (m_allowedSenders.isEmpty())
        return true;
    for (const QHostAddress& a : m_allowedSenders)
        if (a.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    return false;
}

bool OSC::localSenderAdmitted(const QNetworkDatagram& d, peerowner::LocalPeerRule::Read& read) const
{
    using peerowner::LocalPeerRule;
    const QHostAddress self = d.destinationAddress().isNull() ? m_listenAddress : d.destinationAddress();
    const int selfPort = d.destinationPort() > 0 ? d.destinationPort() : m_receivePort;
    const LocalPeerRule::Result r = read.check(
        peerowner::Transport::Udp, endpointOf(d.senderAddress(), d.senderPort()), endpointOf(self, selfPort));
    switch (r.verdict) {
    case LocalPeerRule::Verdict::Remote:
    case LocalPeerRule::Verdict::Admitted:
        return true;
    case LocalPeerRule::Verdict::OtherUser:
        // The line is made only when it is written: a refusal in a flood costs no text.
        m_peerLog->note(d.senderAddress().toString(), QStringLiteral("Received OSC Data of another user"), [&] {
            return QStringLiteral("Received OSC Data from %1 %2 of user %3 (not an allowed user); ignored")
                .arg(d.senderAddress().toString())
                .arg(d.senderPort())
                .arg(QString::fromStdString(peerowner::userName(r.user)));
        });
        return false;
    case LocalPeerRule::Verdict::Unknown:
        break;
    }
    m_peerLog->note(d.senderAddress().toString(), QStringLiteral("Received OSC Data whose user cannot be told"), [&] {
        return QStringLiteral(
            "Received OSC Data from %1 %2 whose socket is gone or shared (its user cannot be told); ignored")
            .arg(d.senderAddress().toString())
            .arg(d.senderPort());
    });
    return false;
}

void OSC::readPendingDatagrams()
{
    // A batch at a time: a flood, refused or not, leaves the event loop (the manager's other
    // surfaces, its watchdog) turning in between. What is left rings the socket's notifier again
    // (every read re-arms it); a call of our own could drain the socket behind the socket's back
    // and leave it waiting for a read that never comes. A batch ends early at kLookUpBudget
    // senders to ask the kernel about, so that a flood from ever new ports costs a turn no more.
    // The senders are asked about once all of the batch is read: each once, after its datagrams.
    // Its own list: a slot that runs an event loop may come back here.
    std::vector<QNetworkDatagram> batch;
    batch.swap(m_batch);
    batch.clear();
    std::vector<std::pair<int, QHostAddress>> senders;
    for (int n = 0; n < kReadBatch && int(senders.size()) < kLookUpBudget && m_receiveSocket
         && m_receiveSocket->hasPendingDatagrams();
         ++n) {
        QNetworkDatagram d = m_receiveSocket->receiveDatagram();
        if (d.data().isEmpty())
            continue;
        const std::pair<int, QHostAddress> sender { d.senderPort(), d.senderAddress() };
        if (senderAllowed(sender.second) && std::find(senders.begin(), senders.end(), sender) == senders.end())
            senders.push_back(sender);
        batch.push_back(std::move(d));
    }
    peerowner::LocalPeerRule::Read read(*m_peerRule);
    for (const QNetworkDatagram& d : batch) {
        // The address list first: a sender it refuses costs no look-up.
        if (senderAllowed(d.senderAddress()) && !localSenderAdmitted(d, read))
            continue;
        parseDatagram(d.data(), d.senderAddress());
    }
    batch.clear();
    if (m_batch.empty())
        m_batch.swap(batch);
}

void OSC::parseDatagram(const QByteArray& datagram, const QHostAddress& sender)
{
    const QString from = sender.toString();
    if (!senderAllowed(sender)) {
        m_peerLog->note(from, QStringLiteral("Received OSC Data from a sender that is not allowed"),
            QStringLiteral("Received OSC Data from a sender that is not allowed ") + from);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int dropped = oscmsg::parseDatagram(datagram, [&](const oscmsg::Received& r) {
        const qint64 due
            = r.timeTag == oscmsg::Received::kImmediately ? now : oscmsg::timeTagToMSecsSinceEpoch(r.timeTag);
        if (due <= now) {
            // Never behind what waits for later: only what fell due before it goes first.
            applyDue(now);
            oscRecieveMessage(r.address, r.value, r.data, from);
            return;
        }
        if (due - now > kMaxAhead) {
            m_peerLog->note(from, QStringLiteral("Received OSC bundle for a time too far ahead"),
                QStringLiteral("Received OSC bundle for %1 s ahead from %2 (at most %3 s); ignored")
                    .arg((due - now) / 1000)
                    .arg(from)
                    .arg(kMaxAhead / 1000));
            return;
        }
        if (int(m_waiting.size()) >= kMaxWaiting) {
            m_peerLog->note(from, QStringLiteral("Received OSC bundle while the queue is full"),
                QStringLiteral("Received OSC bundle from %1 while %2 messages wait; ignored")
                    .arg(from)
                    .arg(kMaxWaiting));
            return;
        }
        m_waiting.emplace(due, Waiting { r.address, r.value, r.data, from });
    });
    if (dropped > 0)
        m_peerLog->note(from, QStringLiteral("Received OSC Data that is malformed"),
            QStringLiteral("Received OSC Data that is malformed from ") + from);
    applyDue();
}

void OSC::applyDue(qint64 until)
{
    while (!m_waiting.empty()) {
        const qint64 now = until >= 0 ? until : QDateTime::currentMSecsSinceEpoch();
        const auto first = m_waiting.begin();
        if (first->first > now) {
            if (until < 0)
                m_dueTimer->start(int(std::min<qint64>(first->first - now, INT_MAX)));
            return;
        }
        const Waiting w = first->second;
        m_waiting.erase(first);
        oscRecieveMessage(w.address, w.value, w.data, w.sender);
    }
}

void OSC::oscRecieveMessage(const QByteArray& rawAddress, int value, const QByteArray& data, const QString& sender)
{
    const QString address = QString::fromUtf8(rawAddress);
    const QString shown = address.startsWith(QLatin1Char('/')) ? address.mid(1) : address;
    const QStringList parts = address.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts[0] != QLatin1String("br"))
        return;
    int instance = -1;
    // Only "*" means every instance; any other segment is a plain InstanceNumber.
    const bool every = parts[1] == QLatin1String("*");
    if (!every) {
        if (!isDecimal(parts[1])) {
            m_peerLog->note(sender, QStringLiteral("Received OSC Data with unknown address"),
                QStringLiteral("Received OSC Data with unknown address ") + shown);
            return;
        }
        instance = parts[1].toInt();
    }
    const QString path = parts.mid(2).join(QLatin1Char('/'));
    auto it = m_paths.constFind(path);
    if (it == m_paths.constEnd()) {
        m_peerLog->note(sender, QStringLiteral("Received OSC Data with unknown address"),
            QStringLiteral("Received OSC Data with unknown address ") + shown);
        return;
    }
    const OscAddressEntry& e = m_addresses[*it];
    if (!e.writable) {
        m_peerLog->note(sender, QStringLiteral("Received OSC Data that is ReadOnly"),
            QString::number(instance) + QStringLiteral("| Received OSC Data that is ReadOnly ") + shown);
        return;
    }
    qInfo().noquote() << QString::number(instance) + "|"
                      << "oscRecieveMessage" << shown << value << data;
    emit oscSendToInstance(instance, e.qirapar, value, data);
}
