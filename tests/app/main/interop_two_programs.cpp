// Two programs as users run them, calling each other. Each starts offscreen in a home of its
// own, with a settings file and a local book written beforehand and a JACK dummy server of its
// own, on whose ports the test's tone client plays a tone of its own and listens. B answers by
// itself; A calls B at start-up and records the call. Each must hear the other's tone, a manager
// stand-in on their pipe must see both connected, their logs must hold the call lines the live
// windows wrote, and ending A must end the call on B.
// Over SIP through kamailio and over plain RTP, in a network namespace of the test's own: the
// program takes no loopback interface for its calls.

#include "app/managerstandin.h"
#include "app/programpair.h"
#include "app/services/instancestatus.h"
#include "controller/test_controller_sip_interop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace
{

using namespace programpair;
using peerharness::dominantFrequency;
using peerharness::fittedAmplitude;
using peerharness::WorkDir;

// The manager stand-in's pipe needs the event loop while the test waits.
bool waitUntil(const std::function<bool()>& ready, int ms)
{
    return standin::waitUntil(ready, ms);
}

void pause(int ms)
{
    standin::pump(ms);
}

// The samples of a WAV file as ffmpeg decodes them, per channel; the rate in rate.
std::vector<std::vector<double>> decodeWav(const std::string& wav, const std::string& work, int& rate, int& channels)
{
    rate = channels = 0;
    const std::string info = work + "/probe.txt";
    testpeer::run({ "ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,codec_name", "-of",
                      "default=nw=1", wav },
        10, info);
    const std::string text = peerharness::readFile(info);
    if (text.find("codec_name=pcm_") == std::string::npos)
        return {};
    std::sscanf(text.c_str() + text.find("sample_rate="), "sample_rate=%d", &rate);
    std::sscanf(text.c_str() + text.find("channels="), "channels=%d", &channels);
    const std::string raw = work + "/rec.f32";
    if (channels <= 0
        || testpeer::run({ "ffmpeg", "-v", "error", "-y", "-i", wav, "-f", "f32le", "-c:a", "pcm_f32le", raw }, 20)
            != 0)
        return {};
    const std::string bytes = peerharness::readFile(raw);
    std::vector<std::vector<double>> out(static_cast<size_t>(channels));
    const size_t frames = bytes.size() / sizeof(float) / size_t(channels);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < size_t(channels); ++c) {
            float v;
            std::memcpy(&v, bytes.data() + (i * size_t(channels) + c) * sizeof v, sizeof v);
            out[c].push_back(v);
        }
    return out;
}

// The call-log lines of a program's log ("label : text"), in order.
std::vector<std::string> callLines(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find("|Call| "); at != std::string::npos)
            out.push_back(line.substr(at + 7));
    return out;
}

// True when want appears in lines in this order (other lines between them allowed).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& want)
{
    size_t k = 0;
    for (const std::string& l : lines)
        if (k < want.size() && l == want[k])
            ++k;
    return k == want.size();
}

// True when the file is a WAV file whose chunks, data among them, add up to its length: it was
// closed, not cut off.
bool wavClosed(const std::string& path)
{
    const std::string b = peerharness::readFile(path);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return false;
    uint32_t riff;
    std::memcpy(&riff, b.data() + 4, 4);
    bool data = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 4, 4);
        data = data || (b.compare(at, 4, "data") == 0 && size > 0);
        at += 8 + size + (size & 1);
    }
    return data && at == b.size() && riff == b.size() - 8;
}

// The pipe id of the program once it answered the manager's ping and took the manager's link;
// 0 when that did not happen in time.
quint16 attach(standin::Manager& m, const Program& p)
{
    const QByteArray home = QByteArray::fromStdString(p.home() + "/");
    quint16 id = 0;
    waitUntil(
        [&] {
            for (const standin::Received& r : m.got)
                if (r.data.startsWith("syncset") && r.data.contains(home))
                    id = r.sender;
            if (id == 0) {
                m.pipe->sendText(QStringLiteral("pingrequest"));
                pause(200);
            }
            return id != 0;
        },
        15000);
    if (id == 0)
        return 0;
    m.send(id, "BRMANAGER");
    return waitUntil([&] { return !m.blocks(id).isEmpty(); }, 5000) ? id : 0;
}

// A field of the last status block the program sent; -1000 before any.
int lastBlockField(const standin::Manager& m, quint16 id, int offset)
{
    const QList<QByteArray> blocks = m.blocks(id);
    if (blocks.isEmpty())
        return -1000;
    qint32 v;
    std::memcpy(&v, blocks.last().constData() + offset, sizeof v);
    return v;
}

// The highest receive meter the live window shows, as the status block carries it: a channel
// count, then a byte per channel.
int lastNetMeter(const standin::Manager& m, quint16 id)
{
    const QList<QByteArray> blocks = m.blocks(id);
    if (blocks.isEmpty())
        return -1;
    const auto* b = reinterpret_cast<const unsigned char*>(blocks.last().constData()) + InstanceStatusBlock::kNetMeter;
    int top = 0;
    for (int i = 0; i < std::min<int>(b[0], 8); ++i)
        top = std::max<int>(top, b[1 + i]);
    return top;
}

struct Plan {
    StationProfile a, b; // the only station in A's and in B's local book
    std::function<void(QSettings&)> moreA, moreB;
    int rtpA, rtpB; // "Options/RTPPort"
    // The call-log lines each live window must have written, in this order: while the call
    // runs, and on B after A ended.
    std::vector<std::string> callA, callB, endB;
    std::function<void()> whileCalling, afterA; // further checks of the scene
    // B is connected by the manager's Register command rather than at start-up (a SIP
    // station connected at start-up also switches the Mic on, which calls).
    bool managerConnectsB = false;
};

// Every file and folder below root, by path.
std::set<std::string> treeOf(const std::string& root)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.insert(it->path().string());
    return out;
}

// What the program made below root (not in before) that its group or others may read, write
// or enter; the harness's own output file aside.
std::vector<std::string> openToOthers(const std::string& root, const std::set<std::string>& before)
{
    std::vector<std::string> open;
    for (const std::string& path : treeOf(root)) {
        if (before.count(path) || path == root + "/out.txt")
            continue;
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !S_ISSOCK(st.st_mode) && (st.st_mode & 077))
            open.push_back(path + " " + std::to_string(st.st_mode & 0777));
    }
    return open;
}

// The whole run of a plan: start, call, record, end A, B sees the end.
void callBetweenPrograms(const Plan& plan, WorkDir& dir)
{
    const std::string runtime = dir.file("rt");
    const std::string binary = qEnvironmentVariable("BRENVA_BINARY").toStdString();
    Program a(dir, "a", kToneA, runtime, JACKTONE), b(dir, "b", kToneB, runtime, JACKTONE);
    ASSERT_TRUE(a.startJack()) << "jackd for A";
    ASSERT_TRUE(b.startJack()) << "jackd for B";
    // A manager stand-in on the programs' pipe watches both, as a studio's manager would.
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The folder is the programs' and the hub's only.
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    standin::Manager manager;
    const bool hub = waitUntil([&] { return manager.joined() && manager.pipe->isHub(); }, 5000);
    if (before.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", before);
    ASSERT_TRUE(hub);

    const std::string recordings = a.home() + "/rec";
    EXPECT_TRUE(a.prepare(plan.a, plan.rtpA, [&](QSettings& s) {
        EXPECT_TRUE(writeOption("Options/AutoConnectAtStartup", true, s));
        EXPECT_TRUE(writeOption("Options/AutoRecordOn", true, s));
        EXPECT_TRUE(writeOption("Options/DefaultRecordingFolder", QString::fromStdString(recordings), s));
        // Both directions, each in a channel of its own.
        EXPECT_TRUE(writeOption("Options/ReturnStreamRecording", 4, s));
        plan.moreA(s);
    }));
    EXPECT_TRUE(b.prepare(plan.b, plan.rtpB, [&](QSettings& s) {
        EXPECT_TRUE(writeOption("Options/AutoConnectAtStartup", !plan.managerConnectsB, s));
        EXPECT_TRUE(writeOption("Options/AutoAnswer", true, s));
        plan.moreB(s);
    }));

    const std::set<std::string> beforeA = treeOf(a.home()), beforeB = treeOf(b.home());
    // B waits for the call with its audio up before A starts.
    ASSERT_TRUE(b.start(binary, 40));
    const quint16 idB = attach(manager, b);
    ASSERT_NE(idB, 0) << "B never answered the manager\n" << b.output();
    if (plan.managerConnectsB)
        manager.command(idB, 0x10300, 0);
    ASSERT_TRUE(waitUntil([&] { return b.linked() || !b.running(); }, 15000) && b.running())
        << "B did not bring its audio up\n"
        << b.output() << b.log();
    EXPECT_TRUE(
        waitUntil([&] { return lastBlockField(manager, idB, InstanceStatusBlock::kStatus) == kStatusWaiting; }, 5000))
        << "B waits for the call: status " << lastBlockField(manager, idB, InstanceStatusBlock::kStatus);
    // Times that bound how long A's recording may be: it cannot begin before A starts, it runs
    // once the manager sees it, and it must hold the call to A's end.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(a.start(binary, 40));
    const quint16 idA = attach(manager, a);
    ASSERT_NE(idA, 0) << "A never answered the manager\n" << a.output();
    const bool linked = waitUntil([&] { return a.linked() || !a.running(); }, 15000) && a.running();
    ASSERT_TRUE(linked) << "A did not bring its audio up\n" << a.output() << a.log();

    // Each hears the other's tone, at the level it was played.
    // (Once the last part heard holds no more of the silence before the call.)
    const bool heard = waitUntil(
        [&] {
            return std::abs(a.heard().first - kToneB) < 2 && std::abs(b.heard().first - kToneA) < 2
                && std::abs(a.level(kToneB) - kAmp) < 0.03 && std::abs(b.level(kToneA) - kAmp) < 0.03;
        },
        15000);
    ASSERT_TRUE(heard) << "A heard " << a.heard().first << " Hz at " << a.level(kToneB) << ", B heard "
                       << b.heard().first << " Hz at " << b.level(kToneA);
    // What the manager sees: both connected, A recording with its mic on (2).
    EXPECT_TRUE(waitUntil(
        [&] {
            return lastBlockField(manager, idA, InstanceStatusBlock::kStatus) == kStatusConnected
                && lastBlockField(manager, idB, InstanceStatusBlock::kStatus) == kStatusConnected
                && lastBlockField(manager, idA, InstanceStatusBlock::kRecordState) == 2;
        },
        5000))
        << "status A " << lastBlockField(manager, idA, InstanceStatusBlock::kStatus) << ", B "
        << lastBlockField(manager, idB, InstanceStatusBlock::kStatus) << ", recording on A "
        << lastBlockField(manager, idA, InstanceStatusBlock::kRecordState);
    const double recordingSeen = clock.elapsed() / 1000.0;
    EXPECT_TRUE(waitUntil([&] { return lastNetMeter(manager, idB) > 0; }, 5000))
        << "B's input meter " << lastNetMeter(manager, idB);
    if (plan.whileCalling)
        plan.whileCalling();

    // Long enough for a recording that is kept (more than 2 s).
    pause(4000);
    const double ending = clock.elapsed() / 1000.0;
    EXPECT_EQ(a.terminate(), 0) << a.output();
    const double ended = clock.elapsed() / 1000.0;
    // B hears the call end and goes back to waiting, still running.
    EXPECT_TRUE(waitUntil([&] { return b.level(kToneA) < 0.001; }, 8000)) << "B still hears A";
    EXPECT_TRUE(
        waitUntil([&] { return lastBlockField(manager, idB, InstanceStatusBlock::kStatus) == kStatusWaiting; }, 8000))
        << "B's status " << lastBlockField(manager, idB, InstanceStatusBlock::kStatus);
    // With the stream gone the input meter falls to silence instead of keeping the last level.
    EXPECT_TRUE(waitUntil([&] { return lastNetMeter(manager, idB) == 0; }, 8000))
        << "B's input meter after the call " << lastNetMeter(manager, idB);
    pause(1000);
    if (plan.afterA)
        plan.afterA();
    EXPECT_TRUE(b.running()) << b.output();
    EXPECT_EQ(b.terminate(), 0) << b.output();

    // Logs, recordings, settings, books and whatever else the programs wrote: their user's only.
    for (const auto& [home, before] : { std::pair { a.home(), beforeA }, std::pair { b.home(), beforeB } }) {
        const std::vector<std::string> open = openToOthers(home, before);
        EXPECT_TRUE(open.empty()) << "open to others: " << ::testing::PrintToString(open);
    }
    EXPECT_EQ(std::filesystem::status(a.home() + "/Documents/Brenva-Logs/BRENVA/log.csv").permissions()
            & std::filesystem::perms::others_read,
        std::filesystem::perms::none);

    const std::string logA = a.log(), logB = b.log();
    const std::vector<std::string> linesA = callLines(logA), linesB = callLines(logB);
    EXPECT_TRUE(inOrder(linesA, plan.callA)) << logA;
    std::vector<std::string> wantB = plan.callB;
    wantB.insert(wantB.end(), plan.endB.begin(), plan.endB.end());
    EXPECT_TRUE(inOrder(linesB, wantB)) << logB;
    for (const auto* lines : { &linesA, &linesB })
        for (const std::string& l : *lines)
            EXPECT_EQ(l.rfind("Cancelled", 0), std::string::npos) << "no failure box: " << l;

    // The recording on A: one WAV file, closed when A ended, as long as the call, with A's
    // tone in the first channel and B's in the second.
    const QStringList files = QDir(QString::fromStdString(recordings)).entryList({ "*.wav" }, QDir::Files);
    ASSERT_EQ(files.size(), 1) << logA;
    const std::string wav = recordings + "/" + files.first().toStdString();
    EXPECT_TRUE(wavClosed(wav));
    int rate = 0, channels = 0;
    const auto rec = decodeWav(wav, dir.path(), rate, channels);
    ASSERT_EQ(channels, 2);
    EXPECT_EQ(rate, kRate);
    const double seconds = double(rec[0].size()) / rate;
    EXPECT_GT(seconds, ending - recordingSeen - 0.3) << "the recording lost the end of the call";
    EXPECT_LT(seconds, ended);
    const size_t n = 16384;
    ASSERT_GT(rec[0].size(), 2 * n);
    const size_t mid = rec[0].size() / 2;
    const double tones[] = { kToneA, kToneB };
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<double> x(rec[c].begin() + long(mid - n / 2), rec[c].begin() + long(mid + n / 2));
        EXPECT_NEAR(dominantFrequency(x, rate), tones[c], 2) << "channel " << c;
        EXPECT_NEAR(peerharness::blockAmplitude(x, tones[c], rate), kAmp, 0.03) << "channel " << c;
    }
}

class TwoPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("BRENVA_BINARY"))
            GTEST_FAIL() << "BRENVA_BINARY is not set";
        for (const char* tool : { "jackd", "jack_lsp", "jack_connect", "ffmpeg", "ffprobe" })
            if (toolMissing(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
};

// A sends to B's port; B listens there and answers whoever sends. B goes back to listening
// when A's stream stops.
TEST_F(TwoPrograms, PlainRtp)
{
    SIP_TEST_IN_NAMESPACE(60);
    WorkDir dir("2prtp");
    KeepOnFailure keep { dir };
    const int portA = peerharness::freePort(SOCK_DGRAM), portB = peerharness::freePort(SOCK_DGRAM);
    const std::string b = std::string(sipinterop::kAddress) + ":" + std::to_string(portB);
    Plan plan;
    plan.a = station("To B", b, CONN_RTP);
    plan.b = station("From A", ":" + std::to_string(portB), CONN_RTP);
    plan.moreA = plan.moreB = [](QSettings&) {};
    plan.rtpA = portA;
    plan.rtpB = portB;
    plan.callA = { "Set Sending UDP : Opus Audio 128kbps S", "Connecting : rtp " + b, "Connected to : rtp " + b,
        "Receiving UDP : Opus Audio 128kbps S", "Recording ON : Recording_001", "Recording OFF : Recording_001" };
    const std::string from = sipinterop::kAddress;
    plan.callB = { "Connecting : rtp :" + std::to_string(portB), "Answering Call : " + from, "Connected to : " + from,
        "Receiving UDP : Opus Audio 128kbps S" };
    plan.endB = { "Disconnected : " + from };
    callBetweenPrograms(plan, dir);
}

// Both register at kamailio; B waits for calls and answers by itself, A calls B through the
// proxy. A's end sends the BYE: B is back to registered and waiting, A is gone from the
// registrar.
TEST_F(TwoPrograms, SipThroughKamailio)
{
    if (toolMissing("kamailio"))
        GTEST_SKIP() << "kamailio is not installed";
    SIP_TEST_IN_NAMESPACE(60);
    WorkDir dir("2psip");
    KeepOnFailure keep { dir };
    Kamailio kam;
    ASSERT_TRUE(kam.start()) << kam.log();
    const std::string registrar = "127.0.0.1:" + std::to_string(kam.port());
    const auto account = [&](const char* user) {
        return [registrar, user](QSettings& s) {
            EXPECT_TRUE(writeOption("Options/DefaultSipServer", QString::fromStdString(registrar), s));
            EXPECT_TRUE(writeOption("Options/eDefaultUser", QString::fromLatin1(user), s));
            EXPECT_TRUE(writeOption("Options/eDefaultPassword", QStringLiteral("secret"), s));
            EXPECT_TRUE(writeOption("Options/SipDisplayname", QString::fromLatin1(user), s));
        };
    };
    Plan plan;
    plan.a = station("Bob", "bob@" + registrar, CONN_SIP);
    plan.b = station("Alice", "alice@" + registrar, CONN_SIP);
    plan.managerConnectsB = true;
    plan.moreA = account("alice");
    plan.moreB = account("bob");
    plan.rtpA = peerharness::freePort(SOCK_DGRAM);
    plan.rtpB = peerharness::freePort(SOCK_DGRAM);
    plan.callA = { "Connecting : SIP: registering...", "Connecting : SIP: registered Ok",
        "Set Sending UDP : Opus Audio 128kbps S", "Connected to : \"bob\"", "Receiving UDP : Opus Audio 128kbps S",
        "Recording ON : Recording_001" };
    plan.callB = { "Connecting : SIP: registering...", "Connecting : SIP: registered Ok", "Answering Call : \"alice\"",
        "Set Sending UDP : Opus Audio 128kbps S", "Connected to : \"alice\"", "Receiving UDP : Opus Audio 128kbps S" };
    plan.endB = { "Disconnected : SIP: registered Ok" };
    plan.whileCalling = [&] {
        const std::string c = kam.contacts();
        EXPECT_NE(c.find("alice"), std::string::npos) << c;
        EXPECT_NE(c.find("bob"), std::string::npos) << c;
    };
    plan.afterA = [&] {
        const std::string c = kam.contacts();
        EXPECT_EQ(c.find("alice"), std::string::npos) << "A unregistered on its way out\n" << c;
        EXPECT_NE(c.find("bob"), std::string::npos) << "B still registered\n" << c;
    };
    callBetweenPrograms(plan, dir);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
