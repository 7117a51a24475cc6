#pragma once
// The Ember+ provider of one managed instance as the manager drives it: an EmberServer that is
// a child of the manager, wired to the manager's command, consumer and message slots, and
// listening where the manager says (its listening address and admitted peers).

#include "manager/core/managedinstance.h"

#include <functional>

class EmberServer;
class Manager;

class EmberInstanceProvider : public InstanceProvider
{
public:
    EmberInstanceProvider(Manager& manager, InstanceKey key);
    ~EmberInstanceProvider() override;

    void emberSocketInit(int port) override;
    bool isListening() const override;
    int consumerCount() const override;
    // Integer values as value; texts as data; bytes as data with their count as value.
    void sendToEmber(int qirapar, int value, const QByteArray& data) override;

    EmberServer* server() const { return m_server; }

private:
    EmberServer* m_server;
};

// For Manager::Options::providerFactory.
std::function<InstanceProvider*(Manager&, InstanceKey)> emberProviderFactory();
