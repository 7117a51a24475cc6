// The providers as the manager makes and drives them: where they listen, whom they admit (the
// configuration's "EmberAllowedPeers", kept when the configuration is saved), and consumers
// reported to the manager.

#include "common/qtwait.h"
#include "common/testsupport.h"
#include "emberconsumer.h"
#include "embermanager.h"
#include "manager/core/manager.h"
#include "manager/ember/emberprovider.h"
#include "manager/ember/emberserver.h"
#include "tests/manager/core/managertest.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace
{

// Writes a configuration with one instance and an Ember+ port, then has a manager open it, so each
// test meets a provider the manager made itself. An empty peers string leaves
// "Options/EmberAllowedPeers" out of the file, which tests the default and not an empty entry.
struct ManagerWithProviders {
    explicit ManagerWithProviders(const QString& peers)
    {
        global = std::make_unique<QSettings>(dir.filePath("BrenvaManager.ini"), QSettings::IniFormat);
        port = testsupport::freePort(SOCK_STREAM);
        config = dir.filePath("studio.brma");
        QSettings c(config, QSettings::IniFormat);
        c.setValue("Options/EmberNetworkNIC", -1);
        if (!peers.isEmpty())
            c.setValue("Options/EmberAllowedPeers", peers);
        // Not guarded (no inactivity time): shown and served, never started.
        c.setValue("Instances/Instance0", dir.filePath("a.brup"));
        c.setValue("Instances/Instance0_emberport", port);
        // Puts the values into the file before the manager opens it under the same path.
        c.sync();
        manager = makeEmberManager(global.get(), dir, "ember");
        manager->openConfiguration(config);
    }
    // Returns null when the instance is not found or has no provider, so the tests assert on it
    // first. The cast is unchecked: it relies on makeEmberManager giving instances an
    // EmberInstanceProvider.
    EmberServer* server()
    {
        const ManagedInstance* m = manager->findInstance(Manager::instanceKey(dir.filePath("a.brup")));
        return m && m->provider ? static_cast<EmberInstanceProvider*>(m->provider)->server() : nullptr;
    }
    // Members are destroyed in reverse order: the manager goes first, then the settings it was
    // given as a raw pointer, and the directory holding the files last.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> global;
    QString config;
    int port = 0;
    std::unique_ptr<Manager> manager;
};

} // namespace

TEST(EmberProvider, DefaultInterfaceIsLoopbackAndConsumersAreReported)
{
    ManagerWithProviders m({});
    ASSERT_TRUE(m.server());
    ASSERT_TRUE(m.server()->isListening());
    EXPECT_EQ(m.manager->listenAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(EmberServer::network(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(EmberServer::allowedPeers().isEmpty());

    // Both spies exist before the consumer connects, so neither the message nor the row update can
    // be missed.
    QSignalSpy messages(m.manager.get(), &Manager::StatusMessage);
    QSignalSpy rows(m.manager.get(), &Manager::StatusUpdate);
    EmberConsumer c;
    ASSERT_TRUE(c.connectTo(quint16(m.port)));
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.last()[0].toString(), QStringLiteral("Ember+ host: 127.0.0.1 port %1").arg(m.port));
    ASSERT_TRUE(waitUntil([&] { return !rows.isEmpty() && rows.last()[1].toString().contains("E+(1)"); }));

    // A consumer's write goes to the manager's command path.
    c.setValue({ 0, 4, 3 }, g::Value::ofInteger(-3));
    // The awaited element is the consumer's own write coming back; it has listed nothing, so no
    // directory answer can be mistaken for it.
    ASSERT_TRUE(c.waitElements(1));

    // Choosing no interface again keeps loopback.
    m.manager->selectEmberInterface(-1);
    EXPECT_EQ(EmberServer::network(), QHostAddress(QHostAddress::LocalHost));
}

TEST(EmberProvider, OnlyListedPeersAreAdmittedAndTheListIsKept)
{
    ManagerWithProviders m("127.0.0.2, 10.1.2.3");
    ASSERT_TRUE(m.server());
    EXPECT_EQ(EmberServer::allowedPeers(), QStringList({ "127.0.0.2", "10.1.2.3" }));
    EmberConsumer refused;
    // The result is left unchecked because the connection may be closed at once; waitClosed is
    // what proves the refusal.
    refused.connectTo(quint16(m.port), QHostAddress("127.0.0.1"), false);
    EXPECT_TRUE(refused.waitClosed());
    EmberConsumer admitted;
    ASSERT_TRUE(admitted.connectTo(quint16(m.port), QHostAddress("127.0.0.2")));
    admitted.getDirectory({});
    EXPECT_TRUE(admitted.waitElements(1));
    EXPECT_EQ(m.server()->clientCount(), 1);

    m.manager->saveSettings();
    QSettings saved(m.config, QSettings::IniFormat);
    // Compares the raw string, comma and space included, so a list rebuilt from the parsed
    // addresses with another separator would fail.
    EXPECT_EQ(saved.value("Options/EmberAllowedPeers").toString(), "127.0.0.2, 10.1.2.3") << "kept as written";
    m.manager.reset();
    // The list is static in EmberServer and outlives the manager, so it is emptied for the tests
    // that follow.
    EmberServer::setAllowedPeers({});
}

// A consumer asks for what it wants: its coming publishes nothing again (to the other consumers
// and to every OSC target, which is where published values go).
TEST(EmberProvider, ConsumerComingRepublishesNothing)
{
    ManagerWithProviders m({});
    managertest::KeptExtension kept;
    m.manager->addExtension(&kept);
    const InstanceKey key = Manager::instanceKey(m.dir.filePath("a.brup"));
    const QByteArray block = managertest::Block().status(3).bytes;
    ASSERT_TRUE(m.manager->parseStatusBlock(key, block));
    ASSERT_FALSE(kept.published.empty());
    // The first status block must have published something; otherwise the equal count at the end
    // would prove nothing.
    const size_t before = kept.published.size();

    QSignalSpy messages(m.manager.get(), &Manager::StatusMessage);
    EmberConsumer c;
    ASSERT_TRUE(c.connectTo(quint16(m.port)));
    ASSERT_TRUE(waitUntil([&] { return !messages.isEmpty(); }));
    // The instance's next status, unchanged, changes nothing.
    ASSERT_TRUE(m.manager->parseStatusBlock(key, block));
    EXPECT_EQ(kept.published.size(), before);
    // kept is declared after m and so destroyed before it; the manager must let go of the pointer
    // first.
    m.manager->removeExtension(&kept);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir runtime;
    // Set before any test makes a manager, so what is placed under the runtime directory lands in
    // a temporary one that lasts until main returns.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
