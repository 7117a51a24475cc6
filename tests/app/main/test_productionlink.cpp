// The production link of the main window with a mixer written in Python (tests/ipc/
// link_client.py) on loopback: taking the instance, the state request, commands, and peers that
// are not the mixer.

#include "app/live/studiowindow.h"
#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/managerstandin.h"
#include "app/services/programhost_app.h"
#include "app/shellmain.h"
#include "audio/ndibase.h"
#include "common/linkpeer.h"
#include "common/testsupport.h"
#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "ipc/linksocketserver.h"
#include "settings/optioncatalogue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using standin::waitUntil;

namespace
{

struct FakeAudio final : ProducerAudio {
    QString input, output;
    int reloads = 0;
    bool enabled = true;
    void forceNdi(const QString& in, const QString& out) override
    {
        input = in;
        output = out;
    }
    void reloadFromSettings() override { ++reloads; }
    void setSelectionEnabled(bool on) override
    {
        enabled = on;
        history << on;
    }
    QList<bool> history;
};

QByteArray runMixer(const QString& scenario, int port, const QString& source = {})
{
    return testsupport::runLinkPeer(scenario, port, "mixer secret", source);
}

} // namespace

// A main window with the production link on a free port: the mixer's secret, and "Desk 4" as
// the instance's name.
class ProductionLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings& settings = *w->settings();
        writeOption("Options/ProductionUrl", "ServeR", settings);
        ASSERT_TRUE(writeOption("Options/ProductionSecret", "mixer secret", settings));
        writeOption("Options/Ember/Name", "Desk 4", settings);
        settings.remove("Options/ProductionPeers"); // an earlier case's allow-list
    }
    // Shows the window with the faked audio selection and waits for the link to listen.
    void listen()
    {
        w->instanceLinks().audio = &audio;
        w->instanceLinks().productionPort = quint16(port);
        ASSERT_TRUE(showThroughPhaseTwo(*w));
        ASSERT_TRUE(waitUntil([&] { return testsupport::portHeld("127.0.0.1", port, SOCK_STREAM); }));
    }

    const int port = testsupport::freePort(SOCK_STREAM);
    FakeAudio audio; // outlives the window that points to it
    std::unique_ptr<MainWindow> w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
};

TEST_F(ProductionLink, MixerTakesTheInstanceAndCommandsIt)
{
    QSettings& settings = *w->settings();
    EXPECT_NE(settings.value("Options/ProductionSecret").toString(), "mixer secret") << "stored enciphered";
    ASSERT_NO_FATAL_FAILURE(listen());

    QSignalSpy calls(w->lib(), &CLiveLib::UpdateCall);
    const QByteArray out = runMixer("mixer", port);
    const QString ndi = w->lib()->ndiBase() ? w->lib()->ndiBase()->sourceDisplayName("Desk 4") : "Desk 4";
    EXPECT_TRUE(out.contains("got syncsetADD" + ndi.toUtf8() + "ORDER0")) << out.constData();
    EXPECT_TRUE(out.contains("got STATE-1")) << out.constData();
    EXPECT_EQ(audio.input, "mixer-host (MIX - Desk 4)");
    EXPECT_EQ(audio.output, "mixer-host (Desk 4)");
    ASSERT_FALSE(audio.history.isEmpty());
    EXPECT_FALSE(audio.history.first()) << "the audio selection is locked while the mixer holds the audio";
    // Among the codes the live window's reactions add.
    ASSERT_TRUE(waitUntil([&] {
        for (const QList<QVariant>& c : calls)
            if (c.at(1).toInt() == 151 && c.at(0).toString() == "On")
                return true;
        return false;
    }));

    // The mixer is gone: producer mode ends, and whoever gets its id next is nobody's mixer.
    ASSERT_TRUE(waitUntil([&] { return w->instanceLinks().partner == -1; }));
    ASSERT_TRUE(waitUntil([&] { return audio.enabled && audio.reloads == 1; }, 3000));
    const QByteArray bystander = runMixer("bystander", port);
    EXPECT_TRUE(bystander.contains("id 1")) << bystander.constData();
    EXPECT_TRUE(bystander.contains("no answer")) << bystander.constData();

    // A peer from an address that is not admitted never reaches the instance.
    writeOption("Options/ProductionPeers", "127.0.0.9", settings);
    w->NewOptions();
    standin::pump(300);
    const QByteArray listed = runMixer("refused", port);
    EXPECT_TRUE(listed.contains("first None")) << listed.constData();

    // No production URL: the link goes.
    writeOption("Options/ProductionUrl", "", settings);
    w->NewOptions();
    ASSERT_TRUE(waitUntil([&] { return !testsupport::portHeld("127.0.0.1", port, SOCK_STREAM); }));
}

// A new instance name while a mixer holds the instance: producer mode ends under the old name,
// and the wait for the mixer's input to go is bounded.
TEST_F(ProductionLink, RenamingLetsTheMixerGo)
{
    QSettings& settings = *w->settings();
    ASSERT_NO_FATAL_FAILURE(listen());

    struct Case {
        const char* name;
        int inputGoesAfterMs; // -1: the mixer's input never goes
        int minMs, maxMs;
    };
    for (const Case& c : { Case { "Desk 5", 800, 700, 3000 }, Case { "Desk 6", -1, 4900, 7000 } }) {
        SCOPED_TRACE(c.name);
        QProcess mixer;
        mixer.setProcessChannelMode(QProcess::MergedChannels);
        mixer.start("/usr/bin/python3",
            { QString::fromLocal8Bit(qgetenv("BRENVA_SOURCE_DIR")) + "/tests/ipc/link_client.py", "mixerstays",
                QString::number(port), "mixer secret" });
        ASSERT_TRUE(waitUntil([&] { return w->instanceLinks().partner >= 0; }, 10000)) << mixer.readAll().constData();
        const QString oldNdi = w->lib()->ndiBase()
            ? w->lib()->ndiBase()->sourceDisplayName(readOption("Options/Ember/Name", settings).toString())
            : readOption("Options/Ember/Name", settings).toString();
        // The device the mixer forced on the instance.
        w->lib()->audioState().input.name = "MIX - Desk";
        if (c.inputGoesAfterMs >= 0)
            QTimer::singleShot(c.inputGoesAfterMs, w.get(), [&] { w->lib()->audioState().input.name = "Studio"; });
        writeOption("Options/Ember/Name", c.name, settings);
        QElapsedTimer took;
        took.start();
        w->applyOptions();
        const qint64 ms = took.elapsed();
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        EXPECT_EQ(w->instanceLinks().partner, -1) << "the mixer is forgotten";
        QByteArray out;
        waitUntil(
            [&] {
                out += mixer.readAll();
                return mixer.state() == QProcess::NotRunning;
            },
            20000);
        if (mixer.state() != QProcess::NotRunning) {
            mixer.kill();
            mixer.waitForFinished(2000);
        }
        out += mixer.readAll();
        EXPECT_TRUE(out.contains("got syncsetSUB" + oldNdi.toUtf8())) << out.constData();
        w->lib()->audioState().input.name.clear();
    }
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
