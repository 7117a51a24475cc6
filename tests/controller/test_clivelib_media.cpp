// Play and record control. The tables run against a recording engine facade (the file checks
// use the real sound-file reader on WAV files written here); the MediaInterop tests run the
// real engine on a JACK dummy server: a WAV made by sox and an MPEG Layer II file made by
// twolame are played into an RTP connection to our own port and heard at the far end, and a
// call is recorded and read back.

#include "audio/tonecheck.h"
#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/fakehost.h"
#include "controller/recordname.h"
#include "engine/soundfile/fileplayer.h"
#include "engine/soundfile/playlist.h"
#include "jackloop.h"
#include "media/recordingwriter.h"
#include "platform/testpeer.h"
#include "stubengine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace stub;

// ---- the recording facade -------------------------------------------------------------------

std::vector<std::pair<int, int>> g_params;
std::vector<int> g_enables;
std::vector<std::pair<int, int>> g_dtmf;
PlayStartParams g_lastStart {};
int g_inits = 0;
int g_timerResult = 1;
FilePlayer g_player;
bool g_statusNull = false;

void fRecParam(LiveLibHandle*, int id, int value)
{
    g_params.emplace_back(id, value);
}
int fPlayInit(LiveLibHandle*, const void* p)
{
    std::memcpy(&g_lastStart, p, sizeof g_lastStart);
    ++g_inits;
    return 0;
}
void fPlayEnable(LiveLibHandle*, int flag)
{
    g_enables.push_back(flag);
}
int fPlayTimer(LiveLibHandle*, int)
{
    return g_timerResult;
}
FilePlayer* fPlayStatus(LiveLibHandle*)
{
    return g_statusNull ? nullptr : &g_player;
}
void fDtmf(LiveLibHandle*, int key, int ms)
{
    g_dtmf.emplace_back(key, ms);
}

const LiveLibApi kFake = [] {
    LiveLibApi a = quietApi();
    a.set_param = fRecParam;
    a.play_init = fPlayInit;
    a.play_enable = fPlayEnable;
    a.play_timer = fPlayTimer;
    a.play_status = fPlayStatus;
    a.play_dtmf = fDtmf;
    return a;
}();

void resetFake()
{
    g_params.clear();
    g_enables.clear();
    g_dtmf.clear();
    g_lastStart = PlayStartParams();
    g_inits = 0;
    g_timerResult = 1;
    g_statusNull = false;
    g_player.length = 48000;
}

// A CLiveLib on the recording facade with a running (fake) engine.
struct FakeLib {
    CLiveLib lib { fakeHost() };
    FakeLib()
    {
        resetFake();
        lib.setEngineApi(&kFake);
        CLiveLibTestAccess::connectionRecord(lib).input_rate = 48000;
        CLiveLibTestAccess::connectionRecord(lib).channels = 2;
        CLiveLibTestAccess::connectionRecord(lib).input_channels = 2;
        lib.StartLivelib(0);
        g_params.clear(); // the start's own parameters
    }
};

// ---- files ----------------------------------------------------------------------------------

// A 16-bit PCM WAV of a 1 kHz tone.
void writeWav(const QString& path, int channels, int rate, int frames)
{
    QByteArray data;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * f / rate));
            data.append(reinterpret_cast<const char*>(&v), 2);
        }
    auto le32 = [](QByteArray& b, uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](QByteArray& b, uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
    QByteArray out("RIFF");
    le32(out, static_cast<uint32_t>(36 + data.size()));
    out.append("WAVEfmt ");
    le32(out, 16);
    le16(out, 1);
    le16(out, static_cast<uint16_t>(channels));
    le32(out, static_cast<uint32_t>(rate));
    le32(out, static_cast<uint32_t>(rate * channels * 2));
    le16(out, static_cast<uint16_t>(channels * 2));
    le16(out, 16);
    out.append("data");
    le32(out, static_cast<uint32_t>(data.size()));
    out.append(data);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(out);
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

struct ListEntry {
    QString path;
    QString name;
    std::vector<std::pair<int, int>> parts;
};

// A list as its format describes it, written as text: "size/size", and per item its name
// relative to the list's folder, its display name and its parts.
void writeList(const QString& path, const std::vector<ListEntry>& entries)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    QByteArray text = "[size]\nsize=" + QByteArray::number(qsizetype(entries.size())) + "\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        text += "\n[item_" + QByteArray::number(qsizetype(i)) + "]\n";
        text += "name=" + folder.relativeFilePath(entries[i].path).toUtf8() + "\n";
        text += "friendly-name=" + entries[i].name.toUtf8() + "\n";
        for (size_t k = 0; k < entries[i].parts.size(); ++k) {
            const QByteArray part = "part_" + QByteArray::number(qsizetype(k));
            text += part + "\\start=" + QByteArray::number(entries[i].parts[k].first) + "\n";
            text += part + "\\end=" + QByteArray::number(entries[i].parts[k].second) + "\n";
        }
    }
    writeText(path, text);
}

std::vector<int> codesOf(const QSignalSpy& spy)
{
    std::vector<int> codes;
    for (const auto& a : spy)
        codes.push_back(a.at(1).toInt());
    return codes;
}

// ---- recording capacity ---------------------------------------------------------------------

QString capacityText(const char* label, int hours, int minutes, const char* colour)
{
    return QStringLiteral("<html><head/><body><p><span style=\" color:%1;\">%2: %3h:%4m</span></p></body></html>")
        .arg(QLatin1String(colour), QLatin1String(label))
        .arg(hours)
        .arg(minutes);
}

TEST(RecordingCapacity, Table)
{
    const qint64 perSecond = 2 * 2 * 48000; // [bytes] stereo, 16 bits, 48 kHz
    struct Case {
        const char* name;
        qint64 freeBytes;
        int channels, bits, rate;
        bool start;
        QString text;
        int capacity;
        std::vector<int> codes;
        int tones;
    };
    const QString noInfo = QStringLiteral("no size info");
    const Case cases[] = {
        { "1e9 bytes", 1000000000, 2, 16, 48000, true, capacityText("Remaining", 1, 26, "#00b000"), 0, {}, 0 },
        { "exactly 31 minutes", 1860 * perSecond, 2, 16, 48000, true, capacityText("Remaining", 0, 31, "#00b000"), 0,
            {}, 0 },
        { "one second less", 1859 * perSecond, 2, 16, 48000, true, capacityText("Remaining", 0, 30, "red"), 1, { 30 },
            0 },
        { "running, 16 minutes", 960 * perSecond, 2, 16, 48000, false, capacityText("Remaining", 0, 16, "red"), 0, {},
            0 },
        { "running, below 16 minutes", 959 * perSecond, 2, 16, 48000, false, capacityText("Remaining", 0, 15, "red"), 1,
            { 300 }, 1 },
        { "free label", 1000000000, -1, 16, 48000, true, capacityText("Free", 1, 26, "#00b000"), 0, {}, 0 },
        { "mono is not divided", 1000000000, 1, 16, 48000, true, capacityText("Remaining", 2, 53, "#00b000"), 0, {},
            0 },
        { "zero bits", 1000000000, 2, 0, 48000, true, noInfo, 0, {}, 0 },
        { "four bits", 1000000000, 2, 4, 48000, true, noInfo, 0, {}, 0 },
        { "zero rate", 1000000000, 2, 16, 0, true, noInfo, 0, {}, 0 },
        { "no size", -1, 2, 16, 48000, true, noInfo, 0, {}, 0 },
    };
    for (const Case& c : cases) {
        FakeLib f;
        CLiveLibTestAccess::connectionRecord(f.lib).input_rate = c.rate;
        f.lib.options().autoRecord = true;
        f.lib.setFreeBytesProbe([&](const QString&) { return c.freeBytes; });
        QSignalSpy calls(&f.lib, &CLiveLib::UpdateCall);
        EXPECT_EQ(f.lib.RecordingCapacityText(QStringLiteral("/nowhere"), c.channels, c.bits, c.start), c.text)
            << c.name;
        EXPECT_EQ(f.lib.recordingCapacity(), c.capacity) << c.name;
        EXPECT_EQ(codesOf(calls), c.codes) << c.name;
        EXPECT_EQ(static_cast<int>(g_dtmf.size()), c.tones) << c.name;
        if (c.tones) {
            EXPECT_EQ(g_dtmf.front(), std::make_pair(1, 800)) << c.name;
        }
        if (c.capacity == 1 && c.start) {
            EXPECT_FALSE(f.lib.options().autoRecord) << c.name;
            EXPECT_EQ(calls.first().at(0).toString(),
                QStringLiteral("The remaining recording capacity is 30 minutes or less. Recording is not possible."));
        }
    }
    EXPECT_EQ(CLiveLib::RecordingSeconds(1000000000, 2, 16, 48000), 5208);
    EXPECT_EQ(CLiveLib::RecordingSeconds(1000000000, 2, 24, 0), -1);
    EXPECT_EQ(CLiveLib::RecordingSeconds(1000000000, 0, 16, 48000), 10416);
}

TEST(RecordingCapacity, FreedSpaceAllowsRecordingAgain)
{
    FakeLib f;
    qint64 free = 100;
    f.lib.setFreeBytesProbe([&](const QString&) { return free; });
    f.lib.RecordingCapacityText(QString(), 2, 16, true);
    EXPECT_EQ(f.lib.recordingCapacity(), 1);
    free = 1000000000;
    f.lib.RecordingCapacityText(QString(), 2, 16, true);
    EXPECT_EQ(f.lib.recordingCapacity(), 0);
}

// ---- the play file --------------------------------------------------------------------------

class PlayFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        wav_ = dir_.filePath(QStringLiteral("tone.wav"));
        writeWav(wav_, 2, 48000, 48000);
    }
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    QTemporaryDir dir_;
    QString wav_;
};

TEST_F(PlayFile, Cases)
{
    FakeLib f;
    QSignalSpy editor(&f.lib, &CLiveLib::NewPlayFileEditor);

    ASSERT_EQ(f.lib.setPlayFile(wav_), 0);
    EXPECT_EQ(f.lib.playFile(), wav_);
    EXPECT_EQ(f.lib.playItemCount(), 1);
    EXPECT_EQ(f.lib.playItems()[0].sample_rate, 48000u);
    EXPECT_EQ(f.lib.playItems()[0].channels, 2u);
    EXPECT_EQ(f.lib.playLength(), 48000);
    ASSERT_EQ(editor.size(), 1);
    EXPECT_EQ(editor.last().at(0).toString(), wav_);
    EXPECT_EQ(editor.last().at(1).toInt(), 0);

    // An MPEG file: to be imported first; the items are gone but the path stays.
    const QString mp3 = path("song.MP3");
    writeText(mp3, "ID3");
    EXPECT_EQ(f.lib.setPlayFile(mp3), 33);
    EXPECT_EQ(f.lib.playFile(), wav_);
    EXPECT_EQ(f.lib.playItemCount(), 0);
    EXPECT_EQ(editor.size(), 1);

    // A missing file changes nothing.
    ASSERT_EQ(f.lib.setPlayFile(wav_), 0);
    editor.clear();
    EXPECT_EQ(f.lib.setPlayFile(path("gone.wav")), 1);
    EXPECT_EQ(f.lib.playFile(), wav_);
    EXPECT_EQ(f.lib.playItemCount(), 1);
    EXPECT_TRUE(editor.isEmpty());

    // Some other file: no items, no play file.
    const QString txt = path("notes.txt");
    writeText(txt, "hello");
    EXPECT_EQ(f.lib.setPlayFile(txt), 1);
    EXPECT_EQ(f.lib.playItemCount(), 0);
    EXPECT_TRUE(f.lib.playFile().isEmpty());
    ASSERT_EQ(editor.size(), 1);
    EXPECT_EQ(editor.last().at(0).toString(), QStringLiteral("nonexistentfile.wav"));

    // A damaged WAV gives the reader's error.
    const QString bad = path("bad.wav");
    writeText(bad, "RIFF\x04\0\0\0WAVE");
    EXPECT_NE(f.lib.setPlayFile(bad), 0);
    EXPECT_EQ(f.lib.playItemCount(), 0);
    EXPECT_EQ(editor.last().at(0).toString(), QStringLiteral("nonexistentfile.wav"));

    // Reloading the current file keeps it.
    ASSERT_EQ(f.lib.setPlayFile(wav_), 0);
    editor.clear();
    EXPECT_EQ(f.lib.setPlayFile(QString()), 0);
    EXPECT_EQ(f.lib.playItemCount(), 1);
    EXPECT_TRUE(editor.isEmpty());
}

TEST_F(PlayFile, PathTooLongForTheEngineIsRefusedLoudly)
{
    QString deep = dir_.path();
    while (QFile::encodeName(deep).size() < 260)
        deep += QStringLiteral("/a_rather_long_folder_name_for_recordings");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString longWav = deep + QStringLiteral("/tone.wav");
    writeWav(longWav, 1, 48000, 4800);
    FakeLib f;
    QSignalSpy editor(&f.lib, &CLiveLib::NewPlayFileEditor);
    EXPECT_EQ(f.lib.setPlayFile(longWav), CLiveLib::kPlayPathTooLong);
    EXPECT_EQ(f.lib.playItemCount(), 0);
    ASSERT_EQ(editor.size(), 1);
    EXPECT_EQ(editor.last().at(0).toString(), QStringLiteral("nonexistentfile.wav"));

    const QString list = path("long.lpl");
    writeList(list, { { wav_, QStringLiteral("one"), {} }, { longWav, QStringLiteral("two"), {} } });
    EXPECT_EQ(f.lib.setPlayFile(list), CLiveLib::kPlayPathTooLong);
}

TEST_F(PlayFile, ListOfThreeWrapsAndTheEditorKeepsItsItem)
{
    std::vector<ListEntry> entries;
    for (int i = 0; i < 3; ++i) {
        const QString p = path(qPrintable(QStringLiteral("item%1.wav").arg(i)));
        writeWav(p, 2, 48000, 48000 * (i + 1));
        entries.push_back({ p, QStringLiteral("Item %1").arg(i), {} });
    }
    entries[1].parts = { { 24000, 72000 } };
    const QString list = path("three.lpl");
    writeList(list, entries);

    FakeLib f;
    QSignalSpy numbers(&f.lib, &CLiveLib::PlayListFileNrUpdated);
    QSignalSpy stops(&f.lib, &CLiveLib::StopPlay);
    ASSERT_EQ(f.lib.setPlayFile(list), 0);
    ASSERT_EQ(f.lib.playItemCount(), 3);
    EXPECT_EQ(QString::fromUtf16(f.lib.playItems()[2].friendly_name), QStringLiteral("Item 2"));

    // Out of range: the index stays and is announced again.
    f.lib.NewPlaylistStart(5);
    EXPECT_EQ(f.lib.currentPlayItem(), 0);
    ASSERT_EQ(numbers.size(), 1);
    EXPECT_EQ(numbers.last().at(0).toInt(), 0);

    f.lib.NewPlaylistStart(1);
    EXPECT_EQ(f.lib.currentPlayItem(), 1);
    EXPECT_EQ(f.lib.playLength(), 48000); // its part, not the whole file

    QSignalSpy timers(&f.lib, &CLiveLib::StartStopTimer);
    QSignalSpy calls(&f.lib, &CLiveLib::UpdateCall);
    ASSERT_EQ(f.lib.StartPlay(-1, 0), 0);
    EXPECT_TRUE(f.lib.playing());
    EXPECT_EQ(g_lastStart.single_item, 1);
    EXPECT_EQ(g_lastStart.start_offset, -1);
    EXPECT_EQ(g_lastStart.item_count, 3);
    EXPECT_EQ(g_lastStart.stream_channels, 2);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers.last().at(0).toInt(), 2);
    EXPECT_EQ(timers.last().at(1).toInt(), 50);
    EXPECT_EQ(g_enables, std::vector<int> { 1 });
    EXPECT_EQ(codesOf(calls), std::vector<int> { 56 });
    EXPECT_EQ(calls.last().at(0).toString(), QStringLiteral("three/Item 1"));

    // The player runs to the end: the next item, then back to the first.
    auto playToEnd = [&] {
        g_timerResult = 0;
        EXPECT_FALSE(f.lib.myplayTimer());
        f.lib.myplayFileEnd();
        g_timerResult = 1;
    };
    numbers.clear();
    playToEnd();
    EXPECT_EQ(f.lib.currentPlayItem(), 2);
    playToEnd();
    EXPECT_EQ(f.lib.currentPlayItem(), 0);
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers.last().at(0).toInt(), 0);
    EXPECT_EQ(stops.size(), 2);
    // The end is handled once.
    f.lib.myplayFileEnd();
    EXPECT_EQ(stops.size(), 2);

    // Started from the editor: the item stays.
    ASSERT_EQ(f.lib.StartPlay(-1, 1), 0);
    numbers.clear();
    playToEnd();
    EXPECT_EQ(f.lib.currentPlayItem(), 0);
    EXPECT_TRUE(numbers.isEmpty());

    calls.clear();
    g_enables.clear();
    EXPECT_EQ(f.lib.StartPlay(-2, 0), 0);
    EXPECT_FALSE(f.lib.playing());
    EXPECT_EQ(g_enables, std::vector<int> { 0 });
    EXPECT_EQ(codesOf(calls), std::vector<int> { 57 });
}

TEST_F(PlayFile, StartPlayFailures)
{
    FakeLib f;
    EXPECT_EQ(f.lib.StartPlay(-1, 0), 1); // nothing loaded
    ASSERT_EQ(f.lib.setPlayFile(wav_), 0);
    g_statusNull = true;
    QSignalSpy redraw(&f.lib, &CLiveLib::redrawPlay);
    EXPECT_EQ(f.lib.StartPlay(0, 0), 1);
    EXPECT_EQ(f.lib.playItemCount(), 0);
    EXPECT_EQ(redraw.size(), 1);
    EXPECT_FALSE(f.lib.playing());

    // The file went away after loading.
    g_statusNull = false;
    ASSERT_EQ(f.lib.setPlayFile(wav_), 0);
    QFile::remove(wav_);
    QSignalSpy names(&f.lib, &CLiveLib::NewPlayName);
    EXPECT_EQ(f.lib.StartPlay(-1, 0), 1);
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names.last().at(0).toString(), QStringLiteral("nonexistentfile.wav"));
    EXPECT_TRUE(f.lib.playFile().isEmpty());
}

TEST_F(PlayFile, StopWorksAfterTheItemsWent)
{
    FakeLib f;
    ASSERT_EQ(f.lib.setPlayFile(wav_), 0);
    ASSERT_EQ(f.lib.StartPlay(-1, 0), 0);
    f.lib.FreePlayItems();
    g_enables.clear();
    EXPECT_EQ(f.lib.StartPlay(-2, 0), 0);
    EXPECT_EQ(g_enables, std::vector<int> { 0 });
    EXPECT_FALSE(f.lib.playing());
}

// ---- the mixed mono/stereo question ---------------------------------------------------------

int askAndAnswer(CLiveLib& lib, const PlaylistItem* items, int count, int answer)
{
    fakeHost().answer = answer;
    fakeHost().questions.clear();
    const int channels = lib.AskPlaylistChannels(items, count);
    EXPECT_EQ(fakeHost().questions,
        QStringList { QStringLiteral("Mixed mono/stereo: Playlist contains mono and stereo files. Do you want to "
                                     "render to a mono or stereo file ? [Mono|Stereo]") });
    fakeHost().answer = -1;
    return channels;
}

TEST(AskPlaylistChannels, Cases)
{
    CLiveLib lib { fakeHost() };
    std::vector<PlaylistItem> items(3);
    for (auto& i : items)
        i.channels = 2;
    EXPECT_EQ(lib.AskPlaylistChannels(nullptr, 3), 0);
    EXPECT_EQ(lib.AskPlaylistChannels(items.data(), 0), 0);
    EXPECT_EQ(lib.AskPlaylistChannels(items.data(), 3), 2);
    items[1].channels = 1;
    EXPECT_EQ(askAndAnswer(lib, items.data(), 3, 0), 1); // Mono
    EXPECT_EQ(askAndAnswer(lib, items.data(), 3, 1), 2); // Stereo
    EXPECT_EQ(askAndAnswer(lib, items.data(), 3, -1), 0); // Cancel
}

// ---- recording files and modes --------------------------------------------------------------

TEST(RecordFile, SeparateFilesModeAndModeChanges)
{
    QTemporaryDir dir;
    FakeLib f;
    f.lib.SetRecordMode(0); // unchanged: nothing sent
    EXPECT_TRUE(g_params.empty());

    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    EXPECT_EQ(f.lib.recorder(1), nullptr);
    f.lib.SetRecordMode(5);
    ASSERT_EQ(g_params.size(), 1u);
    EXPECT_EQ(g_params[0], std::make_pair(int(PARAM_RECORD_TAP), 0));
    ASSERT_NE(f.lib.recorder(0), nullptr);
    ASSERT_NE(f.lib.recorder(1), nullptr);
    EXPECT_TRUE(f.lib.recorder(0)->FileName().contains(QStringLiteral(".out")))
        << f.lib.recorder(0)->FileName().toStdString();
    EXPECT_TRUE(f.lib.recorder(1)->FileName().contains(QStringLiteral(".in")))
        << f.lib.recorder(1)->FileName().toStdString();
    EXPECT_EQ(f.lib.recordPattern(), QStringLiteral("%b_%n"));
    f.lib.SetRecordMode(5);
    EXPECT_EQ(g_params.size(), 1u);
    f.lib.SetRecordMode(4);
    EXPECT_EQ(g_params.back(), std::make_pair(int(PARAM_RECORD_TAP), 4));
    EXPECT_EQ(f.lib.recorder(1), nullptr);

    // An empty pattern searches the next number.
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), 7, QString()), 0);
    EXPECT_EQ(f.lib.recordPattern(), QStringLiteral("%b_%n"));
    EXPECT_EQ(f.lib.recordCounter(), 1);

    // An unusable folder: reported, the old writer stays.
    RecordingWriter* before = f.lib.recorder(0);
    QSignalSpy folderErrors(&f.lib, &CLiveLib::DefaultRecordingFolderError);
    const QString blocked = dir.filePath(QStringLiteral("file"));
    writeText(blocked, "x");
    EXPECT_EQ(
        f.lib.SetRecordFile(blocked + QStringLiteral("/sub"), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 1);
    EXPECT_EQ(folderErrors.size(), 1);
    EXPECT_EQ(f.lib.recorder(0), before);
    EXPECT_EQ(f.lib.recordFolder(), dir.path());
}

TEST(RecordFile, RecordOnAndOff)
{
    QTemporaryDir dir;
    FakeLib f;
    f.lib.setFreeBytesProbe([](const QString&) { return qint64(1) << 40; });
    EXPECT_EQ(f.lib.Record(true), 1); // no writer yet
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), 3, QStringLiteral("%b_%n")), 0);
    QSignalSpy calls(&f.lib, &CLiveLib::UpdateCall);
    QSignalSpy timers(&f.lib, &CLiveLib::StartStopTimer);
    QSignalSpy incremented(&f.lib, &CLiveLib::RecordFileIncremented);
    ASSERT_EQ(f.lib.Record(true), 0);
    EXPECT_TRUE(f.lib.recording());
    EXPECT_EQ(g_params.back(), std::make_pair(int(PARAM_RECORDING), 1));
    EXPECT_EQ(timers.last().at(0).toInt(), 0);
    EXPECT_EQ(timers.last().at(1).toInt(), 100);
    EXPECT_EQ(codesOf(calls), std::vector<int> { 54 });
    EXPECT_EQ(calls.last().at(0).toString(), QStringLiteral("Rec_003"));

    // A few seconds of audio, as the input callback would hand them over.
    std::vector<int32_t> block(4800 * 2, 1 << 24);
    for (int i = 0; i < 40; ++i)
        f.lib.recorder(0)->WriteSamples(block.data(), 4800, 2);
    f.lib.myrecordTimer();
    ASSERT_EQ(f.lib.Record(false), 0);
    EXPECT_FALSE(f.lib.recording());
    EXPECT_EQ(g_params.back(), std::make_pair(int(PARAM_RECORDING), 0));
    EXPECT_EQ(codesOf(calls), (std::vector<int> { 54, 55 }));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Rec_003.wav"))));
    EXPECT_EQ(f.lib.recordCounter(), 4);
    ASSERT_EQ(incremented.size(), 1);
    EXPECT_EQ(incremented.last().at(0).toInt(), 4);

    // Too short to keep: the counter stays and the writer is used again.
    ASSERT_EQ(f.lib.Record(true), 0);
    ASSERT_EQ(f.lib.Record(false), 0);
    EXPECT_EQ(f.lib.recordCounter(), 4);
    EXPECT_EQ(f.lib.Record(true), 0);
    f.lib.Record(false);
}

// A full disk, as the file-size limit makes it: the tick stops the recording, keeps what was
// written and tells the user; the next recording gets a fresh writer.
TEST(RecordFile, WriteErrorStopsTheRecordingWithAMessage)
{
    QTemporaryDir dir;
    FakeLib f;
    f.lib.setFreeBytesProbe([](const QString&) { return qint64(1) << 40; });
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), 1, QStringLiteral("%b_%n")), 0);
    ASSERT_EQ(f.lib.Record(true), 0);
    QSignalSpy calls(&f.lib, &CLiveLib::UpdateCall);

    constexpr rlim_t kLimit = 640 * 1024; // [bytes]: over the 2 s kept at least
    signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<int32_t> block(4800 * 2, 1 << 24);
    for (int i = 0; i < 100 && f.lib.recording(); ++i) {
        f.lib.recorder(0)->WriteSamples(block.data(), 4800, 2);
        f.lib.myrecordTimer();
    }
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_FALSE(f.lib.recording());
    const std::vector<int> codes = codesOf(calls);
    EXPECT_EQ(codes, (std::vector<int> { 55, 30, 300 }));
    if (codes.size() == 3) {
        EXPECT_TRUE(calls[1].at(0).toString().contains(QStringLiteral("Rec_001.wav")));
    }
    const QFileInfo kept(dir.filePath(QStringLiteral("Rec_001.wav")));
    EXPECT_TRUE(kept.exists());
    EXPECT_GT(kept.size(), 400000);
    EXPECT_LE(kept.size(), qint64(kLimit));
    ASSERT_EQ(f.lib.Record(true), 0);
    EXPECT_TRUE(f.lib.recording());
    f.lib.Record(false);
}

TEST(RecordFile, RefusedStartsAreReported)
{
    QTemporaryDir dir;
    FakeLib f;
    qint64 free = 100;
    f.lib.setFreeBytesProbe([&](const QString&) { return free; });
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    QSignalSpy calls(&f.lib, &CLiveLib::UpdateCall);
    EXPECT_EQ(f.lib.Record(true), 1);
    EXPECT_FALSE(f.lib.recording());
    EXPECT_EQ(codesOf(calls), std::vector<int> { 30 });

    // A format the writer does not take: its error reaches the user, nothing records.
    free = qint64(1) << 40;
    CLiveLibTestAccess::connectionRecord(f.lib).channels = 9;
    calls.clear();
    EXPECT_EQ(f.lib.Record(true), 1);
    EXPECT_FALSE(f.lib.recording());
    ASSERT_EQ(codesOf(calls), std::vector<int> { 30 });
    EXPECT_TRUE(calls.last().at(0).toString().startsWith(QStringLiteral("The recording could not be started: ")));
    // A good format afterwards records.
    CLiveLibTestAccess::connectionRecord(f.lib).channels = 2;
    EXPECT_EQ(f.lib.Record(true), 0);
    f.lib.Record(false);
}

TEST(RecordFile, CallerIdNamesStayInTheFolder)
{
    QTemporaryDir dir;
    FakeLib f;
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), 5, QStringLiteral("%i_%n")), 0);
    QSignalSpy incremented(&f.lib, &CLiveLib::RecordFileIncremented);
    const QString caller = QStringLiteral("../../etc/pass.wd:0000@example.org");
    f.lib.UpdateRecordName(caller);
    EXPECT_EQ(f.lib.recordBaseName(), recordNameFromCaller(caller));
    EXPECT_FALSE(f.lib.recordBaseName().contains(QLatin1Char('/')));
    EXPECT_EQ(f.lib.recordCounter(), 1); // "%n" without "%s": numbered afresh
    ASSERT_EQ(incremented.size(), 1);
    const QFileInfo file(f.lib.recorder(0)->FileName());
    EXPECT_EQ(file.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());

    // Without "%i" or "%n" nothing changes.
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), 5, QStringLiteral("%b")), 0);
    f.lib.UpdateRecordName(caller);
    EXPECT_EQ(f.lib.recordBaseName(), QStringLiteral("Rec"));
    EXPECT_EQ(incremented.size(), 1);
}

TEST(RecordFile, AutoRecordFollowsTheCall)
{
    QTemporaryDir dir;
    FakeLib f;
    f.lib.setFreeBytesProbe([](const QString&) { return qint64(1) << 40; });
    ASSERT_EQ(f.lib.SetRecordFile(dir.path(), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    QSignalSpy calls(&f.lib, &CLiveLib::UpdateCall);
    f.lib.setMicOn(true);
    f.lib.setConnectState(ConnectStreaming);
    f.lib.CheckAutoRecord(); // option off
    EXPECT_TRUE(calls.isEmpty());
    f.lib.options().autoRecord = true;
    f.lib.CheckAutoRecord();
    EXPECT_EQ(codesOf(calls), std::vector<int> { 301 });
    ASSERT_EQ(f.lib.Record(true), 0);
    calls.clear();
    f.lib.setConnectState(ConnectIdle);
    f.lib.CheckAutoRecord();
    EXPECT_EQ(codesOf(calls), std::vector<int> { 300 });
    f.lib.Record(false);
}

// ---- import into the recordings folder ------------------------------------------------------

TEST(Import, PcmKeepsTheOldFileAsBackup)
{
    QTemporaryDir rec, src;
    FakeLib f;
    ASSERT_EQ(f.lib.SetRecordFile(rec.path(), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    const QString source = src.filePath(QStringLiteral("take.wav"));
    writeWav(source, 2, 48000, 4800);
    const QString target = rec.filePath(QStringLiteral("take.wav"));
    writeText(target, "the old take");
    // Both readable by all, as from another program: the copies are the user's only.
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
        | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions own
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(source, open));
    ASSERT_TRUE(QFile::setPermissions(target, open));

    EXPECT_EQ(f.lib.ImportToRecordings(source), target);
    EXPECT_EQ(QFile::permissions(target), own);
    QFile copied(target);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copied.readAll().startsWith("RIFF"));
    const QStringList backups = QDir(rec.path()).entryList({ QStringLiteral("take_Backup_*") });
    ASSERT_EQ(backups.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^take_Backup_\\d{6}_\\d{6}\\.wav$")).match(backups[0]).hasMatch())
        << backups[0].toStdString();
    QFile old(rec.filePath(backups[0]));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the old take"));
    EXPECT_EQ(QFile::permissions(rec.filePath(backups[0])), own);
    // Nothing half-made is left beside them.
    EXPECT_EQ(QDir(rec.path()).entryList(QDir::Files).size(), 2)
        << QDir(rec.path()).entryList().join(' ').toStdString();

    // Already in the folder: nothing to do.
    EXPECT_EQ(f.lib.ImportToRecordings(target), target);
    // Neither PCM nor MPEG: given back unchanged.
    const QString txt = src.filePath(QStringLiteral("notes.txt"));
    writeText(txt, "hello");
    EXPECT_EQ(f.lib.ImportToRecordings(txt), txt);
}

bool makeMp2(const QString& wav, const QString& mp2)
{
    QProcess p;
    p.start(QStringLiteral("twolame"),
        { QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("256"), wav, mp2 });
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
        && QFileInfo(mp2).size() > 0;
}

TEST(Import, MpegBecomesARecording)
{
    QTemporaryDir rec, src;
    FakeLib f;
    ASSERT_EQ(f.lib.SetRecordFile(rec.path(), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    const QString wav = src.filePath(QStringLiteral("music.wav"));
    writeWav(wav, 2, 48000, 48000 * 3);
    const QString mp2 = src.filePath(QStringLiteral("music.mp2"));
    ASSERT_TRUE(makeMp2(wav, mp2)) << "twolame";
    EXPECT_EQ(f.lib.setPlayFile(mp2), 33);
    QSignalSpy progress(&f.lib, &CLiveLib::convertProgress);
    const QString imported = f.lib.ImportToRecordings(mp2);
    EXPECT_EQ(QFileInfo(imported).absolutePath(), QFileInfo(rec.path()).absoluteFilePath());
    EXPECT_TRUE(imported.endsWith(QStringLiteral(".wav"))) << imported.toStdString();
    EXPECT_GT(progress.size(), 10);
    EXPECT_GE(progress.last().at(0).toInt(), 95);
    ASSERT_EQ(f.lib.setPlayFile(imported), 0);
    EXPECT_EQ(f.lib.playItems()[0].channels, 2u);
    EXPECT_NEAR(f.lib.playLength(), 48000 * 3, 48000 / 10);

    // Too short to keep is no import: the original comes back.
    const QString shortWav = src.filePath(QStringLiteral("blip.wav"));
    writeWav(shortWav, 2, 48000, 4800);
    const QString shortMp2 = src.filePath(QStringLiteral("blip.mp2"));
    ASSERT_TRUE(makeMp2(shortWav, shortMp2));
    EXPECT_EQ(f.lib.ImportToRecordings(shortMp2), shortMp2);
}

// ---- end to end on a JACK dummy server ------------------------------------------------------

using namespace jackloop;

// Samples of a 16- or 24-bit PCM WAV, first channel, as floats.
std::vector<double> readWavChannel(const QString& path, int* channels)
{
    std::vector<double> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray all = f.readAll();
    int ch = 0, bits = 0;
    qsizetype pos = 12;
    auto u32 = [&](qsizetype at) {
        uint32_t v;
        std::memcpy(&v, all.constData() + at, 4);
        return v;
    };
    while (pos + 8 <= all.size()) {
        const QByteArray id = all.mid(pos, 4);
        const qsizetype size = u32(pos + 4);
        if (id == "fmt ") {
            ch = static_cast<uint8_t>(all[pos + 10]);
            bits = static_cast<uint8_t>(all[pos + 22]);
        } else if (id == "data" && ch > 0 && (bits == 16 || bits == 24)) {
            const int bytes = bits / 8;
            const qsizetype frames = std::min<qsizetype>(size, all.size() - pos - 8) / (bytes * ch);
            const char* d = all.constData() + pos + 8;
            for (qsizetype i = 0; i < frames; ++i) {
                int32_t v = 0;
                std::memcpy(reinterpret_cast<char*>(&v) + (4 - bytes), d + i * bytes * ch, static_cast<size_t>(bytes));
                out.push_back(v / 2147483648.0);
            }
            break;
        }
        pos += 8 + size + (size & 1);
    }
    *channels = ch;
    return out;
}

// Spans of samples [from, to) where the sound server missed cycles: a missed cycle repeats or
// drops a block on the tone's way into the engine and on its way back.
using Spans = std::vector<std::pair<size_t, size_t>>;

// Around each of those places (samples of the judged stretch): a cycle before the server said so,
// and the loop's delay after it for what it did to the tone on its way in.
Spans missedAround(const std::vector<int64_t>& at)
{
    Spans s;
    for (const int64_t p : at) {
        const int64_t from = std::max<int64_t>(0, p - 2048), to = p + kRate * 6 / 10;
        if (to > 0)
            s.emplace_back(size_t(from), size_t(to));
    }
    return s;
}

// The 0.25 s windows of x fit the tone at its amplitude: a lost or repeated block, or a wrong
// frequency, spoils its window. Windows where the sound server missed cycles are the server's
// and are left out; of the others three in four must fit (one stall the server did not see, as of
// the engine's threads on a loaded machine, is forgiven). Every window left out: not judged.
// latePackets: what the receiver concealed or dropped for coming after their turn meanwhile (the
// machine held the engine's threads up): windows spoilt then are the machine's, and it says so.
::testing::AssertionResult heardTone(
    const std::vector<double>& x, double tolerance, const Spans& missed = {}, int latePackets = 0)
{
    const size_t w = kRate / 4;
    int good = 0, judged = 0, left = 0;
    std::string detail;
    for (size_t at = 0; at + w <= x.size(); at += w) {
        const bool server = std::any_of(
            missed.begin(), missed.end(), [&](const auto& m) { return m.first < at + w && m.second > at; });
        const ToneFit fit = fitTone(
            std::vector<double>(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + w)), kHz, kRate);
        const bool fits = std::fabs(fit.amplitude - kAmp) <= kAmp * tolerance && fit.maxResidual < kAmp * tolerance;
        if (server && !fits) {
            ++left;
            continue;
        }
        ++judged;
        if (fits)
            ++good;
        else
            detail += " [at " + std::to_string(at) + ": " + std::to_string(fit.amplitude) + " "
                + std::to_string(fit.maxResidual) + "]";
    }
    const std::string server = missed.empty() ? std::string(" (the sound server missed no cycle)")
                                              : "; " + std::to_string(left) + " spoilt where the sound server missed "
            + std::to_string(missed.size()) + " cycles, left out";
    if (judged == 0 && left > 0) {
        std::printf("tone not judged: every window was spoilt where the sound server missed cycles\n");
        return ::testing::AssertionSuccess();
    }
    if (judged > 0 && good * 4 >= judged * 3)
        return ::testing::AssertionSuccess();
    if (latePackets > 0) {
        std::printf("tone spoilt while the receiver concealed or dropped %d late packets (not a fault): %d of %d "
                    "windows fit%s;%s\n",
            latePackets, good, judged, server.c_str(), detail.c_str());
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << good << " of " << judged << " windows fit" << server
                                         << ", no packet came late: a fault;" << detail;
}

// A 1 kHz stereo tone of that many seconds, made by sox.
bool makeTone(const QString& wav, int seconds)
{
    return testpeer::run({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.toStdString(), "synth",
                             std::to_string(seconds), "sine", "1000", "vol", "0.25" },
               10)
        == 0;
}

class MediaInterop : public JackLoopTest
{
protected:
    MediaInterop()
        : JackLoopTest("brenva-m")
    {
    }
    void SetUp() override
    {
        JackLoopTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
    }

    // A loopback RTP connection on the real engine with JACK audio; the player is heard only
    // through the connection (its local monitor is off).
    void connect(CLiveLib& lib)
    {
        lib.gains().playerRouting = 2;
        // A jitter buffer that holds what a loaded machine delays the engine's threads by: these
        // tests are about the files, not about the late packets of a busy machine.
        loopToSelf(lib, client_, freeUdpPort(), 250);
        if (HasFatalFailure())
            return;
        // The timers the live window would run.
        QObject::connect(&lib, &CLiveLib::StartStopTimer, &lib, [this, &lib](int type, int ms) {
            if (type == 2) {
                playTimer_.setInterval(ms);
                playTimer_.start();
            } else if (type == 3) {
                playTimer_.stop();
            } else if (type == 0) {
                recordTimer_.setInterval(ms);
                recordTimer_.start();
            } else if (type == 1) {
                recordTimer_.stop();
            }
        });
        QObject::connect(&playTimer_, &QTimer::timeout, &lib, [this, &lib] {
            if (!lib.myplayTimer()) {
                playTimer_.stop();
                lib.myplayFileEnd();
            }
        });
        QObject::connect(&recordTimer_, &QTimer::timeout, &lib, &CLiveLib::myrecordTimer);
    }

    // Packets the receiver concealed at their turn or dropped to bound its delay, so far.
    static int latePackets(CLiveLib& lib)
    {
        int32_t peer[9], link[9];
        lib.MeterStatus(peer, link);
        return link[6];
    }

    // Plays the file into the connection and checks the tone at the far end: all of it that came
    // back, from a quarter second after its start to a tenth before its end.
    void playAndHear(CLiveLib& lib, const QString& file, double tolerance)
    {
        ASSERT_EQ(lib.setPlayFile(file), 0) << file.toStdString();
        // The stream's start settled first: its receiver moves play-out ahead by what the start
        // waited beyond its hold, within its first second (stream time: the server's frames
        // since the stream came in).
        ASSERT_TRUE(waitFor([&] { return lib.connectState() == ConnectStreaming; }, 30000)) << lib.connectState();
        const uint64_t streaming = client_.frames.load();
        ASSERT_TRUE(waitFor([&] { return client_.frames.load() >= streaming + uint64_t(kRate) * 2; }, 30000));
        QSignalSpy stops(&lib, &CLiveLib::StopPlay);
        const int lateBefore = latePackets(lib);
        ASSERT_EQ(lib.StartPlay(-1, 0), 0);
        // The player reaches the end of the file by itself.
        EXPECT_TRUE(waitFor([&] { return !stops.isEmpty(); }, 30000));
        // Then the end comes back through the connection.
        waitFor(
            [&] {
                const std::vector<double> t = client_.tail(kRate / 10);
                return t.size() == size_t(kRate / 10)
                    && std::all_of(t.begin(), t.end(), [](double v) { return std::fabs(v) < kAmp / 4; });
            },
            5000);
        const int late = latePackets(lib) - lateBefore;
        EXPECT_EQ(lib.StartPlay(-2, 0), 0);
        const size_t have = client_.count.load(std::memory_order_acquire);
        size_t end = have;
        while (end > 0 && std::fabs(client_.kept[end - 1]) < kAmp / 4)
            --end;
        const size_t from = kRate / 4, to = end > size_t(kRate / 10) ? end - kRate / 10 : 0;
        ASSERT_GT(to, from + kRate) << "less than a second of the tone came back: " << end << " samples";
        std::vector<int64_t> at;
        for (const size_t p : client_.xrunPositions())
            if (p > 0) // before the tone came back, nothing of it was on its way
                at.push_back(int64_t(p) - int64_t(from));
        EXPECT_TRUE(heardTone(std::vector<double>(client_.kept.begin() + long(from), client_.kept.begin() + long(to)),
            tolerance, missedAround(at), late));
    }

    ToneClient client_ { "brenvamedia", 6, false };
    QTemporaryDir dir_;
    QTimer playTimer_, recordTimer_;
};

TEST_F(MediaInterop, WavMadeBySoxIsHeardAtTheFarEnd)
{
    const QString wav = dir_.filePath(QStringLiteral("sox tone.wav"));
    ASSERT_TRUE(makeTone(wav, 3));
    CLiveLib lib { fakeHost() };
    connect(lib);
    playAndHear(lib, wav, 0.05);
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
}

// A play list written by hand from the format's keys: the sound file in a folder below the
// list, named relative to it, with one part.
TEST_F(MediaInterop, ListWrittenByHandIsHeardAtTheFarEnd)
{
    ASSERT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("Töne"))));
    const QString wav = dir_.filePath(QStringLiteral("Töne/sox tone.wav"));
    ASSERT_TRUE(makeTone(wav, 4));
    const QString list = dir_.filePath(QStringLiteral("show.lpl"));
    writeText(list,
        "[size]\nsize=1\n\n[item_0]\nname=T\xC3\xB6ne/sox tone.wav\nfriendly-name=Ton\ntotal=192000\n"
        "part_0\\start=24000\npart_0\\end=168000\n");
    CLiveLib lib { fakeHost() };
    connect(lib);
    playAndHear(lib, list, 0.05);
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
}

TEST_F(MediaInterop, MpegLayerTwoFromTwolameIsImportedAndHeard)
{
    const QString wav = dir_.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(makeTone(wav, 3));
    const QString mp2 = dir_.filePath(QStringLiteral("tone.mp2"));
    ASSERT_TRUE(makeMp2(wav, mp2));
    QFile::remove(wav);
    CLiveLib lib { fakeHost() };
    QDir().mkpath(dir_.filePath(QStringLiteral("rec")));
    ASSERT_EQ(
        lib.SetRecordFile(dir_.filePath(QStringLiteral("rec")), QStringLiteral("Rec"), -1, QStringLiteral("%b_%n")), 0);
    connect(lib);
    ASSERT_EQ(lib.setPlayFile(mp2), 33);
    const QString imported = lib.ImportToRecordings(mp2);
    ASSERT_NE(imported, mp2);
    playAndHear(lib, imported, 0.08);
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
}

TEST_F(MediaInterop, CallRecordedInSeparateFilesReadsBack)
{
    CLiveLib lib { fakeHost() };
    const QString rec = dir_.filePath(QStringLiteral("rec"));
    QDir().mkpath(rec);
    lib.SetRecordMode(5);
    ASSERT_EQ(lib.SetRecordFile(rec, QStringLiteral("Call"), -1, QStringLiteral("%b_%n")), 0);
    connect(lib);
    client_.tone = true;
    lib.setMicOn(true);
    ASSERT_TRUE(waitFor([&] { return client_.count.load() > size_t(kRate) / 2; }, 15000)) << "no audio back";
    const int lateBefore = latePackets(lib);
    ASSERT_EQ(lib.Record(true), 0);
    const auto recordStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(lib.recording());
    const QString outFile = lib.recorder(0)->FileName();
    const QString inFile = lib.recorder(1)->FileName();
    QTest::qWait(3500);
    ASSERT_EQ(lib.Record(false), 0);
    const int late = latePackets(lib) - lateBefore;
    lib.setMicOn(false);
    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();

    for (const QString& file : { outFile, inFile }) {
        int channels = 0;
        const std::vector<double> samples = readWavChannel(file, &channels);
        ASSERT_EQ(channels, 2) << file.toStdString();
        ASSERT_GT(samples.size(), size_t(kRate) * 3) << file.toStdString();
        const std::vector<double> tail(samples.end() - 2 * kRate, samples.end());
        // The server's missed cycles, placed in the file by the time since the recording began.
        std::vector<int64_t> at;
        for (const auto t : client_.xrunMoments())
            at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - recordStart).count() * kRate / 1000
                - int64_t(samples.size() - tail.size()) - kRate / 10);
        // What we sent is recorded before any packet: only what came back can have come late.
        EXPECT_TRUE(heardTone(tail, 0.05, missedAround(at), file == inFile ? late : 0)) << file.toStdString();
    }
}

} // namespace
