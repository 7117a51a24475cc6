// A real call through the live window: the real engine and controller, JACK audio from a
// dummy-driver server of the test's own with a tone client, RTP to the connection's own port on
// loopback. The window's buttons connect, switch the mic on, record and end the call; the
// panel, the meter and the recording follow.

#include "app/live/levelmeter.h"
#include "app/live/livewindow.h"
#include "app/live/studiowindow.h"
#include "app/main/windowhelpers.h"
#include "app/services/xplatform.h"
#include "app/toneaudio.h"
#include "controller/fakehost.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace
{

using namespace jackloop;

class LiveWindowCall : public ToneAudioTest
{
protected:
    LiveWindowCall()
        : ToneAudioTest("brenva-lw")
    {
    }
};

TEST_F(LiveWindowCall, ConnectMicRecordAndHangUpThroughTheButtons)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.brup"), QSettings::IniFormat);
    xplatform::instance().setSettings(&settings);
    QStringList boxes;
    setMessageBoxRunner([&boxes](QMessageBox& b) {
        boxes << b.text();
        return int(QMessageBox::Ok);
    });

    const quint16 port = freeUdpPort();
    CLiveLib lib { fakeHost() }; // the real engine
    ToneClient tone("brenvalwtone", 8);
    std::unique_ptr<LiveWindow> live = createLiveWindow(nullptr, &lib);
    StudioWindow* w = live->studio();
    w->setSwitchPauses(false);
    // What the main window wires.
    QObject::connect(&lib, &CLiveLib::StartLevelMeter, w, &StudioWindow::StartLevelMeter);
    QObject::connect(&lib, &CLiveLib::UpdateCall, w, &StudioWindow::UpdateCall, Qt::QueuedConnection);
    w->setRecordFolder(dir.filePath("rec"));
    w->show();

    // The station and audio of loopToSelf; the Connect button makes the connection.
    StationProfile p = loopStation(port);
    lib.NewProfile(&p);
    w->NewProfile(&p, -2);
    lib.StartLivelib(0);
    ASSERT_TRUE(lib.engineRunning());
    pinToLoopback(lib);
    ASSERT_TRUE(startToneAudio(lib, tone));

    auto* connect = w->findChild<QPushButton*>("ConnectButton");
    auto* mic = w->findChild<QPushButton*>("MicButton");
    auto* record = w->findChild<QPushButton*>("RecordButton");
    connect->setChecked(true);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    ASSERT_TRUE(w->liveBits() & StudioWindow::Connected);
    ASSERT_TRUE(waitFor([&] { return linkToTone(tone); }, 5000));
    if (!mic->isHidden())
        mic->setChecked(true);
    lib.setMicOn(true);
    w->StartLevelMeter(true);

    const size_t start = tone.count.load();
    ASSERT_TRUE(waitFor([&] { return tone.count.load() > start + size_t(kRate); }, 15000));
    ASSERT_TRUE(waitFor([&] { return w->levelMeter()->sendGroup().bar[0] > 30; }, 5000))
        << "the meter shows the tone that goes out";
    EXPECT_FALSE(w->findChild<QLabel*>("ConnectionInfo")->text().isEmpty());

    record->setChecked(true);
    EXPECT_TRUE(w->liveBits() & StudioWindow::RecordOn) << boxes.join('|').toStdString();
    QTest::qWait(3500); // recordings of 2 s or less are not kept
    record->setChecked(false);
    EXPECT_FALSE(w->liveBits() & StudioWindow::RecordOn);
    const QStringList files = QDir(dir.filePath("rec")).entryList({ "*.wav" }, QDir::Files);
    ASSERT_FALSE(files.isEmpty())
        << "the call was recorded in " << lib.recordFolder().toStdString() << ": "
        << QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
    EXPECT_GT(QFileInfo(dir.filePath("rec/" + files.first())).size(), 48000 * 2 * 2 * 3)
        << "three seconds or more of audio";

    connect->setChecked(false);
    EXPECT_FALSE(w->liveBits() & StudioWindow::Connected);
    // A plain sender keeps its Mic switch over a disconnect; it goes off by its own button.
    mic->setChecked(false);
    EXPECT_FALSE(w->liveBits() & StudioWindow::MicOn);
    EXPECT_TRUE(mic->isVisible());
    EXPECT_FALSE(mic->isChecked());
    w->StartLevelMeter(false);
    lib.AudioOff();
    lib.StopLivelib();
    live.reset();
    setMessageBoxRunner({});
    xplatform::instance().setSettings(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
