// The agent without a network: what it answers to which request, what it refuses, and the BER
// it writes.
#include "manager/snmp/snmpagent.h"
#include "manager/snmp/snmpmessage.h"
#include "tests/manager/snmp/ber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace
{

using Oid = std::vector<uint32_t>;
const Oid kName2 { 1, 3, 6, 1, 4, 1, 39517, 32, 2, 5 };
const Oid kCall1 { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 6 };
const Oid kSysDescr0 { 1, 3, 6, 1, 2, 1, 1, 1, 0 };
const Oid kSysDescr { 1, 3, 6, 1, 2, 1, 1, 1 };

// An agent as the manager sets it up, with a stand-in for the manager's values: names per
// instance, and every set recorded.
struct Fixture {
    SNMP agent;
    std::map<uint, QByteArray> names;
    std::vector<std::tuple<uint, uint, uint>> sets;
    std::vector<std::pair<uint, uint>> gets;

    Fixture()
    {
        agent.setVB(SNMP::kVarDescription, "BrenvaManager");
        for (uint id : { 2u, 3u, 4u, 5u, 7u })
            agent.addVariable(id, true);
        agent.addVariable(6, false);
        agent.setCommunities("brenva-read", "brenva-write");
        QObject::connect(&agent, &SNMP::getValue, [this](uint n, uint id) {
            gets.emplace_back(n, id);
            if (id == 5)
                agent.setVB(5, names.count(n) ? names[n].constData() : "");
        });
        QObject::connect(&agent, &SNMP::setValue, [this](uint n, uint id, uint value) {
            sets.emplace_back(n, id, value);
            if (id == 6)
                agent.setVB(6, int(value));
        });
    }

    std::optional<snmpmsg::Request> ask(const QByteArray& request)
    {
        const QByteArray answer = agent.answerDatagram(request);
        if (answer.isEmpty())
            return {};
        return snmpmsg::parseRequest(answer);
    }
};

QByteArray get(const QByteArray& community, int32_t id, const std::vector<Oid>& oids)
{
    std::vector<std::pair<Oid, QByteArray>> b;
    for (const Oid& o : oids)
        b.emplace_back(o, ber::null());
    return ber::message(0xA0, community, id, b);
}

} // namespace

TEST(SnmpAgent, GetAnswersTheNamedInstanceAndKeepsTheRequestId)
{
    Fixture f;
    f.names[2] = "Studio B";
    for (int32_t id : { 0, 1, 77, -5, 0x7FFFFFFF }) {
        auto r = f.ask(get("brenva-read", id, { kName2 }));
        ASSERT_TRUE(r) << id;
        EXPECT_EQ(r->kind, snmpmsg::PduKind::Response);
        EXPECT_EQ(r->requestId, id);
        ASSERT_EQ(r->bindings.size(), 1u);
        EXPECT_EQ(r->bindings[0].oid, kName2);
        EXPECT_EQ(r->bindings[0].value.type, snmpmsg::kOctetString);
        EXPECT_EQ(r->bindings[0].value.text, "Studio B");
    }
    EXPECT_EQ(f.gets.back(), std::make_pair(2u, 5u));
    // An instance without a name answers NULL.
    auto r = f.ask(get("brenva-read", 9, { { 1, 3, 6, 1, 4, 1, 39517, 32, 3, 5 } }));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bindings[0].value.type, snmpmsg::kNull);
}

TEST(SnmpAgent, SeveralBindingsAreAnsweredEachInTheirOrder)
{
    Fixture f;
    f.names[0] = "zero";
    f.names[1] = "one";
    const Oid name0 { 1, 3, 6, 1, 4, 1, 39517, 32, 0, 5 };
    const Oid name1 { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 5 };
    const Oid unknownA { 1, 3, 6, 1, 2, 1, 2, 1, 0 };
    const Oid unknownB { 1, 3, 6, 1, 2, 1, 2, 2, 0 };
    auto r = f.ask(get("brenva-read", 4, { name1, unknownA, name0, kSysDescr0, unknownB }));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->bindings.size(), 5u);
    EXPECT_EQ(r->bindings[0].value.text, "one");
    EXPECT_EQ(r->bindings[1].oid, unknownA);
    EXPECT_EQ(r->bindings[1].value.type, snmpmsg::kNull);
    EXPECT_EQ(r->bindings[2].value.text, "zero");
    EXPECT_EQ(r->bindings[3].oid, kSysDescr);
    EXPECT_EQ(r->bindings[3].value.text, "BrenvaManager");
    EXPECT_EQ(r->bindings[4].oid, unknownB);
}

TEST(SnmpAgent, ObjectIdentifiersMatchExactly)
{
    Fixture f;
    f.names[1] = "one";
    struct Case {
        Oid oid;
        int type; // of the answer
    };
    const Case cases[] = {
        { kSysDescr0, snmpmsg::kOctetString }, { kSysDescr, snmpmsg::kOctetString },
        { { 1, 3, 6, 1, 2, 1, 1, 1, 1 }, snmpmsg::kNull }, // another instance of sysDescr
        { { 1, 3, 6, 1, 2, 1, 1, 1, 0, 0 }, snmpmsg::kNull }, { { 1, 3, 6, 1, 2, 1, 1 }, snmpmsg::kNull },
        { { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 5 }, snmpmsg::kOctetString },
        { { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 5, 0 }, snmpmsg::kNull }, // longer
        { { 1, 3, 6, 1, 4, 1, 39517, 32, 1 }, snmpmsg::kNull }, // shorter
        { { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 8 }, snmpmsg::kNull }, // no such variable
        { { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 100 }, snmpmsg::kNull }, // the agent's own ids are no variables
        { { 1, 3, 6, 1, 4, 1, 39517, 33, 1, 5 }, snmpmsg::kNull }, // another enterprise branch
        { { 1, 3, 6, 1, 4, 1, 39518, 32, 1, 5 }, snmpmsg::kNull },
        { { 1, 3, 6, 1, 4, 1, 39517, 32, 70000, 5 }, snmpmsg::kNull }, // no InstanceNumber
    };
    for (const Case& c : cases) {
        auto r = f.ask(get("brenva-read", 1, { c.oid }));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->bindings.size(), 1u);
        EXPECT_EQ(r->bindings[0].value.type, c.type) << ::testing::PrintToString(c.oid);
    }
}

TEST(SnmpAgent, SetNeedsTheWriteCommunityAndReachesTheManager)
{
    Fixture f;
    const auto set = [](const QByteArray& community, const Oid& o, const QByteArray& value) {
        return ber::message(0xA3, community, 31, { { o, value } });
    };
    // Read community: no answer, nothing written.
    EXPECT_FALSE(f.ask(set("brenva-read", kCall1, ber::integer(1))));
    EXPECT_TRUE(f.sets.empty());
    // Write community: the manager is told, the answer carries the value it keeps.
    auto r = f.ask(set("brenva-write", kCall1, ber::integer(1)));
    ASSERT_TRUE(r);
    ASSERT_EQ(f.sets.size(), 1u);
    EXPECT_EQ(f.sets[0], std::make_tuple(1u, 6u, 1u));
    EXPECT_EQ(r->requestId, 31);
    ASSERT_EQ(r->bindings.size(), 1u);
    EXPECT_EQ(r->bindings[0].oid, kCall1);
    EXPECT_EQ(r->bindings[0].value.number, 1u);
    // 0x47 values are written too.
    ASSERT_TRUE(f.ask(set("brenva-write", kCall1, ber::integer(0, 0x47))));
    EXPECT_EQ(f.sets.back(), std::make_tuple(1u, 6u, 0u));
    EXPECT_EQ(f.sets.size(), 2u);
    // A request id of 0 still writes.
    ASSERT_TRUE(f.ask(ber::message(0xA3, "brenva-write", 0, { { kCall1, ber::integer(1) } })));
    EXPECT_EQ(f.sets.size(), 3u);
}

TEST(SnmpAgent, RefusesWhatItMayNotAnswer)
{
    Fixture f;
    const std::pair<const char*, QByteArray> cases[] = {
        { "wrong community", get("public", 1, { kSysDescr0 }) },
        { "community differs by a byte", get("brenva-reae", 1, { kSysDescr0 }) },
        { "community longer", get("brenva-read2", 1, { kSysDescr0 }) },
        { "empty community", get("", 1, { kSysDescr0 }) },
        { "GetNextRequest, wrong community", ber::message(0xA1, "public", 1, { { kSysDescr0, ber::null() } }) },
        { "SNMPv2c, wrong community", ber::message(0xA0, "public", 1, { { kSysDescr0, ber::null() } }, 1) },
        { "a response", ber::message(0xA2, "brenva-read", 1, { { kSysDescr0, ber::null() } }) },
        { "a trap", ber::message(0xA7, "brenva-read", 1, { { kSysDescr0, ber::null() } }, 1) },
        { "a report", ber::message(0xA8, "brenva-read", 1, { { kSysDescr0, ber::null() } }, 1) },
        { "SNMPv3 version number", ber::message(0xA0, "brenva-read", 1, { { kSysDescr0, ber::null() } }, 3) },
        { "no bindings", get("brenva-read", 1, {}) },
    };
    for (const auto& [what, request] : cases)
        EXPECT_TRUE(f.agent.answerDatagram(request).isEmpty()) << what;
    // Until a community is set nothing is answered at all.
    SNMP fresh;
    EXPECT_TRUE(fresh.answerDatagram(get("", 1, { kSysDescr0 })).isEmpty());
    EXPECT_TRUE(fresh.answerDatagram(get("vornix", 1, { kSysDescr0 })).isEmpty());
    // A read-only set-up refuses every write.
    f.agent.setCommunities("brenva-read", "");
    EXPECT_TRUE(f.agent.answerDatagram(ber::message(0xA3, "", 1, { { kCall1, ber::integer(1) } })).isEmpty());
    EXPECT_TRUE(f.sets.empty());
    EXPECT_FALSE(f.agent.answerDatagram(get("brenva-read", 1, { kSysDescr0 })).isEmpty());
}

// A request the agent does not serve, or a Set it cannot carry out, is answered with an error
// at once (a manager waits out no retries and believes nothing was written); a refused Set
// writes none of its bindings.
TEST(SnmpAgent, RefusalsAreAnsweredWithTheirErrorAndWriteNothing)
{
    const Oid unknown { 1, 3, 6, 1, 2, 1, 2, 1, 0 };
    const Oid longer { 1, 3, 6, 1, 4, 1, 39517, 32, 1, 6, 6 };
    struct Case {
        const char* what;
        QByteArray request;
        long version; // of the answer
        int status;
        int index;
    };
    const auto set = [](const std::vector<std::pair<Oid, QByteArray>>& b, int32_t version = 0) {
        return ber::message(0xA3, "brenva-write", 41, b, version);
    };
    const Case cases[] = {
        { "GetNext", ber::message(0xA1, "brenva-read", 41, { { kSysDescr0, ber::null() } }), 0, 5, 1 },
        { "GetNext, write community", ber::message(0xA1, "brenva-write", 41, { { kSysDescr0, ber::null() } }), 0, 5,
            1 },
        { "GetBulk", ber::message(0xA5, "brenva-read", 41, { { kSysDescr0, ber::null() } }, 1), 1, 5, 1 },
        { "v2c Get", ber::message(0xA0, "brenva-read", 41, { { kSysDescr0, ber::null() } }, 1), 1, 5, 1 },
        { "v2c GetNext", ber::message(0xA1, "brenva-read", 41, { { kSysDescr0, ber::null() } }, 1), 1, 5, 1 },
        { "v2c Set", set({ { kCall1, ber::integer(1) } }, 1), 1, 5, 1 },
        { "Set of an unknown object", set({ { unknown, ber::integer(1) } }), 0, 2, 1 },
        { "Set of an object that only begins like a variable", set({ { longer, ber::integer(1) } }), 0, 2, 1 },
        { "Set of a known and an unknown object", set({ { kCall1, ber::integer(1) }, { unknown, ber::integer(1) } }), 0,
            2, 2 },
        { "Set of a text", set({ { kCall1, ber::tlv(0x04, "1") } }), 0, 3, 1 },
        { "Set of a text to a text", set({ { kName2, ber::tlv(0x04, "Studio") } }), 0, 3, 1 },
        { "Set of a Gauge32", set({ { kCall1, ber::integer(1, 0x42) } }), 0, 3, 1 },
        { "Set of NULL", set({ { kCall1, ber::null() } }), 0, 3, 1 },
        { "Set of a known object and a text", set({ { kCall1, ber::integer(1) }, { kCall1, ber::tlv(0x04, "x") } }), 0,
            3, 2 },
    };
    for (const Case& c : cases) {
        Fixture f;
        const std::optional<snmpmsg::Request> sent = snmpmsg::parseRequest(c.request);
        ASSERT_TRUE(sent) << c.what;
        auto r = f.ask(c.request);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->kind, snmpmsg::PduKind::Response) << c.what;
        EXPECT_EQ(r->version, c.version) << c.what;
        EXPECT_EQ(r->requestId, 41) << c.what;
        EXPECT_EQ(r->errorStatus, c.status) << c.what;
        EXPECT_EQ(r->errorIndex, c.index) << c.what;
        // The request's own bindings come back.
        ASSERT_EQ(r->bindings.size(), sent->bindings.size()) << c.what;
        for (size_t i = 0; i < r->bindings.size(); ++i)
            EXPECT_EQ(r->bindings[i].oid, sent->bindings[i].oid) << c.what;
        EXPECT_TRUE(f.sets.empty()) << c.what;
    }
}

TEST(SnmpAgent, SysUpTimeCountsFromTheAgentsStartInHundredths)
{
    QElapsedTimer beforeStart;
    beforeStart.start();
    Fixture f;
    QElapsedTimer afterStart;
    afterStart.start();
    // Some time passes, whatever the clock of the day says.
    while (afterStart.elapsed() < 60)
        QThread::msleep(5);
    const qint64 low = afterStart.elapsed() / 10;
    auto r = f.ask(get("brenva-read", 3, { { 1, 3, 6, 1, 2, 1, 1, 3, 0 } }));
    const qint64 high = beforeStart.elapsed() / 10 + 1;
    ASSERT_TRUE(r);
    ASSERT_EQ(r->bindings.size(), 1u);
    EXPECT_EQ(r->bindings[0].value.type, snmpmsg::kTimeTicks);
    EXPECT_GE(qint64(r->bindings[0].value.number), low);
    EXPECT_LE(qint64(r->bindings[0].value.number), high);
    // The trap's time-stamp is the same count.
    const QByteArray trap = f.agent.trapDatagram();
    const qint64 trapHigh = beforeStart.elapsed() / 10 + 1;
    bool found = false;
    for (qint64 t = low; t <= trapHigh && !found; ++t)
        found = trap.contains(ber::integer(int32_t(t), 0x43));
    EXPECT_TRUE(found);
}

TEST(SnmpAgent, ValuesAreEncodedInTheFewestBytes)
{
    const auto encoded = [](int type, uint32_t number) {
        snmpmsg::Binding b;
        b.oid = { 1, 3, 6 };
        b.value.type = type;
        b.value.number = number;
        return snmpmsg::buildResponse("c", 1, { b });
    };
    EXPECT_TRUE(encoded(snmpmsg::kTimeTicks, 200).endsWith(QByteArray("\x43\x02\x00\xC8", 4)));
    EXPECT_TRUE(encoded(snmpmsg::kTimeTicks, 100).endsWith(QByteArray("\x43\x01\x64", 3)));
    EXPECT_TRUE(encoded(snmpmsg::kInteger, uint32_t(-1)).endsWith(QByteArray("\x02\x01\xFF", 3)));
    EXPECT_TRUE(encoded(snmpmsg::kUnsigned, 0xFFFFFFFF).endsWith(QByteArray("\x47\x05\x00\xFF\xFF\xFF\xFF", 7)));
    // A long text takes a two-byte length.
    snmpmsg::Binding b;
    b.oid = { 1, 3, 6 };
    b.value.type = snmpmsg::kOctetString;
    b.value.text = QByteArray(300, 'x');
    EXPECT_TRUE(snmpmsg::buildResponse("c", 1, { b }).contains(QByteArray("\x04\x82\x01\x2C", 4)));
}

TEST(SnmpAgent, TrapCarriesTheInstanceAndItsVariables)
{
    Fixture f;
    f.agent.setInstanceNumber(3);
    f.agent.setVB(2, 5);
    f.agent.setVB(5, "Studio C");
    f.agent.setVB(SNMP::kVarAgentAddress, int(0x7F000001));
    const QByteArray trap = f.agent.trapDatagram();
    ASSERT_FALSE(trap.isEmpty());
    EXPECT_TRUE(trap.contains(QByteArray("vornix")));
    EXPECT_TRUE(trap.contains(ber::oid({ 1, 3, 6, 1, 4, 1, 39517, 32, 3 })));
    EXPECT_TRUE(trap.contains(QByteArray("\x40\x04\x7F\x00\x00\x01", 6)));
    EXPECT_TRUE(trap.contains(ber::oid({ 1, 3, 6, 1, 4, 1, 39517, 32, 3, 5 }) + ber::tlv(0x04, "Studio C")));
    EXPECT_TRUE(trap.contains(ber::oid({ 1, 3, 6, 1, 4, 1, 39517, 32, 3, 2 }) + ber::integer(5, 0x47)));
    EXPECT_FALSE(trap.contains(ber::oid({ 1, 3, 6, 1, 4, 1, 39517, 32, 3, 6 })));
    f.agent.setTrapCommunity("traps");
    EXPECT_TRUE(f.agent.trapDatagram().contains(QByteArray("traps")));
}

TEST(SnmpAgent, TrapReceiversAndPorts)
{
    SNMP agent;
    EXPECT_FALSE(agent.isInUse());
    agent.setTrapTarget(-1, "no address");
    EXPECT_TRUE(agent.trapTargets().isEmpty());
    EXPECT_EQ(agent.trapPort(), 0);
    agent.setTrapTarget(-1, "localhost");
    EXPECT_EQ(agent.trapPort(), 162);
    EXPECT_EQ(agent.trapTargets().value(0), QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(agent.isInUse());
    agent.setTrapTarget(5, "10.0.0.2");
    agent.setTrapTarget(0, "10.0.0.1");
    EXPECT_EQ(agent.trapTargets(), (QList<QHostAddress> { QHostAddress("10.0.0.1"), QHostAddress("10.0.0.2") }));
    agent.removeTrapTarget(7);
    agent.removeTrapTarget(0);
    EXPECT_EQ(agent.trapPort(), 162);
    agent.removeTrapTarget(0);
    EXPECT_EQ(agent.trapPort(), 0);
    EXPECT_FALSE(agent.isInUse());
    agent.setTrapTarget(-1, "127.0.0.1");
    EXPECT_EQ(agent.trapPort(), 162);
}

TEST(SnmpAgent, SetVbKeepsEachVariablesType)
{
    Fixture f;
    f.agent.setVB(SNMP::kVarDescription, 5); // a text: refused
    EXPECT_EQ(f.agent.variable(SNMP::kVarDescription)->value.text, "BrenvaManager");
    f.agent.setVB(SNMP::kVarDescription, "");
    EXPECT_EQ(f.agent.variable(SNMP::kVarDescription)->value.type, snmpmsg::kNull);
    f.agent.setVB(SNMP::kVarDescription, nullptr);
    EXPECT_EQ(f.agent.variable(SNMP::kVarDescription)->value.type, snmpmsg::kNull);
    f.agent.setVB(999, 1); // no such variable: ignored
    EXPECT_EQ(f.agent.variable(999), nullptr);
}

// Broken and hostile datagrams: none is answered, none crashes.
TEST(SnmpAgent, HostileDatagramsAreDropped)
{
    Fixture f;
    const QByteArray good = get("brenva-read", 1, { kSysDescr0 });
    std::vector<std::pair<const char*, QByteArray>> cases = {
        { "empty", QByteArray() },
        { "one byte", QByteArray("\x30", 1) },
        { "length past the end", QByteArray("\x30\x7F\x02\x01\x00", 5) },
        { "four-byte length past the end", QByteArray("\x30\x84\x7F\xFF\xFF\xFF\x02\x01\x00", 9) },
        { "indefinite length", QByteArray("\x30\x80\x02\x01\x00\x00\x00", 7) },
        { "not a sequence",
            QByteArray("\x04\x03"
                       "abc",
                5) },
        { "community length past the end",
            QByteArray("\x30\x08\x02\x01\x00\x04\x7F"
                       "ab",
                9) },
        { "huge integer", ber::tlv(0x30, ber::tlv(0x02, QByteArray(40, '\x7F'))) },
        { "truncated by one byte", good.left(good.size() - 1) },
        { "all 0xFF", QByteArray(64, '\xFF') },
        { "all zero", QByteArray(64, '\0') },
        { "community of 300 bytes", get(QByteArray(300, 'c'), 1, { kSysDescr0 }) },
        { "OID of 200 sub-identifiers", get("brenva-read", 1, { Oid(200, 1) }) },
        { "sub-identifier of six bytes",
            ber::message(0xA0, "brenva-read", 1, {})
                .replace(ber::tlv(0x30, QByteArray()),
                    ber::tlv(
                        0x30, ber::tlv(0x30, QByteArray("\x06\x07\x2B\xFF\xFF\xFF\xFF\xFF\x01", 9) + ber::null()))) },
        { "PDU length past the end", QByteArray(good).replace(13, 1, "\x7F") },
    };
    for (int cut = 1; cut < good.size(); cut += 3)
        cases.emplace_back("cut", good.left(cut));
    for (const auto& [what, datagram] : cases)
        EXPECT_TRUE(f.agent.answerDatagram(datagram).isEmpty()) << what;
    // The agent still answers afterwards.
    EXPECT_FALSE(f.agent.answerDatagram(good).isEmpty());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
