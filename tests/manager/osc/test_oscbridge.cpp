// The bridge without a network: the messages it builds, the commands it makes of received
// datagrams, and what it refuses.
#include "manager/osc/oscbridge.h"
#include "manager/osc/oscmessage.h"
#include "tests/common/qtwait.h"
#include "tests/manager/osc/osctree.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QtEndian>

#include <gtest/gtest.h>

#include <tuple>

namespace
{

// One emission of oscSendToInstance, kept as plain values so that a whole vector of them can be
// compared with one EXPECT_EQ. An address with a star for its instance arrives here as instance
// -1.
struct Command {
    int instance;
    int qirapar;
    int value;
    QByteArray data;
    // Both ties must name the fields in the same order. Comparing vectors of commands relies on
    // this operator.
    bool operator==(const Command& o) const
    {
        return std::tie(instance, qirapar, value, data) == std::tie(o.instance, o.qirapar, o.value, o.data);
    }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Command. The identifier is printed in hex as the test tables write it; without the std::dec
// after it, a value of -6 would come out as fffffffa.
void PrintTo(const Command& c, std::ostream* os)
{
    *os << c.instance << " 0x" << std::hex << c.qirapar << std::dec << " " << c.value << " \"" << c.data.toStdString()
        << "\"";
}

// A bridge with the test tree and a record of what it emits. The connected lambda holds this
// object's address, so a Fixture must stay where it was built.
struct Fixture {
    OSC osc;
    std::vector<Command> commands;
    Fixture()
    {
        registerTestTree(osc);
        QObject::connect(&osc, &OSC::oscSendToInstance, [this](int n, int q, int v, const QByteArray& d) {
            commands.push_back({ n, q, v, d });
        });
    }
    // Returns what was emitted during the call itself. A command held back for later is not in the
    // result; it reaches the commands member once the event loop runs, and the next receive()
    // clears it from there.
    std::vector<Command> receive(const QByteArray& datagram, const QHostAddress& from = QHostAddress::LocalHost)
    {
        commands.clear();
        osc.parseDatagram(datagram, from);
        return commands;
    }
};

// An OSC string: at least one NUL, then more up to a multiple of four. Three bytes become 4, but
// four bytes become 8, since the end mark must fit too.
QByteArray padded(QByteArray s)
{
    s.append('\0');
    while (s.size() % 4)
        s.append('\0');
    return s;
}

// Negative numbers come in through a cast: quint32(-6) gives FF FF FF FA, the two's complement
// form in which OSC sends an int32.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A message by hand: address, type-tag text (with the comma) and argument bytes.
QByteArray raw(const QByteArray& address, const QByteArray& tags, const QByteArray& args = {})
{
    // The argument bytes are appended as they stand, so the caller pads them. That also lets a
    // test pass arguments that are cut short.
    return padded(address) + padded(tags) + args;
}

// Each element is preceded by its size in bytes. The default time tag 1 is the OSC value for
// "immediately", so a bundle built without a tag is due at once.
QByteArray bundle(const std::vector<QByteArray>& elements, quint64 timeTag = 1)
{
    // The length 8 takes in the literal's own terminating NUL, which fills "#bundle" up to eight
    // bytes.
    QByteArray b = QByteArray("#bundle", 8) + be64(timeTag);
    for (const QByteArray& e : elements)
        b += be32(quint32(e.size())) + e;
    return b;
}

} // namespace

TEST(OscBridge, ChangedValuesAreBuiltAsTheTargetsExpect)
{
    Fixture f;
    const QByteArray level = f.osc.packetBuild(2, 0x40300, -6, nullptr);
    // The 36 bytes: the path has 24 characters, already a multiple of four, and so takes four NULs
    // for its end (28); then four bytes of tags and four of the int.
    EXPECT_EQ(level, QByteArray("/br/2/AudioIO/InputLevel\0\0\0\0,i\0\0\xFF\xFF\xFF\xFA", 36));
    EXPECT_EQ(f.osc.packetBuild(0, 0x500, 0, "abc"), QByteArray("/br/0/identity/name\0,s\0\0abc\0", 28));
    // One letter more than "abc" leaves no room for the NUL in four bytes, so the text takes 8
    // after the 24 of path and tags.
    EXPECT_EQ(f.osc.packetBuild(0, 0x500, 0, "abcd").size(), 24 + 8);
    // Blobs carry their length and are padded.
    const char meters[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // For a blob the value argument matches the byte count: 8 is passed for the eight meters, and
    // the expected length word is 8. A pointer alone could not tell the size.
    EXPECT_EQ(f.osc.packetBuild(1, 0x20800, 8, meters),
        raw("/br/1/ConnectionInfo/LiveVuvalues", ",b") + be32(8) + QByteArray(meters, 8));
    // Commands and identifiers without an entry are never sent.
    EXPECT_TRUE(f.osc.packetBuild(1, 0x10000, 0, nullptr).isEmpty());
    EXPECT_TRUE(f.osc.packetBuild(1, 0x21500, 0, nullptr).isEmpty());
    // A text without its bytes builds nothing.
    EXPECT_TRUE(f.osc.packetBuild(1, 0x500, 0, nullptr).isEmpty());
}

TEST(OscBridge, PathsLoseRootSpacesAndReservedCharacters)
{
    OSC osc;
    // The characters taken out, apart from the space, have a meaning of their own in OSC addresses
    // or address patterns, so a path that kept them could not be addressed literally.
    osc.addAddress({ 1, "/root/A b{c}/d?e,f*g#h", 'P', 'i', true });
    ASSERT_NE(osc.entry(1), nullptr);
    EXPECT_EQ(osc.entry(1)->path, "Abc/defgh");
    // A later entry with the same identifier replaces the earlier one.
    osc.addAddress({ 1, "/root/X/Y", 'P', 'i', true });
    EXPECT_EQ(osc.entry(1)->path, "X/Y");
}

TEST(OscBridge, ReceivedMessagesBecomeCommands)
{
    Fixture f;
    struct Case {
        const char* what;
        QByteArray datagram;
        // An empty list means that the datagram must be refused.
        std::vector<Command> expected;
    };
    // Numbers are brought to an int: the float and double cases hold about -6.7 and must give -6,
    // where rounding would give -7. The huge float stops at the largest int, NaN gives 0, and the
    // int64 keeps its low 32 bits, FFFFFFFE, which is -2. The blob's fourth byte is padding and
    // stays out of the data.
    const Case cases[] = {
        { "int to one instance", raw("/br/1/AudioIO/InputLevel", ",i", be32(quint32(-6))), { { 1, 0x40300, -6, {} } } },
        { "every instance", raw("/br/*/Commands/Disconnect", ","), { { -1, 0x10000, 0, {} } } },
        { "no argument at all", raw("/br/*/Commands/Disconnect", ","), { { -1, 0x10000, 0, {} } } },
        { "T", raw("/br/1/Commands/Record", ",T"), { { 1, 0x10500, 1, {} } } },
        { "F", raw("/br/1/Commands/Record", ",F"), { { 1, 0x10500, 0, {} } } },
        { "float toward zero", raw("/br/1/AudioIO/InputLevel", ",f", be32(0xC0D66666)), { { 1, 0x40300, -6, {} } } },
        { "double toward zero", raw("/br/1/AudioIO/InputLevel", ",d", be64(0xC01ACCCCCCCCCCCDull)),
            { { 1, 0x40300, -6, {} } } },
        { "NaN", raw("/br/1/AudioIO/InputLevel", ",f", be32(0x7FC00000)), { { 1, 0x40300, 0, {} } } },
        { "huge float held to the range", raw("/br/1/AudioIO/InputLevel", ",f", be32(0x7F000000)),
            { { 1, 0x40300, 2147483647, {} } } },
        { "int64 low bits", raw("/br/1/AudioIO/InputLevel", ",h", be64(0x00000001FFFFFFFEull)),
            { { 1, 0x40300, -2, {} } } },
        { "string", raw("/br/1/Commands/Connect", ",s", padded("{\"uri\":\"a\"}")),
            { { 1, 0x10200, 0, "{\"uri\":\"a\"}" } } },
        { "blob", raw("/br/1/Commands/Connect", ",b", be32(3) + QByteArray("xyz\0", 4)), { { 1, 0x10200, 0, "xyz" } } },
        { "char", raw("/br/1/Commands/Connect", ",c", be32('A')), { { 1, 0x10200, 0, "A" } } },
        { "only the first argument", raw("/br/2/AudioIO/OutputLevel", ",ii", be32(3) + be32(4)),
            { { 2, 0x40400, 3, {} } } },
        { "bundle in order", bundle({ raw("/br/1/Commands/Record", ",T"), raw("/br/2/Commands/Play", ",F") }),
            { { 1, 0x10500, 1, {} }, { 2, 0x10600, 0, {} } } },
        { "nested bundle", bundle({ bundle({ raw("/br/3/Commands/Play", ",T") }) }), { { 3, 0x10600, 1, {} } } },
        // Refused: read-only elements, unknown paths and instances.
        { "read-only", raw("/br/1/ConnectionInfo/Status", ",i", be32(1)), {} },
        { "tree spelling", raw("/br/1/Connection Info/Status", ",i", be32(1)), {} },
        { "letter case", raw("/br/1/connectioninfo/status", ",i", be32(1)), {} },
        { "instance no number", raw("/br/x/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "negative instance", raw("/br/-3/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "minus one", raw("/br/-1/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "star inside a number", raw("/br/1*/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "two stars", raw("/br/**/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "plus sign", raw("/br/+1/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "instance too large", raw("/br/123456/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "other root", raw("/BR/1/AudioIO/InputLevel", ",i", be32(1)), {} },
        { "too short", raw("/br", ",i", be32(1)), {} },
        { "root only", raw("/", ",i", be32(1)), {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.receive(c.datagram), c.expected) << c.what;
}

// The case without a list has to come first, as the list set afterwards stays in force for the
// rest of the test.
TEST(OscBridge, OnlyListedSendersAreObeyed)
{
    Fixture f;
    const QByteArray m = raw("/br/0/AudioIO/InputLevel", ",i", be32(2));
    EXPECT_EQ(f.receive(m, QHostAddress("192.0.2.9")).size(), 1u); // nobody listed: everybody
    f.osc.setAllowedSenders({ QHostAddress("192.0.2.1"), QHostAddress("2001:db8::1") });
    EXPECT_TRUE(f.receive(m, QHostAddress("192.0.2.9")).empty());
    // Once a list is set, loopback has no exemption: it must be listed like other senders.
    EXPECT_TRUE(f.receive(m, QHostAddress::LocalHost).empty());
    EXPECT_EQ(f.receive(m, QHostAddress("192.0.2.1")).size(), 1u);
    // The IPv4-mapped form, in which a dual-stack socket reports an IPv4 sender, must match the
    // plain IPv4 entry.
    EXPECT_EQ(f.receive(m, QHostAddress("::ffff:192.0.2.1")).size(), 1u);
    EXPECT_EQ(f.receive(m, QHostAddress("2001:db8::1")).size(), 1u);
}

// The OSC time tag (seconds since 1900 and a binary fraction) of a time in ms since 1970.
quint64 timeTagAt(qint64 msSinceEpoch)
{
    // The time must not lie before 1970, as a negative remainder would wrap in the unsigned
    // arithmetic. For 1500 ms the seconds are 2208988801 and the fraction is 0x80000000, one half.
    const quint64 seconds = quint64(msSinceEpoch / 1000) + 2208988800ull;
    // The cast comes before the shift so that it is done in 64 bits. The division rounds down: 1
    // ms becomes 4294967 instead of 4294967.296, and cutting that back to whole milliseconds would
    // yield 0. The checks that nothing is applied before its time depend on such a remainder not
    // being lost.
    const quint64 fraction = (quint64(msSinceEpoch % 1000) << 32) / 1000;
    return (seconds << 32) | fraction;
}

TEST(OscBridge, FutureBundlesAreAppliedAtTheirTime)
{
    Fixture f;
    std::vector<qint64> appliedAt;
    // Connected after the fixture's own lambda, so each emission adds to both lists and the same
    // index means the same command in either.
    QObject::connect(
        &f.osc, &OSC::oscSendToInstance, [&] { appliedAt.push_back(QDateTime::currentMSecsSinceEpoch()); });
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The margins must outlast the receive calls below: if 300 ms passed before the sooner bundle
    // was parsed, it would be due at once and the check for an empty result would fail.
    const qint64 later = now + 600, sooner = now + 300;
    const QByteArray record = raw("/br/1/Commands/Record", ",T"), play = raw("/br/2/Commands/Play", ",T");
    // Received in this order; applied by their times.
    EXPECT_TRUE(f.receive(bundle({ record }, timeTagAt(later))).empty());
    // An enclosed bundle is not due before the one around it, whatever its own tag says.
    EXPECT_TRUE(f.receive(bundle({ bundle({ play }, 1) }, timeTagAt(sooner))).empty());
    // The nested bundle counts as the one message it holds.
    EXPECT_EQ(f.osc.waitingCount(), 2);
    // The tag 1 and a time past are at once.
    EXPECT_EQ(f.receive(bundle({ raw("/br/3/Commands/Play", ",F") }, 1)).size(), 1u);
    EXPECT_EQ(f.receive(bundle({ raw("/br/4/Commands/Play", ",F") }, timeTagAt(now - 5000))).size(), 1u);
    // Both lists still hold results of the immediate bundles. Without this, the wait for two
    // commands would end after one of the delayed ones, and appliedAt[0] would be a time before
    // sooner.
    f.commands.clear();
    appliedAt.clear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return f.commands.size() == 2; }, 10000));
    EXPECT_EQ(f.commands[0], (Command { 2, 0x10600, 1, {} }));
    EXPECT_EQ(f.commands[1], (Command { 1, 0x10500, 1, {} }));
    // Only the lower bound is checked, since a busy machine may run the timer late.
    EXPECT_GE(appliedAt[0], sooner);
    EXPECT_GE(appliedAt[1], later);
    EXPECT_EQ(f.osc.waitingCount(), 0);
}

namespace
{

// Captures the bridge's warnings while it lives.
QStringList g_warnings;
// Qt takes a plain function pointer as its handler, which cannot carry an object, hence the global
// list. Messages of other types are swallowed while this is installed.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}
struct CapturedWarnings {
    CapturedWarnings()
    {
        g_warnings.clear();
        qInstallMessageHandler(captureWarnings);
    }
    // A null pointer brings back Qt's default handler, not one that was installed before, so two
    // of these must not be nested.
    ~CapturedWarnings() { qInstallMessageHandler(nullptr); }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    int count(const QString& part) const { return int(g_warnings.filter(part).size()); }
};

} // namespace

// A burst of bundles for later (or a console whose clock runs ahead) fills the queue: what is
// due now still goes through at once, what is due later is refused with one counted line, and
// a tag further ahead than the bridge waits is refused.
TEST(OscBridge, FullQueueOfLaterMessagesLeavesWhatIsDueNowAlone)
{
    Fixture f;
    CapturedWarnings warnings;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Fifty seconds is near enough for the bridge to accept and far enough that none of these
    // falls due while the test runs.
    const QByteArray later = bundle({ raw("/br/1/Commands/Record", ",T") }, timeTagAt(now + 50000));
    // The number of rounds must stay above OSC::kMaxWaiting, or nothing would be refused and no
    // warning would appear.
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(f.receive(later).empty());
    EXPECT_EQ(f.osc.waitingCount(), OSC::kMaxWaiting);
    EXPECT_EQ(warnings.count("messages wait; ignored"), 1) << g_warnings.join('\n').toStdString();

    const Command level { 2, 0x40300, -6, {} };
    const QByteArray plain = raw("/br/2/AudioIO/InputLevel", ",i", be32(quint32(-6)));
    struct Case {
        const char* what;
        QByteArray datagram;
    } cases[] = {
        { "plain message", plain },
        { "bundle tagged 1", bundle({ plain }, 1) },
        { "bundle tagged in the past", bundle({ plain }, timeTagAt(now - 5000)) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.receive(c.datagram), std::vector<Command> { level }) << c.what;
    // What was due at once neither took a place in the queue nor pushed a waiting message out.
    EXPECT_EQ(f.osc.waitingCount(), OSC::kMaxWaiting);

    // An hour ahead is further than any console means: refused, nothing waits for it.
    Fixture g;
    // The second bridge starts with an empty queue, so the refusal can only come from the distance
    // in time and not from a full queue.
    EXPECT_TRUE(g.receive(bundle({ plain }, timeTagAt(now + 3600 * 1000))).empty());
    EXPECT_EQ(g.osc.waitingCount(), 0);
    EXPECT_EQ(warnings.count("ahead"), 1) << g_warnings.join('\n').toStdString();
}

// A datagram of thousands of messages the bridge drops takes one line, not one per message.
TEST(OscBridge, DroppedMessagesTakeOneLinePerSender)
{
    Fixture f;
    CapturedWarnings warnings;
    // The bundles go straight to parseDatagram, so their size is not bound by what one UDP
    // datagram can carry.
    std::vector<QByteArray> unknown(2000, raw("/br/1/No/Such/Path", ",i", be32(1)));
    std::vector<QByteArray> readOnly(2000, raw("/br/1/ConnectionInfo/Status", ",i", be32(1)));
    EXPECT_TRUE(f.receive(bundle(unknown)).empty());
    EXPECT_TRUE(f.receive(bundle(readOnly)).empty());
    EXPECT_TRUE(f.receive(bundle(unknown), QHostAddress("127.0.0.2")).empty());
    // Refused senders too.
    f.osc.setAllowedSenders({ QHostAddress("192.0.2.1") });
    // These are separate datagrams, so the bridge must remember across calls that it has already
    // warned about this sender.
    for (int i = 0; i < 2000; ++i)
        f.receive(raw("/br/1/Commands/Record", ",T"), QHostAddress("192.0.2.9"));
    EXPECT_EQ(warnings.count("unknown address"), 2) << g_warnings.join('\n').toStdString(); // one per sender
    // The same loopback sender already has a line for unknown addresses and still gets one here,
    // so a different reason is logged on its own.
    EXPECT_EQ(warnings.count("ReadOnly"), 1);
    EXPECT_EQ(warnings.count("not allowed"), 1);
    // Two unknown-address lines, one for read-only and one for the refused sender make four; a
    // further warning of whatever kind fails this.
    EXPECT_LE(g_warnings.size(), 4) << g_warnings.join('\n').toStdString();
}

TEST(OscBridge, TargetsAndActivity)
{
    OSC osc;
    EXPECT_FALSE(osc.isActive());
    osc.setTarget(-1, "studio.example", 9000); // no name look-up
    // Port 0 is no destination, so this target is not taken either.
    osc.setTarget(-1, "127.0.0.1", 0);
    EXPECT_TRUE(osc.targetAddresses().isEmpty());
    osc.setTarget(-1, "LOCALHOST", 9000);
    // A host that merely contains "localhost" also becomes the loopback address, as the expected
    // list shows, and upper case makes no difference.
    osc.setTarget(-1, "my-localhost-box", 9001);
    // The index 7 is past the end of the list: the target is appended as the third, and no gap is
    // filled.
    osc.setTarget(7, "::1", 9002);
    EXPECT_EQ(osc.targetAddresses(),
        (QList<QHostAddress> { QHostAddress::LocalHost, QHostAddress::LocalHost, QHostAddress("::1") }));
    EXPECT_EQ(osc.targetPorts(), (QList<int> { 9000, 9001, 9002 }));
    EXPECT_TRUE(osc.isActive());
    // An index already in the list replaces that target in place.
    osc.setTarget(1, "10.1.1.1", 7000);
    EXPECT_EQ(osc.targetAddresses().value(1), QHostAddress("10.1.1.1"));
    // An index past the end removes nothing.
    osc.removeTarget(9);
    // The targets behind a removed one move down, so removing index 0 three times empties the list
    // of three.
    osc.removeTarget(0);
    osc.removeTarget(0);
    osc.removeTarget(0);
    EXPECT_TRUE(osc.targetAddresses().isEmpty());
    EXPECT_FALSE(osc.isActive());
}

// Broken and hostile datagrams: dropped, never read past their end.
TEST(OscBridge, HostileDatagramsAreDropped)
{
    Fixture f;
    const QByteArray good = raw("/br/1/AudioIO/InputLevel", ",i", be32(5));
    // The parser has to go by the datagram's size: QByteArray keeps a NUL behind its data, so a
    // plain string search would find an end that was never sent, as with the address that lacks
    // one. Lengths need care as well: 0xFFFFFFF0 read as a signed int is -16, which would pass a
    // check for "too long" alone.
    std::vector<std::pair<const char*, QByteArray>> cases = {
        { "int cut short", raw("/br/1/AudioIO/InputLevel", ",i", QByteArray(2, '\1')) },
        { "blob longer than the datagram", raw("/br/1/Commands/Connect", ",b", be32(1000) + QByteArray(4, 'x')) },
        { "blob of negative length", raw("/br/1/Commands/Connect", ",b", be32(0xFFFFFFF0) + QByteArray(4, 'x')) },
        { "string without its end", raw("/br/1/Commands/Connect", ",s") + QByteArray("abcd", 4) },
        { "address without its end", QByteArray("/br/1/AudioIO/InputLevel") },
        { "tags without their end", padded("/br/1/AudioIO/InputLevel") + QByteArray(",iii", 4) },
        { "no tags", padded("/br/1/AudioIO/InputLevel") },
        { "bundle element longer than the bundle", QByteArray("#bundle", 8) + be64(1) + be32(400) + good },
        { "bundle element of negative length", QByteArray("#bundle", 8) + be64(1) + be32(0x80000000) + good },
        { "bundle cut in its time tag", QByteArray("#bundle", 8) + QByteArray(3, '\0') },
        { "bundle element length cut", QByteArray("#bundle", 8) + be64(1) + QByteArray(2, '\0') },
        { "zero-length element", QByteArray("#bundle", 8) + be64(1) + be32(0) },
        { "type tags before an address", padded(",i") + be32(1) + good },
        { "garbage", QByteArray(64, '\xFF') },
        { "zeros", QByteArray(64, '\0') },
    };
    QByteArray deep = good;
    // The message inside is good and shallow nesting is accepted elsewhere, so only the depth can
    // be what gets this refused.
    for (int i = 0; i < 50; ++i)
        deep = bundle({ deep });
    cases.emplace_back("bundles nested fifty deep", deep);
    // The good message is 36 bytes long, so this tries the prefixes of 1 to 35 bytes, including
    // those that end exactly behind the address or the tags.
    for (int cut = 1; cut < good.size(); ++cut)
        cases.emplace_back("cut", good.left(cut));
    for (const auto& [what, datagram] : cases)
        EXPECT_TRUE(f.receive(datagram).empty()) << what;
    // Shows that the drops above left the bridge working; a bridge that obeyed nothing would pass
    // the loop too.
    EXPECT_EQ(f.receive(good).size(), 1u);
}

int main(int argc, char** argv)
{
    // The application object must exist before the tests run: the delayed bundles need an event
    // loop to be delivered.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
