#pragma once
// The manager's side of its control systems: every changed value of a published instance goes
// to its Ember+ provider, to every OSC target and, for the connection status, to the SNMP trap
// receivers; the feedback filter keeps chosen values away from Ember+ or OSC. Commands come
// back from OSC and SNMP into the manager's instanceDataSend. It also creates and sets up the
// SNMP agent and the OSC bridge, from the configuration and for the wizards.
//
// Access set-up kept in the configuration beside the ports: "SNMP/eReadCommunity",
// "SNMP/eWriteCommunity" (sealed; empty: no requests answered, no writes), "SNMP/eTrapCommunity"
// (sealed; "vornix" when not set), "SNMP/ListenAddress" (127.0.0.1), "OSC/ListenAddress"
// (127.0.0.1) and "OSC/AllowedSenders" (addresses separated by commas or blanks, with or without
// quotes; empty or missing: every sender; a list that names no address: no sender).
//
// Everything runs in the manager's thread. Not owned by the manager: delete it after the
// manager, or remove it from the manager first.

#include "manager/core/managerextension.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QVariantHash>

#include <functional>
#include <utility>

class Manager;
class OSC;
class SNMP;

class ParameterDistribution : public QObject, public ManagerExtension
{
    Q_OBJECT
public:
    // The eleven values the configuration can filter, in the order of its keys.
    static const QList<int>& filterableValues();

    // Fills a new bridge's address table from the parameter tree (every instance has the same).
    using AddressRegistration = std::function<void(OSC& bridge)>;

    ParameterDistribution(Manager& manager, AddressRegistration registration, QObject* parent = nullptr);
    ~ParameterDistribution() override;

    // ---- feedback filter (the filter wizard edits these, then saves the configuration)
    bool applyToEmber = true;
    bool applyToOsc = true;
    QList<int> feedbackFilter;

    // ---- SNMP
    SNMP* snmp() const { return m_snmp; }
    void startSnmp();
    void sendStatusTrap(InstanceKey key);
    void sendAllTraps();
    void setSnmpTrapTarget(int index, const QString& address);
    void removeSnmpTrapTarget(int index);
    void setSnmpReceivePort(int port);
    void setSnmpTrapPort(int port);
    int snmpReceivePort() const;
    int snmpTrapPort() const;
    void setSnmpAccess(const QByteArray& readCommunity, const QByteArray& writeCommunity, const QHostAddress& listen);
    void setSnmpTrapCommunity(const QByteArray& community);
    QByteArray snmpReadCommunity() const { return m_readCommunity; }
    QByteArray snmpWriteCommunity() const { return m_writeCommunity; }
    QByteArray snmpTrapCommunity() const { return m_trapCommunity; }
    QHostAddress snmpListenAddress() const { return m_snmpListen; }

    // ---- OSC
    OSC* osc() const { return m_osc; }
    void startOsc();
    void setOscTarget(int index, const QString& address, int port);
    void removeOscTarget(int index);
    void setOscReceivePort(int port);
    // A null listen address is loopback.
    void setOscAccess(const QHostAddress& listen, const QList<QHostAddress>& allowedSenders);
    QHostAddress oscListenAddress() const { return m_oscListen; } // null: loopback
    QList<QHostAddress> oscAllowedSenders() const { return m_oscSenders; }
    // Registers the addresses once, when there is a bridge and at least one instance.
    void registerOscAddresses();

public slots:
    void snmpGet(uint instance, uint id);
    void snmpSet(uint instance, uint id, uint value);
    void oscInstanceDataSend(int instance, int qirapar, int value, QByteArray data);

public:
    // ---- ManagerExtension
    void publish(
        InstanceKey key, const ManagedInstance& instance, int qirapar, int value, const QByteArray& data) override;
    void instanceAdded(InstanceKey key, const ManagedInstance& instance) override;
    void loadSettings(QSettings& configuration) override;
    void saveSettings(QSettings& configuration) override;
    void configurationClosed() override;
    void emberInterfaceApplied(const QHostAddress& own) override;
    QString rowMarks(const ManagedInstance& instance) const override;

private:
    void applySnmpAccess();
    void applyOscAccess();
    void dropSnmp();
    void dropOsc();

    Manager& m_manager;
    AddressRegistration m_registration;
    SNMP* m_snmp = nullptr; // child
    OSC* m_osc = nullptr; // child
    QByteArray m_readCommunity;
    QByteArray m_writeCommunity;
    QByteArray m_trapCommunity;
    // Sealed communities this installation cannot open, by key, as the configuration holds them.
    QVariantHash m_unreadableSecrets;
    // Readable ones as the configuration holds them, by key, with what they open to.
    QHash<QString, std::pair<QByteArray, QVariant>> m_sealedAsRead;
    QHostAddress m_snmpListen { QHostAddress::LocalHost };
    QHostAddress m_oscListen; // null: loopback
    QList<QHostAddress> m_oscSenders;
    // "OSC/AllowedSenders" as the open configuration holds it and the addresses it gave: written
    // back so while the list is the same.
    QVariant m_oscSendersAsRead;
    QList<QHostAddress> m_oscSendersRead;
    bool m_oscNobodyAllowed = false; // the list is there but names no address
};
