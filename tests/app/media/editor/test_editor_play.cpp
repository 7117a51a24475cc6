// The editor's play from the cursor through the real engine and controller to a JACK dummy
// server: the file, made by sox, is a 400 Hz tone for three seconds and a 1 kHz tone after it,
// so what the far end hears first tells where playback began.

#include "app/main/editorwiring.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "audio/tonecheck.h"
#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "controller/jackloop.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

using namespace jackloop;

bool sox(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool toneFile(const QString& wav, int hz, int seconds)
{
    return sox({ QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
        QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
        QString::number(seconds), QStringLiteral("sine"), QString::number(hz), QStringLiteral("vol"),
        QStringLiteral("0.25") });
}

// Windows of 0.25 s of x that fit a tone of hz at the test's amplitude.
int windowsAt(const std::vector<double>& x, double hz)
{
    const size_t w = kRate / 4;
    int good = 0;
    for (size_t at = 0; at + w <= x.size(); at += w) {
        const ToneFit fit = fitTone(
            std::vector<double>(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + w)), hz, kRate);
        if (std::fabs(fit.amplitude - kAmp) <= kAmp * 0.1 && fit.maxResidual < kAmp * 0.1)
            ++good;
    }
    return good;
}

class EditorPlay : public JackLoopTest
{
protected:
    EditorPlay()
        : JackLoopTest("brenva-ed")
    {
    }

    // A server that did not come up tells why in its log, which the fixture removes.
    void TearDown() override
    {
        if (HasFailure()) {
            QFile log(QString::fromStdString(log_));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "jackd log:\n%s\n", log.readAll().constData());
        }
        JackLoopTest::TearDown();
    }

    // A loopback connection on the real engine with JACK audio, and the timers the live window
    // would run for the player.
    void connect(CLiveLib& lib)
    {
        lib.gains().playerRouting = 2;
        loopToSelf(lib, client_, freeUdpPort());
        if (HasFatalFailure())
            return;
        QObject::connect(&lib, &CLiveLib::StartStopTimer, &lib, [this](int type, int ms) {
            if (type == 2) {
                playTimer_.setInterval(ms);
                playTimer_.start();
            } else if (type == 3) {
                playTimer_.stop();
            }
        });
        QObject::connect(&playTimer_, &QTimer::timeout, &lib, [this, &lib] {
            if (!lib.myplayTimer()) {
                playTimer_.stop();
                lib.myplayFileEnd();
            }
        });
    }

    ToneClient client_ { "brenvaeditor", 4, false };
    QTemporaryDir dir_;
    QTimer playTimer_;
};

TEST_F(EditorPlay, PlayFromTheCursorIsHeardFromThatPosition)
{
    const QString low = dir_.filePath(QStringLiteral("low.wav")), high = dir_.filePath(QStringLiteral("high.wav"));
    const QString wav = dir_.filePath(QStringLiteral("two tones.wav"));
    ASSERT_TRUE(toneFile(low, 400, 3));
    ASSERT_TRUE(toneFile(high, 1000, 3));
    ASSERT_TRUE(sox({ low, high, wav }));

    CLiveLib lib { fakeHost() };
    connect(lib);
    if (HasFatalFailure())
        return;
    QSettings settings(dir_.filePath(QStringLiteral("BRENVA.brup")), QSettings::IniFormat);
    Edit edit(nullptr, &settings, dir_.filePath(QStringLiteral("QiraShared")));
    wireEditor(&edit, &lib, nullptr);
    // The live window's part: load and play what the editor asks for.
    QObject::connect(&edit, &Edit::NewPlayFile, &lib, [&lib](const QString& path) {
        if (!path.isEmpty())
            lib.setPlayFile(path);
    });
    QObject::connect(&edit, &Edit::EditPlay, &lib, [&lib](qlonglong ms) { lib.StartPlay(int(ms), 1); });
    QObject::connect(&edit, &Edit::EditStop, &lib, [&lib] { lib.StartPlay(-2, 0); });

    ASSERT_EQ(lib.setPlayFile(wav), 0);
    ASSERT_EQ(edit.currentFile(), wav); // the controller's report reached the editor
    ASSERT_EQ(edit.envelope()->total(), 300);

    edit.envelope()->SetCursorMs(3000);
    QSignalSpy positions(&lib, &CLiveLib::newPlayingSample);
    edit.on_Play_pressed();
    ASSERT_TRUE(edit.isPlaying());

    // Two seconds of what arrives, from the first loud sample on: the second tone throughout
    // (half its windows whole is enough on a loaded machine), the first tone nowhere.
    ASSERT_TRUE(waitFor([&] { return client_.count.load() >= size_t(2 * kRate); }, 30000))
        << "kept " << client_.count.load();
    const std::vector<double> heard(client_.kept.begin(), client_.kept.begin() + 2 * kRate);
    EXPECT_GE(windowsAt(heard, 1000), 4) << "the far end did not hear the second tone";
    EXPECT_EQ(windowsAt(heard, 400), 0) << "playback began before the cursor";

    // The positions the controller reports begin at the cursor, and the waveform follows them.
    ASSERT_TRUE(waitFor([&] { return !positions.isEmpty(); }, 10000));
    EXPECT_GE(positions.first().at(0).toInt(), 3000);
    EXPECT_LT(positions.first().at(0).toInt(), 6000);
    EXPECT_TRUE(waitFor([&] { return edit.envelope()->cursor() > 150; }, 10000));

    edit.on_Stop_pressed();
    EXPECT_FALSE(edit.isPlaying());
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
