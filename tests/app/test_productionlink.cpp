// The production link of the main window with a mixer written in Python (tests/ipc/
// link_client.py) on loopback: taking the instance, the state request, commands, and peers that
// are not the mixer.

#include "app/instancelinks.h"
#include "app/mainwindow.h"
#include "app/programhost_app.h"
#include "audio/ndibase.h"
#include "common/testsupport.h"
#include "controller/clivelib.h"
#include "ipc/linksocketserver.h"
#include "managerstandin.h"
#include "settings/optioncatalogue.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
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

// Waits through waitUntil and not through a blocking call of QProcess, because the window that
// must answer the script lives in this same thread. A script still running after 20 seconds is
// killed and its output so far returned, so a stuck scenario shows up as a missing text in the
// caller's checks.
QByteArray runMixer(const QString& scenario, int port, const QString& source = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args { QString::fromLocal8Bit(qgetenv("BRENVA_SOURCE_DIR")) + "/tests/ipc/link_client.py", scenario,
        QString::number(port), "mixer secret" };
    if (!source.isEmpty())
        args << source;
    p.start("/usr/bin/python3", args);
    QByteArray out;
    waitUntil(
        [&] {
            out += p.readAll();
            return p.state() == QProcess::NotRunning;
        },
        20000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
    }
    return out + p.readAll();
}

} // namespace

TEST(ProductionLink, MixerTakesTheInstanceAndCommandsIt)
{
    const int port = testsupport::freePort(SOCK_STREAM);
    auto w = std::make_unique<MainWindow>(QByteArrayList { "brenva" });
    QSettings& settings = *w->settings();
    writeOption("Options/ProductionUrl", "ServeR", settings);
    ASSERT_TRUE(writeOption("Options/ProductionSecret", "mixer secret", settings));
    writeOption("Options/Ember/Name", "Desk 4", settings);
    EXPECT_NE(settings.value("Options/ProductionSecret").toString(), "mixer secret") << "stored enciphered";
    FakeAudio audio;
    w->instanceLinks().audio = &audio;
    w->instanceLinks().productionPort = quint16(port);
    QSignalSpy phase2(w.get(), &MainWindow::phaseTwoDone);
    w->show();
    ASSERT_TRUE(phase2.wait(5000));
    ASSERT_TRUE(waitUntil([&] { return testsupport::portInUse("127.0.0.1", port, SOCK_STREAM); }));

    QSignalSpy calls(w->lib(), &CLiveLib::UpdateCall);
    const QByteArray out = runMixer("mixer", port);
    // With an NDI base the expected name is the one it builds from the station name; without one
    // the plain name is expected.
    const QString ndi = w->lib()->ndiBase() ? w->lib()->ndiBase()->sourceDisplayName("Desk 4") : "Desk 4";
    EXPECT_TRUE(out.contains("got syncsetADD" + ndi.toUtf8() + "ORDER0")) << out.constData();
    EXPECT_TRUE(out.contains("got STATE-1")) << out.constData();
    EXPECT_EQ(audio.input, "mixer-host (MIX - Desk 4)");
    EXPECT_EQ(audio.output, "mixer-host (Desk 4)");
    ASSERT_FALSE(audio.history.isEmpty());
    EXPECT_FALSE(audio.history.first()) << "the audio selection is locked while the mixer holds the audio";
    // The last call must carry 151 with the value "On". It is waited for because the script may
    // have ended before the window has handled its last command.
    ASSERT_TRUE(waitUntil([&] {
        return !calls.isEmpty() && calls.last().at(1).toInt() == 151 && calls.last().at(0).toString() == "On";
    }));

    // The mixer is gone: producer mode ends, and whoever gets its id next is nobody's mixer.
    ASSERT_TRUE(waitUntil([&] { return w->instanceLinks().partner == -1; }));
    // Exactly one reload is expected: the names forced by the mixer give way to the stored audio
    // settings once.
    ASSERT_TRUE(waitUntil([&] { return audio.enabled && audio.reloads == 1; }, 3000));
    const QByteArray bystander = runMixer("bystander", port);
    EXPECT_TRUE(bystander.contains("id 1")) << bystander.constData();
    EXPECT_TRUE(bystander.contains("no answer")) << bystander.constData();

    // A peer from an address that is not admitted never reaches the instance.
    writeOption("Options/ProductionPeers", "127.0.0.9", settings);
    w->NewOptions();
    // A refused peer leaves nothing in the window to wait for, so the new list gets a fixed 300 ms
    // to take effect before the next client connects.
    standin::pump(300);
    const QByteArray listed = runMixer("refused", port);
    EXPECT_TRUE(listed.contains("first None")) << listed.constData();

    // No production URL: the link goes.
    writeOption("Options/ProductionUrl", "", settings);
    w->NewOptions();
    ASSERT_TRUE(waitUntil([&] { return !testsupport::portInUse("127.0.0.1", port, SOCK_STREAM); }));
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // The directories are redirected before QApplication is built, so that settings and data of
    // the test land in the temporary home.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quendal");
    QCoreApplication::setApplicationName("Brenva");
    setExpectedProgramName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    AppProgramHost host;
    setProgramHost(&host);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // The host is a local of main, so the global pointer is cleared before it goes out of scope.
    setProgramHost(nullptr);
    return rc;
}
