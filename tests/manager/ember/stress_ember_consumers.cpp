// Rounds of many consumers at once: once they have left, the provider's memory is back where it
// was before them. The plain build watches what the process holds (the allocator hands freed
// memory back); a sanitizer's allocator keeps what was freed, so there the test watches the
// bytes still allocated.
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/ember/emberserver.h"
#include "tests/manager/ember/emberlisten.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <poll.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENVA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENVA_SANITIZED 1
#endif
#endif
#ifdef BRENVA_SANITIZED
// The sanitizers' allocator interface: the bytes the program has allocated and not freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{

#ifdef BRENVA_SANITIZED
long heldKb()
{
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
}
#else
// The process's resident memory.
long heldKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}
#endif

// A child process with count consumers on port, each having asked for the root; they stay until
// the child is let go.
struct Crowd {
    pid_t pid = -1;
    int ready = -1, release = -1;
    bool start(quint16 port, int count, const ember::Bytes& ask)
    {
        int r[2], l[2];
        if (::pipe(r) != 0 || ::pipe(l) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            for (int fd = 3; fd < 4096; ++fd)
                if (fd != r[1] && fd != l[0])
                    ::close(fd);
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int i = 0; i < count; ++i) {
                const int s = ::socket(AF_INET, SOCK_STREAM, 0);
                if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                    ::_exit(1);
                (void)!::send(s, ask.data(), ask.size(), MSG_NOSIGNAL);
            }
            (void)!::write(r[1], "c", 1);
            char c;
            (void)!::read(l[0], &c, 1);
            ::_exit(0);
        }
        ::close(r[1]);
        ::close(l[0]);
        ready = r[0];
        release = l[1];
        return pid > 0;
    }
    bool connected()
    {
        pollfd p { ready, POLLIN, 0 };
        return ::poll(&p, 1, 0) == 1;
    }
    void leave()
    {
        ::close(release);
        ::close(ready);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

} // namespace

TEST(EmberConsumers, MemoryReturnsAfterRoundsOfManyConsumers)
{
    EmberServer::setNetWork(QHostAddress::LocalHost);
    constexpr int kConsumers = 300;
    EmberServer::setMaxConsumers(kConsumers);
    EmberServer server;
    const quint16 port = listenOnFreePort(server);
    ASSERT_NE(port, 0);
    namespace g = ember::glow;
    const ember::Bytes ask = g::singleMessage([](ember::ber::Writer& w) {
        g::writeCommand(w, g::Command { g::CommandGetDirectory, g::MaskAll, std::nullopt });
    });
    testsupport::pump(200);
    const long before = heldKb();
    for (int round = 0; round < 3; ++round) {
        Crowd crowd;
        ASSERT_TRUE(crowd.start(port, kConsumers, ask));
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return crowd.connected() && server.clientCount() == kConsumers; }, 60000))
            << server.clientCount();
        crowd.leave();
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.clientCount() == 0; }, 30000));
        // Back within a little of where it was (the allocator gets it once they have settled).
        EXPECT_TRUE(testsupport::waitUntil([&] { return heldKb() < before + 2048; }, 15000))
            << "round " << round << ": " << before << " kB before, " << heldKb() << " kB after";
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
