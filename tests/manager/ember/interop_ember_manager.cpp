// The manager with its Ember+ providers and two real Brenva programs behind them, and an
// Ember+ consumer from npm (node-emberplus) on each: it browses the whole tree, reads the
// values the programs reported, and sets "Input Level", which reaches the program and comes
// back in its next status as a published value. Then the other npm consumer,
// emberplus-connection, lists the whole tree at once.

#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/core/manager.h"
#include "manager/core/managerextension.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/ember/emberprovider.h"
#include "manager/ember/emberserver.h"
#include "manager/remoteparameter.h"
#include "tests/manager/ember/consumersteps.h"
#include "tests/manager/programsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

using testsupport::waitUntil;

namespace
{

QString g_binary;

// Keeps every value the manager publishes (the distribution hands them to the providers).
struct KeptValues : ManagerExtension {
    void publish(InstanceKey key, const ManagedInstance&, int qirapar, int value, const QByteArray&) override
    {
        kept.push_back({ key, qirapar, value });
    }
    bool published(InstanceKey key, int qirapar, int value) const
    {
        for (const auto& k : kept)
            if (k.key == key && k.qirapar == qirapar && k.value == value)
                return true;
        return false;
    }
    struct Kept {
        InstanceKey key;
        int qirapar;
        int value;
    };
    std::vector<Kept> kept;
};

} // namespace

TEST(EmberManagerPrograms, NpmConsumersControlRealPrograms)
{
    const char* modules = std::getenv("BRENVA_EMBER_NPM");
    ASSERT_TRUE(modules && *modules);
    QTemporaryDir dir;
    const QString home = dir.path();
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home + "/data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit());

    QSettings global(home + "/BrenvaManager.ini", QSettings::IniFormat);
    Manager::Options o;
    o.global = &global;
    o.ownExecutable = home + "/brenva-manager-service";
    o.providerFactory = emberProviderFactory();
    auto manager = std::make_unique<Manager>(o);
    auto toProviders = std::make_unique<ParameterDistribution>(*manager, ParameterDistribution::AddressRegistration {});
    KeptValues distribution;
    manager->addExtension(&distribution);

    const QString a = makeSettings(home, "A"), b = makeSettings(home, "B");
    const int ports[] = { testsupport::freePort(SOCK_STREAM), testsupport::freePort(SOCK_STREAM) };
    ASSERT_NE(ports[0], 0);
    ASSERT_NE(ports[1], ports[0]);
    const QString config = home + "/studio.brma";
    {
        QSettings c(config, QSettings::IniFormat);
        c.beginGroup("Instances");
        const QString files[] = { a, b };
        for (int i = 0; i < 2; ++i) {
            const QString k = QStringLiteral("Instance%1").arg(i);
            c.setValue(k, files[i]);
            c.setValue(k + "_exe", g_binary);
            c.setValue(k + "_emberport", ports[i]);
            c.setValue(k + "_inactivitytime", 60);
        }
        c.endGroup();
    }
    manager->openConfiguration(config);
    const InstanceKey keys[] = { Manager::instanceKey(a), Manager::instanceKey(b) };
    const auto provider = [&](int i) {
        return static_cast<EmberInstanceProvider*>(manager->findInstance(keys[i])->provider)->server();
    };
    // Both programs started, linked and reported their names through the providers.
    ASSERT_TRUE(waitUntil(
        [&] {
            return provider(0)->tree().find(kParName)->value.text == "Studio A"
                && provider(1)->tree().find(kParName)->value.text == "Studio B";
        },
        90000));
    EXPECT_TRUE(provider(0)->isListening());
    EXPECT_EQ(EmberServer::network(), QHostAddress(QHostAddress::LocalHost));

    const std::string script = std::string(std::getenv("BRENVA_SOURCE_DIR")) + "/tests/manager/ember/ember_consumer.js";
    testsupport::ChildProcess consumers[2];
    const int levels[] = { -6, 3 };
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(consumers[i].start(
            { "node", script, modules, std::to_string(ports[i]), std::to_string(levels[i]), "1", "no" },
            (home + QStringLiteral("/consumer%1.log").arg(i)).toStdString(), 90));
    ASSERT_TRUE(waitUntil([&] { return !consumers[0].running() && !consumers[1].running(); }, 100000));

    for (int i = 0; i < 2; ++i) {
        const std::string log = consumers[i].log();
        EXPECT_EQ(consumers[i].exitStatus(), 0) << log;
        const auto s = consumerSteps(log);
        EXPECT_EQ(s.count("browsed") ? s.at("browsed") : "", R"({"nodes":9,"parameters":45,"functions":10})") << log;
        EXPECT_TRUE(s.count("level")) << log;
        // The program took the level and reported it back: its status publishes it again.
        EXPECT_TRUE(waitUntil([&] { return manager->findInstance(keys[i])->cache.inputLevel == levels[i]; }, 20000))
            << i;
        EXPECT_TRUE(waitUntil([&] { return distribution.published(keys[i], kParInputLevel, levels[i]); }, 20000)) << i;
        EXPECT_EQ(provider(i)->tree().find(kParInputLevel)->value.integer, levels[i]);
    }
    // emberplus-connection lists the whole tree of a provider with a live program behind it at
    // its first try, as its documentation shows it.
    const std::string connectionScript
        = std::string(std::getenv("BRENVA_SOURCE_DIR")) + "/tests/manager/ember/ember_connection_consumer.js";
    testsupport::ChildProcess connection;
    ASSERT_TRUE(connection.start({ "node", connectionScript, modules, std::to_string(ports[0]) },
        (home + QStringLiteral("/connection.log")).toStdString(), 90));
    ASSERT_TRUE(waitUntil([&] { return !connection.running(); }, 100000));
    const std::string log = connection.log();
    EXPECT_EQ(connection.exitStatus(), 0) << log;
    const auto steps = consumerSteps(log);
    EXPECT_EQ(
        steps.count("expanded") ? steps.at("expanded") : "", R"({"nodes":9,"parameters":45,"functions":10,"other":0})")
        << log;

    manager->removeExtension(&distribution);
    toProviders.reset();
    manager.reset();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    g_binary = qEnvironmentVariable("BRENVA_BINARY");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("JACK_NO_START_SERVER", "1");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
