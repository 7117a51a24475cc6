// One controller with the real engine in a process of its own, for the end-to-end tests: it
// opens the connection of a station made from its options on a given JACK server, plays its
// own tone into its capture ports and listens to what comes out of its playback ports.
//
// Every line on stdout is for the test (tests/controller/peerharness.h reads them):
//   ready                       engine and tone client are up
//   state N                     ConnectState changed to N
//   call CODE TEXT              UpdateCall(TEXT, CODE)
//   connect ok | connect error TEXT
//   mic ok | mic error TEXT
//   mic released                the mic went back off without a message (a SIP caller that
//                               gave up while the mic took the call)
//   button error TEXT           a button the controller pressed (UpdateCall 15, 21, 22, 23) failed
//   result freq=F level=A own=B second=C rms=R samples=N block=K
//                               the strongest frequency [Hz] of the first playback port over
//                               0.7 s ending 0.1 s before the end, the amplitude of a sine fitted
//                               there, the amplitude at our own tone (a local monitor would show
//                               here), the amplitude at F on the second playback port, the
//                               rms, the samples analysed and the amplitude at F most 20 ms
//                               blocks hold
//   xruns N                     the JACK server has told our client of N missed cycles so far
//   window freq=F level=A own=B second=C rms=R samples=N block=K
//                               the fields of "result" over the latest 0.7 s, twice a second
//                               while the first playback port hears something (--windows)
//   end
// In click mode (--click) a click replaces the tone, and two more kinds of lines come:
//   click T                     a click left at T [us, CLOCK_MONOTONIC]
//   heard T                     a click came out of the first playback port at T
// Log lines go to stderr and, with --log, to the log file.

#include "common/jackclient.h"
#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/fakehost.h"
#include "engine/tables.h"
#include "logging/log.h"
#include "tests/controller/peerharness.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kRate = 48000; // [Hz] of the dummy JACK servers the tests start
constexpr float kAmplitude = 0.25f;
constexpr size_t kRing = 1 << 16; // [samples] kept of the played-out signal, a power of two
constexpr size_t kWindow = 1 << 15; // [samples] analysed at the end
// [samples] left out at the very end: the far side may have stopped sending a moment earlier
constexpr size_t kTail = kRate / 10;

std::atomic<bool> g_stop { false };

void onSignal(int)
{
    g_stop.store(true);
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.toUtf8();
}

// Held while this process may open a JACK client. JACK names a client's socket after the
// client alone, whatever the server, and every controller's client has the same name: two
// opening at once, even on two servers, can take each other's socket. Peers take turns.
class OpenLock
{
public:
    explicit OpenLock(bool skip = false)
    {
        if (skip)
            return;
        fd_ = open("/tmp/brenva-jack-open.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~OpenLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    OpenLock(const OpenLock&) = delete;
    OpenLock& operator=(const OpenLock&) = delete;

private:
    int fd_ = -1;
};

// The tone into the controller's capture ports, and a ring of what its first playback port
// gives (the second for its level).
class ToneClient
{
public:
    ~ToneClient() { close(); }

    bool open(const QByteArray& server, double hz)
    {
        step_ = 2 * M_PI * hz / kRate;
        // A name of our own as well: other programs' tone clients do not take the lock.
        const std::string name = "tone" + std::to_string(getpid());
        client_ = testsupport::openJackClient(name.c_str(), server.constData());
        if (!client_)
            return false;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &ToneClient::process, this);
        jack_set_xrun_callback(client_, &ToneClient::xrun, this);
        return out_ && in_[0] && in_[1] && jack_activate(client_) == 0;
    }

    void close()
    {
        if (!client_)
            return;
        jack_deactivate(client_);
        jack_client_close(client_);
        client_ = nullptr;
    }

    // Links our ports to the controller's as soon as its client shows them. Peers may share a
    // server: ours are the controller ports linked to our pair of system ports (from base + 1),
    // or those of the client --link-only names.
    void link(int base)
    {
        if (!client_)
            return;
        if (!only_.empty()) {
            linkNamed();
            return;
        }
        for (int k = 1; k <= 2; ++k) {
            const std::string capture = "system:capture_" + std::to_string(base + k);
            const std::string playback = "system:playback_" + std::to_string(base + k);
            if (jack_port_t* c = jack_port_by_name(client_, capture.c_str()))
                if (const char** to = jack_port_get_all_connections(client_, c)) {
                    for (const char** p = to; *p; ++p)
                        if (!jack_port_connected_to(out_, *p) && jack_connect(client_, jack_port_name(out_), *p) == 0)
                            say("linked %s", *p);
                    jack_free(to);
                }
            jack_port_t* mine = in_[k - 1];
            if (jack_port_t* c = jack_port_by_name(client_, playback.c_str()))
                if (const char** from = jack_port_get_all_connections(client_, c)) {
                    for (const char** p = from; *p; ++p)
                        if (!jack_port_connected_to(mine, *p) && jack_connect(client_, *p, jack_port_name(mine)) == 0)
                            say("linked %s", *p);
                    jack_free(from);
                }
        }
    }

    // --link-only: the ports of that one client, whatever system ports it uses.
    void linkNamed()
    {
        const char** ports = jack_get_ports(client_, (only_ + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
        if (!ports)
            return;
        for (const char** p = ports; *p; ++p) {
            const std::string name = *p;
            if (name.rfind(only_ + ":", 0) != 0)
                continue;
            const std::string local = name.substr(name.rfind(':') + 1);
            if (local.rfind("in_", 0) == 0) {
                if (!jack_port_connected_to(out_, *p) && jack_connect(client_, jack_port_name(out_), *p) == 0)
                    say("linked %s", *p);
            } else if (local.rfind("out_", 0) == 0) {
                jack_port_t* mine = in_[local == "out_1" ? 0 : 1];
                if (!jack_port_connected_to(mine, *p) && jack_connect(client_, *p, jack_port_name(mine)) == 0)
                    say("linked %s", *p);
            }
        }
        jack_free(ports);
    }

    // n samples of playback port 1 or 2 that end skip samples before the last one, oldest
    // first; during a call too (the ring is written under ringLock_).
    std::vector<double> last(int port, size_t n, size_t skip) const
    {
        std::lock_guard lock(ringLock_);
        const size_t have = written_.load(std::memory_order_acquire);
        skip = std::min(skip, have);
        n = std::min({ n, have - skip, kRing - skip });
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = ring_[port - 1][(have - skip - n + i) & (kRing - 1)];
        return x;
    }

    // Links only to the ports of that JACK client (empty: every client but the system's).
    void linkOnly(const QString& client) { only_ = client.toStdString(); }
    // Click mode: a click every periodMs (0: none, only listening); call before open().
    void setClicks(int periodMs) { clicks_.period = periodMs * (kRate / 1000); }
    // The GUI thread: says the click and heard lines that came since the last call.
    void reportClicks() { clicks_.report(); }
    // The GUI thread: says how many cycles the server has missed, when that changed.
    void reportXruns()
    {
        const int n = xruns_.load(std::memory_order_relaxed);
        if (n != saidXruns_)
            say("xruns %d", saidXruns_ = n);
    }

private:
    static int xrun(void* arg)
    {
        static_cast<ToneClient*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<ToneClient*>(arg);
        auto* o = static_cast<float*>(jack_port_get_buffer(self->out_, n));
        if (self->clicks_.period >= 0)
            self->clicks_.process(o, static_cast<const float*>(jack_port_get_buffer(self->in_[0], n)), n);
        for (jack_nframes_t f = 0; self->clicks_.period < 0 && f < n; ++f) {
            o[f] = static_cast<float>(kAmplitude * std::sin(self->phase_));
            self->phase_ = std::fmod(self->phase_ + self->step_, 2 * M_PI);
        }
        const auto* i1 = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
        const auto* i2 = static_cast<const float*>(jack_port_get_buffer(self->in_[1], n));
        // Uncontended but for the moment a result is taken: a test's client, not ours.
        std::lock_guard lock(self->ringLock_);
        const size_t w = self->written_.load(std::memory_order_relaxed);
        for (jack_nframes_t f = 0; f < n; ++f) {
            self->ring_[0][(w + f) & (kRing - 1)] = i1[f];
            self->ring_[1][(w + f) & (kRing - 1)] = i2[f];
        }
        self->written_.store(w + n, std::memory_order_release);
        return 0;
    }

    // Clicks out and onsets in, time-stamped on the monotonic clock that both peers share. A
    // click is 2 ms of a 2 kHz sine, so every codec passes it; an onset is the first sample
    // above a tenth of full scale after 100 ms below it.
    struct Clicks {
        static constexpr int kLength = kRate / 500; // [samples]
        static constexpr int kQuiet = kRate / 10; // [samples]
        static constexpr size_t kEvents = 1024; // a power of two
        int period = -1; // [samples]; -1: the tone instead
        int64_t sinceClick = 0, sinceLoud = kQuiet; // [samples]
        std::atomic<int64_t> events[kEvents] {}; // [us]; positive: click, negative: heard
        std::atomic<size_t> written { 0 };
        size_t said = 0;

        void put(int64_t t)
        {
            const size_t w = written.load(std::memory_order_relaxed);
            events[w & (kEvents - 1)].store(t, std::memory_order_relaxed);
            written.store(w + 1, std::memory_order_release);
        }
        void process(float* out, const float* in, jack_nframes_t n)
        {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const int64_t start = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000; // [us]
            for (jack_nframes_t f = 0; f < n; ++f) {
                const int64_t at = start + int64_t(f) * 1000000 / kRate;
                if (period > 0 && ++sinceClick >= period) {
                    sinceClick = 0;
                    put(at);
                }
                out[f] = period > 0 && sinceClick < kLength
                    ? float(0.5 * std::sin(2 * M_PI * 2000.0 * double(sinceClick) / kRate))
                    : 0.0f;
                if (std::fabs(in[f]) > 0.1f) {
                    if (sinceLoud >= kQuiet)
                        put(-at);
                    sinceLoud = 0;
                } else if (sinceLoud < kQuiet) {
                    ++sinceLoud;
                }
            }
        }
        void report()
        {
            const size_t w = written.load(std::memory_order_acquire);
            for (; said < w; ++said) {
                const long long t = events[said & (kEvents - 1)].load(std::memory_order_relaxed);
                say(t > 0 ? "click %lld" : "heard %lld", t > 0 ? t : -t);
            }
        }
    };

    Clicks clicks_;
    std::string only_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_[2] = {};
    double phase_ = 0, step_ = 0;
    std::vector<float> ring_[2] = { std::vector<float>(kRing), std::vector<float>(kRing) };
    std::atomic<size_t> written_ { 0 };
    mutable std::mutex ringLock_;
    std::atomic<int> xruns_ { 0 };
    int saidXruns_ = 0;
};

// A loopback address only: the tests send nothing anywhere else. Run after each engine start,
// which scans the machine's interfaces again.
void pinLoopback(CLiveLib& lib, const QHostAddress& address)
{
    NetworkSelection& n = CLiveLibTestAccess::network(lib);
    n.ipv4Bind = address;
    n.ipv6Bind = QHostAddress(QHostAddress::LocalHostIPv6);
    n.ipv4Text = address.toString().toLatin1();
    n.ipv6Text.clear();
    n.ipv4List = { { QStringLiteral("lo"), n.ipv4Bind } };
    n.ipv6List.clear();
}

void copyText(char* to, size_t size, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::memset(to, 0, size);
    std::memcpy(to, b.constData(), std::min<size_t>(size - 1, static_cast<size_t>(b.size())));
}

// ---- SIP calls (the kamailio and baresip tests) --------------------------------------------
// The account comes from --sip-server, --sip-user, --sip-password and --display-name. SIP peers
// run in a network namespace of their own and use its interface as the controller finds it:
// their interfaces are not pinned to loopback (the SIP layer binds the address the engine start
// scanned, before any pinning could take effect).
//   --auto-answer       also switches the mic on when a call was answered automatically, as
//                       the live window does on that code (40 ms later, as its button does)
//   --answer-after MS   a ringing call is answered MS later by switching the mic on, as a user
//                       would
//   --dismiss-after MS  a ringing call is dismissed MS later, as with the call pop-up
//   --call-seconds S    S seconds after the call is up: a "sip result" line (the fields of
//                       "result", measured then); with --hangup the mic is switched off next,
//                       which hangs up ("hangup ok" / "hangup error TEXT")
//   --hangup
//   --calls N           with --hangup: N calls in a row, the mic switched on again a moment
//                       after each hang-up, as a user would call once more (default 1)
//   --answer-mode N     the station's answer mode (default 255, symmetric)

void addSipOptions(QCommandLineParser& cli)
{
    for (const char* name : { "call-seconds", "answer-mode", "answer-after", "dismiss-after", "calls" })
        cli.addOption(
            QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(name), QStringLiteral("value")));
    cli.addOption(QCommandLineOption(QStringLiteral("hangup"), QStringLiteral("hang up after --call-seconds")));
}

// Before the station is handed over. result prints the analysis of what came in so far.
void setupSip(const QCommandLineParser& cli, CLiveLib& lib, StationProfile& p, const std::function<void()>& result)
{
    if (!connection_is_sip(p.protocol))
        return;
    p.answer_mode = static_cast<uint8_t>(
        cli.isSet(QStringLiteral("answer-mode")) ? cli.value(QStringLiteral("answer-mode")).toInt() : 255);
    QObject::disconnect(&lib, &CLiveLib::LiveActive, nullptr, nullptr);
    auto mic = [&lib](bool on) {
        OpenLock lock(CLiveLib::audioIsOn());
        const QString error = lib.SetMicOn(on);
        if (error.isEmpty())
            say(on ? "mic ok" : "hangup ok");
        else if (on && error == QLatin1String("SilentOff"))
            say("mic released"); // the live window shows no box for it
        else
            say(on ? "mic error %s" : "hangup error %s", oneLine(error).constData());
    };
    if (cli.isSet(QStringLiteral("auto-answer")))
        QObject::connect(&lib, &CLiveLib::UpdateCall, &lib, [&lib, mic](const QString&, int code) {
            // After the report of this code: the live window's reaction comes next, once its
            // Mic button has shown its "Trying" picture for 40 ms.
            if (code == CallAutoAnswered)
                QTimer::singleShot(40, &lib, [mic] { mic(true); });
        });
    if (cli.isSet(QStringLiteral("answer-after"))) {
        const int ms = cli.value(QStringLiteral("answer-after")).toInt();
        QObject::connect(&lib, &CLiveLib::UpdateCall, &lib, [&lib, mic, ms](const QString&, int code) {
            if (code == CallIncomingLog)
                QTimer::singleShot(ms, &lib, [mic] { mic(true); });
        });
    }
    if (cli.isSet(QStringLiteral("dismiss-after"))) {
        const int ms = cli.value(QStringLiteral("dismiss-after")).toInt();
        QObject::connect(&lib, &CLiveLib::UpdateCall, &lib, [&lib, ms](const QString&, int code) {
            if (code == CallIncomingLog)
                QTimer::singleShot(ms, &lib, [&lib] { lib.CallDismiss(); });
        });
    }
    if (!cli.isSet(QStringLiteral("call-seconds")))
        return;
    const int ms = cli.value(QStringLiteral("call-seconds")).toInt() * 1000;
    const bool hangup = cli.isSet(QStringLiteral("hangup"));
    const int calls = cli.isSet(QStringLiteral("calls")) ? cli.value(QStringLiteral("calls")).toInt() : 1;
    auto* watch = new QTimer(&lib);
    auto made = std::make_shared<int>(0); // calls that came up
    QObject::connect(watch, &QTimer::timeout, &lib, [&lib, watch, ms, hangup, result, mic, calls, made] {
        if (lib.connectState() != ConnectStreaming)
            return;
        watch->stop();
        QTimer::singleShot(ms, &lib, [hangup, result, mic, calls, made, watch] {
            result();
            if (!hangup)
                return;
            mic(false);
            if (++*made < calls)
                QTimer::singleShot(1000, watch, [watch, mic] {
                    watch->start(20);
                    mic(true);
                });
        });
    });
    watch->start(20);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("JACK_NO_START_SERVER", "1", 1);
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("One controller on a JACK server, for end-to-end tests"));
    cli.addHelpOption();
    auto option = [&](const char* name, const char* help, const char* value, const char* def = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value));
        if (def)
            o.setDefaultValue(QString::fromLatin1(def));
        cli.addOption(o);
    };
    option("jack", "JACK server name", "name");
    option("type", "ConnectionType", "n", "32");
    option("codec", "CodecId", "n", "10");
    option("rate", "stream sample rate [Hz]", "hz", "48000");
    option("bitrate", "bit rate [bit/s]", "bps", "128000");
    option("channels", "stream channels", "n", "2");
    option("dest", "destination (the station's server field)", "text");
    option("ports", "our system ports start after this many (two peers on one server)", "n", "0");
    option("bind",
        "local IPv4 address, a loopback one; \"default\": the card the program chooses (only in a network namespace "
        "of the test's own)",
        "address", "127.0.0.1");
    option("local-port", "local ports (the network options' port list)", "ports", "5004");
    option("sip-server", "SIP registrar and proxy", "host[:port]");
    option("sip-user", "the program's own SIP account (the station's user \"Default user\")", "user");
    option("sip-password", "its password", "text");
    option("display-name", "its display name", "text");
    option("mount", "mount point (Icecast)", "text");
    option("user", "the station's user (Icecast source user, SIP user); default \"Default user\"", "text");
    option("password", "the station's password", "text");
    option("tone", "our tone [Hz]", "hz", "1000");
    option("seconds", "run time [s]", "s", "5");
    option("click", "click mode: a click every ms instead of the tone (0: listen only)", "ms");
    option("ptime", "packet time [ms] (the station's ptime)", "ms", "0");
    option("jitter", "the station's fixed jitter buffer [ms]", "ms", "0");
    option("link-only", "JACK client of our controller, on a server shared with another peer", "name");
    option("log", "log file", "path");
    cli.addOption(QCommandLineOption(QStringLiteral("live"), QStringLiteral("go live: switch the mic on")));
    cli.addOption(QCommandLineOption(QStringLiteral("windows"), QStringLiteral("say the tone heard twice a second")));
    cli.addOption(QCommandLineOption(QStringLiteral("auto-answer"), QStringLiteral("answer incoming calls")));
    addSipOptions(cli);
    cli.process(app);
    auto number = [&](const char* name) { return cli.value(QString::fromLatin1(name)).toInt(); };

    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART; // a JACK request in progress must not fail with EINTR
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (cli.isSet(QStringLiteral("log")))
        log_configure(4, cli.value(QStringLiteral("log")).toLocal8Bit().constData());

    const QByteArray server = cli.value(QStringLiteral("jack")).toUtf8();
    const double tone = cli.value(QStringLiteral("tone")).toDouble();
    ToneClient toneClient;
    if (cli.isSet(QStringLiteral("click")))
        toneClient.setClicks(number("click"));
    toneClient.linkOnly(cli.value(QStringLiteral("link-only")));
    bool opened;
    {
        OpenLock lock;
        opened = !server.isEmpty() && toneClient.open(server, tone);
    }
    if (!opened) {
        say("error no JACK server \"%s\"", server.constData());
        return 2;
    }

    const bool ownCard = cli.value(QStringLiteral("bind")) == QLatin1String("default");
    const QHostAddress bind(cli.value(QStringLiteral("bind")));
    if (!ownCard && !bind.isLoopback()) {
        say("error --bind must be a loopback address");
        return 2;
    }
    CLiveLib lib { fakeHost() }; // the real engine
    int lastState = -1;
    auto reportState = [&] {
        const int s = lib.connectState();
        if (s != lastState)
            say("state %d", s);
        lastState = s;
    };
    // The live window's part: the codes that press or release its buttons, then the auto-answer
    // check, queued as the window receives them.
    auto press = [&](int code) {
        OpenLock lock(CLiveLib::audioIsOn());
        QString error;
        if (code == CallPressConnect)
            error = lib.Connect(true);
        else if (code == CallReleaseConnect)
            error = lib.Connect(false);
        else if (code == CallPressMic)
            error = lib.SetMicOn(true);
        else if (code == CallReleaseMic)
            error = lib.SetMicOn(false);
        if (!error.isEmpty())
            say("button error %s", oneLine(error).constData());
        lib.NotifyAutoAnswer();
        reportState();
    };
    QObject::connect(&lib, &CLiveLib::UpdateCall, &lib, [&](const QString& text, int code) {
        reportState();
        say("call %d %s", code, oneLine(text).constData());
        QTimer::singleShot(0, &lib, [&press, code] { press(code); });
    });
    QObject::connect(&lib, &CLiveLib::LiveActive, &lib, [&](bool on) {
        if (on && !ownCard)
            pinLoopback(lib, bind);
    });
    lib.SetNetworkOptions(
        cli.value(QStringLiteral("local-port")), cli.value(QStringLiteral("sip-server")), 0, 0, 0, 0, {}, 3, 20, false);
    lib.SetDefaultUser(cli.value(QStringLiteral("sip-user")), cli.value(QStringLiteral("sip-password")),
        cli.value(QStringLiteral("display-name")));
    lib.options().autoAnswer = cli.isSet(QStringLiteral("auto-answer"));

    StationProfile p {};
    copyText(p.name, sizeof p.name, QStringLiteral("peer"));
    copyText(p.server, sizeof p.server, cli.value(QStringLiteral("dest")));
    copyText(p.user, sizeof p.user,
        cli.isSet(QStringLiteral("user")) ? cli.value(QStringLiteral("user")) : QStringLiteral("Default user"));
    copyText(p.password, sizeof p.password, cli.value(QStringLiteral("password")));
    copyText(p.mount, sizeof p.mount, cli.value(QStringLiteral("mount")));
    p.protocol = number("type");
    p.encoder = static_cast<uint8_t>(number("codec"));
    p.mode = static_cast<uint8_t>(number("channels"));
    p.sample_rate = number("rate");
    p.bitrate = number("bitrate");
    p.ptime = number("ptime");
    p.jitter = jitter_word(static_cast<uint32_t>(std::max(number("jitter"), 0)), 0);
    p.req_codec = kCodecNotSet;
    setupSip(cli, lib, p, [&] {
        const std::vector<double> x = toneClient.last(1, kWindow, 0);
        const double freq = peerharness::dominantFrequency(x, kRate);
        say("sip result freq=%.1f level=%.4f own=%.4f second=%.4f samples=%zu", freq,
            peerharness::blockAmplitude(x, freq, kRate), peerharness::blockAmplitude(x, tone, kRate),
            peerharness::blockAmplitude(toneClient.last(2, kWindow, 0), freq, kRate), x.size());
    });
    lib.NewProfile(&p);
    lib.StartLivelib(0);
    if (!lib.engineRunning()) {
        say("error the engine did not start");
        return 2;
    }

    // The device is stereo whatever the stream; the engine's client links itself to our two
    // dummy system ports, ours links to its ports once they appear.
    const int base = number("ports");
    QiraAudioDevice in, out;
    in.name = out.name = QString::fromUtf8(server);
    for (int k = 0; k < 2; ++k) {
        in.channels.append(AudioChannel { base + k, QStringLiteral("system:capture_%1").arg(base + k + 1) });
        out.channels.append(AudioChannel { base + k, QStringLiteral("system:playback_%1").arg(base + k + 1) });
    }
    lib.NewAudioIO(QString::fromUtf8(server), in, out, 0, 0, 0, GeneratorOff);
    lib.SetLibTimerPeriod(100);
    say("ready");

    QTimer tick; // the controller tick of the live window
    QObject::connect(&tick, &QTimer::timeout, &lib, [&] {
        OpenLock lock(CLiveLib::audioIsOn());
        lib.LibTimer();
        reportState();
    });
    tick.start(100);
    // The tone heard over the last window of the first playback port, less skip samples at its end.
    auto sayTone = [&](const char* what, size_t skip) {
        const std::vector<double> x = toneClient.last(1, kWindow, skip);
        const double freq = peerharness::dominantFrequency(x, kRate);
        const double rms
            = x.empty() ? 0.0 : std::sqrt(std::inner_product(x.begin(), x.end(), x.begin(), 0.0) / double(x.size()));
        say("%s freq=%.1f level=%.4f own=%.4f second=%.4f rms=%.4f samples=%zu block=%.4f", what, freq,
            peerharness::fittedAmplitude(x, freq, kRate), peerharness::fittedAmplitude(x, tone, kRate),
            peerharness::fittedAmplitude(toneClient.last(2, kWindow, skip), freq, kRate), rms, x.size(),
            peerharness::blockAmplitude(x, freq, kRate));
    };
    const bool windows = cli.isSet(QStringLiteral("windows"));
    int watched = 0;
    QTimer watch; // state changes, signals and the JACK links
    QObject::connect(&watch, &QTimer::timeout, &lib, [&] {
        reportState();
        toneClient.link(base);
        toneClient.reportClicks();
        toneClient.reportXruns();
        if (windows && ++watched % 25 == 0 && lastState == 10)
            sayTone("window", 0);
        if (g_stop.load())
            app.quit();
    });
    watch.start(20);
    QTimer::singleShot(number("seconds") * 1000, &app, &QCoreApplication::quit);

    QString error;
    {
        OpenLock lock(CLiveLib::audioIsOn());
        error = lib.Connect(true);
    }
    reportState();
    if (error.isEmpty())
        say("connect ok");
    else
        say("connect error %s", oneLine(error).constData());
    if (error.isEmpty() && cli.isSet(QStringLiteral("live"))) {
        QString micError;
        {
            OpenLock lock(CLiveLib::audioIsOn());
            micError = lib.SetMicOn(true);
        }
        reportState();
        if (micError.isEmpty())
            say("mic ok");
        else
            say("mic error %s", oneLine(micError).constData());
    }
    if (!g_stop.load())
        app.exec();

    // A stuck teardown must not outlive the test's patience.
    alarm(10);
    tick.stop();
    watch.stop();
    reportState();
    // Closing takes turns as well: libjack can wait for seconds when clients of one server close
    // together.
    OpenLock closing;
    toneClient.close();
    toneClient.reportClicks();
    sayTone("result", kTail);
    lib.Connect(false);
    lib.SetMicOn(false);
    lib.AudioOff();
    lib.StopLivelib();
    reportState();
    say("end");
    return 0;
}
