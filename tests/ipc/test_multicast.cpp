#include "ipc/multicastsocketserver.h"
#include "tests/common/qtwait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

using testsupport::pump;
using testsupport::waitUntil;

struct Dispose {
    void operator()(MultiCastSocketServer* p) const { p->dispose(); }
};
using Hub = std::unique_ptr<MultiCastSocketServer, Dispose>;

// One participant and what it received.
struct Member {
    Member(const QString& name, int flags)
        : hub(new MultiCastSocketServer(nullptr, name, flags))
    {
        QObject::connect(
            hub.get(), &MultiCastSocketServer::dataFromServer, hub.get(), [this](QByteArray data, quint16 sender) {
                std::lock_guard lock(gotLock);
                got.append({ sender, data });
            });
    }
    int count(const QByteArray& data, int sender = -1) const
    {
        // A hub in its own thread receives there while the test reads here.
        std::lock_guard lock(gotLock);
        int n = 0;
        for (const auto& g : got)
            n += g.second == data && (sender < 0 || g.first == sender);
        return n;
    }
    bool joined() const { return hub->ownId() != 0; }
    Hub hub;
    mutable std::mutex gotLock;
    QList<QPair<quint16, QByteArray>> got;
};

QString uniqueName(const char* tag)
{
    return QStringLiteral("%1-%2-%3").arg(QLatin1String(tag)).arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch());
}

// A participant in a process of its own.
class PeerProcess
{
public:
    PeerProcess(const QString& name, int flags)
    {
        QObject::connect(
            &m_proc, &QProcess::readyReadStandardOutput, [this] { m_out += m_proc.readAllStandardOutput(); });
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(QString::fromLocal8Bit(qgetenv("PIPE_PEER")), { name, QString::number(flags) });
        m_proc.waitForStarted(5000);
    }
    ~PeerProcess()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.write("quit\n");
            if (!m_proc.waitForFinished(3000)) {
                m_proc.kill();
                m_proc.waitForFinished(3000);
            }
        }
    }
    bool said(const QByteArray& line) const { return m_out.split('\n').contains(line); }
    bool waitFor(const QByteArray& line, int ms = 5000)
    {
        return waitUntil([&] { return said(line); }, ms);
    }
    void command(const QByteArray& line) { m_proc.write(line + '\n'); }
    void killHard()
    {
        ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(3000);
    }
    int lastId() const
    {
        int id = 0;
        for (const QByteArray& l : m_out.split('\n'))
            if (l.startsWith("id "))
                id = l.mid(3).toInt();
        return id;
    }
    void forget() { m_out.clear(); }
    QByteArray output() const { return m_out; }

private:
    QProcess m_proc;
    QByteArray m_out;
};

// A raw participant written in Python, given the hub's socket, and what it printed.
struct PythonPeer {
    PythonPeer(const char* script, const QString& socketPath)
    {
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] { out += proc.readAllStandardOutput(); });
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start("/usr/bin/python3", { "-c", QString::fromUtf8(script), socketPath });
    }
    QByteArray out; // before proc: the process may still print while it is ended
    QProcess proc;
};

} // namespace

TEST(MultiCast, IdsDeliveryAndDestinations)
{
    const QString name = uniqueName("ids");
    Member a(name, 0);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
    EXPECT_TRUE(a.hub->isHub());
    EXPECT_EQ(a.hub->ownId(), 1);
    Member b(name, 0);
    ASSERT_TRUE(waitUntil([&] { return b.joined(); }));
    EXPECT_FALSE(b.hub->isHub());
    EXPECT_EQ(b.hub->ownId(), 2);
    Member c(name, 0);
    ASSERT_TRUE(waitUntil([&] { return c.joined(); }));
    EXPECT_EQ(c.hub->ownId(), 3);
    // Each newcomer pings everybody once it has its id.
    ASSERT_TRUE(waitUntil([&] { return a.count("pingrequest", 3) == 1; }));

    b.hub->sendText("hello all");
    ASSERT_TRUE(waitUntil([&] { return a.count("hello all") && b.count("hello all") && c.count("hello all"); }));
    EXPECT_EQ(a.count("hello all", 2), 1);
    EXPECT_EQ(b.count("hello all", 2), 1); // the sender hears itself

    a.hub->sendTextTo(3, "only three");
    a.hub->sendTextTo(2, "only two");
    a.hub->sendText("_control");
    a.hub->sendText("marker");
    ASSERT_TRUE(waitUntil([&] { return a.count("marker") && b.count("marker") && c.count("marker"); }));
    EXPECT_EQ(c.count("only three", 1), 1);
    EXPECT_EQ(a.count("only three") + b.count("only three"), 0);
    EXPECT_EQ(b.count("only two", 1), 1);
    EXPECT_EQ(a.count("only two") + c.count("only two"), 0);
    EXPECT_EQ(a.count("_control") + b.count("_control") + c.count("_control"), 0);

    // A freed id goes to the next newcomer.
    b.hub.reset();
    ASSERT_TRUE(waitUntil([&] { return a.count("pingrequest", 3) == 1; }));
    Member d(name, 0);
    ASSERT_TRUE(waitUntil([&] { return d.joined(); }));
    EXPECT_EQ(d.hub->ownId(), 2);
}

TEST(MultiCast, SizeLimitAndPlainParticipants)
{
    const QString name = uniqueName("size");
    Member a(name, 0);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
    Member plain(name, MultiCastSocketServer::NoScramble);
    plain.hub->sendText("before connecting"); // dropped: not connected yet
    ASSERT_TRUE(waitUntil([&] { return plain.joined(); }));

    a.hub->sendData(QByteArray(16379, 's'));
    a.hub->sendData(QByteArray(16380, 't')); // 16384 once scrambled: refused at the sender
    plain.hub->sendData(QByteArray(16383, 'u'));
    plain.hub->sendData(QByteArray(16384, 'v'));
    a.hub->sendText("scrambled text");
    plain.hub->sendText("plain text");
    ASSERT_TRUE(waitUntil([&] { return a.count("plain text") == 1; }));
    EXPECT_EQ(a.count(QByteArray(16379, 's')), 1);
    EXPECT_EQ(a.count(QByteArray(16383, 'u')), 1);
    for (const auto& g : a.got + plain.got) {
        EXPECT_FALSE(g.second.size() >= 16380 && (g.second.at(0) == 't' || g.second.at(0) == 'v'));
        EXPECT_NE(g.second, "before connecting");
    }
    // The plain participant sees scrambled payloads as they came.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& g : plain.got)
            if (g.second.size() == 18 && g.second.at(0) == 1)
                return true;
        return false;
    }));
    EXPECT_EQ(plain.count("scrambled text"), 0);
}

TEST(MultiCast, RawPeerCannotDisturbTheHub)
{
    const QString name = uniqueName("raw");
    Member a(name, 0);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
    Member b(name, 0);
    ASSERT_TRUE(waitUntil([&] { return b.joined(); }));

    const char* script = R"(
import socket, struct, sys
def frame(dest, sender, payload):
    return struct.pack('>ihhI', len(payload), dest, sender, len(payload)) + payload
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
n = struct.unpack('>ihhI', s.recv(12, socket.MSG_WAITALL))[0]
s.recv(n, socket.MSG_WAITALL)
f = frame(0, 0, b'split from python')
s.sendall(f[:7])
print('half', flush=True)
sys.stdin.readline()
s.sendall(f[7:])
s.sendall(frame(0, 0, b'_passid=7') + frame(0, 42, b'forged sender'))
print('sent', flush=True)
sys.stdin.readline()
s.sendall(struct.pack('>ihhI', 0x7fffffff, 0, 1, 0x7fffffff) + b'xxxx')
s.settimeout(5)
try:
    while s.recv(65536):
        pass
    print('closed', flush=True)
except Exception as e:
    print('open', e, flush=True)
)";
    PythonPeer peer(script, a.hub->socketPath());
    QProcess& py = peer.proc;
    const QByteArray& out = peer.out;
    ASSERT_TRUE(waitUntil([&] { return out.contains("half"); }));
    // Another client speaks while the raw peer's frame is half written: nothing interleaves.
    b.hub->sendText("between halves");
    ASSERT_TRUE(waitUntil([&] { return a.count("between halves", 2) == 1; }));
    py.write("go\n");
    ASSERT_TRUE(
        waitUntil([&] { return out.contains("sent") && a.count("forged sender") && b.count("forged sender"); }));
    EXPECT_EQ(a.count("split from python", 3), 1);
    EXPECT_EQ(b.count("split from python", 3), 1);
    EXPECT_EQ(a.count("forged sender", 3), 1); // stamped with the real id
    EXPECT_EQ(a.hub->ownId(), 1);
    EXPECT_EQ(b.hub->ownId(), 2);
    py.write("go\n");
    ASSERT_TRUE(waitUntil([&] { return out.contains("closed"); }, 8000)) << out.constData();
    py.waitForFinished(3000);

    b.hub->sendText("still fine");
    ASSERT_TRUE(waitUntil([&] { return a.count("still fine", 2) == 1 && b.count("still fine", 2) == 1; }));
    Member c(name, 0);
    ASSERT_TRUE(waitUntil([&] { return c.joined(); }));
    EXPECT_EQ(c.hub->ownId(), 3);
}

TEST(MultiCast, AFrameForOneClientReachesOnlyThatClient)
{
    // The others would drop it unread, but each would wake to read it: an instance under the
    // manager read every status block another instance sent to the manager, and its own.
    const QString name = uniqueName("dest");
    Member a(name, MultiCastSocketServer::NoScramble);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
    Member b(name, MultiCastSocketServer::NoScramble);
    ASSERT_TRUE(waitUntil([&] { return b.joined(); }));
    // A third client prints every frame the hub passes it.
    const char* script = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
def frame():
    n, dest, sender, _ = struct.unpack('>ihhI', s.recv(12, socket.MSG_WAITALL))
    return dest, s.recv(n, socket.MSG_WAITALL)
frame()
print('joined', flush=True)
while True:
    dest, payload = frame()
    print(dest, payload.decode(errors='replace'), flush=True)
)";
    PythonPeer peer(script, a.hub->socketPath());
    ASSERT_TRUE(waitUntil([&] { return peer.out.contains("joined"); }));
    b.hub->sendTextTo(1, "for one");
    ASSERT_TRUE(waitUntil([&] { return a.count("for one", 2) == 1; }));
    a.hub->sendTextTo(2, "for two");
    a.hub->sendTextTo(3, "for three");
    a.hub->sendText("for all");
    // Frames from one client are passed on in order: "for all" comes after the others.
    ASSERT_TRUE(waitUntil([&] { return peer.out.contains("0 for all"); }));
    EXPECT_EQ(b.count("for two", 1), 1);
    EXPECT_TRUE(peer.out.contains("3 for three"));
    EXPECT_FALSE(peer.out.contains("for one")) << peer.out.constData();
    EXPECT_FALSE(peer.out.contains("for two")) << peer.out.constData();
    EXPECT_EQ(a.count("for two") + b.count("for one"), 0);
    peer.proc.kill();
    peer.proc.waitForFinished(3000);
}

// A client writes its last frames and closes while the hub is held, as a busy hub is: the
// hub then finds them with the end, and writing to the client fails before or after it reads
// them (passing the client's own first frame back to it; another client's frame that came
// first).
TEST(MultiCast, EverythingALeavingClientWroteIsPassedOn)
{
    const char* script = R"(
import socket, struct, sys
def frame(payload):
    return struct.pack('>ihhI', len(payload), 0, 0, len(payload)) + payload
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
n = struct.unpack('>ihhI', s.recv(12, socket.MSG_WAITALL))[0]
s.recv(n, socket.MSG_WAITALL)
print('in', flush=True)
sys.stdin.readline()
s.sendall(frame(b'first') + frame(b'second') + frame(b'last words'))
s.close()
)";
    for (const bool otherFirst : { false, true }) {
        SCOPED_TRACE(otherFirst ? "another client's frame first" : "its own frame back first");
        const QString name = uniqueName("leaving");
        Member a(name, 0);
        ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
        Member b(name, 0);
        ASSERT_TRUE(waitUntil([&] { return b.joined(); }));
        PythonPeer peer(script, a.hub->socketPath());
        QProcess& py = peer.proc;
        const QByteArray& out = peer.out;
        ASSERT_TRUE(waitUntil([&] { return out.contains("in"); }));
        py.write("go\n");
        ASSERT_TRUE(py.waitForBytesWritten(5000));
        ASSERT_TRUE(py.waitForFinished(5000));
        if (otherFirst)
            b.hub->sendText("meanwhile"); // b joined first: the hub reads it first
        ASSERT_TRUE(waitUntil([&] { return a.count("last words", 3) == 1 && b.count("last words", 3) == 1; }))
            << a.count("first", 3) << " " << b.count("first", 3);
        for (const Member* m : { &a, &b }) {
            EXPECT_EQ(m->count("first", 3), 1);
            EXPECT_EQ(m->count("second", 3), 1);
        }
        b.hub->sendText("after");
        ASSERT_TRUE(waitUntil([&] { return a.count("after", 2) == 1; }));
        Member c(name, 0);
        ASSERT_TRUE(waitUntil([&] { return c.joined(); }));
        EXPECT_EQ(c.hub->ownId(), 3) << "the leaver's id is free again";
    }
}

TEST(MultiCast, ClientThatStopsReadingIsDropped)
{
    const QString name = uniqueName("stuck");
    Member a(name, 0);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
    Member b(name, 0);
    ASSERT_TRUE(waitUntil([&] { return b.joined(); }));
    PythonPeer peer("import socket,sys\n"
                    "s=socket.socket(socket.AF_UNIX)\n"
                    "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                    "s.connect(sys.argv[1])\n"
                    "print('in', flush=True)\n"
                    "sys.stdin.readline()\n"
                    "s.settimeout(5)\n"
                    "n=0\n"
                    "while True:\n"
                    "    d=s.recv(65536)\n"
                    "    if not d: break\n"
                    "    n+=len(d)\n"
                    "print('eof', n, flush=True)\n",
        a.hub->socketPath());
    QProcess& py = peer.proc;
    const QByteArray& out = peer.out;
    ASSERT_TRUE(waitUntil([&] { return out.contains("in"); }));
    pump(100);
    const int frames = 400;
    for (int i = 0; i < frames; ++i) {
        b.hub->sendData(QByteArray::number(i) + QByteArray(16000, 'f'));
        if (i % 20 == 0)
            pump(1);
    }
    ASSERT_TRUE(waitUntil([&] { return a.got.size() >= frames && b.got.size() >= frames; }, 20000))
        << a.got.size() << " " << b.got.size();
    py.write("go\n");
    ASSERT_TRUE(waitUntil([&] { return out.contains("eof"); }, 10000)) << out.constData();
    const qint64 received = out.mid(out.indexOf("eof") + 4).trimmed().toLongLong();
    EXPECT_LT(received, qint64(frames) * 16000); // cut off, not fed without end
    py.waitForFinished(3000);
}

TEST(MultiCast, StaleSocketDoesNotBlockANewHub)
{
    const QString name = uniqueName("stale");
    Member probe(name, MultiCastSocketServer::ClientOnly);
    const QString path = probe.hub->socketPath();
    probe.hub.reset();
    // A socket file whose listener is gone, as a killed hub leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {
    };
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(fd, 1);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));

    Member a(name, 0);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }, 3000));
    EXPECT_TRUE(a.hub->isHub());
}

TEST(MultiCast, ClientOnlyWaitsForAHub)
{
    const QString name = uniqueName("clientonly");
    Member x(name, MultiCastSocketServer::ClientOnly);
    pump(1500);
    EXPECT_FALSE(x.hub->isHub());
    EXPECT_FALSE(x.hub->isConnectedToPipe());
    EXPECT_FALSE(QFile::exists(x.hub->socketPath()));
    Member h(name, 0);
    ASSERT_TRUE(waitUntil([&] { return x.joined() && h.joined(); }, 4000));
    EXPECT_TRUE(h.hub->isHub());
}

TEST(MultiCast, HubInItsOwnThread)
{
    const QString name = uniqueName("thread");
    Member h(name, MultiCastSocketServer::OwnThread);
    const QString path = MultiCastSocketServer::socketFolder() + '/' + pipeNameFor(name);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    pump(200);
    Member c(name, 0);
    ASSERT_TRUE(waitUntil([&] { return c.joined(); }));
    EXPECT_EQ(c.hub->ownId(), 2);
    c.hub->sendText("to the thread");
    ASSERT_TRUE(waitUntil([&] { return h.count("to the thread", 2) == 1; }));
    h.hub->sendText("from the thread"); // called from this thread, written in the hub's
    ASSERT_TRUE(waitUntil([&] { return c.count("from the thread", 1) == 1; }));
    h.hub.reset(); // deleted in its thread, thread stopped
    ASSERT_TRUE(waitUntil([&] { return c.count("serverlost", 1) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return c.hub->isHub() && c.hub->ownId() == 1; }, 4000));
}

TEST(MultiCast, OtherUsersAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    const QString name = uniqueName("user");
    Member a(name, 0);
    ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
    const QString path = a.hub->socketPath();
    const QByteArray folder = QFile::encodeName(MultiCastSocketServer::socketFolder());
    // Open the way on purpose: the check on accept must still hold.
    ::chmod(qgetenv("XDG_RUNTIME_DIR").constData(), 0755);
    ::chmod(folder.constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0777);
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start("setpriv",
        { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
            "import socket,sys\n"
            "s=socket.socket(socket.AF_UNIX)\n"
            "s.connect(sys.argv[1])\n"
            "s.settimeout(3)\n"
            "print('got', len(s.recv(100)))\n",
            path });
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += other.readAll();
            return other.state() == QProcess::NotRunning;
        },
        8000));
    out += other.readAll();
    EXPECT_TRUE(out.contains("got 0")) << out.constData();
    MultiCastSocketServer::socketFolder(); // private again
    struct stat st {
    };
    ::stat(folder.constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Member b(name, 0);
    ASSERT_TRUE(waitUntil([&] { return b.joined(); }));
    EXPECT_EQ(b.hub->ownId(), 2);
}

TEST(MultiCast, WithoutRuntimeFolderAFolderSquattedInTheTemporaryFolderIsNoHindrance)
{
    QTemporaryDir dir;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), tmp = qgetenv("TMPDIR"), cache = qgetenv("XDG_CACHE_HOME");
    // Another user made the folder the old fallback would have used (a link to a folder that
    // is not ours stands in when the test cannot act as another user).
    const QString squatted = dir.filePath(QStringLiteral("brenva-%1").arg(::geteuid()));
    if (::geteuid() == 0) {
        QDir().mkpath(squatted);
        ASSERT_EQ(::chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
    } else {
        ASSERT_TRUE(QFile::link("/", squatted));
    }
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath("cache")));
    const QString folder = MultiCastSocketServer::socketFolder();
    EXPECT_EQ(folder, dir.filePath("cache/brenva-run"));
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
        const QString name = uniqueName("nort");
        Member a(name, 0);
        ASSERT_TRUE(waitUntil([&] { return a.joined(); }));
        Member b(name, 0);
        ASSERT_TRUE(waitUntil([&] { return b.joined(); }));
        EXPECT_EQ(b.hub->ownId(), 2) << "the second start finds the first";
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    tmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);
    cache.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", cache);
}

TEST(MultiCast, ThreeProcessesSurviveAKilledHub)
{
    const QString name = uniqueName("procs");
    PeerProcess p1(name, 0);
    ASSERT_TRUE(p1.waitFor("id 1"));
    ASSERT_TRUE(p1.said("hub"));
    PeerProcess p2(name, 0);
    ASSERT_TRUE(p2.waitFor("id 2"));
    PeerProcess p3(name, 0);
    ASSERT_TRUE(p3.waitFor("id 3"));
    p2.command("send hello");
    ASSERT_TRUE(p1.waitFor("data 2 hello"));
    ASSERT_TRUE(p3.waitFor("data 2 hello"));

    p1.killHard();
    ASSERT_TRUE(p2.waitFor("data 1 serverlost"));
    ASSERT_TRUE(p3.waitFor("data 1 serverlost"));
    // The former id 2 tries first and takes over; the other follows.
    ASSERT_TRUE(p2.waitFor("hub", 4000)) << p2.output().constData();
    ASSERT_TRUE(waitUntil([&] { return p2.lastId() == 1 && p3.lastId() == 2; }, 5000))
        << p2.output().constData() << p3.output().constData();
    p3.command("send after the crash");
    ASSERT_TRUE(p2.waitFor("data 2 after the crash"));
    ASSERT_TRUE(p3.waitFor("data 2 after the crash"));
}

int main(int argc, char** argv)
{
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
