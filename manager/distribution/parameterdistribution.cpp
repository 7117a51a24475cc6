#include "manager/distribution/parameterdistribution.h"

#include "ipc/secrets.h"
#include "manager/core/configfile.h"
#include "manager/core/manager.h"
#include "manager/osc/oscbridge.h"
#include "manager/snmp/snmpagent.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QtDebug>

namespace
{

constexpr int kStatus = 0x20000;
constexpr int kAccept = 0x10100;
constexpr int kDisconnect = 0x10000;
const char* const kDefaultSnmpListen = "127.0.0.1";

// The configuration's filter keys and the values they name.
struct FilterKey {
    const char* key;
    int qirapar;
};
constexpr FilterKey kFilterKeys[] = {
    { "InfoConnTime", 0x20A00 },
    { "InfoJitterIn", 0x20F00 },
    { "InfoJitterOut", 0x21000 },
    { "InfoMicvu", 0x21100 },
    { "InfoNetvu", 0x21200 },
    { "InfoQualityIn", 0x21300 },
    { "InfoLivevu", 0x20800 },
    { "InfoDroperror", 0x20B00 },
    { "InfoSeqerror", 0x20C00 },
    { "InfoBuferror", 0x20D00 },
    { "InfoBufstatus", 0x20E00 },
};

QString prefixOf(const ManagedInstance& m)
{
    return QString::number(m.InstanceNumber) + QLatin1Char('|');
}

// Reads a sealed community. A value that cannot be opened here (sealed on another computer or
// under a lost key) counts as none while running, is reported, and is kept in unreadable as it
// stands, so that a save writes it back unchanged.
// Reads a sealed community. A readable one is kept in asRead as it stands with what it opened to:
// sealing again gives other bytes each time, so an unchanged community goes back as it was.
QByteArray readSecret(QSettings& s, const QString& key, const QByteArray& fallback, QVariantHash& unreadable,
    QHash<QString, std::pair<QByteArray, QVariant>>& asRead)
{
    if (!s.contains(key))
        return fallback;
    SecretRead state = SecretRead::NotSet;
    const QString plain = decryptSecretString(s.value(key).toString(), &state);
    if (state == SecretRead::Unreadable) {
        qWarning().noquote() << "the configuration's" << s.group() + QLatin1Char('/') + key
                             << "cannot be read here; it is taken as not set and kept in the file";
        unreadable.insert(key, s.value(key));
        return fallback;
    }
    asRead.insert(key, { plain.toUtf8(), s.value(key) });
    return plain.toUtf8();
}

// unset: the value that is not written (none, or the default).
void writeSecret(QSettings& s, const QString& key, const QByteArray& plain, const QByteArray& unset,
    const QVariantHash& unreadable, const QHash<QString, std::pair<QByteArray, QVariant>>& asRead)
{
    if (const auto kept = unreadable.constFind(key); kept != unreadable.constEnd()) {
        s.setValue(key, *kept);
        return;
    }
    if (const auto read = asRead.constFind(key); read != asRead.constEnd() && read->first == plain) {
        s.setValue(key, read->second);
        return;
    }
    if (plain.isEmpty() || plain == unset)
        return;
    const QString sealed = encryptSecretString(QString::fromUtf8(plain));
    if (!sealed.isEmpty())
        s.setValue(key, sealed);
}

// Takes the keys of the open group that the distribution writes out of it; keys written by hand
// or by another version stay.
void removeOwnKeys(QSettings& s, const QRegularExpression& own)
{
    for (const QString& k : s.childKeys())
        if (own.match(k).hasMatch())
            s.remove(k);
}

} // namespace

const QList<int>& ParameterDistribution::filterableValues()
{
    static const QList<int> values = [] {
        QList<int> v;
        for (const FilterKey& k : kFilterKeys)
            v << k.qirapar;
        return v;
    }();
    return values;
}

ParameterDistribution::ParameterDistribution(Manager& manager, AddressRegistration registration, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_registration(std::move(registration))
    , m_trapCommunity(SNMP::kDefaultTrapCommunity)
{
    m_manager.addExtension(this);
    // A configuration the manager opened while it was made.
    if (QSettings* c = m_manager.configuration())
        loadSettings(*c);
}

ParameterDistribution::~ParameterDistribution()
{
    m_manager.removeExtension(this);
    delete m_snmp;
    delete m_osc;
}

// ---- publishing

void ParameterDistribution::publish(
    InstanceKey key, const ManagedInstance& instance, int qirapar, int value, const QByteArray& data)
{
    if (instance.emberPort() <= 0)
        return;
    const bool filtered = feedbackFilter.contains(qirapar);
    if (instance.provider && (!filtered || !applyToEmber))
        instance.provider->sendToEmber(qirapar, value, data);
    if (m_osc && (!filtered || !applyToOsc))
        m_osc->sendParameter(instance.InstanceNumber, qirapar, value, data.constData());
    if (qirapar == kStatus)
        sendStatusTrap(key); // the filter never holds back traps
}

void ParameterDistribution::instanceAdded(InstanceKey, const ManagedInstance&)
{
    registerOscAddresses();
}

void ParameterDistribution::registerOscAddresses()
{
    if (!m_osc || m_osc->hasAddresses() || m_manager.instances().empty() || !m_registration)
        return;
    m_registration(*m_osc);
}

// ---- SNMP

void ParameterDistribution::startSnmp()
{
    if (m_snmp)
        return;
    m_snmp = new SNMP(this);
    m_snmp->setVB(SNMP::kVarAgentAddress, int(m_manager.ownAddress().toIPv4Address()));
    m_snmp->setVB(SNMP::kVarDescription, QCoreApplication::applicationName().toLocal8Bit().constData());
    m_snmp->setVB(SNMP::kVarSystemName, QSysInfo::prettyProductName().toLocal8Bit().constData());
    connect(m_snmp, &SNMP::getValue, this, &ParameterDistribution::snmpGet, Qt::DirectConnection);
    connect(m_snmp, &SNMP::setValue, this, &ParameterDistribution::snmpSet, Qt::DirectConnection);
    for (uint id : { 2u, 3u, 4u, 5u, 7u })
        m_snmp->addVariable(id, true);
    m_snmp->addVariable(SNMP::kVarCallControl, false);
    applySnmpAccess();
}

void ParameterDistribution::applySnmpAccess()
{
    if (!m_snmp)
        return;
    m_snmp->setCommunities(m_readCommunity, m_writeCommunity);
    m_snmp->setTrapCommunity(m_trapCommunity);
    m_snmp->setListenAddress(m_snmpListen);
}

void ParameterDistribution::setSnmpAccess(
    const QByteArray& readCommunity, const QByteArray& writeCommunity, const QHostAddress& listen)
{
    // The value shown for one that cannot be read is empty: only another value replaces it.
    if (readCommunity != m_readCommunity)
        m_unreadableSecrets.remove(QStringLiteral("eReadCommunity"));
    if (writeCommunity != m_writeCommunity)
        m_unreadableSecrets.remove(QStringLiteral("eWriteCommunity"));
    m_readCommunity = readCommunity;
    m_writeCommunity = writeCommunity;
    m_snmpListen = listen.isNull() ? QHostAddress(QHostAddress::LocalHost) : listen;
    applySnmpAccess();
}

void ParameterDistribution::setSnmpTrapCommunity(const QByteArray& community)
{
    if (community != m_trapCommunity)
        m_unreadableSecrets.remove(QStringLiteral("eTrapCommunity"));
    m_trapCommunity = community;
    applySnmpAccess();
}

void ParameterDistribution::sendStatusTrap(InstanceKey key)
{
    const ManagedInstance* m = m_manager.findInstance(key);
    if (!m_snmp || !m || m->emberPort() <= 0)
        return;
    const PublishedValues& c = m->cache;
    m_snmp->setInstanceNumber(m->InstanceNumber);
    m_snmp->setVB(SNMP::kVarStatus, c.status);
    m_snmp->setVB(SNMP::kVarRowText, c.rowText.constData());
    m_snmp->setVB(SNMP::kVarJitter, c.jitterWord);
    m_snmp->setVB(SNMP::kVarName, c.name.constData());
    m_snmp->setVB(SNMP::kVarWord852, c.passedWord);
    m_snmp->sendTrap();
}

void ParameterDistribution::sendAllTraps()
{
    std::vector<InstanceKey> keys;
    for (const auto& [key, m] : m_manager.instances())
        if (m.pipeId != 0)
            keys.push_back(key);
    for (InstanceKey key : keys)
        sendStatusTrap(key);
}

void ParameterDistribution::snmpGet(uint n, uint id)
{
    if (!m_snmp)
        return;
    if (id >= SNMP::kVarNoSuchName)
        return;
    const InstanceKey key = m_manager.instanceKeyByNumber(int(n));
    const ManagedInstance* m = key ? m_manager.findInstance(key) : nullptr;
    if (!m) {
        if (id == SNMP::kVarStatus || id == SNMP::kVarJitter || id == SNMP::kVarWord852)
            m_snmp->setVB(id, 0);
        return;
    }
    if (m->emberPort() <= 0)
        return;
    const PublishedValues& c = m->cache;
    switch (id) {
    case SNMP::kVarStatus:
        m_snmp->setVB(id, c.status);
        break;
    case SNMP::kVarRowText:
        m_snmp->setVB(id, c.rowText.constData());
        break;
    case SNMP::kVarJitter:
        m_snmp->setVB(id, c.jitterWord);
        break;
    case SNMP::kVarName:
        m_snmp->setVB(id, c.name.constData());
        break;
    case SNMP::kVarWord852:
        m_snmp->setVB(id, c.passedWord);
        break;
    default:
        break;
    }
}

void ParameterDistribution::snmpSet(uint n, uint id, uint value)
{
    if (!m_snmp)
        return;
    const InstanceKey key = m_manager.instanceKeyByNumber(int(n));
    const ManagedInstance* m = key ? m_manager.findInstance(key) : nullptr;
    if (!m || m->emberPort() <= 0)
        return;
    if (id != SNMP::kVarCallControl) {
        qWarning().noquote() << prefixOf(*m) + "unsupported snmp command nr " + QString::number(id);
        return;
    }
    qInfo().noquote() << prefixOf(*m) + "snmpSet" << id << value;
    m_manager.instanceDataSend(key, value != 0 ? kAccept : kDisconnect, 0, QByteArray());
    m_snmp->setVB(SNMP::kVarCallControl, int(value));
}

void ParameterDistribution::setSnmpTrapTarget(int index, const QString& address)
{
    startSnmp();
    m_snmp->setTrapTarget(index, address);
    sendAllTraps();
}

void ParameterDistribution::removeSnmpTrapTarget(int index)
{
    if (!m_snmp)
        return;
    m_snmp->removeTrapTarget(index);
    if (!m_snmp->isInUse())
        dropSnmp();
}

void ParameterDistribution::setSnmpReceivePort(int port)
{
    if (port != 0)
        startSnmp();
    if (m_snmp)
        m_snmp->setReceivePort(port);
}

void ParameterDistribution::setSnmpTrapPort(int port)
{
    if (port != 0)
        startSnmp();
    if (!m_snmp)
        return;
    m_snmp->setTrapPort(port);
    sendAllTraps();
}

int ParameterDistribution::snmpReceivePort() const
{
    return m_snmp ? m_snmp->receivePort() : 0;
}

int ParameterDistribution::snmpTrapPort() const
{
    return m_snmp ? m_snmp->trapPort() : 0;
}

void ParameterDistribution::dropSnmp()
{
    delete m_snmp;
    m_snmp = nullptr;
}

// ---- OSC

void ParameterDistribution::startOsc()
{
    if (m_osc)
        return;
    m_osc = new OSC(this);
    connect(m_osc, &OSC::oscSendToInstance, this, &ParameterDistribution::oscInstanceDataSend);
    applyOscAccess();
    registerOscAddresses();
}

void ParameterDistribution::applyOscAccess()
{
    if (!m_osc)
        return;
    // OSC has an address of its own, loopback unless one is set: it does not follow Ember+.
    m_osc->setListenAddress(m_oscListen.isNull() ? QHostAddress(QHostAddress::LocalHost) : m_oscListen);
    // A list that names no address admits nobody: the unspecified address is no datagram's source.
    m_osc->setAllowedSenders(
        m_oscNobodyAllowed ? QList<QHostAddress> { QHostAddress(QHostAddress::AnyIPv4) } : m_oscSenders);
    m_osc->setAllowedUsers(m_manager.allowedUserIds());
}

void ParameterDistribution::setOscAccess(const QHostAddress& listen, const QList<QHostAddress>& allowedSenders)
{
    m_oscListen = listen;
    // The wizard hands back what it showed: a list that names no address stays closed until
    // another one is set.
    if (allowedSenders != m_oscSendersRead)
        m_oscNobodyAllowed = false;
    m_oscSenders = allowedSenders;
    applyOscAccess();
}

void ParameterDistribution::oscInstanceDataSend(int instance, int qirapar, int value, QByteArray data)
{
    std::vector<InstanceKey> keys;
    if (instance < 0) {
        for (const auto& [key, m] : m_manager.instances())
            keys.push_back(key);
    } else if (const InstanceKey key = m_manager.instanceKeyByNumber(instance)) {
        keys.push_back(key);
    }
    // instanceDataSend applies the gate and carries out "Restart" itself.
    for (InstanceKey key : keys)
        m_manager.instanceDataSend(key, qirapar, value, data);
}

void ParameterDistribution::setOscTarget(int index, const QString& address, int port)
{
    startOsc();
    m_osc->setTarget(index, address, port);
}

void ParameterDistribution::removeOscTarget(int index)
{
    if (!m_osc)
        return;
    m_osc->removeTarget(index);
    if (m_osc->targetAddresses().isEmpty()) {
        m_osc->deleteLater();
        m_osc = nullptr;
    }
}

void ParameterDistribution::setOscReceivePort(int port)
{
    startOsc();
    m_osc->setReceivePort(port);
}

void ParameterDistribution::dropOsc()
{
    delete m_osc;
    m_osc = nullptr;
}

// ---- configuration and the rest of the manager's events

void ParameterDistribution::loadSettings(QSettings& s)
{
    s.beginGroup(QStringLiteral("SNMP"));
    m_unreadableSecrets.clear();
    m_sealedAsRead.clear();
    m_readCommunity = readSecret(s, QStringLiteral("eReadCommunity"), {}, m_unreadableSecrets, m_sealedAsRead);
    m_writeCommunity = readSecret(s, QStringLiteral("eWriteCommunity"), {}, m_unreadableSecrets, m_sealedAsRead);
    m_trapCommunity = readSecret(
        s, QStringLiteral("eTrapCommunity"), SNMP::kDefaultTrapCommunity, m_unreadableSecrets, m_sealedAsRead);
    m_snmpListen = QHostAddress(s.value(QStringLiteral("ListenAddress"), kDefaultSnmpListen).toString());
    if (m_snmpListen.isNull()) {
        qWarning().noquote() << "SNMP/ListenAddress is no address; the agent listens on" << kDefaultSnmpListen;
        m_snmpListen = QHostAddress(kDefaultSnmpListen);
    }
    applySnmpAccess();
    if (const int port = s.value(QStringLiteral("ReceivePort"), 0).toInt()) {
        startSnmp();
        m_snmp->setReceivePort(port);
    }
    if (const int port = s.value(QStringLiteral("TrapSendPort"), 0).toInt()) {
        startSnmp();
        m_snmp->setTrapPort(port);
        sendAllTraps();
    }
    QString address = s.value(QStringLiteral("ManagerIP")).toString();
    for (int i = 0; !address.isEmpty(); ++i) {
        startSnmp();
        m_snmp->setTrapTarget(-1, address);
        sendAllTraps();
        address = s.value(QStringLiteral("ManagerIP%1").arg(i)).toString();
    }
    s.endGroup();

    s.beginGroup(QStringLiteral("OSC"));
    const QString listen = s.value(QStringLiteral("ListenAddress")).toString();
    m_oscListen = listen.isEmpty() ? QHostAddress() : QHostAddress(listen);
    if (!listen.isEmpty() && m_oscListen.isNull())
        qWarning().noquote() << "OSC/ListenAddress is no address; the bridge listens on loopback";
    m_oscSenders.clear();
    // As a person writes it, with or without quotes; a list that is there is never "none".
    m_oscSendersAsRead = s.value(QStringLiteral("AllowedSenders"));
    const QStringList listed = configfile::listItems(m_oscSendersAsRead);
    for (const QString& a : listed) {
        const QHostAddress sender(a);
        if (sender.isNull())
            qWarning().noquote() << "OSC/AllowedSenders:" << a << "is no address; skipped";
        else
            m_oscSenders << sender;
    }
    m_oscSendersRead = m_oscSenders;
    m_oscNobodyAllowed = m_oscSenders.isEmpty() && !listed.isEmpty();
    if (m_oscNobodyAllowed)
        qWarning().noquote() << "OSC/AllowedSenders names no address:" << listed.join(QStringLiteral(", "))
                             << "; no sender is obeyed";
    applyOscAccess();
    if (const int port = s.value(QStringLiteral("ReceivePort"), 0).toInt()) {
        startOsc();
        m_osc->setReceivePort(port);
        // Said at every start, so that an open bridge is never forgotten.
        if (m_osc->receivePort() != 0 && !m_osc->listenAddress().isLoopback() && m_oscSenders.isEmpty()
            && !m_oscNobodyAllowed)
            qWarning().noquote() << "OSC receives on" << m_osc->listenAddress().toString() << "port"
                                 << m_osc->receivePort() << "from any host: no allowed senders are set";
    }
    QString target = s.value(QStringLiteral("TargetIP")).toString();
    int targetPort = s.value(QStringLiteral("TargetPort"), 0).toInt();
    for (int i = 0; !target.isEmpty(); ++i) {
        startOsc();
        m_osc->setTarget(-1, target, targetPort);
        target = s.value(QStringLiteral("TargetIP%1").arg(i)).toString();
        targetPort = s.value(QStringLiteral("TargetPort%1").arg(i), 0).toInt();
    }
    s.endGroup();

    s.beginGroup(QStringLiteral("Filter"));
    applyToEmber = s.value(QStringLiteral("ApplyToEmber"), true).toBool();
    applyToOsc = s.value(QStringLiteral("ApplyToOsc"), true).toBool();
    feedbackFilter.clear();
    for (const FilterKey& k : kFilterKeys)
        if (s.value(QLatin1String(k.key), false).toBool())
            feedbackFilter << k.qirapar;
    s.endGroup();
}

void ParameterDistribution::saveSettings(QSettings& s)
{
    s.beginGroup(QStringLiteral("SNMP"));
    removeOwnKeys(s,
        QRegularExpression(QStringLiteral(
            "^(ReceivePort|TrapSendPort|ManagerIP\\d*|eReadCommunity|eWriteCommunity|eTrapCommunity|ListenAddress)$")));
    if (m_snmp && m_snmp->isInUse()) {
        if (m_snmp->receivePort() != 0)
            s.setValue(QStringLiteral("ReceivePort"), m_snmp->receivePort());
        if (m_snmp->trapPort() != 0)
            s.setValue(QStringLiteral("TrapSendPort"), m_snmp->trapPort());
        const QList<QHostAddress> targets = m_snmp->trapTargets();
        for (qsizetype i = 0; i < targets.size(); ++i)
            s.setValue(
                i == 0 ? QStringLiteral("ManagerIP") : QStringLiteral("ManagerIP%1").arg(i - 1), targets[i].toString());
    }
    // The access set-up stays whether or not the agent runs.
    writeSecret(s, QStringLiteral("eReadCommunity"), m_readCommunity, {}, m_unreadableSecrets, m_sealedAsRead);
    writeSecret(s, QStringLiteral("eWriteCommunity"), m_writeCommunity, {}, m_unreadableSecrets, m_sealedAsRead);
    writeSecret(s, QStringLiteral("eTrapCommunity"), m_trapCommunity, SNMP::kDefaultTrapCommunity, m_unreadableSecrets,
        m_sealedAsRead);
    if (m_snmpListen != QHostAddress(kDefaultSnmpListen))
        s.setValue(QStringLiteral("ListenAddress"), m_snmpListen.toString());
    s.endGroup();

    s.beginGroup(QStringLiteral("OSC"));
    removeOwnKeys(s,
        QRegularExpression(QStringLiteral("^(ReceivePort|TargetIP\\d*|TargetPort\\d*|ListenAddress|AllowedSenders)$")));
    if (m_osc && (!m_osc->targetAddresses().isEmpty() || m_osc->receivePort() != 0)) {
        if (m_osc->receivePort() != 0)
            s.setValue(QStringLiteral("ReceivePort"), m_osc->receivePort());
        const QList<QHostAddress> addresses = m_osc->targetAddresses();
        const QList<int> ports = m_osc->targetPorts();
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            const QString n = i == 0 ? QString() : QString::number(i - 1);
            s.setValue(QStringLiteral("TargetIP") + n, addresses[i].toString());
            s.setValue(QStringLiteral("TargetPort") + n, ports[i]);
        }
    }
    if (!m_oscListen.isNull())
        s.setValue(QStringLiteral("ListenAddress"), m_oscListen.toString());
    // The list goes back as it was read while it is the same list.
    if (m_oscSenders == m_oscSendersRead && m_oscSendersAsRead.isValid()) {
        s.setValue(QStringLiteral("AllowedSenders"), m_oscSendersAsRead);
    } else if (!m_oscSenders.isEmpty()) {
        QStringList senders;
        for (const QHostAddress& a : m_oscSenders)
            senders << a.toString();
        s.setValue(QStringLiteral("AllowedSenders"), senders.join(QLatin1Char(',')));
    }
    s.endGroup();

    s.beginGroup(QStringLiteral("Filter"));
    QStringList filterKeys { QStringLiteral("ApplyToEmber"), QStringLiteral("ApplyToOsc") };
    for (const FilterKey& k : kFilterKeys)
        filterKeys << QLatin1String(k.key);
    removeOwnKeys(s, QRegularExpression(QStringLiteral("^(%1)$").arg(filterKeys.join(QLatin1Char('|')))));
    // Without a filter the switches change nothing, but a switch that is off stays the user's.
    if (!feedbackFilter.isEmpty() || !applyToEmber || !applyToOsc) {
        s.setValue(QStringLiteral("ApplyToEmber"), applyToEmber);
        s.setValue(QStringLiteral("ApplyToOsc"), applyToOsc);
    }
    if (!feedbackFilter.isEmpty())
        for (const FilterKey& k : kFilterKeys)
            s.setValue(QLatin1String(k.key), feedbackFilter.contains(k.qirapar));
    s.endGroup();
}

void ParameterDistribution::configurationClosed()
{
    dropSnmp();
    dropOsc();
}

void ParameterDistribution::emberInterfaceApplied(const QHostAddress& own)
{
    if (m_snmp)
        m_snmp->setVB(SNMP::kVarAgentAddress, int(own.toIPv4Address()));
    applyOscAccess();
}

QString ParameterDistribution::rowMarks(const ManagedInstance& instance) const
{
    QString marks;
    if (m_osc && m_osc->isActive())
        marks += QStringLiteral(", O(%1)").arg(instance.InstanceNumber);
    // Not while a receive port that is busy is tried again.
    if (m_snmp && m_snmp->isInUse() && (m_snmp->receivePort() == 0 || m_snmp->isReceiving()))
        marks += QStringLiteral(", S(%1)").arg(instance.InstanceNumber);
    return marks;
}
