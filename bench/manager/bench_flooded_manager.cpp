// The manager's surfaces while another user floods its OSC bridge: the OSC bridge and an Ember+
// provider on one event loop, as in the manager, with many UDP sockets open on the computer (each
// look-up of the kernel's tables then costs more) and a child process as the user "nobody"
// sending OSC commands from one socket at a given rate. Measured: the manager's own user's OSC
// command until the bridge obeys it (sent again after 1 s when the flood crowded it out of the
// receive buffer), an Ember+ GetDirectory until its answer, and the longest gap of a 100 ms timer
// that stands for the service watchdog's ping, over the requests and 3 s more of the flood.
// Arguments: sockets open, datagrams a second (0: as fast as the child can), the flood's sockets
// (1: one; 0: a fresh one for each datagram; more: that many in turn). Runs as root (the flood is
// another user's).
//
// BM_CostOfOneRefusal: the bridge's own CPU time for each datagram of another user's that it
// refuses, read from its queue where the flood left it (200 datagrams, as the smallest queue
// holds them), and the kernel's
// look-ups it made for them. Argument: the flood's sockets, as above.

#include "bench/common/bench_main.h"
#include "bench/common/loopbacksockets.h"
#include "common/foreignpeer.h"
#include "manager/ember/emberserver.h"
#include "manager/osc/oscbridge.h"
#include "tests/manager/ember/emberconsumer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUdpSocket>

#include "platform/peers/peerowner.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace
{

// An OSC message "/br/1/AudioIO/InputLevel" with one int.
QByteArray inputLevel(int value)
{
    QByteArray m("/br/1/AudioIO/InputLevel\0\0\0\0,i\0\0", 32);
    const uint32_t v = htonl(uint32_t(value));
    m.append(reinterpret_cast<const char*>(&v), 4);
    return m;
}

// The flood: a child as nobody, ended with the benchmark or by itself after kFloodSeconds.
constexpr int kFloodSeconds = 30;
struct Flood {
    pid_t pid = -1;
    Flood(quint16 port, int perSecond, int sockets)
    {
        const passwd* pw = ::getpwnam("nobody");
        if (!pw || ::geteuid() != 0)
            return;
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        const QByteArray datagram = inputLevel(-9);
        const int count = std::max(0, std::min(sockets, 8192));
        std::vector<int> held(size_t(count), -1); // the child allocates nothing
        pid = ::fork();
        if (pid != 0)
            return;
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(1);
        // Its sockets, opened before it starts; a fresh one for each datagram with none.
        for (int& fd : held)
            fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const time_t end = ::time(nullptr) + kFloodSeconds;
        // Paced in steps of a millisecond.
        const int perMs = std::max(1, perSecond / 1000);
        for (long n = 1;; ++n) {
            const int s = count ? held[size_t(n % count)] : ::socket(AF_INET, SOCK_DGRAM, 0);
            (void)::sendto(
                s, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (!count)
                ::close(s);
            if (perSecond > 0 && n % perMs == 0) {
                const timespec pause { 0, 1000000 };
                ::nanosleep(&pause, nullptr);
            }
            if (n % 4096 == 0 && (::time(nullptr) > end || ::getppid() == 1))
                ::_exit(0);
        }
    }
    ~Flood()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

void BM_OwnUserDuringAnotherUsersFlood(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("not root: no other user to flood");
        return;
    }
    LoopbackSockets open(int(state.range(0)));
    OSC osc;
    osc.addAddress({ 0x40300, "/root/Audio IO/Input Level", 'P', 'i', true });
    osc.setListenAddress(QHostAddress::LocalHost);
    int obeyed = 0, floodObeyed = 0, expected = 0;
    QObject::connect(&osc, &OSC::oscSendToInstance, [&](int, int, int v, const QByteArray&) {
        if (v == expected)
            ++obeyed;
        if (v == -9)
            ++floodObeyed;
    });
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 oscPort = probe.localPort();
    probe.close();
    osc.setReceivePort(oscPort);
    EmberServer::setNetWork(QHostAddress::LocalHost);
    EmberServer ember;
    quint16 emberPort = 0;
    for (quint16 p = 29000; p < 29100 && !emberPort; ++p) {
        ember.emberSocketInit(p);
        if (ember.isListening())
            emberPort = p;
    }
    EmberConsumer consumer;
    if (!emberPort || !consumer.connectTo(emberPort)) {
        state.SkipWithError("no Ember+ provider");
        return;
    }
    // The watchdog's stand-in: the longest time between two of its ticks.
    QElapsedTimer sinceTick;
    qint64 longestTick = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] { longestTick = std::max(longestTick, sinceTick.restart()); });
    watchdog.start(100);
    sinceTick.start();
    QUdpSocket own;
    own.bind(QHostAddress::LocalHost, 0);

    Flood flood(oscPort, int(state.range(1)), int(state.range(2)));
    testsupport::pump(1000); // under way
    longestTick = 0;
    sinceTick.restart();
    std::vector<double> oscMs, emberMs;
    int resent = 0, lost = 0;
    // Waits for cond, running the event loop, and returns as soon as an event makes it true (the
    // watchdog's timer wakes it at least every 100 ms).
    const auto waitFor = [](const std::function<bool()>& cond, int ms) {
        QElapsedTimer t;
        t.start();
        while (!cond() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return cond();
    };
    qint64 obeyedAt = 0;
    QElapsedTimer t;
    QObject::connect(&osc, &OSC::oscSendToInstance, [&] {
        if (!obeyedAt && obeyed)
            obeyedAt = t.nsecsElapsed();
    });
    for (auto _ : state) {
        expected = 1 + int(oscMs.size() % 60); // never the flood's -9
        obeyed = 0;
        obeyedAt = 0;
        t.start();
        qint64 lastSent = 0;
        own.writeDatagram(inputLevel(expected), QHostAddress::LocalHost, oscPort);
        bool ok = waitFor(
            [&] {
                if (obeyed)
                    return true;
                if (t.elapsed() - lastSent >= 1000) {
                    lastSent = t.elapsed();
                    ++resent;
                    own.writeDatagram(inputLevel(expected), QHostAddress::LocalHost, oscPort);
                }
                return false;
            },
            kFloodSeconds * 2000);
        oscMs.push_back(double(ok ? obeyedAt : t.nsecsElapsed()) / 1e6);
        lost += ok ? 0 : 1;
        consumer.clear();
        t.restart();
        consumer.getDirectory({});
        ok = waitFor([&] { return !consumer.elements.empty(); }, kFloodSeconds * 2000);
        emberMs.push_back(double(t.nsecsElapsed()) / 1e6);
        lost += ok ? 0 : 1;
        state.SetIterationTime((oscMs.back() + emberMs.back()) / 1000);
    }
    // A few seconds more of the flood for the watchdog's ticks.
    waitFor([] { return false; }, 3000);
    const auto stats = [&](std::vector<double> v, const char* name) {
        std::sort(v.begin(), v.end());
        state.counters[std::string(name) + "_median_ms"] = v[v.size() / 2];
        state.counters[std::string(name) + "_max_ms"] = v.back();
    };
    stats(oscMs, "osc");
    stats(emberMs, "ember");
    state.counters["watchdog_longest_gap_ms"] = double(longestTick);
    state.counters["sockets"] = double(open.fds.size());
    state.counters["osc_resent"] = resent;
    state.counters["timed_out"] = lost;
    state.counters["flood_obeyed"] = floodObeyed;
}

BENCHMARK(BM_OwnUserDuringAnotherUsersFlood)
    ->Args({ 16000, 1000, 1 })
    ->Args({ 16000, 0, 1 })
    ->Args({ 0, 0, 1 })
    ->Args({ 16000, 5000, 0 })
    ->Args({ 16000, 5000, 4096 })
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CostOfOneRefusal(benchmark::State& state)
{
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody)) {
        state.SkipWithError("not root: no other user to flood");
        return;
    }
    LoopbackSockets open(16000);
    OSC osc;
    osc.addAddress({ 0x40300, "/root/Audio IO/Input Level", 'P', 'i', true });
    osc.setListenAddress(QHostAddress::LocalHost);
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 oscPort = probe.localPort();
    probe.close();
    osc.setReceivePort(oscPort);
    long asked = 0;
    osc.peerRule().setLookup(
        [&](peerowner::Transport t, const peerowner::Endpoint& peer, const peerowner::Endpoint& self) {
            ++asked;
            return peerowner::sendersFor(t, peer, self, [](uid_t u) { return u == ::geteuid(); });
        });
    int marker = 0, obeyed = 0, floodObeyed = 0;
    QObject::connect(&osc, &OSC::oscSendToInstance, [&](int, int, int v, const QByteArray&) {
        obeyed += v == marker ? 1 : 0;
        floodObeyed += v == -9 ? 1 : 0;
    });
    QUdpSocket own;
    own.bind(QHostAddress::LocalHost, 0);
    constexpr long kFlood = 200;
    long refused = 0, askedTotal = 0;
    for (auto _ : state) {
        testsupport::ForeignPeer flood;
        flood.setRotation(0, int(state.range(0)), kFlood);
        if (!flood.start(testsupport::ForeignPeer::Kind::UdpRotating, oscPort, inputLevel(-9).toStdString(), &nobody)
            || !flood.waitFor('f')) {
            state.SkipWithError("the flood did not start");
            return;
        }
        marker = 1 + int(refused / kFlood % 60);
        own.writeDatagram(inputLevel(marker), QHostAddress::LocalHost, oscPort);
        obeyed = 0;
        asked = 0;
        timespec start {}, end {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        for (int turn = 0; !obeyed && turn < 100000; ++turn)
            osc.readPendingDatagrams();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        if (!obeyed) {
            state.SkipWithError("the own datagram was dropped: the queue was full");
            return;
        }
        const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
        state.SetIterationTime(seconds / double(kFlood));
        refused += kFlood;
        askedTotal += asked;
        flood.finish();
    }
    state.counters["lookups_per_refusal"] = double(askedTotal) / double(std::max(1L, refused));
    state.counters["flood_obeyed"] = floodObeyed;
}

BENCHMARK(BM_CostOfOneRefusal)->Arg(1)->Arg(64)->Arg(0)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The bridge's lines for each command and refusal are not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return runBenchmarks(argc, argv) ? 0 : 1;
}
