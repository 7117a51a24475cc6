/*
 * Feeds ini texts to AudioSettings and checks the selection it makes of them and the keys it
 * writes back. Each test goes through make, which writes a new file, opens it and reloads; the
 * callback copies what it is handed into a record that the tests compare, while modes and flags
 * are read from the selection itself. Tests of saving call saveSettings and then sync before they
 * look at stored keys.
 */
#include "settings/audiosettings.h"
#include "settings/settingsfile.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace
{

// Holds the arguments of the latest callback and a count of the calls. The mono channels start at
// -1 so that a handed 0 can be told from no call at all.
struct Handed {
    int calls = 0;
    QString driver;
    QiraAudioDevice in, out;
    int monoIn = -1, monoOut = -1, latency = 0;
    GENERATORTYPE type = GeneratorOff;
};

// Turns channels into texts such as "4:In 5", so one comparison covers index, name, order and
// number of entries.
QStringList names(const QiraAudioDevice& d)
{
    QStringList n;
    for (const AudioChannel& c : d.channels)
        n << QString("%1:%2").arg(c.index).arg(c.name);
    return n;
}

class AudioSettingsTest : public ::testing::Test
{
protected:
    // May be called several times in one test; each call replaces the settings and the audio
    // object, while the call count in the record carries on.
    AudioSettings& make(const QByteArray& ini = {})
    {
        // The audio object was built on the settings object, so it is released first.
        audio.reset();
        settings.reset();
        // A file name of its own each time: the settings object caches files by name and time.
        file = dir.filePath(QString("a%1.brup").arg(++files));
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(ini);
        f.close();
        settings = openSettingsFile(file);
        audio = std::make_unique<AudioSettings>(*settings,
            [this](const QString& driver, const QiraAudioDevice& in, const QiraAudioDevice& out, int mi, int mo,
                int lat, GENERATORTYPE type) {
                // The whole record is replaced with the new arguments; only the count is carried
                // over, plus one.
                handed = { handed.calls + 1, driver, in, out, mi, mo, lat, type };
            });
        // The reload is what triggers the callback, so the record is filled by the time make
        // returns.
        audio->ReloadFromIniSettings();
        return *audio;
    }
    // Members are destroyed in reverse order: the audio object first, then its settings, and the
    // folder last.
    QTemporaryDir dir;
    QString file;
    int files = 0;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AudioSettings> audio;
    Handed handed;
};

} // namespace

TEST_F(AudioSettingsTest, EmptyFileGivesTheDefaultSelection)
{
    // An empty text still gives exactly one callback, with both devices and two channels each
    // filled in from defaults.
    make();
    EXPECT_EQ(handed.calls, 1);
    EXPECT_EQ(handed.driver, "Wasapi Shared Mode");
    EXPECT_EQ(handed.in.name, "System default");
    EXPECT_EQ(handed.out.name, "System default");
    EXPECT_EQ(names(handed.in), QStringList({ "0:L", "1:R" }));
    EXPECT_EQ(names(handed.out), QStringList({ "0:L", "1:R" }));
    EXPECT_EQ(handed.monoIn, 0);
    EXPECT_EQ(handed.monoOut, 0);
    EXPECT_EQ(handed.latency, -10);
    EXPECT_EQ(handed.type, GeneratorOff);
    EXPECT_EQ(audio->selection().UseInputsMode, 0);
    EXPECT_TRUE(audio->selection().matrixMode);
    EXPECT_FALSE(audio->selection().asio);
}

TEST_F(AudioSettingsTest, DriverTexts)
{
    // Interface texts "Standard Windows" and "Off" both end as shared mode. An ASIODriver key
    // without an Interface selects ASIO, and NDI is the only row with the matrix off.
    struct Case {
        const char* ini;
        const char* driver;
        bool matrix, asio;
    } cases[] = {
        { "[Audio]\nInterface=Standard Windows\n", "Wasapi Shared Mode", true, false },
        { "[Audio]\nInterface=Off\n", "Wasapi Shared Mode", true, false },
        { "[Audio]\nInterface=Wasapi Exclusive Mode\n", "Wasapi Exclusive Mode", true, false },
        { "[Audio]\nInterface=NDI\n", "NDI", false, false },
        { "[Audio]\nASIODriver=Focusrite USB ASIO\n", "ASIO", true, true },
        { "[Audio]\nInterface=ASIO\n", "ASIO", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        make(c.ini);
        EXPECT_EQ(handed.driver, c.driver);
        EXPECT_EQ(audio->selection().matrixMode, c.matrix);
        EXPECT_EQ(audio->selection().asio, c.asio);
    }
    // The next save names the back end; the older key stays.
    make("[Audio]\nASIODriver=Focusrite USB ASIO\n");
    // Reloading alone does not change the stored driver keys tested here; the save is what writes
    // Interface.
    audio->saveSettings();
    settings->sync();
    EXPECT_EQ(settings->value("Audio/Interface").toString(), "ASIO");
    EXPECT_EQ(settings->value("Audio/ASIODriver").toString(), "Focusrite USB ASIO");
}

TEST_F(AudioSettingsTest, NamesLatencyAndRanges)
{
    // Out of range values are treated in two ways: a latency of 25 is cut to the limit of 10,
    // while a mono input of 9 and an outputs mode of 40 fall back to 0.
    make("[Audio]\nInput=Primary Sound Capture Driver\nOutput=Speakers (USB)\nWasapiLatency=25\nMonoInput=9\n"
         "UseOutputsMode=40\nGeneratorType=2\n");
    EXPECT_EQ(handed.in.name, "System default");
    EXPECT_EQ(handed.out.name, "Speakers (USB)");
    EXPECT_EQ(handed.latency, 10);
    EXPECT_EQ(handed.monoIn, 0);
    EXPECT_EQ(audio->selection().UseOutputsMode, 0);
    EXPECT_EQ(handed.type, Generator1kHz);
    // Negative latencies are not raised to the default of -10; -25 passes through.
    make("[Audio]\nWasapiLatency=-25\n");
    EXPECT_EQ(handed.latency, -25);
}

TEST_F(AudioSettingsTest, LegacyTwoChannelKeysOfAnAsioDriver)
{
    // The file holds both the older keys and a channel array. With an ASIO driver the older keys
    // win, so channel 9 named "not read" must not show up.
    const char* legacy
        = "[Audio]\nInterface=My ASIO\nInputChn1=4\nInputChn1Name=In 5\nInputChn2=5\nInputChn2Name=In 6\n"
          "InputMChns\\size=1\nInputMChns\\1\\Chn=9\nInputMChns\\1\\Name=not read\nUseInputsMode=%1\n";
    // The stored mode is translated as well: 2 becomes 0 with one channel, 0 and 1 become 1 with
    // two, and 3 becomes 1 but keeps only the first channel.
    struct Case {
        int storedMode, mode;
        QStringList entries;
    } cases[] = {
        { 2, 0, { "4:In 5" } },
        { 0, 1, { "4:In 5", "5:In 6" } },
        { 1, 1, { "4:In 5", "5:In 6" } },
        { 3, 1, { "4:In 5" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedMode);
        make(QString::fromLatin1(legacy).arg(c.storedMode).toLatin1());
        EXPECT_EQ(handed.driver, "ASIO");
        EXPECT_EQ(audio->selection().UseInputsMode, c.mode);
        EXPECT_EQ(names(handed.in), c.entries);
    }
    // The audio object still holds the last case, stored mode 3, so one channel is saved. Index 4
    // in the array shows that the old entry 9 was overwritten, and the older keys are removed with
    // the same save.
    audio->saveSettings();
    settings->sync();
    EXPECT_FALSE(settings->contains("Audio/InputChn1"));
    EXPECT_FALSE(settings->contains("Audio/InputChn2Name"));
    EXPECT_EQ(settings->value("Audio/InputMChns/size").toInt(), 1);
    EXPECT_EQ(settings->value("Audio/InputMChns/1/Chn").toInt(), 4);

    // Not an ASIO driver: the older keys are neither read nor removed under NDI.
    make("[Audio]\nInterface=NDI\nInputChn1=4\nInputChn1Name=In 5\n");
    EXPECT_EQ(names(handed.in), QStringList({ "0:L", "1:R" }));
    // Under NDI a save must leave the channel keys alone, so the older key stays and no array
    // appears.
    audio->saveSettings();
    settings->sync();
    EXPECT_TRUE(settings->contains("Audio/InputChn1"));
    EXPECT_FALSE(settings->contains("Audio/InputMChns/size"));
}

TEST_F(AudioSettingsTest, ChannelArrays)
{
    QByteArray ini = "[Audio]\nInterface=Wasapi Exclusive Mode\nUseInputsMode=6\nInputMChns\\size=8\n";
    // Array entries count from 1 but device channels from 0: entry 8 gets Chn=7 and Name=8.
    for (int i = 1; i <= 8; ++i)
        ini += QString("InputMChns\\%1\\Chn=%2\nInputMChns\\%1\\Name=%3\n").arg(i).arg(i - 1).arg(i).toLatin1();
    // Both output indexes are unusable, -5 and the text zz. Each becomes 0, and the entry is kept
    // rather than dropped; the second has no name.
    ini += "OutputMChns\\size=2\nOutputMChns\\1\\Chn=-5\nOutputMChns\\1\\Name=x\nOutputMChns\\2\\Chn=zz\n";
    make(ini);
    ASSERT_EQ(handed.in.channels.size(), 8);
    EXPECT_EQ(handed.in.channels[7].index, 7);
    EXPECT_EQ(handed.in.channels[7].name, "8");
    // Device channels from the file are held to their range.
    EXPECT_EQ(names(handed.out), QStringList({ "0:x", "0:" }));

    // An array far too long is cut, never followed.
    make("[Audio]\nInputMChns\\size=1000000\n");
    EXPECT_EQ(handed.in.channels.size(), AudioSettings::maxChannelEntries);
}

TEST_F(AudioSettingsTest, ForcedSelectionIsNotSaved)
{
    make("[Audio]\nInterface=Wasapi Shared Mode\nGeneratorType=1\n");
    QiraAudioDevice ndi;
    ndi.name = "STUDIO (Program)";
    ndi.channels = { { 0, "L" }, { 1, "R" } };
    // The forced selection reaches the callback as the second call, after the one from make. The
    // generator type is not an argument, so the value 1 from the file stays in force.
    audio->ForceAudioIO("NDI", ndi, ndi, 0, 0, 5);
    EXPECT_EQ(handed.calls, 2);
    EXPECT_EQ(handed.driver, "NDI");
    EXPECT_EQ(handed.latency, 5);
    EXPECT_EQ(handed.type, Generator100Hz);
    // Syncing without saveSettings writes out only what the settings object holds, which must not
    // include the forced driver.
    settings->sync();
    // A restart brings back what was last saved.
    QSettings reread(file, QSettings::IniFormat);
    EXPECT_EQ(reread.value("Audio/Interface").toString(), "Wasapi Shared Mode");
    AudioSettings restarted(reread, nullptr);
    restarted.ReloadFromIniSettings();
    EXPECT_EQ(restarted.selection().driver, "Wasapi Shared Mode");
}
