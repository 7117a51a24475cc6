// An Ember+ consumer from npm (node-emberplus) against our providers: it browses the whole
// tree, reads, subscribes, sets "Input Level" and invokes "Record". Behind each provider a
// stand-in instance answers a write as an instance does: its next status publishes the value
// again and the connection status changes.
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/ember/emberserver.h"
#include "manager/ember/s101.h"
#include "manager/remoteparameter.h"
#include "tests/manager/ember/consumersteps.h"
#include "tests/manager/ember/emberlisten.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace
{

// What an instance does with the manager's commands, seen from the provider: a write of a
// level is applied and published back with the next status, which also reports "Calling".
struct StandInInstance {
    explicit StandInInstance(EmberServer& s)
        : server(s)
    {
        QObject::connect(&server, &EmberServer::emberSendToInstance, [this](uint, int par, int value, QByteArray) {
            commands.push_back({ par, value });
            if (par != kParInputLevel)
                return;
            QTimer::singleShot(100, [this, value] {
                server.SendToEmber(kParInputLevel, value, nullptr);
                server.SendToEmber(kParStatus, 3, nullptr);
            });
        });
    }
    EmberServer& server;
    std::vector<std::pair<int, int>> commands;
};

quint16 listen(EmberServer& s)
{
    return listenOnFreePort(s);
}

} // namespace

TEST(EmberNpmConsumer, BrowsesReadsSubscribesSetsAndInvokes)
{
    const char* modules = std::getenv("BRENVA_EMBER_NPM");
    ASSERT_TRUE(modules && *modules);
    const std::string dir = testsupport::tempDir("ember-npm");
    ASSERT_FALSE(dir.empty());
    EmberServer::setNetWork(QHostAddress::LocalHost);

    // Two instances, each with its provider; one consumer for each, at the same time.
    EmberServer first, second;
    first.setInstanceKey(1);
    second.setInstanceKey(2);
    StandInInstance one(first), two(second);
    const quint16 ports[] = { listen(first), listen(second) };
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], 0);

    const std::string script = std::string(std::getenv("BRENVA_SOURCE_DIR")) + "/tests/manager/ember/ember_consumer.js";
    testsupport::ChildProcess consumers[2];
    const int levels[] = { -6, 4 };
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(
            consumers[i].start({ "node", script, modules, std::to_string(ports[i]), std::to_string(levels[i]), "3" },
                dir + "/consumer" + std::to_string(i) + ".log", 90));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !consumers[0].running() && !consumers[1].running(); }, 100000));

    StandInInstance* instances[] = { &one, &two };
    for (int i = 0; i < 2; ++i) {
        const std::string log = consumers[i].log();
        EXPECT_EQ(consumers[i].exitStatus(), 0) << log;
        const auto s = consumerSteps(log);
        // root, its eight nodes and 55 parameters and functions
        EXPECT_EQ(s.count("browsed") ? s.at("browsed") : "", R"({"nodes":9,"parameters":45,"functions":10})") << log;
        EXPECT_EQ(
            s.count("read") ? s.at("read") : "", R"({"product":"Brenva","company":"Quendal","group":1,"groupMax":12})")
            << log;
        EXPECT_EQ(s.count("status") ? s.at("status") : "", R"({"value":3})") << log;
        EXPECT_TRUE(s.count("level")) << log;
        EXPECT_EQ(s.count("invoked") ? s.at("invoked") : "", R"({"success":true})") << log;
        EXPECT_TRUE(s.count("done")) << log;
        // The instance got the level and the recording command, nothing else.
        const std::vector<std::pair<int, int>> expected = { { kParInputLevel, levels[i] }, { kParRecord, 1 } };
        EXPECT_EQ(instances[i]->commands, expected);
    }
    EXPECT_EQ(first.tree().find(kParInputLevel)->value.integer, -6);
    EXPECT_EQ(second.tree().find(kParInputLevel)->value.integer, 4);
    // Both consumers left.
    EXPECT_TRUE(testsupport::waitUntil([&] { return first.clientCount() == 0 && second.clientCount() == 0; }));
}

// emberplus-connection, used as its documentation shows, lists the whole tree at its first try
// while the instance keeps publishing values (as a live instance does several times a second).
TEST(EmberNpmConsumer, EmberplusConnectionExpandsTheWholeTreeWhileValuesChange)
{
    const char* modules = std::getenv("BRENVA_EMBER_NPM");
    ASSERT_TRUE(modules && *modules);
    const std::string dir = testsupport::tempDir("ember-connection");
    ASSERT_FALSE(dir.empty());
    EmberServer::setNetWork(QHostAddress::LocalHost);
    EmberServer provider;
    provider.setInstanceKey(1);
    const quint16 port = listen(provider);
    ASSERT_NE(port, 0);
    int tick = 0;
    QTimer publisher;
    QObject::connect(&publisher, &QTimer::timeout, [&] {
        ++tick;
        provider.SendToEmber(kParStatus, tick % 4, nullptr);
        provider.SendToEmber(kParInputLevel, -(tick % 40), nullptr);
        provider.SendToEmber(kParLiveJitterBuffer, tick % 100, nullptr);
        provider.SendToEmber(kParName, 0, tick % 2 ? "Studio A" : "Studio B");
        provider.SendToEmber(kParRecordTime, 0, std::to_string(tick).c_str());
    });
    publisher.start(20);

    const std::string script
        = std::string(std::getenv("BRENVA_SOURCE_DIR")) + "/tests/manager/ember/ember_connection_consumer.js";
    testsupport::ChildProcess consumer;
    ASSERT_TRUE(consumer.start({ "node", script, modules, std::to_string(port) }, dir + "/consumer.log", 90));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !consumer.running(); }, 100000));
    publisher.stop();
    const std::string log = consumer.log();
    EXPECT_EQ(consumer.exitStatus(), 0) << log;
    const auto s = consumerSteps(log);
    EXPECT_EQ(s.count("expanded") ? s.at("expanded") : "", R"({"nodes":9,"parameters":45,"functions":10,"other":0})")
        << log;
    EXPECT_EQ(s.count("read") ? s.at("read") : "", R"({"product":"Brenva"})") << log;
    EXPECT_GT(tick, 0);
}

// Sixteen consumers that connect and never send anything fill the provider; a real panel that
// comes after they have been silent long enough takes the place of one of them, and a consumer
// that keeps talking keeps its place.
TEST(EmberNpmConsumer, SilentConsumersMakeRoomForARealPanel)
{
    const char* modules = std::getenv("BRENVA_EMBER_NPM");
    ASSERT_TRUE(modules && *modules);
    const std::string dir = testsupport::tempDir("ember-idle");
    ASSERT_FALSE(dir.empty());
    EmberServer::setNetWork(QHostAddress::LocalHost);
    EmberServer provider;
    provider.setInstanceKey(1);
    StandInInstance instance(provider);
    const quint16 port = listen(provider);
    ASSERT_NE(port, 0);
    QSignalSpy removed(&provider, &EmberServer::emberClientRemoved);

    // One that talks (a keep-alive now and then) and fifteen silent ones.
    const int cap = EmberServer::maxConsumers();
    std::vector<std::unique_ptr<QTcpSocket>> consumers;
    for (int i = 0; i < cap; ++i) {
        consumers.push_back(std::make_unique<QTcpSocket>());
        consumers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return provider.clientCount() == cap; }));
    QTcpSocket& talker = *consumers.front();
    const ember::Bytes keepAlive = ember::s101::frame(ember::s101::keepAliveRequest(0));
    const auto talk = [&] {
        const qint64 before = talker.bytesAvailable();
        talker.write(reinterpret_cast<const char*>(keepAlive.data()), qint64(keepAlive.size()));
        return testsupport::waitUntil([&] { return talker.bytesAvailable() > before; });
    };

    // While nobody has been silent for the limit, a newcomer is refused.
    EmberServer::setIdleLimit(EmberServer::kDefaultIdleLimit);
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(testsupport::waitUntil([&] { return early.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(provider.clientCount(), cap);

    // With a short limit: once the silent ones have passed it, the talker speaks last and the
    // panel comes.
    constexpr qint64 kLimit = 300; // [ms]
    EmberServer::setIdleLimit(kLimit);
    QElapsedTimer silence;
    silence.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return silence.elapsed() > kLimit; }, 5000));
    ASSERT_TRUE(talk());
    const std::string script = std::string(std::getenv("BRENVA_SOURCE_DIR")) + "/tests/manager/ember/ember_consumer.js";
    testsupport::ChildProcess panel;
    ASSERT_TRUE(panel.start({ "node", script, modules, std::to_string(port), "-9", "3" }, dir + "/panel.log", 90));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panel.running(); }, 100000));
    EmberServer::setIdleLimit(EmberServer::kDefaultIdleLimit);
    const std::string log = panel.log();
    EXPECT_EQ(panel.exitStatus(), 0) << log;
    const auto steps = consumerSteps(log);
    EXPECT_TRUE(steps.count("done")) << log;
    const std::vector<std::pair<int, int>> expected = { { kParInputLevel, -9 }, { kParRecord, 1 } };
    EXPECT_EQ(instance.commands, expected);

    // It took the place of a silent one, whose leaving says why; the talker is still served.
    ASSERT_FALSE(removed.isEmpty());
    EXPECT_TRUE(removed.first()[1].toString().contains("sent nothing")) << removed.first()[1].toString().toStdString();
    EXPECT_EQ(talker.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(talk());
    int closed = 0;
    for (const auto& c : consumers)
        closed += c->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
    EXPECT_GE(closed, 1);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
