// The audio selection dialog against real sound servers: a PulseAudio daemon with null sinks
// and a JACK server with the dummy driver, both started here, and the real engine behind the
// controller. The dialog is driven offscreen as a user would: the driver combo, the lists, the
// matrices, the cue button, OK and Cancel.

#include "app/live/livewindow.h"
#include "app/options/chooseaudioio.h"
#include "audio/tonecheck.h"
#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "controller/jackloop.h"
#include "platform/pulsedaemon.h"
#include "settings/matrixselection.h"
#include "settings/settingsfile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace
{

using jackloop::waitFor;

QStringList texts(const QTreeWidget* t)
{
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        out << t->topLevelItem(i)->text(0);
    return out;
}

QTreeWidgetItem* itemNamed(const QTreeWidget* t, const QString& name)
{
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->text(0) == name)
            return t->topLevelItem(i);
    return nullptr;
}

// Catches the maker's page instead of a browser.
class PageCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// ---- without sound servers -------------------------------------------------------------------

TEST(AudioDialogTexts, MixerPreset)
{
    const struct {
        const char* name;
        int in, out;
        const char* shown;
    } cases[] = {
        { "Talk", 48, 48, "Talk - 48/48 kHz" }, { "Music", 44, 48, "Music - 44.1/48 kHz" },
        { "Field", 96, 44, "Field - 96/44.1 kHz" }, { "", 48, 48, "" }, // no preset known: the label is cleared
    };
    for (const auto& c : cases)
        EXPECT_EQ(mixerPresetText(QString::fromUtf8(c.name), c.in, c.out), QString::fromUtf8(c.shown)) << c.name;
}

class NoServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testpeer::tempDir("brenva-aio-");
        // No sound server answers here.
        setenv("PULSE_SERVER", ("unix:" + dir + "/none.sock").c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        settings = openSettingsFile(QString::fromStdString(dir + "/a.brup"));
    }
    std::string dir;
    std::unique_ptr<QSettings> settings;
};

TEST_F(NoServer, AControllerProgramThatIsNotInstalledOpensItsMakersPage)
{
    PageCatcher pages;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &pages, "open");
    settings->setValue(umiControllerApp().settingsKey, QStringLiteral("brenva-no-such-controller"));
    settings->setValue(deduControllerApp().settingsKey, QStringLiteral("/nonexistent/dedu"));
    chooseaudioio dialog(nullptr, *settings);
    dialog.on_pushButtonUMI_clicked();
    dialog.on_pushButtonMIKID_clicked();
    ASSERT_EQ(pages.opened.size(), 2);
    EXPECT_EQ(pages.opened[0], QUrl(QString::fromLatin1(umiControllerApp().makerPage)));
    EXPECT_EQ(pages.opened[1], QUrl(QString::fromLatin1(deduControllerApp().makerPage)));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(NoServer, AnInstalledControllerProgramGetsItsOneArgument)
{
    PageCatcher pages;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &pages, "open");
    const std::string script = dir + "/controller";
    const std::string seen = dir + "/seen";
    {
        std::ofstream f(script);
        // Written aside and renamed, so the file never shows up half written.
        f << "#!/bin/sh\nprintf '%s|' \"$@\" > " << seen << ".part && mv " << seen << ".part " << seen << "\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    settings->setValue(deduControllerApp().settingsKey, QString::fromStdString(script));
    {
        chooseaudioio dialog(nullptr, *settings);
        dialog.on_pushButtonMIKID_clicked();
        EXPECT_TRUE(pages.opened.isEmpty());
        EXPECT_TRUE(testpeer::waitFor([&] { return std::filesystem::exists(seen); }, 5000));
    }
    std::ifstream f(seen);
    std::string args;
    std::getline(f, args);
    EXPECT_EQ(args, "qira|");
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(NoServer, WithoutServersTheListsStayEmptyAndOkStaysOff)
{
    CLiveLib lib;
    // JACK servers of other tests beside this one are not seen.
    lib.audioState().asioDrivers = brenva::JackServerList("brenva", dir);
    chooseaudioio dialog(&lib, *settings);
    dialog.show();
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("OK"));
    auto* inputs = dialog.findChild<QTreeWidget*>(QStringLiteral("inputdevices"));
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("asio"));
    ASSERT_TRUE(ok && inputs && combo);
    QTest::qWait(800);
    EXPECT_EQ(inputs->topLevelItemCount(), 0);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(combo->currentData().toString(), QStringLiteral("Wasapi Shared Mode"));
    // Escape is a Cancel: the window stays until hideme hides it.
    QSignalSpy hideme(&dialog, &chooseaudioio::hideme);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(hideme.count(), 1);
    EXPECT_TRUE(dialog.isVisible());
}

// Every text of the dialog's context marked, to see which go through the translation.
class Marker final : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return QByteArray(context) == "chooseaudioio" ? QStringLiteral("~") + QString::fromUtf8(source) : QString();
    }
    bool isEmpty() const override { return false; }
};

// A JACK server and no sound server: only what runs is offered, and the stored choice that does
// not run gives way to it.
class JackOnly : public jackloop::JackLoopTest
{
protected:
    JackOnly()
        : JackLoopTest("brenva-j")
    {
    }
    void SetUp() override
    {
        JackLoopTest::SetUp();
        dir = testpeer::tempDir("brenva-aio-");
        setenv("PULSE_SERVER", ("unix:" + dir + "/none.sock").c_str(), 1);
        settings = openSettingsFile(QString::fromStdString(dir + "/a.brup"));
    }
    std::string dir;
    std::unique_ptr<QSettings> settings;
};

TEST_F(JackOnly, OnlyTheDriverTypesThatRunAreOffered)
{
    CLiveLib lib;
    chooseaudioio dialog(&lib, *settings);
    dialog.show();
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("asio"));
    ASSERT_NE(combo, nullptr);
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i)
        offered << combo->itemData(i).toString();
    EXPECT_EQ(offered, QStringList { QStringLiteral("ASIO") });
    EXPECT_EQ(combo->currentText(), QStringLiteral("JACK"));
    auto* servers = dialog.findChild<QTreeWidget*>(QStringLiteral("asiodevices"));
    ASSERT_NE(servers, nullptr);
    EXPECT_TRUE(waitFor([&] { return itemNamed(servers, QString::fromStdString(name_)) != nullptr; }, 5000));
    // Before a server is chosen: a line says what to do, the choice rows stand side by side at
    // the bottom of both panes.
    auto* hint = dialog.findChild<QLabel*>(QStringLiteral("serverHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(waitFor([&] { return hint->isVisible(); }, 5000));
    auto* monoIn = dialog.findChild<QFrame*>(QStringLiteral("MonoInputframe"));
    auto* monoOut = dialog.findChild<QFrame*>(QStringLiteral("MonoOutputframe"));
    ASSERT_TRUE(monoIn && monoOut);
    EXPECT_TRUE(waitFor(
        [&] {
            return monoIn->mapTo(&dialog, monoIn->rect().bottomLeft()).y()
                == monoOut->mapTo(&dialog, monoOut->rect().bottomLeft()).y();
        },
        5000))
        << monoIn->mapTo(&dialog, QPoint()).y() << " " << monoOut->mapTo(&dialog, QPoint()).y();
    if (const char* shots = std::getenv("BRENVA_SCREENSHOTS")) {
        QTest::qWait(200); // the layout follows what the refresh hid
        dialog.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/audio-jack-unchosen.png"));
    }
    itemNamed(servers, QString::fromStdString(name_))->setSelected(true);
    EXPECT_TRUE(waitFor([&] { return !hint->isVisible(); }, 5000));

    // The channel columns are named in the user's language.
    auto* matrix = dialog.findChild<QTableWidget*>(QStringLiteral("InputMatrix"));
    ASSERT_TRUE(waitFor([&] { return matrix->columnCount() == 2 && matrix->horizontalHeaderItem(0); }, 5000));
    EXPECT_EQ(matrix->horizontalHeaderItem(0)->text(), QStringLiteral("Left"));
    Marker marker;
    QCoreApplication::installTranslator(&marker);
    dialog.retranslate(); // lists made anew: the server is chosen again
    ASSERT_TRUE(waitFor([&] { return hint->isVisible() && itemNamed(servers, QString::fromStdString(name_)); }, 5000));
    itemNamed(servers, QString::fromStdString(name_))->setSelected(true);
    EXPECT_TRUE(waitFor(
        [&] {
            return matrix->horizontalHeaderItem(0) && matrix->horizontalHeaderItem(0)->text() == QStringLiteral("~Left")
                && matrix->horizontalHeaderItem(1)->text() == QStringLiteral("~Right");
        },
        5000))
        << (matrix->horizontalHeaderItem(0) ? matrix->horizontalHeaderItem(0)->text().toStdString() : "none");
    QCoreApplication::removeTranslator(&marker);
}

// ---- with both servers ------------------------------------------------------------------------

StationProfile station()
{
    StationProfile p {};
    std::strcpy(p.name, "Studio");
    std::strcpy(p.server, "127.0.0.1:5004");
    p.protocol = 36;
    p.encoder = 4;
    p.mode = 2;
    p.sample_rate = jackloop::kRate;
    p.bitrate = 128000;
    return p;
}

class AudioDialog : public jackloop::JackLoopTest
{
protected:
    AudioDialog()
        : JackLoopTest("brenva-d")
    {
    }
    void SetUp() override
    {
        JackLoopTest::SetUp();
        ASSERT_TRUE(pulse.start({ "studio:Studio", "phones:Phones" }));
        settingsDir = testpeer::tempDir("brenva-aio-");
        settings = openSettingsFile(QString::fromStdString(settingsDir + "/a.brup"));
        StationProfile p = station();
        lib.NewProfile(&p);
        pinToLoopback(lib);
        live = createLiveWindow(nullptr, &lib);
    }
    void TearDown() override
    {
        dialog.reset();
        lib.SetMicOn(false);
        lib.AudioOff();
        lib.StopLivelib();
        pulse.stop();
        JackLoopTest::TearDown();
    }
    chooseaudioio& open()
    {
        dialog = std::make_unique<chooseaudioio>(&lib, *settings);
        QObject::connect(
            dialog.get(), &chooseaudioio::live_cue, dialog.get(), [this](bool on) { return live->on_MicAndCue(on); },
            Qt::DirectConnection);
        QObject::connect(dialog.get(), &chooseaudioio::hideme, dialog.get(), &QWidget::hide);
        return *dialog;
    }
    template <typename T> T* child(const char* name)
    {
        T* w = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString server() const { return QString::fromStdString(name_); }
    void chooseDriver(const QString& data)
    {
        auto* combo = child<QComboBox>("asio");
        const int i = combo->findData(data);
        ASSERT_GE(i, 0) << data.toStdString();
        combo->setCurrentIndex(i);
    }
    // Shows the JACK server in the dialog and waits for its channels.
    void chooseJack()
    {
        chooseDriver(QStringLiteral("ASIO"));
        auto* servers = child<QTreeWidget>("asiodevices");
        ASSERT_TRUE(waitFor([&] { return itemNamed(servers, server()) != nullptr; }, 5000));
        itemNamed(servers, server())->setSelected(true);
        ASSERT_TRUE(waitFor([&] { return child<QTableWidget>("InputMatrix")->rowCount() == 2; }, 5000));
    }
    // A fresh tone client on the server, wired to our client's first ports once they exist.
    std::unique_ptr<jackloop::ToneClient> toneIn()
    {
        auto tone = std::make_unique<jackloop::ToneClient>("tone" + std::to_string(++tones));
        EXPECT_TRUE(tone->open(name_));
        // The program's ports appear once its audio runs on this server.
        EXPECT_TRUE(waitFor([&] { return tone->wireFirstPorts(); }, 30000)) << "no out_1 port to wire";
        return tone;
    }
    // The tone comes back at its level, without gaps.
    void expectToneBack(jackloop::ToneClient& tone)
    {
        ASSERT_TRUE(waitFor([&] { return tone.count.load() > size_t(jackloop::kRate); }, 30000))
            << "kept " << tone.count.load();
        const std::vector<double> tail = tone.tail(jackloop::kRate / 2);
        const ToneFit fit = fitTone(tail, jackloop::kHz, jackloop::kRate);
        EXPECT_NEAR(fit.amplitude, jackloop::kAmp, jackloop::kAmp * 0.05);
        EXPECT_LT(fit.maxResidual, jackloop::kAmp * 0.05);
    }

    testpeer::PulseDaemon pulse;
    std::string settingsDir;
    std::unique_ptr<QSettings> settings;
    CLiveLib lib;
    std::unique_ptr<LiveWindow> live;
    std::unique_ptr<chooseaudioio> dialog;
    int tones = 0;
};

TEST_F(AudioDialog, ListsShowTheServersDevicesAndChannels)
{
    chooseaudioio& d = open();
    d.show();
    auto* inputs = child<QTreeWidget>("inputdevices");
    auto* outputs = child<QTreeWidget>("outputdevices");
    auto* ok = child<QPushButton>("OK");
    ASSERT_TRUE(waitFor([&] { return inputs->topLevelItemCount() > 0 && outputs->topLevelItemCount() > 0; }, 5000));
    EXPECT_TRUE(texts(inputs).contains(QStringLiteral("System default")));
    EXPECT_TRUE(texts(inputs).contains(QStringLiteral("Monitor of Studio")));
    EXPECT_TRUE(texts(outputs).contains(QStringLiteral("Studio")));
    EXPECT_TRUE(texts(outputs).contains(QStringLiteral("Phones")));
    ASSERT_TRUE(inputs->currentItem());
    EXPECT_EQ(inputs->currentItem()->text(0), QStringLiteral("System default"));
    // Two channels: the matrix and the mode list step aside, the diagonal is the assignment.
    EXPECT_TRUE(child<QWidget>("InputMatrix")->isHidden());
    EXPECT_TRUE(child<QWidget>("UseInputsModes")->isHidden());
    ASSERT_EQ(d.inputEntries().size(), 2);
    EXPECT_EQ(d.inputEntries()[0].sampleRates.value(0), 48000);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(child<QPushButton>("checkCue")->isEnabled());
    // A look at the window as the user sees it (BRENVA_SCREENSHOTS names a folder).
    if (const char* shots = std::getenv("BRENVA_SCREENSHOTS")) {
        QTest::qWait(200); // the layout follows what the refresh hid
        d.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/audio-pulse.png"));
    }

    // The JACK server: its name in the server list, its ports as matrix rows.
    ASSERT_NO_FATAL_FAILURE(chooseJack());
    auto* inMatrix = child<matrixSelection>("InputMatrix");
    auto* outMatrix = child<matrixSelection>("OutputMatrix");
    EXPECT_EQ(inMatrix->verticalHeaderItem(0)->text(), QStringLiteral("system:capture_1"));
    EXPECT_EQ(outMatrix->verticalHeaderItem(1)->text(), QStringLiteral("system:playback_2"));
    EXPECT_EQ(child<QComboBox>("UseInputsModes")->currentText(), QStringLiteral("Stereo"));
    EXPECT_TRUE(ok->isEnabled());
    // A matrix press takes a stream channel away: the selection is incomplete.
    inMatrix->check(0, 0);
    EXPECT_FALSE(ok->isEnabled());
    inMatrix->check(0, 0);
    EXPECT_TRUE(ok->isEnabled());
    if (const char* shots = std::getenv("BRENVA_SCREENSHOTS"))
        d.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/audio-jack.png"));
}

TEST_F(AudioDialog, ASinkThatComesAndGoesWhileShownUpdatesTheLists)
{
    chooseaudioio& d = open();
    d.show();
    auto* outputs = child<QTreeWidget>("outputdevices");
    ASSERT_TRUE(waitFor([&] { return texts(outputs).contains(QStringLiteral("Phones")); }, 5000));
    const int module = pulse.loadSink("extra:Extra");
    ASSERT_GE(module, 0);
    EXPECT_TRUE(waitFor([&] { return texts(outputs).contains(QStringLiteral("Extra")); }, 5000));
    ASSERT_TRUE(pulse.unloadModule(module));
    EXPECT_TRUE(waitFor([&] { return !texts(outputs).contains(QStringLiteral("Extra")); }, 5000));
    // Shown, the dialog only follows the system; it warns only while hidden.
    EXPECT_EQ(d.deviceWarning(), nullptr);
}

TEST_F(AudioDialog, HiddenTheDialogReportsTheChosenDeviceGoing)
{
    const int other = pulse.loadSink("other:Other");
    const int extra = pulse.loadSink("extra:Extra");
    ASSERT_GE(other, 0);
    ASSERT_GE(extra, 0);
    settings->setValue(QStringLiteral("Audio/Output"), QStringLiteral("Extra"));
    chooseaudioio& d = open();
    ASSERT_EQ(d.selection().Output.name, QStringLiteral("Extra"));
    QTest::qWait(300); // the watcher holds its first picture
    // A device that is neither the input nor the output gives no box.
    ASSERT_TRUE(pulse.unloadModule(other));
    QTest::qWait(500);
    EXPECT_TRUE(!d.deviceWarning() || !d.deviceWarning()->isVisible());

    ASSERT_TRUE(pulse.unloadModule(extra));
    ASSERT_TRUE(waitFor([&] { return d.deviceWarning() && d.deviceWarning()->isVisible(); }, 5000));
    EXPECT_EQ(d.deviceWarning()->text(), QStringLiteral("Your currently selected audio output is removed:\nExtra"));
    EXPECT_EQ(d.deviceWarning()->windowTitle(), QStringLiteral("Error"));
    // Another report while the box is up names both devices.
    const int again = pulse.loadSink("again:Again");
    ASSERT_TRUE(pulse.unloadModule(again));
    EXPECT_TRUE(waitFor(
        [&] {
            return d.deviceWarning()->text()
                == QStringLiteral("Your currently selected audio device is removed:\nSystem default\nExtra");
        },
        5000));
    EXPECT_TRUE(d.devicesChanged());
}

TEST_F(AudioDialog, CueTestRoutesTheMicrophoneToTheHeadphones)
{
    chooseaudioio& d = open();
    d.show();
    ASSERT_NO_FATAL_FAILURE(chooseJack());
    auto* cue = child<QPushButton>("checkCue");
    auto* ok = child<QPushButton>("OK");
    auto* cancel = child<QPushButton>("Cancel");
    ASSERT_TRUE(cue->isEnabled());
    cue->click();
    ASSERT_TRUE(cue->isChecked());
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    ASSERT_TRUE(CLiveLib::audioIsOn());
    EXPECT_EQ(lib.audioState().asioDriverName, server());
    EXPECT_TRUE(lib.IsCueOn());
    auto tone = toneIn();
    expectToneBack(*tone);

    // Ending the test takes the microphone off the headphones.
    cue->click();
    EXPECT_FALSE(lib.IsCueOn());
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    QTest::qWait(300);
    const ToneFit quiet = fitTone(tone->tail(jackloop::kRate / 10), jackloop::kHz, jackloop::kRate);
    EXPECT_LT(quiet.amplitude, jackloop::kAmp * 0.01);

    // A change of the selection ends a running test.
    cue->click();
    ASSERT_TRUE(lib.IsCueOn());
    child<QRadioButton>("left")->click();
    EXPECT_FALSE(cue->isChecked());
    EXPECT_FALSE(lib.IsCueOn());
}

TEST_F(AudioDialog, OkSwitchesTheRunningAudioAndCancelRestoresIt)
{
    // On air on the PulseAudio default devices, the microphone on the headphones.
    chooseaudioio& d = open();
    ASSERT_EQ(lib.SetMicOn(true), QString());
    lib.SetCue(true);
    ASSERT_TRUE(CLiveLib::audioIsOn());
    EXPECT_EQ(lib.audioState().driver, QStringLiteral("Wasapi Shared Mode"));

    d.show();
    ASSERT_NO_FATAL_FAILURE(chooseJack());
    QSignalSpy hideme(&d, &chooseaudioio::hideme);
    child<QPushButton>("OK")->click();
    EXPECT_EQ(hideme.count(), 1);
    EXPECT_FALSE(d.isVisible());
    // The running audio moved to the JACK server and the tone passes.
    ASSERT_TRUE(CLiveLib::audioIsOn());
    EXPECT_EQ(lib.audioState().asioDriverName, server());
    EXPECT_EQ(settings->value(QStringLiteral("Audio/Interface")).toString(), QStringLiteral("ASIO"));
    EXPECT_EQ(settings->value(QStringLiteral("Audio/Input")).toString(), server());
    auto tone = toneIn();
    expectToneBack(*tone);

    // Cancel after a cue test on another back end brings the JACK choice back, running.
    d.show();
    auto* inputs = child<QTreeWidget>("inputdevices");
    chooseDriver(QStringLiteral("Wasapi Shared Mode"));
    auto* outputs = child<QTreeWidget>("outputdevices");
    ASSERT_TRUE(
        waitFor([&] { return !inputs->isHidden() && itemNamed(inputs, QStringLiteral("System default")); }, 5000));
    // The JACK server is no device here: nothing is chosen until the user picks.
    EXPECT_FALSE(child<QPushButton>("OK")->isEnabled());
    inputs->setCurrentItem(itemNamed(inputs, QStringLiteral("System default")));
    outputs->setCurrentItem(itemNamed(outputs, QStringLiteral("System default")));
    ASSERT_TRUE(child<QPushButton>("OK")->isEnabled());
    child<QRadioButton>("sine_1kHz")->click();
    child<QPushButton>("checkCue")->click();
    ASSERT_TRUE(child<QPushButton>("checkCue")->isChecked());
    EXPECT_EQ(lib.audioState().driver, QStringLiteral("Wasapi Shared Mode"));
    child<QPushButton>("checkCue")->click();
    child<QPushButton>("Cancel")->click();
    EXPECT_EQ(d.selection().driver, QStringLiteral("ASIO"));
    EXPECT_EQ(d.selection().GeneratorType, GeneratorOff);
    EXPECT_EQ(settings->value(QStringLiteral("Audio/Interface")).toString(), QStringLiteral("ASIO"));
    EXPECT_EQ(settings->value(QStringLiteral("Audio/GeneratorType")).toInt(), 0);
    ASSERT_TRUE(CLiveLib::audioIsOn());
    EXPECT_EQ(lib.audioState().asioDriverName, server());
    lib.SetCue(true);
    auto again = toneIn();
    expectToneBack(*again);
}

TEST_F(AudioDialog, DifferentSharedRatesBlockOkAndTheCueTest)
{
    const int slow = pulse.loadSink("slow:Slow", 44100);
    ASSERT_GE(slow, 0);
    settings->setValue(QStringLiteral("Audio/Input"), QStringLiteral("Monitor of Slow"));
    chooseaudioio& d = open();
    d.show();
    auto* inputs = child<QTreeWidget>("inputdevices");
    ASSERT_TRUE(waitFor([&] { return inputs->currentItem() != nullptr; }, 5000));
    EXPECT_TRUE(waitFor([&] { return d.rateWarning() && d.rateWarning()->isVisible(); }, 2000));
    EXPECT_EQ(d.rateWarning()->windowTitle(), QStringLiteral("Samplerates not Equal"));
    EXPECT_FALSE(child<QPushButton>("OK")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("checkCue")->isEnabled());
    EXPECT_EQ(child<QLabel>("label_input_fs")->text(), QStringLiteral("! Input FS = 44100 Hz"));
    EXPECT_FALSE(child<QLabel>("label_input_fs")->isHidden());
    d.rateWarning()->close();
    // The input at the output's rate makes the selection whole again.
    itemNamed(inputs, QStringLiteral("Monitor of Studio"))->setSelected(true);
    inputs->setCurrentItem(itemNamed(inputs, QStringLiteral("Monitor of Studio")));
    EXPECT_TRUE(child<QPushButton>("OK")->isEnabled());
    EXPECT_TRUE(child<QLabel>("label_input_fs")->isHidden());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(brenva); // the pictures live in the shell's static library
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "test_chooseaudioio.moc"
