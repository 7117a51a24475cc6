// The instance's end of the manager link against a manager stand-in on the real pipe: the
// announcement, the acceptance, the status block on every change and every 888 ms of an injected
// clock, commands, and the participants it must not obey.

#include "app/managerstandin.h"
#include "app/services/remote.h"
#include "ipc/multicastsocketserver.h"
#include "ipc/pipeframe.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using standin::Manager;
using standin::statusOf;
using standin::waitUntil;

namespace
{

// A clock the test moves by hand; the heartbeat fires when its interval has passed on it.
class FakeClock
{
public:
    struct Timer final : HeartbeatTimer {
        FakeClock* clock = nullptr;
        std::function<void()> fire;
        qint64 due = -1;
        int interval = 0;
        void start(int ms) override
        {
            interval = ms;
            due = clock->now + ms;
            ++clock->starts;
        }
    };
    HeartbeatFactory factory()
    {
        return [this](std::function<void()> fire) {
            auto t = std::make_unique<Timer>();
            t->clock = this;
            t->fire = std::move(fire);
            timer = t.get();
            return t;
        };
    }
    void advance(qint64 ms)
    {
        const qint64 target = now + ms;
        while (timer && timer->due >= 0 && timer->due <= target) {
            now = timer->due;
            timer->due = now + timer->interval; // a repeating timer, unless the firing restarts it
            timer->fire();
        }
        now = target;
    }
    qint64 now = 0;
    int starts = 0;
    Timer* timer = nullptr;
};

struct Linked {
    Manager manager;
    FakeClock clock;
    StatusInputs values;
    std::unique_ptr<Remote> remote;
    quint16 id = 0;

    bool link()
    {
        if (!waitUntil([&] { return manager.joined() && manager.pipe->isHub(); }))
            return false;
        values.stationName = QStringLiteral("Studio");
        remote = std::make_unique<Remote>(
            QStringLiteral("Desk"), 77, [this] { return values; }, clock.factory());
        remote->setSettingsPath(QStringLiteral("/data/BRENVA.brup"));
        if (!waitUntil(
                [&] { return remote->ownPipeId() != 0 && !manager.from(remote->ownPipeId(), "syncset").isEmpty(); }))
            return false;
        id = remote->ownPipeId();
        manager.send(id, "BRMANAGER");
        return waitUntil([&] { return manager.blocks(id).size() == 1; });
    }
    int blockCount() const { return int(manager.blocks(id).size()); }
    int lastStatus() const { return statusOf(manager.blocks(id).last()); }
};

} // namespace

TEST(ManagerLink, AnnouncesItselfAndAnswersTheAcceptance)
{
    Linked l;
    ASSERT_TRUE(l.link());
    EXPECT_EQ(l.manager.from(l.id, "syncset").first(), QByteArray("syncset/data/BRENVA.brup"));
    ASSERT_EQ(l.manager.from(l.id, "BRPATH").size(), 1);
    EXPECT_EQ(l.manager.from(l.id, "BRPATH").first(), "BRPATH" + QCoreApplication::applicationFilePath().toLocal8Bit());
    EXPECT_EQ(l.manager.from(l.id, "BRPID").first(), "BRPID" + QByteArray::number(::getpid()));
    EXPECT_EQ(l.lastStatus(), -100);
    EXPECT_EQ(l.remote->managerId(), l.manager.pipe->ownId());

    // The same manager again: a refreshed block, no second path or pid.
    l.manager.send(l.id, "BRMANAGER");
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 2; }));
    EXPECT_EQ(l.lastStatus(), -1) << "stand-by, from the controller's state";
    EXPECT_EQ(l.manager.from(l.id, "BRPATH").size(), 1);
}

TEST(ManagerLink, BlockOnEveryChangeAndEvery888Milliseconds)
{
    Linked l;
    ASSERT_TRUE(l.link());
    l.clock.advance(887);
    standin::pump(100);
    EXPECT_EQ(l.blockCount(), 1);
    l.clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 2; }));

    // A change goes out at once and restarts the heartbeat.
    l.clock.advance(400);
    l.values.levelWord[0] = 0x0102;
    l.remote->updateStatus(-2);
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 3; }));
    l.remote->updateStatus(-2); // nothing changed: nothing sent
    l.clock.advance(887);
    standin::pump(100);
    EXPECT_EQ(l.blockCount(), 3);
    l.clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 4; }));

    // Without a station the block is not sent.
    l.values.stationName.clear();
    l.remote->updateStatus(-3);
    l.clock.advance(888 * 3);
    standin::pump(150);
    EXPECT_EQ(l.blockCount(), 4);
}

TEST(ManagerLink, IdentityChanges)
{
    Linked l;
    ASSERT_TRUE(l.link());
    // Port 0: every identity refresh reports the instance started.
    l.remote->setInstanceName("Desk", 0, 3);
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 2; }));
    EXPECT_EQ(l.lastStatus(), -100);
    l.remote->setInstanceName("Desk", 9000, 3);
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 3; }));
    // The same port again: nothing; the new name waits for the next build.
    l.remote->setInstanceName("Desk 2", 9000, 4);
    standin::pump(100);
    EXPECT_EQ(l.blockCount(), 3);
    // A new port: stopped under the old one, then started under the new one.
    l.remote->setInstanceName("Desk 2", 9001, 4);
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 5; }));
    const QList<QByteArray> blocks = l.manager.blocks(l.id);
    EXPECT_EQ(statusOf(blocks[3]), 2);
    EXPECT_EQ(statusOf(blocks[4]), -100);
    EXPECT_EQ(QByteArray(blocks[4].constData() + 28), "Desk 2");
}

TEST(ManagerLink, CommandsFromTheManagerOnly)
{
    Linked l;
    ASSERT_TRUE(l.link());
    QSignalSpy commands(l.remote.get(), &Remote::remoteReceived);
    QSignalSpy terminate(l.remote.get(), &Remote::terminateRequested);
    const quint16 managerId = l.remote->managerId();

    l.manager.command(l.id, 0x20400, 0, "Studio B");
    ASSERT_TRUE(waitUntil([&] { return commands.size() == 1; }));
    EXPECT_EQ(commands[0][0].toInt(), 0x20400);
    EXPECT_EQ(commands[0][2].toByteArray(), "Studio B");

    // Records that do not hold together are dropped.
    QByteArray wrongSize = writeRemoteParameter({ 0x10500, 1, "abc" });
    wrongSize[11] = 5;
    l.manager.send(l.id, wrongSize);
    l.manager.send(l.id, QByteArray("\0\1\5\0\0\0\0\1", 8));
    QByteArray pastEnd = writeRemoteParameter({ 0x10500, 1, "abc" });
    pastEnd[15] = 100;
    pastEnd[11] = 100;
    l.manager.send(l.id, pastEnd);

    // Another participant of the same user: no command, no quit, no take-over.
    Manager forger(MultiCastSocketServer::ClientOnly | MultiCastSocketServer::NoScramble);
    ASSERT_TRUE(waitUntil([&] { return forger.joined(); }));
    forger.command(l.id, 0x10100, 0);
    forger.send(l.id, "BRTERMINATE");
    forger.send(l.id, "serverlost");
    forger.send(l.id, "BRMANAGER");
    l.manager.command(l.id, 0x10600, 1); // the manager's next command marks the end
    ASSERT_TRUE(waitUntil([&] { return commands.size() == 2; }));
    EXPECT_EQ(commands[1][0].toInt(), 0x10600);
    EXPECT_EQ(terminate.size(), 0);
    EXPECT_EQ(l.remote->managerId(), managerId);
    EXPECT_TRUE(forger.from(l.id, "BRPATH").isEmpty());

    l.manager.send(l.id, "BRTERMINATE");
    ASSERT_TRUE(waitUntil([&] { return terminate.size() == 1; }));
}

TEST(ManagerLink, LostManagerIsForgottenAndANewOneAccepted)
{
    Linked l;
    ASSERT_TRUE(l.link());
    const int before = l.blockCount();
    l.manager.pipe->dispose();
    l.manager.pipe
        = new MultiCastSocketServer(nullptr, QStringLiteral("BRMANAGERQT"), MultiCastSocketServer::NoScramble);
    ASSERT_TRUE(waitUntil([&] { return l.remote->managerId() == 0; }));
    l.manager.got.clear();
    l.clock.advance(888 * 2); // the heartbeat runs on, but sends to nobody
    QObject::connect(
        l.manager.pipe, &MultiCastSocketServer::dataFromServer, l.manager.pipe, [&](QByteArray data, quint16 sender) {
            l.manager.got.append({ sender, data });
        });
    // The instance announces itself again once it is back on the pipe.
    ASSERT_TRUE(waitUntil(
        [&] { return l.remote->ownPipeId() != 0 && !l.manager.from(l.remote->ownPipeId(), "syncset").isEmpty(); },
        8000));
    l.id = l.remote->ownPipeId();
    EXPECT_EQ(l.blockCount(), 0);
    l.manager.send(l.id, "BRMANAGER");
    ASSERT_TRUE(waitUntil([&] { return l.blockCount() == 1; }));
    EXPECT_EQ(l.lastStatus(), -100);
    EXPECT_EQ(l.manager.from(l.id, "BRPATH").size(), 1);
    EXPECT_GE(before, 1);
}

TEST(ManagerLink, HubOfAnotherUserIsNotObeyed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a hub as another user";
    const QString folder = MultiCastSocketServer::socketFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString path = folder + '/' + pipeNameFor(QStringLiteral("BRMANAGERQT"));
    QFile::remove(path);
    ::chmod(qgetenv("XDG_RUNTIME_DIR").constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start("setpriv",
        { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
            "import socket,struct,sys,time\n"
            "def frame(d,s,p): return struct.pack('>ihhI',len(p),d,s,len(p))+p\n"
            "s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1)\n"
            "print('listening',flush=True)\n"
            "s.settimeout(8); c,_=s.accept(); data=b''\n"
            "try:\n"
            "  c.sendall(frame(0,0,b'_passid=1')); time.sleep(0.3)\n"
            "  c.sendall(frame(0,2,b'BRMANAGER')); c.settimeout(2)\n"
            "  while True:\n"
            "    d=c.recv(4096)\n"
            "    if not d: break\n"
            "    data+=d\n"
            "except OSError: pass\n"
            "print('brpath', b'BRPATH' in data, flush=True)\n",
            path });
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] {
        out += other.readAll();
        return out.contains("listening");
    }));
    StatusInputs values;
    values.stationName = "Studio";
    Remote remote("Desk", 1, [&] { return values; });
    ASSERT_TRUE(waitUntil(
        [&] {
            out += other.readAll();
            return other.state() == QProcess::NotRunning;
        },
        12000));
    out += other.readAll();
    EXPECT_TRUE(out.contains("brpath False")) << out.constData();
    EXPECT_EQ(remote.managerId(), 0);
    EXPECT_EQ(remote.ownPipeId(), 0);
    QFile::remove(path);
    MultiCastSocketServer::socketFolder(); // private again
}

int main(int argc, char** argv)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
