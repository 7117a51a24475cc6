// End to end, as a user would: a station made in the station editor lands in the local book,
// becomes current through the store and connects over RTP to ffmpeg. What ffmpeg decodes is
// the program's tone, and keys pressed on the dial pad during the call come out as DTMF tones
// that multimon-ng recognises. Audio runs on a JACK dummy server of the test's own.

#include "app/main/stationwindows.h"
#include "app/toneaudio.h"
#include "audio/tonecheck.h"
#include "phonebook/addstation.h"
#include "phonebook/dialpad.h"
#include "phonebook/phonebookcontroller.h"
#include "phonebook/phonebookio.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

namespace
{

using namespace jackloop;

// The store hands its selection to the controller, as the main window's link does.
class StoreToLib final : public PhonebookController
{
public:
    explicit StoreToLib(CLiveLib& lib)
        : m_lib(lib)
    {
    }
    void NewProfile(StationProfile* profile) override { m_lib.NewProfile(profile); }
    void SendToRemote(int) override { }
    QString CurrentSipUser() const override { return {}; }
    QString SipPeerAddress() const override { return {}; }
    bool StreamFlagsSet() const override { return false; }

private:
    CLiveLib& m_lib;
};

std::vector<double> readRaw16(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<double> out;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s))
        out.push_back(s / 32768.0);
    return out;
}

std::string commandOutput(const std::string& cmd)
{
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            text += buf;
        pclose(p);
    }
    return text;
}

class StationToFfmpeg : public ToneAudioTest
{
protected:
    StationToFfmpeg()
        : ToneAudioTest("brenva-st")
    {
    }
};

TEST_F(StationToFfmpeg, EditorStationStreamsToneAndDialPadKeys)
{
    if (std::system("command -v multimon-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "multimon-ng or sox missing";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    QSettings settings(dir.filePath("BRENVA.brup"), QSettings::IniFormat);
    CLiveLib lib; // the real engine
    StoreToLib toLib(lib);
    phonebookIO store(&settings, &toLib);
    store.LoadAllPhonebooks();
    LibStationLink link(&lib, &settings);

    // The user makes the station in the editor.
    const quint16 port = freeUdpPort();
    addstation editor(&settings, &link);
    QObject::connect(&editor, &addstation::AddLocalStation, &store, &phonebookIO::AddLocalStation);
    editor.PrepareAdd(&store.current());
    editor.show();
    editor.findChild<QLineEdit*>("Name")->setText("ffmpeg listener");
    auto* protocol = editor.findChild<QComboBox*>("Protocol");
    protocol->setCurrentIndex(protocol->findData(CONN_RTP));
    editor.findChild<QLineEdit*>("Server")->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    auto* format = editor.findChild<QComboBox*>("Format");
    format->setCurrentIndex(format->findText("G722"));
    editor.findChild<QPushButton*>("OK")->click();
    ASSERT_STREQ(lib.currentProfile().name, "ffmpeg listener") << "chosen through the store";
    ASSERT_EQ(lib.currentProfile().encoder, CODEC_G722);

    // ffmpeg listens on the station's port.
    std::ofstream(folder + "/in.sdp")
        << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=brenva\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        << "m=audio " << port << " RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n";
    const std::string raw = folder + "/out.raw";
    testpeer::Peer ffmpeg;
    ASSERT_TRUE(ffmpeg.start({ "ffmpeg", "-hide_banner", "-loglevel", "warning", "-protocol_whitelist", "file,udp,rtp",
                                 "-i", folder + "/in.sdp", "-t", "6", "-f", "s16le", "-ac", "1", "-ar", "48000", raw },
        folder + "/ffmpeg.log", 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    // Audio from the test's tone client; connect as the live window's Connect and Mic do.
    lib.StartLivelib(0);
    ASSERT_TRUE(lib.engineRunning());
    pinToLoopback(lib);
    ToneClient tone("stationtone");
    ASSERT_TRUE(startToneAudio(lib, tone));
    ASSERT_EQ(lib.Connect(true), QString());
    lib.setMicOn(true);
    ASSERT_TRUE(testpeer::waitFor([&] { return linkToTone(tone); }, 5000));
    ASSERT_TRUE(link.callActive()) << "state " << lib.connectState();

    // Tone first, then silence with three keys from the dial pad.
    waitFor([] { return false; }, 2500);
    tone.tone = false;
    waitFor([] { return false; }, 400);
    QWidget host;
    auto* pad = new DialPad(&settings, &link, &host);
    auto* entry = new DialInput(&host);
    pad->AttachInput(entry);
    for (int key : { 1, 5, 12 }) {
        pad->key(key)->click();
        waitFor([] { return false; }, 400);
    }
    EXPECT_EQ(entry->EntryLine()->text().right(3), "15#");

    EXPECT_GE(ffmpeg.waitExit(15000), 0) << commandOutput("cat " + folder + "/ffmpeg.log");
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();

    const std::vector<double> got = readRaw16(raw);
    ASSERT_GT(got.size(), size_t(kRate) * 3) << commandOutput("cat " + folder + "/ffmpeg.log");
    // A settled half second of the tone: G.722 keeps a 1 kHz tone whole.
    double peak = 0;
    size_t first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::fabs(got[i]) > kAmp / 4) {
            first = i;
            break;
        }
    const std::vector<double> slice(got.begin() + long(first + kRate / 2), got.begin() + long(first + kRate));
    for (double v : slice)
        peak = std::max(peak, std::fabs(v));
    const ToneFit fit = fitTone(slice, kHz, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.3) << "peak " << peak;
    EXPECT_LT(fit.maxResidual, kAmp * 0.2);

    const std::string wav = folder + "/out.wav";
    ASSERT_EQ(std::system(("sox -t raw -r 48000 -e signed -b 16 -c 1 " + raw + " " + wav).c_str()), 0);
    const std::string text = commandOutput("timeout 20 multimon-ng -q -a DTMF -t wav " + wav + " 2>/dev/null");
    std::string keys;
    for (size_t at = 0; (at = text.find("DTMF: ", at)) != std::string::npos; at += 6)
        keys += text[at + 6];
    EXPECT_EQ(keys, "15#") << text;
    delete pad;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
