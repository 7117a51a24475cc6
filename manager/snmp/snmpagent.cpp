#include "manager/snmp/snmpagent.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtDebug>

namespace
{

using snmpmsg::Oid;

// 1.3.6.1.4.1.39517.32: the maker's enterprise; per-instance variables add n and v.
const Oid kEnterprise { 1, 3, 6, 1, 4, 1, 39517, 32 };
constexpr size_t kInstanceIndex = 8; // sub-identifier n
constexpr uint kMaxInstance = 0xFFFF;

Oid instanceOid(uint n, uint v)
{
    Oid o = kEnterprise;
    o.push_back(n);
    o.push_back(v);
    return o;
}

// Same length and bytes, in a time that does not tell how much of a guess was right.
bool sameCommunity(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool isIntegerType(int type)
{
    return type == snmpmsg::kInteger || type == snmpmsg::kIpAddress || type == snmpmsg::kCounter
        || type == snmpmsg::kTimeTicks || type == snmpmsg::kUnsigned;
}

} // namespace

SNMP::SNMP(QObject* parent)
    : QObject(parent)
{
    m_started.start();
    addOwnVariable(kVarNoSuchName, {}, snmpmsg::kNull);
    addOwnVariable(kVarTrapOid, { 1, 3, 6, 1, 6, 3, 1, 1, 4, 1 }, snmpmsg::kObjectId);
    m_variables[kVarTrapOid].value.oid = instanceOid(0, 0);
    m_variables[kVarTrapOid].value.oid.pop_back();
    addOwnVariable(kVarUpTime, { 1, 3, 6, 1, 2, 1, 1, 3 }, snmpmsg::kTimeTicks);
    addOwnVariable(kVarDescription, { 1, 3, 6, 1, 2, 1, 1, 1 }, snmpmsg::kOctetString);
    addOwnVariable(kVarSystemName, { 1, 3, 6, 1, 2, 1, 1, 5 }, snmpmsg::kOctetString);
    addOwnVariable(kVarAgentAddress, {}, snmpmsg::kIpAddress);
}

SNMP::~SNMP() = default;

void SNMP::addOwnVariable(uint id, Oid oid, int type)
{
    SnmpVariable& v = m_variables[id];
    v.id = id;
    v.oid = std::move(oid);
    v.value.type = type;
}

void SNMP::setCommunities(const QByteArray& read, const QByteArray& write)
{
    m_readCommunity = read;
    m_writeCommunity = write;
}

void SNMP::setTrapCommunity(const QByteArray& community)
{
    m_trapCommunity = community;
}

void SNMP::setListenAddress(const QHostAddress& address)
{
    if (address == m_listenAddress)
        return;
    m_listenAddress = address;
    if (m_receiveSocket)
        openReceiver();
}

uint32_t SNMP::upTime() const
{
    return static_cast<uint32_t>(m_started.elapsed() / 10); // TimeTicks: hundredths of a second
}

void SNMP::setReceivePort(int port)
{
    if (port == m_receivePort)
        return;
    qInfo().noquote() << "Set SNMP Receiving port" << port;
    m_receivePort = port;
    openReceiver();
}

void SNMP::openReceiver()
{
    delete m_receiveSocket;
    m_receiveSocket = nullptr;
    if (m_receivePort <= 0 || m_receivePort > 0xFFFF) {
        m_receivePort = 0;
        if (m_bindRetry)
            m_bindRetry->stop();
        return;
    }
    auto* socket = new QUdpSocket(this);
    // No address sharing: no other program may bind beside the agent and read its requests.
    if (!socket->bind(m_listenAddress, static_cast<quint16>(m_receivePort), QUdpSocket::DontShareAddress)) {
        // The port stays the user's: tried again until it is free, or the address is up.
        if (!m_bindRetry) {
            m_bindRetry = new QTimer(this);
            connect(m_bindRetry, &QTimer::timeout, this, &SNMP::openReceiver);
        }
        if (sender() != m_bindRetry)
            qWarning().noquote() << "SNMP listen error " << socket->errorString() << m_receivePort
                                 << "; tried again every" << kBindRetryMs / 1000 << "s";
        m_bindRetry->start(kBindRetryMs);
        delete socket;
        return;
    }
    if (m_bindRetry && m_bindRetry->isActive()) {
        m_bindRetry->stop();
        qInfo().noquote() << "SNMP listens on port" << m_receivePort << "now";
    }
    m_receiveSocket = socket;
    connect(socket, &QUdpSocket::readyRead, this, &SNMP::readPendingDatagrams);
    if (m_readCommunity.isEmpty() && m_writeCommunity.isEmpty())
        qWarning().noquote() << "SNMP requests are not answered until a community is set";
}

void SNMP::setTrapPort(int port)
{
    m_trapPort = port;
    qInfo().noquote() << "Set SNMP Trap send Port" << port;
}

void SNMP::setTrapTarget(int index, const QString& text)
{
    const QHostAddress address
        = text.contains(QLatin1String("localhost")) ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(text);
    if (address.isNull())
        return;
    if (index < 0 || index >= m_trapTargets.size()) {
        m_trapTargets.append(address);
        qInfo().noquote() << "Add SNMP Server" << address.toString();
    } else {
        m_trapTargets[index] = address;
        qInfo().noquote() << "Set SNMP Server" << address.toString();
    }
    if (m_trapPort == 0) {
        m_trapPort = 162;
        qInfo().noquote() << "Set SNMP Trap send Port" << 162;
    }
}

void SNMP::removeTrapTarget(int index)
{
    if (index < 0 || index >= m_trapTargets.size())
        return;
    qInfo().noquote() << "Removing SNMP Server" << m_trapTargets[index].toString();
    m_trapTargets.removeAt(index);
    if (m_trapTargets.isEmpty())
        m_trapPort = 0;
}

bool SNMP::isInUse() const
{
    // A receive port that is busy for now is still in use.
    return (m_receivePort != 0 || m_trapPort != 0) && (m_trapPort == 0 || !m_trapTargets.isEmpty());
}

void SNMP::addVariable(uint id, bool inTrap)
{
    if (m_variables.count(id))
        return;
    if (id >= kVarNoSuchName && id <= kVarAgentAddress)
        return; // the agent's own, made by the constructor
    SnmpVariable& v = m_variables[id];
    v.id = id;
    v.inTrap = inTrap;
    v.oid = instanceOid(0, id);
    v.value.type = (id == kVarRowText || id == kVarName) ? snmpmsg::kOctetString : snmpmsg::kUnsigned;
}

void SNMP::setVB(uint id, int value)
{
    auto it = m_variables.find(id);
    if (it == m_variables.end())
        return;
    if (!isIntegerType(it->second.value.type)) {
        qWarning().noquote() << "SNMP setVB"
                             << "incorrect syntax for" << id;
        return;
    }
    it->second.value.number = static_cast<uint32_t>(value);
}

void SNMP::setVB(uint id, const char* text)
{
    auto it = m_variables.find(id);
    if (it == m_variables.end() || !text)
        return;
    snmpmsg::Value& v = it->second.value;
    v.text = QByteArray(text);
    v.type = v.text.isEmpty() ? snmpmsg::kNull : snmpmsg::kOctetString;
}

void SNMP::setInstanceNumber(uint n)
{
    for (auto& [id, v] : m_variables)
        if (id < kVarNoSuchName && v.oid.size() > kInstanceIndex)
            v.oid[kInstanceIndex] = n;
    Oid& trapOid = m_variables[kVarTrapOid].value.oid;
    if (trapOid.size() > kInstanceIndex)
        trapOid[kInstanceIndex] = n;
}

const SnmpVariable* SNMP::variable(uint id) const
{
    auto it = m_variables.find(id);
    return it == m_variables.end() ? nullptr : &it->second;
}

uint SNMP::match(const Oid& oid, uint* instance) const
{
    *instance = 0;
    // Per instance: exactly 1.3.6.1.4.1.39517.32.n.v for a variable v the manager made.
    if (oid.size() == kEnterprise.size() + 2 && std::equal(kEnterprise.begin(), kEnterprise.end(), oid.begin())) {
        const uint n = oid[kInstanceIndex];
        const uint v = oid[kInstanceIndex + 1];
        if (n <= kMaxInstance && v < kVarNoSuchName && m_variables.count(v)) {
            *instance = n;
            return v;
        }
        return kVarNoSuchName;
    }
    // The agent's own: their identifier, or it with the scalar instance ".0".
    for (const auto& [id, v] : m_variables) {
        if (id < kVarNoSuchName || v.oid.empty())
            continue;
        if (oid == v.oid)
            return id;
        if (oid.size() == v.oid.size() + 1 && oid.back() == 0 && std::equal(v.oid.begin(), v.oid.end(), oid.begin()))
            return id;
    }
    return kVarNoSuchName;
}

snmpmsg::Binding SNMP::bindingFor(uint id, uint instance, const Oid& requested)
{
    emit getValue(instance, id);
    SnmpVariable& v = m_variables[id];
    snmpmsg::Binding b;
    if (id == kVarNoSuchName) {
        b.oid = requested;
        b.value.type = snmpmsg::kNull;
        return b;
    }
    if (id < kVarNoSuchName)
        v.oid[kInstanceIndex] = instance;
    else if (id == kVarTrapOid)
        v.value.oid[kInstanceIndex] = instance;
    else if (id == kVarUpTime)
        v.value.number = upTime();
    b.oid = v.oid;
    b.value = v.value;
    return b;
}

QByteArray SNMP::answerDatagram(const QByteArray& datagram)
{
    const auto mayWriteWith = [this](const QByteArray& community) {
        return !m_writeCommunity.isEmpty() && sameCommunity(community, m_writeCommunity);
    };
    const auto mayReadWith = [&](const QByteArray& community) {
        return mayWriteWith(community) || (!m_readCommunity.isEmpty() && sameCommunity(community, m_readCommunity));
    };
    // Nothing past the community is read for a peer that does not know one.
    const std::optional<snmpmsg::Request> request = snmpmsg::parseRequest(datagram, mayReadWith);
    // Answers, traps and what no tool asks are never answered, so that no two agents talk on.
    if (!request || request->kind == snmpmsg::PduKind::Response || request->kind == snmpmsg::PduKind::Other
        || (request->version != snmpmsg::kVersion1 && request->version != snmpmsg::kVersion2c))
        return {};
    const bool mayWrite = mayWriteWith(request->community);
    const bool set = request->kind == snmpmsg::PduKind::Set;
    if ((set && !mayWrite) || request->bindings.empty())
        return {};
    // Only SNMPv1 Get and Set are served; anything else is refused at once, so that a walk or a
    // v2c tool ends instead of waiting out its retries.
    if (request->version != snmpmsg::kVersion1
        || (request->kind != snmpmsg::PduKind::Get && request->kind != snmpmsg::PduKind::Set))
        return refusal(*request, snmpmsg::kGenErr, 1);
    if (set) {
        // All or nothing: a Set that names something the agent cannot write writes none of it.
        for (size_t i = 0; i < request->bindings.size(); ++i) {
            const snmpmsg::Binding& b = request->bindings[i];
            uint instance = 0;
            if (match(b.oid, &instance) == kVarNoSuchName)
                return refusal(*request, snmpmsg::kNoSuchName, int(i + 1));
            if (b.value.type != snmpmsg::kInteger && b.value.type != snmpmsg::kUnsigned)
                return refusal(*request, snmpmsg::kBadValue, int(i + 1)); // only integers are written
        }
    }
    std::vector<snmpmsg::Binding> answer;
    for (const snmpmsg::Binding& b : request->bindings) {
        uint instance = 0;
        const uint id = match(b.oid, &instance);
        if (set && id < kVarNoSuchName) {
            snmpmsg::Value& stored = m_variables[id].value;
            if (stored.type == snmpmsg::kInteger || stored.type == snmpmsg::kUnsigned)
                stored.type = b.value.type;
            emit setValue(instance, id, b.value.number);
        }
        answer.push_back(bindingFor(id, instance, b.oid));
    }
    return snmpmsg::buildResponse(request->community, request->requestId, answer);
}

QByteArray SNMP::refusal(const snmpmsg::Request& request, int errorStatus, int errorIndex) const
{
    // The request's own bindings go back unchanged, as an error answer carries them.
    return snmpmsg::buildResponse(
        request.community, request.requestId, request.bindings, errorStatus, errorIndex, request.version);
}

void SNMP::readPendingDatagrams()
{
    // A batch at a time: a flood, refused or not, leaves the event loop (the manager's other
    // surfaces, its watchdog) turning in between. What is left rings the socket's notifier again
    // (every read re-arms it); a call of our own could drain the socket behind the socket's back
    // and leave it waiting for a read that never comes.
    for (int batch = 0; batch < kReadBatch && m_receiveSocket && m_receiveSocket->hasPendingDatagrams(); ++batch) {
        const QNetworkDatagram in = m_receiveSocket->receiveDatagram();
        if (in.data().isEmpty())
            continue;
        const QByteArray out = answerDatagram(in.data());
        // From the address and port the request went to.
        if (!out.isEmpty() && m_receiveSocket)
            m_receiveSocket->writeDatagram(out, in.senderAddress(), static_cast<quint16>(in.senderPort()));
    }
}

QByteArray SNMP::trapDatagram() const
{
    snmpmsg::Trap trap;
    trap.enterprise = m_variables.at(kVarTrapOid).value.oid;
    trap.agentAddress = m_variables.at(kVarAgentAddress).value.number;
    trap.timeStamp = upTime();
    for (const auto& [id, v] : m_variables) {
        if (!v.inTrap)
            continue;
        trap.bindings.push_back({ v.oid, v.value });
    }
    return snmpmsg::buildTrap(m_trapCommunity, trap);
}

void SNMP::sendTrap()
{
    if (m_trapPort <= 0 || m_trapPort > 0xFFFF)
        return;
    const QByteArray datagram = trapDatagram();
    if (datagram.isEmpty())
        return;
    const QString n = QString::number(m_variables[kVarTrapOid].value.oid[kInstanceIndex]) + "|";
    for (const QHostAddress& target : m_trapTargets) {
        qInfo().noquote() << n << "Sending SNMP Trap to " << target.toString();
        // From the address of the route to the receiver, whatever the agent listens on (a
        // loopback agent still reaches a receiver on the network). Connected to the receiver,
        // the socket takes nothing from anyone else while it lives.
        QUdpSocket socket;
        socket.connectToHost(target, static_cast<quint16>(m_trapPort));
        if (socket.state() != QAbstractSocket::ConnectedState || socket.write(datagram) != datagram.size())
            qWarning().noquote() << n << "SNMP Trap to " << target.toString() << "not sent:" << socket.errorString();
    }
}
