// What Ember+ consumers and OSC senders leave in the manager's log: one line for each consumer
// that comes and one for each that goes, and their texts as one clean line each, whatever
// control characters they carry.

#include "common/qtwait.h"
#include "common/testsupport.h"
#include "emberconsumer.h"
#include "embermanager.h"
#include "logging/log.h"
#include "manager/core/manager.h"
#include "manager/core/managerlogging.h"
#include "manager/ember/emberprovider.h"
#include "manager/ember/emberserver.h"
#include "manager/osc/oscbridge.h"
#include "manager/remoteparameter.h"
#include "tests/manager/core/managertest.h"
#include "tests/manager/osc/osctree.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <lo/lo.h>

using testsupport::waitUntil;

namespace
{

struct LoggingManager {
    LoggingManager()
    {
        global = std::make_unique<QSettings>(dir.filePath("BrenvaManager.ini"), QSettings::IniFormat);
        global->setValue("LoggingLevel", 2);
        global->setValue("LoggingDays", 0);
        port = testsupport::freePort(SOCK_STREAM);
        config = dir.filePath("studio.brma");
        QSettings c(config, QSettings::IniFormat);
        c.setValue("Instances/Instance0", dir.filePath("a.brup"));
        c.setValue("Instances/Instance0_emberport", port);
        c.sync();
        manager = makeEmberManager(global.get(), dir, "peerlog");
        manager->setLogFolder(dir.filePath("logs"));
        manager->loggingUpdate();
        manager->openConfiguration(config);
    }
    // The log's lines from the mark on.
    QList<QByteArray> linesSince(qint64 mark) const
    {
        managerLogFlush();
        QFile f(managerLogFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        f.seek(mark);
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    qint64 mark() const
    {
        managerLogFlush();
        return QFile(managerLogFile()).size();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> global;
    QString config;
    int port = 0;
    std::unique_ptr<Manager> manager;
};

int countContaining(const QList<QByteArray>& lines, const char* part)
{
    int n = 0;
    for (const QByteArray& l : lines)
        n += l.contains(part) ? 1 : 0;
    return n;
}

} // namespace

// Consumers that come and go (a reset connection among them) are counted per peer as refusals
// are: the first to come and the first to go from one address take a line each at once, the
// others one line with their number (here at the manager's end), so that they cannot fill the log.
TEST(PeerLog, ConsumersComingAndGoingAreCountedPerPeer)
{
    LoggingManager m;
    ASSERT_FALSE(managerLogFile().isEmpty());
    QSignalSpy rows(m.manager.get(), &Manager::StatusUpdate);
    const qint64 mark = m.mark();
    constexpr int kConsumers = 20;
    for (int i = 0; i < kConsumers; ++i) {
        EmberConsumer c;
        // The last one from another address of loopback: a peer of its own.
        ASSERT_TRUE(c.connectTo(quint16(m.port), i == kConsumers - 1 ? QHostAddress("127.0.0.2") : QHostAddress()));
        c.getDirectory({});
        ASSERT_TRUE(c.waitElements(1));
    }
    EmberServer* server = static_cast<EmberInstanceProvider*>(
        m.manager->findInstance(Manager::instanceKey(m.dir.filePath("a.brup")))->provider)
                              ->server();
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    // The row with the consumer count follows once they have settled (logged when it changed).
    ASSERT_TRUE(waitUntil([&] { return !rows.isEmpty() && rows.last()[1].toString().contains("E+(0)"); }, 10000));
    QList<QByteArray> lines = m.linesSince(mark);
    EXPECT_EQ(countContaining(lines, "Ember+ host: 127.0.0.1 "), 1) << lines.join('\n').constData();
    EXPECT_EQ(countContaining(lines, "Ember- host: 127.0.0.1 "), 1);
    EXPECT_EQ(countContaining(lines, "Ember+ host: 127.0.0.2 "), 1);
    EXPECT_EQ(countContaining(lines, "Ember- host: 127.0.0.2 "), 1);
    EXPECT_LE(lines.size(), 4 + 3) << lines.join('\n').constData();
    m.manager.reset();
    lines = m.linesSince(mark);
    const QByteArray counted = "Ember+ consumers came: " + QByteArray::number(kConsumers - 2) + " more from 127.0.0.1";
    EXPECT_EQ(countContaining(lines, counted.constData()), 1) << lines.join('\n').constData();
    EXPECT_EQ(countContaining(lines, "Ember+ consumers went: "), 1);
}

TEST(PeerLog, ForgedLinesFromEmberAndOscStayOneCleanLine)
{
    LoggingManager m;
    const qint64 mark = m.mark();
    const std::string forged = "hello\n2020-01-01T00:00:00|Warning| forged line\x1b[2J\x07\r\x7f end";

    // Ember+: the text of a "Text Message Send" invocation.
    EmberConsumer c;
    ASSERT_TRUE(c.connectTo(quint16(m.port)));
    c.invoke({ 0, 1, 8 }, { g::Value::ofString(forged) });
    ASSERT_TRUE(waitUntil([&] { return !c.results.empty(); }));

    // OSC: the text of a command and an address of its own, as liblo writes them.
    OSC osc;
    registerTestTree(osc);
    const auto message = [](const std::string& path, const std::string& text) {
        lo_message msg = lo_message_new();
        lo_message_add_string(msg, text.c_str());
        size_t size = 0;
        void* bytes = lo_message_serialise(msg, path.c_str(), nullptr, &size);
        QByteArray out(static_cast<const char*>(bytes), qsizetype(size));
        free(bytes);
        lo_message_free(msg);
        return out;
    };
    osc.parseDatagram(message("/br/1/Commands/TextMessageSend", forged), QHostAddress::LocalHost);
    osc.parseDatagram(message("/br/1/" + forged, "x"), QHostAddress::LocalHost);

    const QList<QByteArray> lines = m.linesSince(mark);
    const QByteArray all = lines.join('\n');
    EXPECT_EQ(countContaining(lines, "forged line"), 3) << all.constData();
    EXPECT_EQ(countContaining(lines, "emberRecieveCommand"), 1);
    EXPECT_EQ(countContaining(lines, "oscRecieveMessage"), 1);
    EXPECT_EQ(countContaining(lines, "unknown address"), 1);
    for (const QByteArray& l : lines) {
        EXPECT_FALSE(l.startsWith("2020-01-01T00:00:00|Warning|")) << l.constData();
        if (l.contains("forged line")) {
            EXPECT_TRUE(
                l.contains("hello\\x0a2020-01-01T00:00:00\\x7cWarning\\x7c forged line\\x1b[2J\\x07\\x0d\\x7f end"))
                << l.constData();
        }
        for (const char ch : l)
            EXPECT_FALSE((unsigned char)ch < 0x20 || ch == 0x7F) << "control character in " << l.constData();
        // "date|kind|key| text" at most: the peer's '|' add no column.
        EXPECT_LE(l.count('|'), 3) << l.constData();
    }
}

// C1 controls (an 8-bit terminal's CSI among them), the bidirectional controls and marks that
// turn the text after them around and the line and paragraph separators reach neither log raw: the manager's writes
// them as escapes, the program's as blanks, as both already do with C0.
TEST(PeerLog, C1AndBidiControlsAreEscapedInBothLogs)
{
    struct Case {
        const char* what;
        QString text;
        const char* manager; // as the manager's log writes it
        const char* program; // as the program's log writes it
    } cases[] = {
        { "CSI", QString::fromUtf16(u"name\u009B2Jend"), "name\\x9b2Jend", "name 2Jend" },
        { "next line", QString::fromUtf16(u"a\u0085b"), "a\\x85b", "a b" },
        { "first and last C1", QString::fromUtf16(u"\u0080x\u009F"), "\\x80x\\x9f", " x " },
        { "right-to-left override", QString::fromUtf16(u"txt.\u202Eexe"), "txt.\\u202eexe", "txt. exe" },
        { "embeddings and pop", QString::fromUtf16(u"\u202A1\u202B2\u202C3\u202D"), "\\u202a1\\u202b2\\u202c3\\u202d",
            " 1 2 3 " },
        { "isolates", QString::fromUtf16(u"\u2066a\u2067b\u2068c\u2069"), "\\u2066a\\u2067b\\u2068c\\u2069",
            " a b c " },
        { "C0 as before", QString::fromUtf16(u"x\u001B[2Jy"), "x\\x1b[2Jy", "x [2Jy" },
        { "line and paragraph separators", QString::fromUtf16(u"a\u2028b\u2029c"), "a\\u2028b\\u2029c", "a b c" },
        { "marks", QString::fromUtf16(u"\u200Ea\u200Fb\u061Cc"), "\\u200ea\\u200fb\\u061cc", " a b c" },
        { "text that stays", QString::fromUtf16(u"Zürich – Köln ok ✓ \u00A0\u2065\u206A\u200D\u2027"),
            "Zürich – Köln ok ✓ \u00A0\u2065\u206A\u200D\u2027", "Zürich – Köln ok ✓ \u00A0\u2065\u206A\u200D\u2027" },
    };
    QTemporaryDir dir;
    const QString managerFile = dir.filePath("manager.csv"), programFile = dir.filePath("program.csv");
    managerLogConfigure(2, managerFile);
    log_configure(1, programFile.toLocal8Bit().constData());
    for (const Case& c : cases) {
        managerLogLine(2, c.text);
        log_printf(1, "|%s", c.text.toUtf8().constData());
    }
    // A byte that is no UTF-8 but C1 to an 8-bit terminal, in the program's log.
    const char stray[] = { 'r', 'a', 'w', char(0x9B), 'b', 'y', 't', 'e', 0 };
    log_printf(1, "|%s", stray);
    managerLogFlush();
    log_flush();
    const auto lines = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> l = f.readAll().split('\n');
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    };
    const QList<QByteArray> manager = lines(managerFile), program = lines(programFile);
    log_configure(0, "");
    ASSERT_EQ(manager.size(), qsizetype(std::size(cases)));
    ASSERT_EQ(program.size(), qsizetype(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(manager[qsizetype(i)], QByteArray(cases[i].manager)) << cases[i].what;
        EXPECT_EQ(program[qsizetype(i)], "0|" + QByteArray(cases[i].program)) << cases[i].what;
    }
    EXPECT_EQ(program.last(), "0|raw byte");
}

// However fast lines come, one file of the manager's log takes at most "LoggingMaxMB": the line
// that would pass it is replaced by one saying so, and the next file takes lines again.
TEST(PeerLog, OneFileStopsAtItsCapWithOneLineSayingSo)
{
    LoggingManager m;
    m.global->setValue("LoggingMaxMB", 1);
    m.manager->loggingUpdate();
    const QString file = managerLogFile();
    const QString line = QString(100, QLatin1Char('x'));
    for (int i = 0; i < 15000; ++i)
        managerLogLine(2, QStringLiteral("%1 ").arg(i, 5) + line);
    managerLogFlush();
    const qint64 size = QFileInfo(file).size();
    EXPECT_LE(size, (1 << 20) + 200);
    EXPECT_GE(size, (1 << 20) - 200);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    lines.removeLast();
    EXPECT_TRUE(lines.last().contains("|Warning| The log file reached 1 MB")) << lines.last().constData();
    EXPECT_EQ(countContaining(lines, "reached 1 MB"), 1);

    // The next file (here: another folder) takes lines again.
    m.manager->setLogFolder(m.dir.filePath("logs2"));
    m.manager->loggingUpdate();
    ASSERT_NE(managerLogFile(), file);
    managerLogLine(2, "after the cap");
    managerLogFlush();
    QFile next(managerLogFile());
    ASSERT_TRUE(next.open(QIODevice::ReadOnly));
    EXPECT_TRUE(next.readAll().contains("after the cap\n"));
}

// Past the cap, warnings (refusals among them) still have a small reserve, and no more.
TEST(PeerLog, WarningsPastTheCapHaveASmallReserve)
{
    LoggingManager m;
    m.global->setValue("LoggingMaxMB", 1);
    m.manager->loggingUpdate();
    const QString file = managerLogFile();
    const QString line = QString(100, QLatin1Char('x'));
    for (int i = 0; i < 15000; ++i)
        managerLogLine(2, QStringLiteral("%1 ").arg(i, 5) + line);
    qInfo("an info line past the cap");
    qWarning("a warning past the cap");
    for (int i = 0; i < 5000; ++i)
        qWarning("flood of warnings %d %s", i, qPrintable(line));
    managerLogFlush();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    EXPECT_TRUE(all.contains("a warning past the cap"));
    EXPECT_FALSE(all.contains("an info line past the cap"));
    EXPECT_TRUE(all.contains("flood of warnings 0 "));
    EXPECT_LE(all.size(), (1 << 20) + (64 << 10) + 200);
}

int main(int argc, char** argv)
{
    return managertest::runTests(argc, argv);
}
