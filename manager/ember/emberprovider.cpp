/*
 * Ties one EmberServer to a Manager: commands, consumer changes and messages from the server go to
 * manager slots, and the manager's calls to listen or send a value go straight to the server.
 * Network settings are pushed into state that all servers share, at construction and on each
 * address change, so they stand before emberSocketInit opens a port.
 */
#include "manager/ember/emberprovider.h"

#include "manager/core/manager.h"
#include "manager/ember/emberserver.h"

namespace
{

// These setters are static, so one call sets the rules for every provider; a port already open
// keeps its address until emberSocketInit runs again.
void followManager(const Manager& manager)
{
    EmberServer::setNetWork(manager.listenAddress());
    EmberServer::setAllowedPeers(manager.emberAllowedPeers());
    EmberServer::setMaxConsumers(manager.emberMaxConsumers());
    EmberServer::setAllowedUsers(manager.allowedUserIds());
}

} // namespace

EmberInstanceProvider::EmberInstanceProvider(Manager& manager, InstanceKey key)
    : m_server(new EmberServer(&manager))
{
    m_server->setInstanceKey(key);
    QObject::connect(m_server, &EmberServer::emberSendToInstance, &manager, &Manager::instanceDataSend);
    QObject::connect(m_server, &EmberServer::emberClientAdded, &manager, &Manager::clientAdded);
    QObject::connect(m_server, &EmberServer::emberClientRemoved, &manager, &Manager::clientRemoved);
    QObject::connect(m_server, &EmberServer::emberInfo, &manager, &Manager::StatusMessage);
    // The manager chooses the address before it listens anew on every provider.
    QObject::connect(&manager, &Manager::listenAddressChanged, m_server, [&manager] { followManager(manager); });
    followManager(manager);
}

EmberInstanceProvider::~EmberInstanceProvider()
{
    // Deleting the child also takes it off its parent, so the manager does not delete it a second
    // time.
    delete m_server;
}

void EmberInstanceProvider::emberSocketInit(int port)
{
    m_server->emberSocketInit(port);
}

bool EmberInstanceProvider::isListening() const
{
    return m_server->isListening();
}

int EmberInstanceProvider::consumerCount() const
{
    return m_server->clientCount();
}

void EmberInstanceProvider::sendToEmber(int qirapar, int value, const QByteArray& data)
{
    // A QByteArray's bytes end in a zero, as texts must.
    m_server->SendToEmber(qirapar, value, data.isNull() ? nullptr : data.constData());
}

std::function<InstanceProvider*(Manager&, InstanceKey)> emberProviderFactory()
{
    return
        [](Manager& manager, InstanceKey key) -> InstanceProvider* { return new EmberInstanceProvider(manager, key); };
}
