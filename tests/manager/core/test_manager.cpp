// The manager's instances without processes: keys, numbers and rows, the intake of status
// blocks and what it publishes.

#include "common/keptmessages.h"
#include "ipc/multicastsocketserver.h"
#include "manager/core/configfile.h"
#include "manager/core/managerlogging.h"
#include "manager/core/processtools.h"
#include "managertest.h"
#include "tests/manager/inicopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <signal.h>

using managertest::Block;
using managertest::Fixture;
using testsupport::SettingsCopy;
namespace sb = statusblock;

TEST(InstanceKey, SpellingsOfOnePathGiveOneKey)
{
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        { "C:/Data/One.brup", "c:\\data\\one.brup", true },
        { "/home/ops/Studio A.brup", "/home/ops/studio_a.brup", true },
        { "/home/ops/a.brup", "/home/ops/b.brup", false },
        { "/home/ops/a.b.rup", "/home/ops/ab-rup", true }, // only letters and digits count
    };
    for (const Row& r : rows)
        EXPECT_EQ(instanceKeyOf(r.a) == instanceKeyOf(r.b), r.same) << r.a << " / " << r.b;
}

TEST(ManagerInstances, NumbersStayDenseAndRowsFollow)
{
    Fixture f;
    Manager& m = *f.manager;
    QSignalSpy removed(&m, &Manager::StatusRemove);
    QSignalSpy rows(&m, &Manager::StatusUpdate);
    const QString paths[] = { "/s/one.brup", "/s/two.brup", "/s/three.brup" };
    for (const QString& p : paths)
        m.addInstance(Manager::instanceKey(p), "/bin/false", p, 0, 0, 0);
    ASSERT_EQ(m.instances().size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(m.findInstance(Manager::instanceKey(paths[n]))->InstanceNumber, n);
    EXPECT_EQ(rows.size(), 3);

    // The same path spelt otherwise only updates the record.
    m.addInstance(Manager::instanceKey("/S/ONE.brup"), "/bin/true", "/S/ONE.brup", 0, 0, 0);
    EXPECT_EQ(m.instances().size(), 3u);

    EXPECT_EQ(m.removeInstance(Manager::instanceKey(paths[1]), true), 1);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(m.findInstance(Manager::instanceKey(paths[2]))->InstanceNumber, 1);
    EXPECT_EQ(m.instanceKeyByNumber(1), Manager::instanceKey(paths[2]));
    EXPECT_EQ(m.instanceKeyByNumber(2), 0u);

    // Replacing keeps the number, also under a new key.
    const int count = m.replaceInstance(
        Manager::instanceKey(paths[2]), Manager::instanceKey("/s/four.brup"), "/bin/false", "/s/four.brup", 0, 0, 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m.findInstance(Manager::instanceKey("/s/four.brup"))->InstanceNumber, 1);
    EXPECT_EQ(m.findInstance(Manager::instanceKey(paths[2])), nullptr);

    // Removing the last one renumbers nothing.
    removed.clear();
    EXPECT_EQ(m.removeInstance(Manager::instanceKey("/s/four.brup"), true), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 1);
    EXPECT_EQ(m.findInstance(Manager::instanceKey(paths[0]))->InstanceNumber, 0);
    // A key nobody has: the next number, nothing removed.
    EXPECT_EQ(m.removeInstance(12345, true), 1);
}

TEST(ManagerInstances, RowFieldsByStatusAndProvider)
{
    Fixture f;
    Manager& m = *f.manager;
    const InstanceKey quiet = Manager::instanceKey("/s/quiet.brup");
    const InstanceKey ember = Manager::instanceKey("/s/ember.brup");
    m.addInstance(quiet, "/bin/false", "/s/quiet.brup", 0, 0, 0);
    m.addInstance(ember, "/bin/false", "/s/ember.brup", 9001, 0, 0);
    ASSERT_TRUE(m.parseStatusBlock(ember, Block().status(sb::kStandBy).text(sb::kName, "Desk").bytes));

    struct Row {
        int code;
        const char* state;
    };
    const Row states[] = { { 0, "Waiting for connection" }, { 2, "Stopped..." }, { 3, "Call in progress" },
        { 4, "UDP dropout warning" }, { 5, "UDP no input error" }, { -100, "Started.." }, { -4, "connecting..." },
        { -1, "Stand by" }, { 77, "" } };
    for (const Row& r : states) {
        const QStringList row = m.statusRow(ember, r.code);
        ASSERT_EQ(row.size(), 5) << r.code;
        EXPECT_EQ(row[4], r.state) << r.code;
        EXPECT_EQ(row[3], r.code == 2 ? QString("/s/ember.brup") : QString("Studio A")) << r.code;
    }
    EXPECT_TRUE(m.statusRow(ember, -2).isEmpty());

    QStringList row = m.statusRow(ember, 0);
    EXPECT_EQ(row[0], "/s/ember.brup");
    EXPECT_EQ(row[1], "Desk , port: 9001");
    EXPECT_EQ(row[2], "E+(0)");
    f.providers[ember]->consumers = 2;
    EXPECT_EQ(m.statusRow(ember, 0)[2], "E+(2)");
    f.providers[ember]->listening = false;
    EXPECT_EQ(m.statusRow(ember, 0)[2], "Port Busy Error");
    EXPECT_EQ(m.statusRow(quiet, 0)[2], "no ember+");

    // A missing instance says so whatever its state.
    m.addInstance(quiet, "/bin/false", "/s/quiet.brup", 0, 0, ManagedInstance::Missing);
    for (const Row& r : states)
        EXPECT_EQ(m.statusRow(quiet, r.code)[4], "Not found !") << r.code;
}

TEST(ManagerLink, StatusBlockIntakeByLength)
{
    Fixture f;
    Manager& m = *f.manager;
    const InstanceKey key = Manager::instanceKey("/s/one.brup");
    m.addInstance(key, "/bin/false", "/s/one.brup", 9001, 0, 0);
    auto& kept = f.kept;

    EXPECT_FALSE(m.parseStatusBlock(key, Block(1263).bytes));
    EXPECT_FALSE(m.parseStatusBlock(key, Block().i32(0, 4102).text(0, QByteArray(1, 6)).bytes)) << "format byte 6";
    EXPECT_FALSE(m.parseStatusBlock(999, Block().bytes)) << "unknown key";
    EXPECT_TRUE(kept.published.empty());

    // 1264 bytes: taken, but play, levels, quality and message are not read.
    Block shortBlock(1264);
    shortBlock.status(sb::kConnected).i32(sb::kRxCodec, 22).i32(sb::kRxSampleRate, 48000).i32(sb::kRxBitrate, 128);
    shortBlock.i32(sb::kRxChannels, 2).text(sb::kName, "Desk 1");
    ASSERT_TRUE(m.parseStatusBlock(key, shortBlock.bytes));
    EXPECT_EQ(kept.of(0x500).back().data, "Desk 1");
    EXPECT_EQ(kept.of(0x20400).back().data, "Studio A");
    EXPECT_EQ(kept.of(0x20200).back().data, R"("A":"Opus Audio","S":"48000","B":"128000","M":"S")");
    EXPECT_EQ(kept.of(0x20000).back().value, 5);
    for (int q : { 0x60000, 0x60100, 0x40300, 0x40400, 0x21300, 0x21400, 0x70000, 0x70100, 0x30200 })
        EXPECT_TRUE(kept.of(q).empty()) << std::hex << q;

    // A steady block publishes nothing again.
    const size_t before = kept.published.size();
    ASSERT_TRUE(m.parseStatusBlock(key, shortBlock.bytes));
    EXPECT_EQ(kept.published.size(), before);

    // 1424 bytes: the incoming format gets SC; the levels need their whole fields.
    Block longer(1430);
    longer.status(sb::kConnected).i32(sb::kRxCodec, 22).i32(sb::kRxSampleRate, 48000).i32(sb::kRxBitrate, 128);
    longer.i32(sb::kRxChannels, 2).i32(sb::kRxSc, 3).i32(sb::kInputLevel, -6);
    ASSERT_TRUE(m.parseStatusBlock(key, longer.bytes));
    EXPECT_EQ(kept.of(0x20200).back().data, R"("A":"Opus Audio","S":"48000","B":"128000","M":"S","SC":"3")");
    ASSERT_FALSE(kept.of(0x40300).empty());
    EXPECT_EQ(kept.of(0x40300).back().value, -6);
    EXPECT_TRUE(kept.of(0x40400).empty());

    // The outgoing format of "No encoding" has no rate; an unknown codec is "Not framed".
    Block out;
    out.status(sb::kConnected).i32(sb::kTxCodec, 33).i32(sb::kTxSampleRate, 48000).i32(sb::kTxBitrate, 64000);
    ASSERT_TRUE(m.parseStatusBlock(key, out.bytes));
    EXPECT_EQ(kept.of(0x20300).back().data, R"("A":"No encoding","S":"0","B":"0","M":"M")");
    out.i32(sb::kTxCodec, 99);
    ASSERT_TRUE(m.parseStatusBlock(key, out.bytes));
    EXPECT_EQ(kept.of(0x20300).back().data, R"("A":"Not framed","S":"0","B":"0","M":"M")");

    // The jitter word publishes both halves, the high one signed.
    ASSERT_TRUE(m.parseStatusBlock(key, Block().status(1).i32(sb::kJitterWord, int(0xFFFE0078)).bytes));
    EXPECT_EQ(kept.of(0x20500).back().value, 120);
    EXPECT_EQ(kept.of(0x20600).back().value, -2);

    // -2 keeps the status as it was.
    const size_t statuses = kept.of(0x20000).size();
    ASSERT_TRUE(m.parseStatusBlock(key, Block().status(-2).bytes));
    EXPECT_EQ(kept.of(0x20000).size(), statuses);
    EXPECT_EQ(m.findInstance(key)->cache.statusCode, 1);
}

TEST(ManagerLink, StartedBlockMovesTheProviderAndRepublishes)
{
    Fixture f;
    Manager& m = *f.manager;
    const InstanceKey key = Manager::instanceKey("/s/one.brup");
    m.addInstance(key, "/bin/false", "/s/one.brup", 9001, 0, 0);
    ASSERT_EQ(f.providers[key]->ports, std::vector<int> { 9001 });
    ASSERT_TRUE(m.parseStatusBlock(key, Block().status(sb::kConnected).text(sb::kName, "Desk").bytes));
    const size_t names = f.kept.of(0x500).size();
    ASSERT_TRUE(
        m.parseStatusBlock(key, Block().status(sb::kStarted).i32(sb::kEmberPort, 9100).text(sb::kName, "Desk").bytes));
    EXPECT_EQ(f.providers[key]->ports.back(), 9100);
    EXPECT_EQ(m.findInstance(key)->emberPort(), 9100);
    EXPECT_EQ(f.kept.of(0x500).size(), names + 1) << "the reset publishes the name again";
}

TEST(ManagerLink, NothingIsPublishedWithoutEmberPort)
{
    Fixture f;
    Manager& m = *f.manager;
    const InstanceKey key = Manager::instanceKey("/s/one.brup");
    m.addInstance(key, "/bin/false", "/s/one.brup", 0, 0, 0);
    ASSERT_TRUE(m.parseStatusBlock(key, Block().status(sb::kConnected).text(sb::kName, "Desk").bytes));
    EXPECT_TRUE(f.kept.published.empty());
    EXPECT_EQ(f.kept.blocks.size(), 1u) << "the block itself is still handed on";
}

namespace
{

void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A file that exists, for settings and programs that are "there".
QString touch(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    writeText(path, "x");
    return path;
}

constexpr int kNoTicks = 3600 * 1000; // [ms] a watchdog that does not tick during the test

// A stand-in program: a shell script of one line.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& line)
{
    const QString path = dir.filePath(name);
    writeText(path, "#!/bin/sh\n" + line + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// How often the manager started the program on settings.
int starts(const QSignalSpy& messages, const QString& settings)
{
    int n = 0;
    for (const auto& s : messages)
        n += s.at(0).toString() == "processStarted: " + settings;
    return n;
}

QString fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

TEST(ManagerConfiguration, WrittenAndReadBack)
{
    Fixture f(kNoTicks);
    const QString exe = touch(f.dir, "brenva");
    const QString a = touch(f.dir, "a.brup"), b = touch(f.dir, "b.brup");
    {
        Manager& m = *f.manager;
        m.openConfiguration(f.dir.path());
        ASSERT_NE(m.configuration(), nullptr);
        EXPECT_EQ(m.configuration()->fileName(), f.dir.filePath("BrenvaManager.brma"));
        // An adopted instance first: it holds number 0 but is not saved.
        m.addInstance(Manager::instanceKey("/x/adopted.brup"), exe, "/x/adopted.brup", 0, 0, 0);
        m.addInstance(Manager::instanceKey(a), exe, a, 9001, 20, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
        m.addInstance(Manager::instanceKey(b), exe, b, 0, 5, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
        m.addInstance(
            Manager::instanceKey("/x/unwatched.brup"), exe, "/x/unwatched.brup", 9003, 0, ManagedInstance::ExeFixed);
        m.saveSettings();
        m.savePaths();
    }
    // The saved instances have no gap in their indexes; one without a watchdog is saved too,
    // an adopted one is not.
    // On a copy: on this path the settings object would take the manager's parse.
    const testsupport::SettingsCopy rawCopy(f.dir.filePath("BrenvaManager.brma"));
    QSettings& raw = *rawCopy;
    EXPECT_EQ(raw.value("Instances/Instance0").toString(), a);
    EXPECT_EQ(raw.value("Instances/Instance1").toString(), b);
    EXPECT_EQ(raw.value("Instances/Instance2").toString(), "/x/unwatched.brup");
    EXPECT_EQ(raw.value("Instances/Instance2_inactivitytime").toInt(), 0);
    EXPECT_FALSE(raw.contains("Instances/Instance3"));
    EXPECT_EQ(raw.value("Instances/Instance0_emberport").toInt(), 9001);
    EXPECT_EQ(raw.value("Instances/Instance1_inactivitytime").toInt(), 5);
    EXPECT_FALSE(raw.contains("Instances/Instance0_autostart"));
    EXPECT_EQ(raw.value("Options/EmberNetworkNIC").toInt(), 0);

    // A new manager opens the configuration its global file names.
    f.manager.reset();
    f.make(kNoTicks);
    Manager& m = *f.manager;
    ASSERT_NE(m.configuration(), nullptr);
    ASSERT_EQ(m.instances().size(), 3u);
    const ManagedInstance* ia = m.findInstance(Manager::instanceKey(a));
    const ManagedInstance* ib = m.findInstance(Manager::instanceKey(b));
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->InstanceNumber, 0);
    EXPECT_EQ(ib->InstanceNumber, 1);
    EXPECT_EQ(ia->emberPort(), 9001);
    EXPECT_EQ(ia->inactivityLimit, 20);
    EXPECT_EQ(ia->flags, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    EXPECT_EQ(ia->executable, exe);
    const ManagedInstance* iu = m.findInstance(Manager::instanceKey("/x/unwatched.brup"));
    ASSERT_TRUE(iu);
    EXPECT_EQ(iu->inactivityLimit, 0);
    EXPECT_FALSE(iu->guarded());
    EXPECT_EQ(m.startQueue().size(), 2) << "guarded instances wait for their start, the unwatched one is not started";
}

namespace
{

// The lines of an INI file, without blank ones.
QSet<QByteArray> iniLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QSet<QByteArray> lines;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.trimmed().isEmpty())
            lines.insert(l.trimmed());
    return lines;
}

} // namespace

// Ember+ on an interface without allowed consumers is open to any host: said at every start.
TEST(ManagerConfiguration, EmberOpenToAnyHostIsWarnedAtEachStart)
{
    int nic = 0;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (!nic && e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.ip().isLoopback())
                nic = i.index();
    if (!nic)
        GTEST_SKIP() << "no interface with an IPv4 address here";
    struct Case {
        QByteArray options;
        bool warned;
    };
    const Case cases[] = {
        { "EmberNetworkNIC=" + QByteArray::number(nic), true },
        { "EmberNetworkNIC=" + QByteArray::number(nic) + "\nEmberAllowedPeers=192.0.2.7", false },
        { "EmberNetworkNIC=-1", false },
    };
    for (const Case& c : cases) {
        Fixture f(kNoTicks);
        const QString file = f.dir.filePath("studio.brma");
        writeText(file, "[Options]\n" + c.options + "\n");
        KeptMessages warnings(QtWarningMsg);
        f.manager->openConfiguration(file);
        EXPECT_EQ(warnings.texts.join('\n').contains("for any host"), c.warned) << c.options.constData();
    }
}

TEST(ManagerConfiguration, HandWrittenEntriesSurviveSavesAndRestarts)
{
    Fixture f(kNoTicks);
    const QByteArray exe = touch(f.dir, "brenva").toUtf8();
    const QByteArray a = touch(f.dir, "a.brup").toUtf8(), b = touch(f.dir, "b.brup").toUtf8(),
                     c = touch(f.dir, "c.brup").toUtf8();
    const QString file = f.dir.filePath("studio.brma");
    // Every kind of entry: watched, without a watchdog, autostart off, missing, with keys of its
    // own; keys and groups the manager does not know.
    writeText(file,
        "[Custom]\nAnything=1\n\n"
        "[Instances]\nComment=kept\nPath_To_Exe="
            + exe + "\nInstance0=" + a + "\nInstance0_exe=" + exe
            + "\nInstance0_emberport=9001\nInstance0_inactivitytime=20\n"
              "Instance1="
            + b + "\nInstance1_exe=" + exe
            + "\nInstance1_emberport=9002\nInstance1_inactivitytime=0\n"
              "Instance2="
            + c + "\nInstance2_exe=" + exe
            + "\nInstance2_emberport=0\nInstance2_inactivitytime=20\nInstance2_autostart=0\n"
              "Instance3=/x/missing.brup\nInstance3_exe=/nonexistent/brenva\nInstance3_emberport=9004\n"
              "Instance3_inactivitytime=5\nInstance3_comment=by hand\nInstance3_autostart=1\n\n"
              "[Options]\nEmberNetworkNIC=-1\nNote=kept\n");
    const QSet<QByteArray> written = iniLines(file);
    f.manager->openConfiguration(file);
    ASSERT_EQ(f.manager->instances().size(), 4u);
    EXPECT_EQ(f.manager->startQueue().size(), 2) << "only the watched ones start";
    const auto survived = [&](const char* when) {
        const QSet<QByteArray> now = iniLines(file);
        for (const QByteArray& line : written)
            EXPECT_TRUE(now.contains(line)) << when << ": lost " << line.constData();
    };
    f.manager->saveSettings();
    survived("after a save");
    // A restart reads them all back and writes them again as they were.
    f.manager.reset();
    f.make(kNoTicks);
    ASSERT_NE(f.manager->configuration(), nullptr);
    EXPECT_EQ(f.manager->instances().size(), 4u);
    f.manager->saveSettings();
    survived("after a restart");
    // Editing an entry keeps its own keys; what the editor says decides the start.
    Manager& m = *f.manager;
    const InstanceKey kc = Manager::instanceKey(QString::fromUtf8(c));
    m.replaceInstance(kc, kc, QString::fromUtf8(exe), QString::fromUtf8(c), 0, 7,
        ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    EXPECT_TRUE(m.startQueue().contains(kc));
    const InstanceKey missing = Manager::instanceKey("/x/missing.brup");
    m.replaceInstance(missing, missing, "/nonexistent/brenva", "/x/missing.brup", 9004, 6,
        ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    m.saveSettings();
    // On a copy: on this path the settings object would take the manager's parse.
    const testsupport::SettingsCopy rawCopy(file);
    QSettings& raw = *rawCopy;
    EXPECT_EQ(raw.value("Instances/Instance2_inactivitytime").toInt(), 7);
    EXPECT_FALSE(raw.contains("Instances/Instance2_autostart"));
    EXPECT_EQ(raw.value("Instances/Instance3_comment").toString(), "by hand");
    EXPECT_EQ(raw.value("Instances/Instance3_inactivitytime").toInt(), 6);
}

// The configuration is read as the INI format of the settings object reads it: the same keys with
// the same values, from every kind of line (only paths and an entry's keys of others differ:
// they are read as written).
TEST(ManagerConfiguration, ReadAsTheIniFormatReadsIt)
{
    const QByteArray texts[] = {
        "[G]\nplain=abc\nlist=a,b, c\nquoted=\"x,y\" \nsemi=x;y\nescapes=a\\tb\\x41\\101\\\\\\\"z\n"
        "unknown=back\\slash\ntail=\"quoted\" tail\nblank= padded  \nbytes=@ByteArray(\\0\\x1\\xff)\n"
        "invalid=@Invalid()\nat=@@x\nempty=\nnumber=42\ntab=a\tb\n",
        "[Other] ; mine\nk=1\n; comment k=2\n  indented = 3 \n# hash=4\n",
        "[G]\nmulti=\"a\nb=c\n\"\nafter=1\n",
        "top=1\n[General]\ntop2=2\n[%General]\ng=3\n",
        "\xef\xbb\xbf[G]\r\nk=1\r\nl=x;y\r\n\r\nm=\"a\r\nb\"\r\n",
        "[G]\nk=1\n[H]\nk=2\n[G]\nk=3\nm=4\n",
        "[a%20b]\nkey%2Fx=1\nsub\\key=2\n%U00e9=3\n",
        "[G]\ncont=abc\\\ndef\nnext=1\n",
        "garbage\n=\n[G\nk=1\n[H]x=2\ny=3\n",
        "[Instances]\nNote=a,b;c\nInstance0_comment=\"x\" y\n",
        "[G]\n=in a group\nk=1\n",
        "k=\"open\nafter=1\n[H]\nm=2\n",
    };
    QTemporaryDir dir;
    int n = 0;
    for (const QByteArray& text : texts) {
        const QString file = dir.filePath(QStringLiteral("t%1.brma").arg(n++));
        writeText(file, text);
        // Each reader on a copy of its own: on one path the second would take the first's parse.
        const SettingsCopy ini(file), own(file, configfile::format());
        EXPECT_EQ(own->allKeys(), ini->allKeys()) << text.constData();
        for (const QString& k : ini->allKeys()) {
            if (configfile::isExactKey(k))
                continue;
            EXPECT_EQ(own->value(k), ini->value(k)) << text.constData() << k.toStdString();
            EXPECT_EQ(own->value(k).typeId(), ini->value(k).typeId()) << text.constData() << k.toStdString();
        }
    }
    // What it writes reads back the same, in both.
    const QVariantMap values {
        { "G/commas", "a,b" },
        { "G/semicolon", "x;y" },
        { "G/quotes", "\"q\" tail" },
        { "G/escapes", "tab\tnew\nline\\back\x01" },
        { "G/blanks", " both " },
        { "G/unicode", QStringLiteral("\u00dc \u6771\u4eac \U0001F600") },
        { "G/at", "@x" },
        { "G/list", QStringList { "a", "b,c", " d" } },
        { "G/bytes", QByteArray("\0\x01\xff)", 4) },
        { "G/number", 42 },
        { "G/flag", false },
        { "General/odd", "group named General" },
        { "top", "no group" },
    };
    const QString file = dir.filePath("written.brma");
    {
        QSettings own(file, configfile::format());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            own.setValue(it.key(), it.value());
    }
    const SettingsCopy ini(file), own(file, configfile::format());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant want = it.value().typeId() == QMetaType::QString || it.value().typeId() == QMetaType::QStringList
                || it.value().typeId() == QMetaType::QByteArray
            ? it.value()
            : QVariant(it.value().toString());
        EXPECT_EQ(ini->value(it.key()), want) << it.key().toStdString();
        EXPECT_EQ(own->value(it.key()), want) << it.key().toStdString();
    }
}

// Whether every line of before is in after, as it was and in its order.
bool keptInOrder(const QByteArray& before, const QByteArray& after)
{
    const QList<QByteArray> now = after.split('\n');
    qsizetype at = 0;
    for (const QByteArray& line : before.split('\n')) {
        while (at < now.size() && now[at] != line)
            ++at;
        if (at++ == now.size())
            return false;
    }
    return true;
}

// A line is what the INI format takes for one: a group header with a comment opens its group,
// a quoted value runs over lines, a comment is none. No path is taken from another group, from
// inside a value or from a comment, and none of those lines is lost.
TEST(ManagerConfiguration, GroupsAndLinesAreTheIniFormats)
{
    Fixture f(kNoTicks);
    const QByteArray exe = touch(f.dir, "brenva").toUtf8();
    const QByteArray a = touch(f.dir, "a.brup").toUtf8();
    const QByteArray own = "[Instances]\nInstance0=" + a + "\nInstance0_exe=" + exe + "\n";
    const QByteArray rows[] = {
        own + "[Other] ; mine\nInstance0=/evil/other.ini\n",
        own + "Note=\"a\nInstance0=/evil/two.ini\n\"\n",
        own + "; Instance0=/evil/three.ini\n",
        "[Instances] ; studio\nInstance0=/evil/four.ini\n" + own.mid(12),
        own + "[Other]\nInstance0=/evil/five.ini\n[Instances]x\nComment=x;Instance0=/evil/six.ini\n",
    };
    int n = 0;
    for (const QByteArray& text : rows) {
        SCOPED_TRACE(text.constData());
        const QString file = f.dir.filePath(QStringLiteral("lines%1.brma").arg(n++));
        writeText(file, text);
        f.manager->openConfiguration(file);
        const auto check = [&] {
            const Manager& m = *f.manager;
            ASSERT_EQ(m.instances().size(), 1u);
            const ManagedInstance& i = m.instances().begin()->second;
            EXPECT_EQ(i.settingsPath.toUtf8(), a);
            EXPECT_FALSE(i.flags & ManagedInstance::Missing);
        };
        check();
        f.manager->saveSettings();
        EXPECT_TRUE(keptInOrder(text, fileText(file).toUtf8())) << fileText(file).toStdString();
        f.manager->openConfiguration(f.dir.path());
        f.manager->openConfiguration(file);
        check();
    }
}

// Instance1 and Instance01 in one file: one is taken, and the log names the one left out.
TEST(ManagerConfiguration, TwoSpellingsOfOneNumberAreNamed)
{
    KeptMessages warnings(QtWarningMsg);
    Fixture f(kNoTicks);
    const QByteArray a = touch(f.dir, "a.brup").toUtf8(), b = touch(f.dir, "b.brup").toUtf8();
    const QString file = f.dir.filePath("studio.brma");
    writeText(file, "[Instances]\nInstance01=" + b + "\nInstance1=" + a + "\n");
    f.manager->openConfiguration(file);
    ASSERT_EQ(f.manager->instances().size(), 1u);
    EXPECT_EQ(f.manager->instances().begin()->second.settingsPath.toUtf8(), a);
    EXPECT_TRUE(warnings.texts.join('\n').contains(
        "Instance1 (" + QString::fromUtf8(a) + ") is taken, Instance01 (" + QString::fromUtf8(b) + ") is left out"))
        << warnings.texts.join('\n').toStdString();
}

TEST(ManagerConfiguration, PathsNotFoundAtStartAreKept)
{
    Fixture f(kNoTicks);
    f.global->setValue("Path_To_BRMA", "/nonexistent/studio.brma");
    f.global->setValue("Path_To_Exe", "/nonexistent/brenva");
    f.global->setValue("Path_To_Log", "/nonexistent/logs");
    f.manager.reset();
    f.make(kNoTicks);
    EXPECT_EQ(f.manager->configuration(), nullptr);
    f.manager.reset();
    f.global->sync();
    EXPECT_EQ(f.global->value("Path_To_BRMA").toString(), "/nonexistent/studio.brma");
    EXPECT_EQ(f.global->value("Path_To_Exe").toString(), "/nonexistent/brenva");
    EXPECT_EQ(f.global->value("Path_To_Log").toString(), "/nonexistent/logs");
}

TEST(ManagerConfiguration, DamagedFilesLoadAsFarAsTheyCan)
{
    Fixture f(kNoTicks);
    const QString exe = touch(f.dir, "brenva");
    const QString a = touch(f.dir, "a.brup");
    struct Expect {
        QString settings;
        int port;
        int limit;
        int flags;
    };
    struct Row {
        const char* what;
        QByteArray text;
        std::vector<Expect> instances;
    };
    const QByteArray e = exe.toUtf8(), pa = a.toUtf8();
    const int fixed = ManagedInstance::ExeFixed, guarded = ManagedInstance::Guarded | ManagedInstance::ExeFixed;
    const int missing = ManagedInstance::ExeFixed | ManagedInstance::Missing;
    const Row rows[] = {
        { "a gap in the indexes loses nothing",
            "[Instances]\nInstance0=" + pa + "\nInstance0_exe=" + e
                + "\nInstance0_inactivitytime=5\nInstance2=/x/c.brup\n",
            { { a, 0, 5, guarded }, { "/x/c.brup", 0, 0, missing } } },
        { "autostart 0 keeps it unwatched",
            "[Instances]\nInstance0=" + pa + "\nInstance0_exe=" + e
                + "\nInstance0_inactivitytime=20\nInstance0_autostart=0\n",
            { { a, 0, 0, fixed } } },
        { "numbers that are none",
            "[Instances]\nInstance0=" + pa + "\nInstance0_exe=" + e
                + "\nInstance0_emberport=abc\nInstance0_inactivitytime=-5\n",
            { { a, 0, 0, fixed } } },
        { "a port out of range",
            "[Instances]\nInstance0=" + pa + "\nInstance0_exe=" + e + "\nInstance0_emberport=70000\n",
            { { a, 0, 0, fixed } } },
        { "an empty entry and an index out of range",
            "[Instances]\nInstance0=\nInstance99999=/x/far.brup\nInstance1=" + pa + "\nInstance1_exe=" + e + "\n",
            { { a, 0, 0, fixed } } },
        { "a missing program", "[Instances]\nInstance0=" + pa + "\nInstance0_exe=/nonexistent/brenva\n",
            { { a, 0, 0, missing } } },
        { "garbage around the entries",
            "\x01\x02[[[\n=\n[Options]\nEmberNetworkNIC=x\n[Instances]\n\xff\xfe\nInstance0=" + pa
                + "\nInstance0_exe=" + e + "\nInstance0_emberport=9001\n[Instances\nInstance1=",
            { { a, 9001, 0, fixed } } },
        { "empty file", "", {} },
        { "binary", QByteArray(4096, '\0') + QByteArray("\xde\xad\xbe\xef", 4), {} },
    };
    int n = 0;
    for (const Row& r : rows) {
        const QString file = f.dir.filePath(QStringLiteral("damaged%1.brma").arg(n++));
        writeText(file, r.text);
        f.manager->openConfiguration(file);
        const Manager& m = *f.manager;
        ASSERT_EQ(m.instances().size(), r.instances.size()) << r.what;
        for (size_t i = 0; i < r.instances.size(); ++i) {
            const Expect& x = r.instances[i];
            const ManagedInstance* got = m.findInstance(Manager::instanceKey(x.settings));
            ASSERT_NE(got, nullptr) << r.what << " " << x.settings.toStdString();
            EXPECT_EQ(got->InstanceNumber, int(i)) << r.what;
            EXPECT_EQ(got->emberPort(), x.port) << r.what;
            EXPECT_EQ(got->inactivityLimit, x.limit) << r.what;
            EXPECT_EQ(got->flags, x.flags) << r.what;
        }
        EXPECT_EQ(m.emberInterfaceIndex(), 0) << r.what;
    }
}

// A damaged file is read as far as it goes and the log says where; a quote that never closes
// holds the rest of the file, so a save leaves such a file as it is (it would grow at each one).
TEST(ManagerConfiguration, DamageIsToldAndNoSaveGrowsTheFile)
{
    Fixture f(kNoTicks);
    const QByteArray e = touch(f.dir, "brenva").toUtf8(), pa = touch(f.dir, "a.brup").toUtf8();
    const QByteArray own = "[Instances]\nInstance0=" + pa + "\nInstance0_exe=" + e + "\n";
    const struct {
        const char* what;
        QByteArray text;
        const char* told; // empty: nothing is damaged
        bool written;
    } rows[] = {
        { "a quote that never closes", own + "[Options]\nNote=\"open\nafter=1\n", "line 5: a quote opens", false },
        { "a group header without its bracket", "[Options\nk=1\n" + own,
            "line 1: a group header without its closing bracket", true },
        { "a line that is neither group nor key", own + "junk here\n", "line 4: neither a group nor a key", true },
        { "a whole file", own + "[Options]\nNote=\"closed\" ; fine\n", "", true },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const QString file = f.dir.filePath(QStringLiteral("told%1.brma").arg(n++));
        writeText(file, r.text);
        KeptMessages warnings(QtWarningMsg);
        f.manager->openConfiguration(file);
        ASSERT_EQ(f.manager->instances().size(), 1u);
        const QString log = warnings.texts.join('\n');
        if (*r.told)
            EXPECT_TRUE(log.contains(QStringLiteral("%1 is damaged at %2").arg(file, r.told))) << log.toStdString();
        else
            EXPECT_FALSE(log.contains("damaged")) << log.toStdString();
        QByteArray before = fileText(file).toUtf8();
        for (int save = 0; save < 3; ++save) {
            EXPECT_EQ(f.manager->saveSettings(), r.written);
            const QByteArray now = fileText(file).toUtf8();
            if (!r.written) {
                EXPECT_EQ(now, r.text) << "left as it is";
            } else if (save > 0) {
                EXPECT_EQ(now, before) << "a save of nothing new changes nothing";
            }
            before = now;
        }
        // What is written reads back with its instance.
        f.manager.reset();
        f.make(kNoTicks);
        f.manager->openConfiguration(file);
        EXPECT_EQ(f.manager->instances().size(), 1u);
    }
}

// A value the manager writes anew keeps the comment that ended its line; a path holding ";"
// is quoted, so that another INI reader (Qt's own) does not cut it there; bytes that are no
// UTF-8 in a renumbered entry's path and own keys go back as they were written.
TEST(ManagerConfiguration, RewrittenLinesKeepCommentsWholePathsAndTheirBytes)
{
    Fixture f(kNoTicks);
    const QByteArray e = touch(f.dir, "brenva").toUtf8(), pa = touch(f.dir, "a.brup").toUtf8();
    const QByteArray odd = "/x/\xff\xfe studio.brup", note = "caf\xe9 \x80";
    const QString file = f.dir.filePath("lines.brma");
    writeText(file,
        "[Instances]\nInstance0=" + pa + "\nInstance0_exe=" + e
            + "\nInstance0_inactivitytime=5 ; short for the desk\nInstance1=/x/gone.brup\nInstance2=" + odd
            + "\nInstance2_note=" + note + "\n");
    f.manager->openConfiguration(file);
    Manager& m = *f.manager;
    ASSERT_EQ(m.instances().size(), 3u);
    m.removeInstance(m.instanceKeyByNumber(1), true);
    const InstanceKey ka = Manager::instanceKey(QString::fromUtf8(pa));
    m.replaceInstance(ka, ka, QString::fromUtf8(e), QString::fromUtf8(pa), 0, 7,
        ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    const QString semi = "/x/c;d.brup";
    m.addInstance(Manager::instanceKey(semi), QString::fromUtf8(e), semi, 0, 0, ManagedInstance::ExeFixed);
    ASSERT_TRUE(m.saveSettings());
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_TRUE(text.contains("\nInstance1=" + odd + "\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nInstance1_note=" + note + "\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nInstance0_inactivitytime=7 ; short for the desk\n")) << text.constData();
    const SettingsCopy ini(file);
    EXPECT_EQ(ini->value("Instances/Instance2").toString(), semi) << text.constData();
    EXPECT_EQ(ini->value("Instances/Instance0_inactivitytime").toInt(), 7);
    // And the manager reads them all back.
    f.manager.reset();
    f.make(kNoTicks);
    ASSERT_EQ(f.manager->instances().size(), 3u);
    EXPECT_NE(f.manager->findInstance(Manager::instanceKey(semi)), nullptr);
    EXPECT_EQ(f.manager->findInstance(ka)->inactivityLimit, 7);
    ASSERT_TRUE(f.manager->saveSettings());
    QFile again(file);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), text) << "nothing changed";
}

TEST(ManagerConfiguration, PathsThatNameFilesOrFolders)
{
    Fixture f(kNoTicks);
    const QString ini = touch(f.dir, "studio.ini");
    f.manager->openConfiguration(ini);
    EXPECT_EQ(f.manager->configuration()->fileName(), f.dir.filePath("studio.brma"));
    EXPECT_EQ(f.global->value("Path_To_BRMA").toString(), f.dir.filePath("studio.brma"));
    QDir().mkpath(f.dir.filePath("configs"));
    f.manager->openConfiguration(f.dir.filePath("configs"));
    EXPECT_EQ(f.manager->configuration()->fileName(), f.dir.filePath("configs/BrenvaManager.brma"));
    // The same file again changes nothing.
    f.manager->addInstance(Manager::instanceKey("/x/a.brup"), "/bin/false", "/x/a.brup", 0, 0, 0);
    f.manager->openConfiguration(f.dir.filePath("configs/BrenvaManager.brma"));
    EXPECT_EQ(f.manager->instances().size(), 1u);
}

// Paths as a user names them, written by a wizard or by hand, come back as they were after a
// save and a restart, and their files are found.
TEST(ManagerConfiguration, OddPathsSurviveSavesAndRestartsByteForByte)
{
    enum By {
        Wizard,
        Hand, // written into the file as it stands
        Earlier, // written by the settings object, as earlier versions wrote every path
    };
    struct Row {
        const char* what;
        QString name; // of the settings file in the test's folder
        By by;
    };
    const Row rows[] = {
        { "a comma", "studio,A1.brup", Hand },
        { "a comma and a blank", "studio, B2.brup", Hand },
        { "quotes", "the \"C\" studio.brup", Hand },
        { "a semicolon", "studio;D.brup", Hand },
        { "an equals sign and a hash", "e=f #1.brup", Hand },
        { "unicode", QStringLiteral("Sendestudio \u00dc \u6771\u4eac.brup"), Hand },
        { "leading zeros", "007.brup", Hand },
        { "a backslash", "odd dir back\\slash.brup", Hand },
        { "two backslashes and a tab", "x\\\\y\tz.brup", Hand },
        { "a comma, by a wizard", "studio,G.brup", Wizard },
        { "blanks around it, by a wizard", " studio H .brup ", Wizard },
        { "a backslash, by a wizard", "studio\\I.brup", Wizard },
        { "quotes and a semicolon, by a wizard", "\"J\";K.brup", Wizard },
        { "an escape that reads as one, by a wizard", "studio\\\\P.brup", Wizard },
        { "a backslash, by an earlier version", "studio\\L.brup", Earlier },
        { "a comma and quotes, by an earlier version", "\"M\",N.brup", Earlier },
        { "a blank at its end, by an earlier version", "O.brup ", Earlier },
    };
    Fixture f(kNoTicks);
    const QString exe = touch(f.dir, "brenva");
    const QString file = f.dir.filePath("studio.brma");
    QByteArray byHand = "[Instances]\n";
    int index = 0;
    for (const Row& r : rows) {
        const QString path = touch(f.dir, r.name);
        if (r.by == Hand)
            byHand += QStringLiteral("Instance%1=%2\nInstance%1_exe=%3\nInstance%1_inactivitytime=0\n")
                          .arg(index++)
                          .arg(path, exe)
                          .toUtf8();
    }
    {
        QSettings earlier(file, QSettings::IniFormat);
        for (const Row& r : rows) {
            if (r.by != Earlier)
                continue;
            const QString i = QStringLiteral("Instances/Instance%1").arg(index++);
            earlier.setValue(i, f.dir.filePath(r.name));
            earlier.setValue(i + "_exe", exe);
            earlier.setValue(i + "_inactivitytime", 0);
        }
    }
    writeText(file, fileText(file).toUtf8() + byHand);
    f.manager->openConfiguration(file);
    for (const Row& r : rows)
        if (r.by == Wizard)
            f.manager->addInstance(Manager::instanceKey(f.dir.filePath(r.name)), exe, f.dir.filePath(r.name), 0, 0,
                ManagedInstance::ExeFixed);
    const auto check = [&](const char* when) {
        const Manager& m = *f.manager;
        ASSERT_EQ(m.instances().size(), std::size(rows)) << when;
        for (const Row& r : rows) {
            const QString path = f.dir.filePath(r.name);
            const ManagedInstance* i = m.findInstance(Manager::instanceKey(path));
            ASSERT_NE(i, nullptr) << when << ", " << r.what;
            EXPECT_EQ(i->settingsPath.toUtf8(), path.toUtf8()) << when << ", " << r.what;
            EXPECT_EQ(i->executable, exe) << when << ", " << r.what;
            EXPECT_FALSE(i->flags & ManagedInstance::Missing) << when << ", " << r.what << ": \"Not found !\"";
        }
    };
    check("as loaded");
    f.manager->saveSettings();
    f.manager.reset();
    f.make(kNoTicks);
    check("after a save and a restart");
    f.manager->saveSettings();
    f.manager.reset();
    f.make(kNoTicks);
    check("after a second save");
    // Hand-written lines stay as they are.
    for (const QByteArray& line : byHand.split('\n'))
        EXPECT_TRUE(fileText(file).toUtf8().contains(line)) << line.constData();
}

// "Instance01" and "Instance1_exe" name one entry: its keys are found by number, and come back
// with it under its new index.
TEST(ManagerConfiguration, EntryKeysAreMatchedByNumber)
{
    Fixture f(kNoTicks);
    const QByteArray exe = touch(f.dir, "brenva").toUtf8();
    const QByteArray a = touch(f.dir, "a.brup").toUtf8();
    const QString file = f.dir.filePath("studio.brma");
    writeText(file,
        "[Instances]\nInstance01=" + a + "\nInstance1_exe=" + exe
            + "\nInstance1_emberport=9001\nInstance001_inactivitytime=20\nInstance1_note=by hand; desk 2, \"B\"\n");
    f.manager->openConfiguration(file);
    const ManagedInstance* i = f.manager->findInstance(Manager::instanceKey(QString::fromUtf8(a)));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->executable, QString::fromUtf8(exe));
    EXPECT_EQ(i->emberPort(), 9001);
    EXPECT_EQ(i->inactivityLimit, 20);
    EXPECT_TRUE(i->guarded());
    f.manager->saveSettings();
    // On a copy: on this path the settings object would take the manager's parse.
    const testsupport::SettingsCopy rawCopy(file);
    QSettings& raw = *rawCopy;
    raw.beginGroup("Instances");
    EXPECT_EQ(raw.value("Instance0").toString(), QString::fromUtf8(a));
    EXPECT_EQ(raw.value("Instance0_exe").toString(), QString::fromUtf8(exe));
    EXPECT_EQ(raw.value("Instance0_emberport").toInt(), 9001);
    EXPECT_EQ(raw.value("Instance0_inactivitytime").toInt(), 20);
    EXPECT_EQ(raw.childKeys().size(), 5) << raw.childKeys().join(' ').toStdString();
    EXPECT_TRUE(fileText(file).contains("\nInstance0_note=by hand; desk 2, \"B\"\n")) << fileText(file).toStdString();
}

// A save that cannot be written says so, and the next one that can writes everything the
// configuration holds, keys of others included.
TEST(ManagerConfiguration, SaveThatCannotBeWrittenIsToldAndTheNextOneWritesAll)
{
    KeptMessages warnings(QtWarningMsg);
    Fixture f(kNoTicks);
    const QString file = f.dir.filePath("studio.brma");
    writeText(file, "[Custom]\nAnything=1\n");
    Manager& m = *f.manager;
    m.openConfiguration(file);
    QSignalSpy messages(&m, &Manager::StatusMessage);
    m.addInstance(Manager::instanceKey("/x/a.brup"), "/x/brenva", "/x/a.brup", 9001, 20, ManagedInstance::ExeFixed);
    // Root writes read-only files: a folder in the file's place cannot be written by anyone.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    m.saveSettings();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), "The configuration " + file + " could not be written");
    EXPECT_TRUE(warnings.texts.join('\n').contains("could not be written"));
    m.saveSettings();
    EXPECT_EQ(messages.size(), 2) << "still not";
    ASSERT_TRUE(QDir().rmdir(file));
    m.saveSettings();
    EXPECT_EQ(messages.size(), 2) << "written";
    const QString text = fileText(file);
    EXPECT_TRUE(text.contains("Instance0=/x/a.brup")) << text.toStdString();
    EXPECT_TRUE(text.contains("[Custom]\nAnything=1")) << text.toStdString();
}

TEST(ManagerWatchdog, RestartCommandsAndStoppedInstances)
{
    Fixture f(kNoTicks);
    Manager& m = *f.manager;
    QSignalSpy removed(&m, &Manager::StatusRemove);
    const InstanceKey first = Manager::instanceKey("/s/first.brup");
    const InstanceKey key = Manager::instanceKey("/s/one.brup");
    m.addInstance(first, "/nonexistent/brenva", "/s/first.brup", 0, 0, 0);
    m.addInstance(key, "/nonexistent/brenva", "/s/one.brup", 9001, 0, 0);
    InstanceProvider* before = m.findInstance(key)->provider;

    // "Restart" is the manager's own command: it marks the instance, nothing goes out.
    m.instanceDataSend(key, 0x10700, 0, {});
    EXPECT_EQ(m.findInstance(key)->inactivityCounter, ManagedInstance::kRestartPending);
    // A second command re-adds it at once, with its number, guarded and queued for a start.
    m.restartInstance(key);
    const ManagedInstance* again = m.findInstance(key);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->InstanceNumber, 1);
    EXPECT_EQ(again->inactivityCounter, -1);
    EXPECT_TRUE(again->guarded());
    EXPECT_NE(again->provider, before);
    EXPECT_TRUE(m.startQueue().contains(key));
    EXPECT_TRUE(removed.isEmpty()) << "the row stays in place";

    // An instance without a limit that reports it stopped leaves at the next tick.
    ASSERT_TRUE(m.parseStatusBlock(first, Block().status(sb::kStopped).bytes));
    m.watchdogOnTimer();
    EXPECT_EQ(m.findInstance(first), nullptr);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(m.findInstance(key)->InstanceNumber, 0);
}

// A program that ends at its start, or hangs there (a sound device that never answers; here a
// stand-in that only sleeps), holds the start queue for its start time at most: the one queued
// behind it starts; the failing one is ended when it hangs, reported down and tried again and
// again with growing pauses.
TEST(ManagerWatchdog, ProgramThatEndsOrHangsAtStartIsRetriedAndReportedAndBlocksNobody)
{
    struct Row {
        const char* what;
        QByteArray line; // of the stand-in
        bool hangs;
        const char* logged;
    };
    const Row table[] = {
        { "ends at once", "exit 1", false, "0|Instance is down (exit code 1)" },
        { "hangs", "exec sleep 900", true, "0|Instance is down (no status within 10 s of its start)" },
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.what);
        KeptMessages warnings(QtWarningMsg);
        Fixture f(20); // [ms] ticks: the pauses between the attempts are a few ticks
        const QString program = script(f.dir, "stand-in.sh", r.line);
        Manager& m = *f.manager;
        QSignalSpy messages(&m, &Manager::StatusMessage);
        QSignalSpy rows(&m, &Manager::StatusUpdate);
        const InstanceKey failing = Manager::instanceKey("/s/failing.brup");
        const InstanceKey next = Manager::instanceKey("/s/next.brup");
        m.addInstance(failing, program, "/s/failing.brup", 9001, 1, ManagedInstance::Guarded);
        m.addInstance(next, "/bin/true", "/s/next.brup", 0, 1, ManagedInstance::Guarded);
        ASSERT_SOON(starts(messages, "/s/failing.brup") >= 1, 20000);
        const qint64 first = m.findInstance(failing)->processId;
        // The one queued behind is started although the first never ran.
        ASSERT_SOON(starts(messages, "/s/next.brup") >= 1, 20000);
        // The failing one is tried again and again, with growing pauses.
        ASSERT_SOON(starts(messages, "/s/failing.brup") >= 3, 20000);
        EXPECT_GE(m.findInstance(failing)->retryPause, 2);
        if (r.hangs) {
            ASSERT_GT(first, 0);
            EXPECT_EQ(processStartTime(first), 0u) << "the hung process was ended";
        }
        // Reported down: its row, "Status" Not Ready (which also sends the trap), and the log.
        bool downRow = false;
        for (const auto& row : rows)
            downRow |= row.at(0).toInt() == 0 && row.at(1).toString().contains(":;Down...:;Start again in ");
        EXPECT_TRUE(downRow);
        bool notReady = false;
        for (const auto& p : f.kept.of(0x20000))
            notReady |= p.key == failing && p.value == 0;
        EXPECT_TRUE(notReady);
        EXPECT_EQ(m.findInstance(failing)->cache.status, 0);
        EXPECT_TRUE(warnings.texts.join('\n').contains(r.logged)) << warnings.texts.join('\n').toStdString();
    }
}

// Started by a command without a watchdog, a program that hangs is not ended, but the instances
// queued behind it start after a while, and the log says why.
TEST(ManagerWatchdog, UnwatchedProgramThatHangsAtStartBlocksNobody)
{
    KeptMessages warnings(QtWarningMsg);
    Fixture f(20);
    const QString hang = script(f.dir, "hang.sh", "exec sleep 900");
    Manager& m = *f.manager;
    QSignalSpy messages(&m, &Manager::StatusMessage);
    const InstanceKey hung = Manager::instanceKey("/s/hung.brup");
    const InstanceKey next = Manager::instanceKey("/s/next.brup");
    m.addInstance(hung, hang, "/s/hung.brup", 9001, 0, ManagedInstance::ExeFixed);
    m.restartInstance(hung);
    m.restartInstance(hung);
    m.addInstance(next, "/bin/true", "/s/next.brup", 0, 1, ManagedInstance::Guarded);
    ASSERT_EQ(m.startQueue().size(), 2);
    ASSERT_SOON(starts(messages, "/s/hung.brup") == 1, 20000);
    const qint64 pid = m.findInstance(hung)->processId;
    ASSERT_SOON(starts(messages, "/s/next.brup") >= 1, 20000);
    EXPECT_NE(processStartTime(pid), 0u) << "it is not watched, so not ended";
    EXPECT_TRUE(warnings.texts.join('\n').contains("0|Started 60 s ago and has sent no status"))
        << warnings.texts.join('\n').toStdString();
}

// A program already running an instance's settings file (left by a manager that was killed, or
// started by hand) holds the instance: it is not started beside it. When that program ends, the
// instance starts; when it stays silent past the instance's start time, it is ended as a hung
// one would be, and the instance starts.
TEST(ManagerWatchdog, ProgramAlreadyOnTheSettingsFileHoldsTheInstance)
{
    const struct {
        const char* what;
        bool endsByItself;
        QtMsgType type;
        const char* logged;
    } rows[] = {
        { "it ends by itself", true, QtInfoMsg, "that ran %1 has ended" },
        { "it stays silent", false, QtWarningMsg, "runs %1 and has not announced itself within 10 s; ended" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        KeptMessages log(r.type);
        Fixture f(20);
        const QString program = script(f.dir, "hold.sh", "while :; do sleep 1; done");
        const QString settings = touch(f.dir, "held.brup");
        QProcess holder;
        holder.start(program, { settings });
        ASSERT_TRUE(holder.waitForStarted(10000));
        const qint64 pid = holder.processId();
        Manager& m = *f.manager;
        QSignalSpy messages(&m, &Manager::StatusMessage);
        const InstanceKey key = Manager::instanceKey(settings);
        m.addInstance(key, program, settings, 0, 1, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
        ASSERT_SOON(m.findInstance(key)->heldBy == pid, 20000);
        testsupport::pump(100);
        EXPECT_EQ(starts(messages, settings), 0) << "not started beside it";
        if (r.endsByItself) {
            holder.kill();
            ASSERT_TRUE(holder.waitForFinished(10000));
        } else {
            ASSERT_SOON(holder.state() == QProcess::NotRunning, 30000); // ended by the manager
        }
        ASSERT_SOON(starts(messages, settings) == 1, 20000);
        EXPECT_EQ(m.findInstance(key)->heldBy, 0);
        EXPECT_TRUE(log.texts.join('\n').contains(QString::fromLatin1(r.logged).arg(settings)))
            << log.texts.join('\n').toStdString();
    }
}

TEST(ManagerWatchdog, ProgramThatCannotStartIsRetried)
{
    Fixture f(20);
    Manager& m = *f.manager;
    QSignalSpy messages(&m, &Manager::StatusMessage);
    const InstanceKey key = Manager::instanceKey("/s/none.brup");
    m.addInstance(key, "/nonexistent/brenva", "/s/none.brup", 0, 1, ManagedInstance::Guarded);
    const auto errors = [&] {
        int n = 0;
        for (const auto& s : messages)
            n += s.at(0).toString().startsWith("processError = 0 : /nonexistent/brenva");
        return n;
    };
    ASSERT_SOON(errors() >= 3, 20000);
    EXPECT_TRUE(m.findInstance(key)->down || m.findInstance(key)->retryPause > 1);
}

TEST(ManagerWatchdog, InstanceWithoutWatchdogIsListedNotStarted)
{
    Fixture f(20);
    Manager& m = *f.manager;
    QSignalSpy messages(&m, &Manager::StatusMessage);
    QSignalSpy rows(&m, &Manager::StatusUpdate);
    const InstanceKey key = Manager::instanceKey("/s/unwatched.brup");
    // As the instances wizard adds it with "Watchdog" unticked.
    m.replaceInstance(
        0, key, "/bin/true", "/s/unwatched.brup", 9001, 0, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    ASSERT_NE(m.findInstance(key), nullptr);
    EXPECT_TRUE(m.startQueue().isEmpty());
    // Its row says so, rather than "connecting".
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.last().at(1).toString().endsWith(":;/s/unwatched.brup:;Not started (no watchdog)"))
        << rows.last().at(1).toString().toStdString();
    testsupport::pump(300);
    for (const auto& s : messages)
        EXPECT_FALSE(s.at(0).toString().startsWith("processStarted")) << s.at(0).toString().toStdString();
    // A configured instance that reports it stopped stays listed.
    ASSERT_TRUE(m.parseStatusBlock(key, Block().status(sb::kStopped).bytes));
    testsupport::pump(100);
    EXPECT_NE(m.findInstance(key), nullptr);
    // A restart command starts it all the same.
    m.restartInstance(key);
    m.restartInstance(key);
    ASSERT_SOON(std::any_of(messages.begin(), messages.end(),
                    [](const QList<QVariant>& s) { return s.at(0).toString() == "processStarted: /s/unwatched.brup"; }),
        10000);
}

namespace
{

// True while pid names a process that has not ended (a zombie has).
bool running(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) != "Z";
}

// The process ids a stand-in wrote, one a line (a line not yet ended is left out).
std::vector<qint64> pidsIn(const QString& path)
{
    std::vector<qint64> pids;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.toLongLong() > 0)
            pids.push_back(line.toLongLong());
    return pids;
}

} // namespace

// A program started through a wrapper script that does not "exec" it: the wrapper's child (here
// one that hangs at its start) ends with the wrapper at every restart, at a removal and when the
// manager quits; none is left behind.
TEST(ManagerWatchdog, WrapperScriptsChildrenEndWithIt)
{
    Fixture f(20);
    const QString children = f.dir.filePath("children");
    const QString wrapper = script(f.dir, "wrapper.sh", "sleep 900 &\necho $! >> '" + children.toUtf8() + "'\nwait");
    // Whatever the outcome, no child of the test outlives it.
    struct Reaper {
        QString file;
        ~Reaper()
        {
            for (qint64 pid : pidsIn(file)) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (running(pid) && cmdline.open(QIODevice::ReadOnly)
                    && cmdline.readAll()
                        == QByteArray("sleep\0"
                                      "900\0",
                            10))
                    ::kill(pid_t(pid), SIGKILL);
            }
        }
    } reaper { children };
    Manager& m = *f.manager;
    const InstanceKey key = Manager::instanceKey("/s/wrapped.brup");
    m.addInstance(key, wrapper, "/s/wrapped.brup", 0, 1, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    // Hung at its start, it is ended and started again and again.
    ASSERT_SOON(pidsIn(children).size() >= 3, 30000);
    const auto leftBehind = [&] {
        std::vector<qint64> alive;
        const std::vector<qint64> pids = pidsIn(children);
        for (size_t i = 0; i + 1 < pids.size(); ++i)
            if (running(pids[i]))
                alive.push_back(pids[i]);
        return alive;
    };
    EXPECT_TRUE(leftBehind().empty()) << "children of ended wrappers still run: " << leftBehind().size();
    // A restart command ends the one that runs now.
    ASSERT_SOON(running(pidsIn(children).back()), 30000);
    const qint64 current = pidsIn(children).back();
    m.restartInstance(key);
    m.restartInstance(key);
    EXPECT_FALSE(running(current));
    // The manager's end takes the last one too.
    ASSERT_SOON(pidsIn(children).back() != current && running(pidsIn(children).back()), 30000);
    const std::vector<qint64> all = pidsIn(children);
    f.manager.reset();
    for (qint64 pid : all)
        EXPECT_FALSE(running(pid)) << pid << " outlived the manager";
}

// A program that fails again and again logs each failure with the time to its next start, not
// each second of the wait.
TEST(ManagerWatchdog, DownInstanceLogsItsFailuresNotEachTick)
{
    KeptMessages infos(QtInfoMsg);
    Fixture f(20);
    const QString program = script(f.dir, "fails.sh", "exit 1");
    Manager& m = *f.manager;
    QSignalSpy messages(&m, &Manager::StatusMessage);
    const InstanceKey key = Manager::instanceKey("/s/failing.brup");
    m.addInstance(key, program, "/s/failing.brup", 0, 1, ManagedInstance::Guarded);
    ASSERT_SOON(starts(messages, "/s/failing.brup") >= 6, 30000);
    const int failures = starts(messages, "/s/failing.brup");
    const QStringList down = infos.texts.filter("Down...");
    EXPECT_LE(down.size(), failures) << down.join('\n').toStdString();
    EXPECT_TRUE(down.filter("Start again in 16").size() == 1 || down.filter("Start again in 8").size() == 1)
        << "the time to the next start is logged: " << down.join('\n').toStdString();
}

TEST(ManagerInterfaces, DefaultFirstAndNoLoopback)
{
    const QList<Manager::InterfaceChoice> choices = Manager::interfaceChoices();
    ASSERT_FALSE(choices.isEmpty());
    EXPECT_EQ(choices.first().text, "Default");
    EXPECT_EQ(choices.first().index, -1);
    for (const Manager::InterfaceChoice& c : choices.mid(1))
        EXPECT_FALSE(QNetworkInterface::interfaceFromIndex(c.index).flags() & QNetworkInterface::IsLoopBack);
    // No interface: the listeners stay on loopback, never on every address of the machine.
    Fixture f(kNoTicks);
    f.manager->selectEmberInterface(-1);
    EXPECT_EQ(f.manager->emberInterfaceIndex(), 0);
    EXPECT_EQ(f.manager->listenAddress(), QHostAddress(QHostAddress::LocalHost));
}

TEST(ManagerLink, SecondManagerOnThePipeStandsDown)
{
    Fixture first(kNoTicks);
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.manager->linkHub()->isHub(); }));
    Fixture second(kNoTicks);
    QSignalSpy doubled(second.manager.get(), &Manager::doubleDetect);
    EXPECT_TRUE(testsupport::waitUntil([&] { return doubled.size() == 1; }));
    EXPECT_FALSE(second.manager->linkHub()->isHub());
    EXPECT_TRUE(first.manager->linkHub()->isHub());
}

TEST(ManagerProcesses, ArgumentsCarryThePortAndTheEncodedPath)
{
    EXPECT_EQ(Manager::startArguments(9001, "C:/Data/Studio A.brup"),
        QStringList({ "-emberport=9001", "C%3A/Data/Studio%20A.brup" }));
    EXPECT_EQ(Manager::startArguments(0, "/home/ops/é\\x~.brup"), QStringList({ "/home/ops/%C3%A9%5Cx~.brup" }));
}

// Last in this program: it installs the manager's message handler for the rest of the run.
TEST(ManagerLogging, HeaderRowsOnceAndLevels)
{
    Fixture f(kNoTicks);
    f.global->setValue("LoggingLevel", 2);
    f.global->setValue("LoggingDays", 0);
    f.manager->setLogFolder(f.dir.filePath("logs"));
    f.manager->loggingUpdate();
    const QString file = f.dir.filePath("logs/log.csv");
    ASSERT_EQ(managerLogFile(), file);
    Logging& log = *f.manager->logging();
    log.infoUpdate(3, "a:;b:;c:;d:;e");
    log.infoUpdate(3, "a:;b:;c:;d:;e");
    log.infoUpdate(3, "a:;b:;c:;d:;f");
    qWarning("Qt internal warning");
    qWarning("plain warning");
    // Every row has the same columns (time, kind, key, text), keyed by a number or not.
    qWarning("7|keyed warning");
    qWarning("a|b warning");
    qCritical("4|keyed critical");
    qCritical("plain critical");
    qInfo("plain info");
    managerLogFlush();
    QFile f2(file);
    ASSERT_TRUE(f2.open(QIODevice::ReadOnly));
    const QByteArray text = f2.readAll();
    EXPECT_TRUE(text.contains("|Log|| Level Set to 2\n"));
    EXPECT_EQ(text.count("a - b - c - d - e"), 1) << text.constData();
    EXPECT_EQ(text.count("a - b - c - d - f"), 1);
    EXPECT_TRUE(text.contains("|Info| 3 | \"a - b - c - d - e\""));
    EXPECT_TRUE(text.contains("|Warning|| plain warning\n"));
    EXPECT_TRUE(text.contains("|Warning| 7|keyed warning\n"));
    EXPECT_TRUE(text.contains("|Warning|| a\\x7cb warning\n"));
    for (const QByteArray& row : text.split('\n')) {
        // The header's separator text is quoted in its delimiter ('): one column.
        if (row.isEmpty() || row.contains("csv value sperarator"))
            continue;
        EXPECT_EQ(row.count('|'), 3) << row.constData();
    }
    EXPECT_FALSE(text.contains("Qt internal warning")) << "written only from level 3";
    // Level 0 silences everything.
    f.global->setValue("LoggingLevel", 0);
    f.manager->loggingUpdate();
    qWarning("after the switch");
    managerLogFlush();
    f2.seek(0);
    EXPECT_FALSE(f2.readAll().contains("after the switch"));
}

int main(int argc, char** argv)
{
    return managertest::runTests(argc, argv);
}
