// What Ember+ consumers and OSC senders leave in the manager's log: one line for each consumer
// that comes and one for each that goes, and their texts as one clean line each, whatever
// control characters they carry.

#include "common/qtwait.h"
#include "common/testsupport.h"
#include "emberconsumer.h"
#include "embermanager.h"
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

TEST(PeerLog, EachConsumerTakesOneLineToComeAndOneToGo)
{
    LoggingManager m;
    ASSERT_FALSE(managerLogFile().isEmpty());
    QSignalSpy rows(m.manager.get(), &Manager::StatusUpdate);
    const qint64 mark = m.mark();
    constexpr int kConsumers = 20;
    for (int i = 0; i < kConsumers; ++i) {
        EmberConsumer c;
        ASSERT_TRUE(c.connectTo(quint16(m.port)));
        c.getDirectory({});
        ASSERT_TRUE(c.waitElements(1));
    }
    EmberServer* server = static_cast<EmberInstanceProvider*>(
        m.manager->findInstance(Manager::instanceKey(m.dir.filePath("a.brup")))->provider)
                              ->server();
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    // The row with the consumer count follows once they have settled (logged when it changed).
    ASSERT_TRUE(waitUntil([&] { return !rows.isEmpty() && rows.last()[1].toString().contains("E+(0)"); }, 10000));
    const QList<QByteArray> lines = m.linesSince(mark);
    EXPECT_EQ(countContaining(lines, "Ember+ host: 127.0.0.1"), kConsumers);
    EXPECT_EQ(countContaining(lines, "Ember- host: 127.0.0.1"), kConsumers);
    // Nothing else per consumer: at most a row or two for the whole coming and going.
    EXPECT_LE(lines.size(), 2 * kConsumers + 3) << lines.join('\n').constData();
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
            EXPECT_TRUE(l.contains("hello\\x0a2020-01-01T00:00:00|Warning| forged line\\x1b[2J\\x07\\x0d\\x7f end"))
                << l.constData();
        }
        for (const char ch : l)
            EXPECT_FALSE((unsigned char)ch < 0x20 || ch == 0x7F) << "control character in " << l.constData();
    }
}

int main(int argc, char** argv)
{
    return managertest::runTests(argc, argv);
}
