// The provider against consumers on loopback: directory answers, keep-alive, writes and
// invocations, publishing to those who asked, who may connect (addresses, users, how many),
// consumers that do not read, and malformed input that must not hurt anybody else.
#include "common/foreignpeer.h"
#include "common/qtwait.h"
#include "common/testsupport.h"
#include "controller/netns.h"
#include "emberconsumer.h"
#include "manager/ember/emberserver.h"
#include "manager/remoteparameter.h"
#include "platform/peers/peerowner.h"
#include "tests/manager/ember/emberlisten.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using testsupport::waitUntil;

namespace
{

// Gives a path a type inside the EXPECT macros: a bare braced list cannot be an operand of a
// comparison, and its commas would split the macro's arguments, which the parentheses here
// prevent.
std::vector<uint32_t> v(std::initializer_list<uint32_t> l)
{
    return l;
}

// Captures the provider's log lines.
QStringList g_log;
// A Qt message handler is a plain function and can capture nothing, hence the global list. While
// it is installed it replaces the default handler; passing nullptr to qInstallMessageHandler
// brings that back.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_log << text;
}

// Searches everything captured since SetUp cleared the list, so a match may come from any earlier
// step of the same test.
bool logged(const QString& part)
{
    for (const QString& l : g_log)
        if (l.contains(part))
            return true;
    return false;
}

// Gives each test a fresh server on a free loopback port. Network, peer list, limits, allowed
// users and the user lookup are static in EmberServer and shared by all tests of the process:
// SetUp sets the first two, TearDown puts the others back.
class EmberServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EmberServer::setNetWork(QHostAddress::LocalHost);
        EmberServer::setAllowedPeers({});
        g_log.clear();
        server = std::make_unique<EmberServer>();
        // An arbitrary key that the tests expect back as the first argument of the server's
        // signals, which shows that the signal names the right instance.
        server->setInstanceKey(4711);
        port = listen(*server);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against
        // port 0.
        ASSERT_NE(port, 0);
    }

    // Listens on a free loopback port; 0 when none could be taken.
    static quint16 listen(EmberServer& s) { return listenOnFreePort(s); }

    // Waits until the server counts at least one consumer, which is enough only for the first:
    // with one connected the condition already holds. Tests that need a second one connect it
    // themselves and wait for a count of 2. EXPECT is used because ASSERT needs a function
    // returning void.
    std::unique_ptr<EmberConsumer> consumer()
    {
        auto c = std::make_unique<EmberConsumer>();
        EXPECT_TRUE(c->connectTo(port));
        EXPECT_TRUE(waitUntil([&] { return server->clientCount() >= 1; }));
        return c;
    }

    // Runs after a failed assertion too, so a test that lowers a limit or replaces the lookup may
    // return early without affecting the next one.
    void TearDown() override
    {
        EmberServer::setMaxConsumers(EmberServer::kDefaultMaxConsumers);
        EmberServer::setIdleLimit(EmberServer::kDefaultIdleLimit);
        EmberServer::setAllowedUsers({});
        EmberServer::peerRule().setLookup(peerowner::senders);
    }

    std::unique_ptr<EmberServer> server;
    quint16 port = 0;
};

// Lists the children of node, as a consumer does before it follows their values.
void listNode(EmberConsumer& c, std::vector<uint32_t> node, size_t children)
{
    // The first clear makes waitElements count only this answer, the second makes the caller's
    // next count start at zero. children must be the node's full number: with a smaller one the
    // rest of the answer could arrive after the second clear and pass for published values.
    c.clear();
    c.getDirectory(std::move(node));
    ASSERT_TRUE(c.waitElements(children));
    c.clear();
}

} // namespace

TEST_F(EmberServerTest, DirectoryOfTheEmptyPathIsTheRootNode)
{
    auto c = consumer();
    c->getDirectory({});
    ASSERT_TRUE(c->waitElements(1));
    EXPECT_EQ(c->elements[0].kind, g::Kind::Node);
    EXPECT_EQ(c->elements[0].path, v({ 0 }));
    EXPECT_EQ(c->elements[0].contents.identifier, "root");
    // One element fits one package, which is first and last at once and so carries the single
    // flag.
    EXPECT_EQ(c->lastFlags, std::vector<uint8_t>({ ember::s101::kFlagSingle }));
}

TEST_F(EmberServerTest, DirectoryOfANodeSendsOnePackagePerChild)
{
    auto c = consumer();
    c->getDirectory({ 0, 7 });
    ASSERT_TRUE(c->waitElements(2));
    EXPECT_EQ(c->elements[0].contents.identifier, "ZOVE-DI routing");
    EXPECT_EQ(c->elements[0].path, v({ 0, 7, 0 }));
    EXPECT_EQ(c->elements[0].contents.enumeration, "Monitoring\nOn Air\nUnused");
    EXPECT_EQ(c->elements[1].contents.identifier, "Station routing");
    // Two children make two packages: the first opens the message and the last closes it, with
    // nothing between them.
    EXPECT_EQ(c->lastFlags, std::vector<uint8_t>({ ember::s101::kFlagFirst, ember::s101::kFlagLast }));

    c->clear();
    c->getDirectory({ 0 });
    // Eight children have the indexes 0 to 7, so the element checked next is the last one.
    ASSERT_TRUE(c->waitElements(8));
    EXPECT_EQ(c->elements[7].contents.identifier, "Remote");

    c->clear();
    c->getDirectory({ 0, 2 });
    ASSERT_TRUE(c->waitElements(21));
    EXPECT_EQ(c->elements[20].path, v({ 0, 2, 20 }));
    // The parameter holds its six bytes before anything has been published.
    EXPECT_EQ(c->elements[8].contents.value.octets.size(), 6u);

    c->clear(); // a function answers with its argument
    c->getDirectory({ 0, 1, 2 }, g::Kind::Function);
    ASSERT_TRUE(c->waitElements(1));
    EXPECT_EQ(c->elements[0].kind, g::Kind::Function);
    ASSERT_EQ(c->elements[0].contents.arguments.size(), 1u);
    EXPECT_EQ(c->elements[0].contents.arguments[0].name, "ExtCon");

    c->clear(); // a path beyond the tree answers for the deepest element on it
    // The node {0, 2} has the children 0 to 20, so 30 leads nowhere; the answer is the one for {0,
    // 2} itself, 21 elements beginning with child 0.
    c->getDirectory({ 0, 2, 30 });
    ASSERT_TRUE(c->waitElements(21));
    EXPECT_EQ(c->elements[0].path, v({ 0, 2, 0 }));
}

TEST_F(EmberServerTest, KeepAliveIsAnsweredInItsSlot)
{
    auto c = consumer();
    c->send(ember::s101::frame(ember::s101::keepAliveRequest(0)));
    ASSERT_TRUE(waitUntil([&] { return !c->packages.empty(); }));
    EXPECT_EQ(c->packages[0], ember::s101::keepAliveResponse(0));
    // A keep-alive is answered at the S101 level alone and must not bring any tree element with
    // it.
    EXPECT_TRUE(c->elements.empty());
}

TEST_F(EmberServerTest, InvocationReachesTheInstanceAndIsAnswered)
{
    QSignalSpy sent(server.get(), &EmberServer::emberSendToInstance);
    auto c = consumer();
    // Each row names an invocation and the signal it must cause. Booleans and integers travel in
    // value (true becomes 1), a text travels in data, and a function without arguments gives 0 and
    // no data.
    const struct {
        std::vector<uint32_t> path;
        std::vector<g::Value> args;
        int par;
        int value;
        QByteArray data;
    } cases[] = {
        { { 0, 1, 5 }, { g::Value::ofBoolean(true) }, kParRecord, 1, {} },
        { { 0, 1, 2 }, { g::Value::ofString("{\"uri\":\"sip:a@b\"}") }, kParConnect, 0, "{\"uri\":\"sip:a@b\"}" },
        { { 0, 1, 4 }, { g::Value::ofInteger(2) }, kParWarningAcknowledge, 2, {} },
        { { 0, 1, 0 }, {}, kParDisconnect, 0, {} },
        { { 0, 1, 7 }, {}, kParRestart, 0, {} },
    };
    int id = 10;
    for (const auto& k : cases) {
        // Emptied for each row, so that sent[0] belongs to this invocation.
        sent.clear();
        // The id is raised before use, so the rows run from 11 to 15. results is not cleared
        // between rows, and comparing its last entry with id ties the answer to this very
        // invocation.
        c->invoke(k.path, k.args, ++id);
        ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; })) << k.par;
        EXPECT_EQ(sent[0][0].toUInt(), 4711u);
        EXPECT_EQ(sent[0][1].toInt(), k.par);
        EXPECT_EQ(sent[0][2].toInt(), k.value);
        EXPECT_EQ(sent[0][3].toByteArray(), k.data);
        ASSERT_TRUE(waitUntil([&] { return !c->results.empty() && c->results.back() == id; })) << k.par;
    }
    // Invoking a parameter or a node does nothing.
    sent.clear();
    c->invoke({ 0, 2, 0 }, {});
    c->invoke({ 0, 1 }, {});
    // That nothing happens cannot be waited for. Requests of one connection are handled in order,
    // so once this listing's two elements are here, both invocations before it have been dealt
    // with.
    c->getDirectory({ 0, 7 });
    ASSERT_TRUE(waitUntil([&] { return c->elements.size() >= 2; }));
    EXPECT_EQ(sent.size(), 0);
}

TEST_F(EmberServerTest, WriteGoesToTheInstanceAndToEveryConsumer)
{
    QSignalSpy sent(server.get(), &EmberServer::emberSendToInstance);
    auto writer = consumer();
    auto other = std::make_unique<EmberConsumer>();
    ASSERT_TRUE(other->connectTo(port));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
    // The writer hears its write back without having listed anything; the other consumer
    // because it follows "Connection Info".
    listNode(*other, { 0, 2 }, 21);

    writer->setValue({ 0, 2, 5 }, g::Value::ofInteger(40));
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(sent[0][1].toInt(), kParJitterBuffer);
    EXPECT_EQ(sent[0][2].toInt(), 40);
    for (EmberConsumer* c : { writer.get(), other.get() }) {
        ASSERT_TRUE(c->waitElements(1));
        EXPECT_EQ(c->elements[0].path, v({ 0, 2, 5 }));
        // The echo of a write carries the value alone, unlike a value published with SendToEmber,
        // which comes with its other fields.
        EXPECT_EQ(c->elements[0].contents.fields, uint32_t(g::FieldValue));
        EXPECT_EQ(c->elements[0].contents.value, g::Value::ofInteger(40));
    }
    // The provider's own tree already holds 40 although no instance has confirmed it, so a later
    // directory answer shows the written value.
    EXPECT_EQ(server->tree().find(kParJitterBuffer)->value.integer, 40);

    // A text parameter travels as data; a real to an integer parameter is rounded.
    sent.clear();
    writer->setValue({ 0, 2, 4 }, g::Value::ofString("Studio B"));
    writer->setValue({ 0, 4, 3 }, g::Value::ofReal(-6.4));
    // Both writes are awaited together and then checked by position, because writes of one
    // consumer reach the signal in the order they were sent.
    ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent[0][1].toInt(), kParStation);
    EXPECT_EQ(sent[0][3].toByteArray(), "Studio B");
    EXPECT_EQ(sent[1][1].toInt(), kParInputLevel);
    // The parameter is an integer, so -6.4 reaches the instance as -6.
    EXPECT_EQ(sent[1][2].toInt(), -6);
}

TEST_F(EmberServerTest, WritesThatMustNotTakeEffect)
{
    qInstallMessageHandler(captureLog);
    QSignalSpy sent(server.get(), &EmberServer::emberSendToInstance);
    auto c = consumer();
    // Covers the ways a write can miss: a parameter that may only be read, an element that is no
    // parameter, and a value whose type does not fit the parameter in either direction.
    const struct {
        const char* name;
        std::vector<uint32_t> path;
        g::Value value;
    } cases[] = {
        { "read-only Status", { 0, 2, 0 }, g::Value::ofInteger(3) },
        { "a node", { 0, 2 }, g::Value::ofInteger(3) },
        { "a function", { 0, 1, 5 }, g::Value::ofBoolean(true) },
        { "a text to an integer", { 0, 4, 3 }, g::Value::ofString("loud") },
        { "an integer to a text", { 0, 0, 5 }, g::Value::ofInteger(5) },
    };
    for (const auto& k : cases)
        c->setValue(k.path, k.value);
    // A later directory answer shows every write above was handled (in order) and ignored.
    c->getDirectory({ 0, 2, 0 }, g::Kind::Parameter);
    ASSERT_TRUE(c->waitElements(1));
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(sent.size(), 0);
    // An accepted write would have come back to its writer as a further element; the only one here
    // is the directory answer.
    EXPECT_EQ(c->elements.size(), 1u);
    // Status still has its initial 0 and not the 3 of the first row.
    EXPECT_EQ(c->elements[0].contents.value, g::Value::ofInteger(0));
    // The refused text must not have changed the type of the stored value either.
    EXPECT_EQ(server->tree().find(kParInputLevel)->value.type, g::Type::Integer);
    EXPECT_TRUE(logged("onParameter is read only"));
}

TEST_F(EmberServerTest, PublishingStoresByTypeAndReachesEveryConsumerThatListedIt)
{
    auto a = consumer();
    auto b = std::make_unique<EmberConsumer>();
    ASSERT_TRUE(b->connectTo(port));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
    listNode(*a, { 0, 2 }, 21);
    // A second listing adds to what a consumer follows: values under {0, 2} still reach a after
    // this one.
    listNode(*a, { 0, 0 }, 7);
    listNode(*b, { 0, 2 }, 21);

    const char eight[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    server->SendToEmber(kParLiveVuValues, 8, eight);
    ASSERT_TRUE(a->waitElements(1));
    // The parameter holds six bytes, so of the eight given the last two are cut off.
    EXPECT_EQ(a->elements[0].contents.value.octets, ember::Bytes({ 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(a->elements[0].contents.identifier, "Live Vu values"); // every field it carries
    ASSERT_TRUE(b->waitElements(1));

    const std::string forty(40, 'd');
    // The order matters: "short" follows a text of 40 characters, so anything left over from the
    // longer one would show at its end.
    const char* texts[] = { "ten chars.", forty.c_str(), "short" };
    for (const char* t : texts) {
        a->clear();
        server->SendToEmber(kParDestination, 0, t);
        ASSERT_TRUE(a->waitElements(1));
        EXPECT_EQ(a->elements[0].contents.value.text, t);
    }
    a->clear();
    server->SendToEmber(kParStatus, 7, nullptr);
    ASSERT_TRUE(a->waitElements(1));
    EXPECT_EQ(a->elements[0].path, v({ 0, 2, 0 }));
    EXPECT_EQ(a->elements[0].contents.value.integer, 7);

    // Outside the tree: a warning and nothing sent.
    qInstallMessageHandler(captureLog);
    a->clear();
    server->SendToEmber(0x21500, 1, nullptr);
    server->SendToEmber(0x20801, 1, nullptr);
    server->SendToEmber(kParRecord, 1, nullptr); // a function is not published
    // The only call of these four that may send anything. It comes last, so when "group" is the
    // single element received, the three before it have sent nothing.
    server->SendToEmber(kParGroup, 3, nullptr);
    ASSERT_TRUE(a->waitElements(1));
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(a->elements.size(), 1u);
    EXPECT_EQ(a->elements[0].contents.identifier, "group");
    // The log gives the number in decimal: 0x21500 is 131072 + 5376 = 136448.
    EXPECT_TRUE(logged("SendToEmber unknown parameter 136448"));
}

TEST_F(EmberServerTest, LiveJitterBufferRepeatsForKeepAlive)
{
    auto c = consumer();
    listNode(*c, { 0, 2 }, 21);
    server->SendToEmber(kParLiveJitterBuffer, 60, nullptr);
    ASSERT_TRUE(c->waitElements(1));
    // Republished by the ping timer without any new value.
    ASSERT_TRUE(c->waitElements(2, EmberServer::kPingInterval * 3));
    // The elements are not cleared in between: index 0 is the publishing itself and index 1 the
    // repeat, which must carry the same 60.
    EXPECT_EQ(c->elements[1].contents.value.integer, 60);
}

TEST_F(EmberServerTest, PortZeroClosesAndDropsEveryConsumer)
{
    QSignalSpy added(server.get(), &EmberServer::emberClientAdded);
    QSignalSpy removed(server.get(), &EmberServer::emberClientRemoved);
    auto a = consumer();
    auto b = std::make_unique<EmberConsumer>();
    ASSERT_TRUE(b->connectTo(port));
    // Waits for the signals and not for clientCount, because their arguments are checked next.
    ASSERT_TRUE(waitUntil([&] { return added.size() == 2; }));
    EXPECT_EQ(added[0][0].toUInt(), 4711u);
    EXPECT_EQ(added[0][1].toString(), QStringLiteral("Ember+ host: 127.0.0.1 port %1").arg(port));
    server->emberSocketInit(0);
    EXPECT_FALSE(server->isListening());
    // Checked without running the event loop: the removals are signalled before emberSocketInit
    // returns. The consumers at the other end do have to be waited for.
    EXPECT_EQ(removed.size(), 2);
    EXPECT_TRUE(removed[0][1].toString().startsWith("Ember- host: 127.0.0.1"));
    EXPECT_TRUE(a->waitClosed());
    EXPECT_TRUE(b->waitClosed());
}

TEST_F(EmberServerTest, ConsumerLeavingIsRemoved)
{
    QSignalSpy removed(server.get(), &EmberServer::emberClientRemoved);
    {
        // The scope destroys the consumer, and with it its socket, before the removal is awaited.
        auto c = consumer();
    }
    ASSERT_TRUE(waitUntil([&] { return removed.size() == 1; }));
    EXPECT_EQ(server->clientCount(), 0);
}

TEST_F(EmberServerTest, SecondProviderOnTheSamePortStaysWithoutListener)
{
    qInstallMessageHandler(captureLog);
    EmberServer second;
    // Called directly and not through listen, which would pick a free port and avoid the clash
    // this test needs.
    second.emberSocketInit(port);
    qInstallMessageHandler(nullptr);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(logged("emberSocketInit listen error"));
    // The failed attempt must leave the provider that holds the port untouched.
    EXPECT_TRUE(server->isListening());
}

TEST_F(EmberServerTest, ListensOnLoopbackByDefault)
{
    EmberServer fresh;
    ASSERT_NE(listen(fresh), 0);
    EXPECT_EQ(EmberServer::network(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_TRUE(testsupport::portInUse("127.0.0.1", fresh.port(), SOCK_STREAM));
    // Nobody listens on the machine's other addresses; 127.0.0.2 stands for them on lo.
    QTcpSocket s;
    s.connectToHost(QHostAddress("127.0.0.2"), fresh.port());
    EXPECT_FALSE(s.waitForConnected(2000));
}

TEST_F(EmberServerTest, PeerNotOnTheListIsRefusedAndLogged)
{
    qInstallMessageHandler(captureLog);
    QSignalSpy added(server.get(), &EmberServer::emberClientAdded);
    // Set while the server is already listening: the list is consulted when a consumer connects,
    // so a change applies to the next one without listening again.
    EmberServer::setAllowedPeers({ "127.0.0.2" });
    EmberConsumer refused;
    // The second argument is the address the consumer connects from; it is what the provider
    // compares with the list and names in its log.
    refused.connectTo(port, QHostAddress("127.0.0.1"), false);
    ASSERT_TRUE(waitUntil([&] { return logged("Ember client refused"); }));
    EXPECT_TRUE(refused.waitClosed());
    EmberConsumer admitted;
    ASSERT_TRUE(admitted.connectTo(port, QHostAddress("127.0.0.2")));
    ASSERT_TRUE(waitUntil([&] { return added.size() == 1; }));
    admitted.getDirectory({});
    EXPECT_TRUE(admitted.waitElements(1));
    // A subnet admits its members.
    EmberServer::setAllowedPeers({ "127.0.0.0/8" });
    EmberConsumer inSubnet;
    ASSERT_TRUE(inSubnet.connectTo(port, QHostAddress("127.0.0.1")));
    ASSERT_TRUE(waitUntil([&] { return added.size() == 2; }));
    qInstallMessageHandler(nullptr);
    EmberServer::setAllowedPeers({});
    // The two are the listed address and the subnet member. The refused connection was never
    // counted, and emptying the list has dropped nobody.
    EXPECT_EQ(server->clientCount(), 2);
    EXPECT_TRUE(logged("Ember client refused: 127.0.0.1"));
    EXPECT_EQ(added[0][1].toString(), QStringLiteral("Ember+ host: 127.0.0.2 port %1").arg(port));
}

// Refused peers cannot fill the log: one line per peer, the others counted.
TEST_F(EmberServerTest, RefusedPeersTakeOneLineEach)
{
    qInstallMessageHandler(captureLog);
    EmberServer::setAllowedPeers({ "127.0.0.3" });
    std::vector<std::unique_ptr<EmberConsumer>> flood;
    // Even and odd turns use different source addresses, so each of the two connects 30 times and
    // neither is on the list. One log line for each shows that the count is kept per address.
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<EmberConsumer>());
        flood.back()->connectTo(port, QHostAddress(i % 2 ? "127.0.0.1" : "127.0.0.2"), false);
    }
    // All 60 must have been turned away before the lines are counted, or a late refusal could add
    // a second line unnoticed.
    for (const auto& c : flood)
        EXPECT_TRUE(c->waitClosed());
    qInstallMessageHandler(nullptr);
    EmberServer::setAllowedPeers({});
    EXPECT_EQ(g_log.filter("Ember client refused: 127.0.0.1").size(), 1) << g_log.join('\n').toStdString();
    EXPECT_EQ(g_log.filter("Ember client refused: 127.0.0.2").size(), 1) << g_log.join('\n').toStdString();
    EXPECT_EQ(server->clientCount(), 0);
}

// A consumer that connects gets nothing it did not ask for: a common consumer library reads
// an unasked value that comes while it lists the tree as the answer, and its tree breaks.
TEST_F(EmberServerTest, ValuesGoOnlyToConsumersThatAskedForThem)
{
    auto quiet = consumer();
    auto listing = std::make_unique<EmberConsumer>();
    ASSERT_TRUE(listing->connectTo(port));
    auto subscriber = std::make_unique<EmberConsumer>();
    ASSERT_TRUE(subscriber->connectTo(port));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 3; }));
    listNode(*listing, { 0, 2 }, 21);
    // Subscribes to the single parameter {0, 4, 3} without listing its node, which is the other
    // way to ask for values.
    subscriber->send(g::singleMessage([&](ember::ber::Writer& w) {
        g::writeQualifiedCommand(
            w, g::Kind::Parameter, v({ 0, 4, 3 }), g::Command { g::CommandSubscribe, g::MaskAll, std::nullopt });
    }));
    // What the subscriber sent next is handled after its subscription.
    listNode(*subscriber, { 0, 7 }, 2);

    // Each value has its own audience: Status goes to the consumer that listed {0, 2}, the input
    // level to the subscriber, and the name to nobody, because none of the three asked for it.
    server->SendToEmber(kParStatus, 3, nullptr);
    server->SendToEmber(kParInputLevel, -6, nullptr);
    server->SendToEmber(kParName, 0, "Studio C");
    // A marker each consumer asks for: what came before it is all that came.
    for (EmberConsumer* c : { quiet.get(), listing.get(), subscriber.get() })
        c->getDirectory({});
    // Reduces what a consumer received to the paths in order of arrival. Comparing the whole list
    // catches an extra value as well as a missing one.
    const auto received = [](EmberConsumer& c) {
        std::vector<std::vector<uint32_t>> paths;
        for (const ReceivedElement& e : c.elements)
            paths.push_back(e.path);
        return paths;
    };
    ASSERT_TRUE(quiet->waitElements(1));
    EXPECT_EQ(received(*quiet), std::vector<std::vector<uint32_t>> { v({ 0 }) });
    ASSERT_TRUE(listing->waitElements(2));
    // The published value comes before the root because a connection keeps the order in which the
    // provider sent things.
    EXPECT_EQ(received(*listing), (std::vector<std::vector<uint32_t>> { v({ 0, 2, 0 }), v({ 0 }) }));
    ASSERT_TRUE(subscriber->waitElements(2));
    EXPECT_EQ(received(*subscriber), (std::vector<std::vector<uint32_t>> { v({ 0, 4, 3 }), v({ 0 }) }));
}

TEST_F(EmberServerTest, ConsumersBeyondTheLimitAreRefusedWithALogLine)
{
    qInstallMessageHandler(captureLog);
    EmberServer::setMaxConsumers(2);
    auto a = consumer();
    auto b = std::make_unique<EmberConsumer>();
    ASSERT_TRUE(b->connectTo(port));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 2; }));
    EmberConsumer third;
    third.connectTo(port, {}, false);
    // The connection itself may succeed; the refusal shows as the provider closing it, with the
    // count staying at 2.
    EXPECT_TRUE(third.waitClosed());
    EXPECT_EQ(server->clientCount(), 2);
    EXPECT_TRUE(waitUntil([&] { return logged("already serves 2 consumers"); }));
    // Room again once one has left.
    a.reset();
    // The place is free only when the server has noticed the departure. Connecting the fourth
    // consumer earlier could have it refused as one too many.
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    EmberConsumer fourth;
    ASSERT_TRUE(fourth.connectTo(port));
    fourth.getDirectory({});
    EXPECT_TRUE(fourth.waitElements(1));
    qInstallMessageHandler(nullptr);
}

// A consumer that never reads: what waits for it stays bounded, and it is dropped.
TEST_F(EmberServerTest, ConsumerThatDoesNotReadIsDroppedWithBoundedQueue)
{
    qInstallMessageHandler(captureLog);
    QSignalSpy removed(server.get(), &EmberServer::emberClientRemoved);
    // A plain socket stands in for EmberConsumer because the test needs a peer that never takes
    // anything out of its receive buffer.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    const int small = 4096;
    // A small receive buffer, set before connecting, fills early, so unread data soon piles up on
    // the provider's side.
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a connection to a listening socket before the program accepts it, so
    // this blocking call returns although the event loop is not running.
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    g::Command list { g::CommandGetDirectory, g::MaskAll, std::nullopt };
    const ember::Bytes ask = g::singleMessage([&](ember::ber::Writer& w) {
        g::writeQualifiedCommand(w, g::Kind::Node, v({ 0, 2 }), list);
    });
    ASSERT_EQ(::write(s, ask.data(), ask.size()), ssize_t(ask.size()));
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    // It has listed "Connection Info" once the provider answered (the answer waits unread).
    testsupport::pump(100);
    const std::string text(40, 'x');
    bool dropped = false;
    // The bound ends the test if the consumer is never dropped. By then at least 20000 × 40 =
    // 800000 characters have been published, far more than the small receive buffer takes.
    for (int i = 0; i < 20000 && !dropped; ++i) {
        server->SendToEmber(kParDestination, 0, (text + std::to_string(i)).c_str());
        // The event loop runs only on every 50th value, long enough for the provider to write and
        // to notice the backlog; running it for each value would make the loop much slower.
        if (i % 50 == 0) {
            testsupport::pump(1);
            dropped = removed.size() == 1;
        }
    }
    // The drop may come only after the loop has ended. The result is kept and asserted further
    // down, so that the socket is closed and the message handler put back even if the test fails.
    const bool gone = waitUntil([&] { return removed.size() == 1; });
    ::close(s);
    qInstallMessageHandler(nullptr);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(removed[0][1].toString().contains("does not read")) << removed[0][1].toString().toStdString();
    EXPECT_EQ(server->clientCount(), 0);
}

// A consumer on loopback is a program of some user of this computer: only the manager's own
// user (and the allowed users) may control the instances.
TEST_F(EmberServerTest, ConsumerOfAnotherUserIsRefused)
{
    testsupport::UserIds nobody;
    // Taking on another user's identity needs root, so without it the test is skipped and not
    // failed.
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    qInstallMessageHandler(captureLog);
    QSignalSpy added(server.get(), &EmberServer::emberClientAdded);
    const ember::Bytes askRoot = g::singleMessage([&](ember::ber::Writer& w) {
        g::writeCommand(w, g::Command { g::CommandGetDirectory, g::MaskAll, std::nullopt });
    });
    const std::string ask(askRoot.begin(), askRoot.end());
    {
        testsupport::ForeignPeer other;
        ASSERT_TRUE(other.start(testsupport::ForeignPeer::Kind::Tcp, port, ask, &nobody));
        ASSERT_TRUE(waitUntil([&] { return other.reported('e') || other.reported('x'); }, 10000)) << other.reports();
        // The reports read in order: c for connected, e for closed by the provider. A d between
        // them would mean that an answer had arrived.
        EXPECT_EQ(other.reports(), "ce") << "connected, then closed without an answer";
    }
    EXPECT_TRUE(logged("belongs to user nobody"));
    // Refused before being announced, so the manager never hears of this consumer.
    EXPECT_EQ(added.size(), 0);
    // The manager's own user is served.
    {
        testsupport::ForeignPeer own;
        // A null user leaves the peer running as the test's own user, which is the one the
        // provider runs as.
        ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Tcp, port, ask, nullptr));
        ASSERT_TRUE(waitUntil([&] { return own.reported('d'); }, 10000)) << own.reports();
        EXPECT_EQ(added.size(), 1);
    }
    // An allowed user is served too.
    EmberServer::setAllowedUsers({ nobody.uid });
    {
        testsupport::ForeignPeer allowed;
        ASSERT_TRUE(allowed.start(testsupport::ForeignPeer::Kind::Tcp, port, ask, &nobody));
        ASSERT_TRUE(waitUntil([&] { return allowed.reported('d'); }, 10000)) << allowed.reports();
    }
    qInstallMessageHandler(nullptr);
}

// A consumer on loopback whose socket is gone when it is accepted cannot be told: refused.
TEST_F(EmberServerTest, ConsumerWhoseUserCannotBeToldIsRefused)
{
    qInstallMessageHandler(captureLog);
    // Replaces the lookup by one that finds no owner for any connection. An unknown owner has to
    // count as a stranger, not as the manager's own user; TearDown puts the real lookup back.
    EmberServer::peerRule().setLookup([](auto, auto&, auto&) { return peerowner::Senders {}; });
    EmberConsumer c;
    c.connectTo(port, {}, false);
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(waitUntil([&] { return logged("its user cannot be told"); }));
    EXPECT_EQ(server->clientCount(), 0);
    qInstallMessageHandler(nullptr);
}

// A connection that sends an Invoke of Restart and resets (SO_LINGER {1, 0}) before the provider
// accepts it (its event loop held, as a busy manager's is) has no peer address to be told by:
// refused, of whatever user, and never taken for a consumer on another computer. The manager's
// own user's same Invoke on a connection it keeps is obeyed; it comes after the reset one, so
// once it is obeyed the reset one has been dealt with.
TEST_F(EmberServerTest, ConnectionResetBeforeItIsAcceptedIsRefused)
{
    testsupport::UserIds nobody;
    const bool other = testsupport::otherUser(nobody);
    qInstallMessageHandler(captureLog);
    QSignalSpy sent(server.get(), &EmberServer::emberSendToInstance);
    g::Command restart { g::CommandInvoke, g::MaskAll, g::Invocation { 1, {} } };
    const ember::Bytes invoke = g::singleMessage([&](ember::ber::Writer& w) {
        g::writeQualifiedCommand(w, g::Kind::Function, v({ 0, 1, 7 }), restart);
    });
    const std::string bytes(invoke.begin(), invoke.end());
    // Two rounds: first the reset comes from another user, where there is one to be, then from the
    // manager's own. Belonging to the right user must not help a connection that has no address
    // left.
    for (const bool asOther : { true, false }) {
        if (asOther && !other)
            continue;
        const qsizetype before = sent.size();
        testsupport::ForeignPeer reset;
        ASSERT_TRUE(reset.start(testsupport::ForeignPeer::Kind::TcpReset, port, bytes, asOther ? &nobody : nullptr));
        // Waits for the report that the reset has been done, so the connection is already dead
        // when the provider comes to accept it.
        ASSERT_TRUE(reset.waitFor('r')) << reset.reports();
        testsupport::ForeignPeer own;
        ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Tcp, port, bytes, nullptr));
        ASSERT_TRUE(own.waitFor('c')) << own.reports();
        ASSERT_TRUE(waitUntil([&] { return sent.size() > before; }, 10000)) << own.reports();
        ASSERT_TRUE(waitUntil([&] { return own.reported('d'); }, 10000)) << own.reports();
        // Gives a second Invoke, should the reset connection have been admitted after all, time to
        // arrive before the count is checked.
        testsupport::pump(100);
        // Exactly one more: the Invoke of the connection that was kept. Two would mean that the
        // reset one had been obeyed as well.
        EXPECT_EQ(sent.size(), before + 1) << (asOther ? "another user's" : "this user's") << " reset Invoke obeyed";
        EXPECT_EQ(sent.last()[1].toInt(), kParRestart);
    }
    EXPECT_TRUE(logged("its address cannot be read"));
    // Each round's peers end with the loop body, so no connection may remain counted.
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    qInstallMessageHandler(nullptr);
    // Comes at the end and not at the start, so the round with the manager's own user has run in
    // either case.
    if (!other)
        GTEST_SKIP() << "not root: no other user to be";
}

// Runs inside the namespace of EmberServerNamespace.ConsumerOnAnotherAddressOfThisComputer, where
// 192.0.2.1 is an address of this computer: a consumer from there is a local program too. One of
// another user that invokes Restart and is gone before it is accepted cannot be told: refused.
// The manager's own user is served from there.
TEST_F(EmberServerTest, InNsConsumerOnAnotherAddressOfThisComputer)
{
    // Needs the address that the namespace provides, so it is skipped in an ordinary run of the
    // program and does its work only when the test after it starts it.
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace only";
    testsupport::UserIds nobody;
    ASSERT_TRUE(testsupport::otherUser(nobody));
    qInstallMessageHandler(captureLog);
    QSignalSpy sent(server.get(), &EmberServer::emberSendToInstance);
    QSignalSpy added(server.get(), &EmberServer::emberClientAdded);
    g::Command restart { g::CommandInvoke, g::MaskAll, g::Invocation { 1, {} } };
    const ember::Bytes invoke = g::singleMessage([&](ember::ber::Writer& w) {
        g::writeQualifiedCommand(w, g::Kind::Function, v({ 0, 1, 7 }), restart);
    });
    const std::string bytes(invoke.begin(), invoke.end());
    const testsupport::Source lan { 0xC0000201 };
    {
        // Connected, sent and gone before the provider's thread gets to it (as a busy manager).
        testsupport::ForeignPeer other;
        ASSERT_TRUE(other.start(testsupport::ForeignPeer::Kind::Tcp, port, bytes, &nobody, &lan));
        ASSERT_TRUE(other.waitReport());
        // Only c: connected, with no answer and no closing yet, so the provider has not dealt with
        // the connection when the peer goes away at the end of the scope.
        ASSERT_EQ(other.reports(), "c");
    }
    EXPECT_TRUE(waitUntil([&] { return logged("its user cannot be told"); }));
    // Time for a wrongly admitted consumer or its Invoke to show before both are checked to be
    // absent.
    testsupport::pump(200);
    EXPECT_EQ(added.size(), 0);
    EXPECT_EQ(sent.size(), 0);
    {
        testsupport::ForeignPeer own;
        ASSERT_TRUE(own.start(testsupport::ForeignPeer::Kind::Tcp, port, bytes, nullptr, &lan));
        ASSERT_TRUE(waitUntil([&] { return sent.size() == 1; }, 10000)) << own.reports();
        EXPECT_EQ(sent[0][1].toInt(), kParRestart);
    }
    qInstallMessageHandler(nullptr);
}

TEST(EmberServerNamespace, ConsumerOnAnotherAddressOfThisComputer)
{
    if (testns::inChild())
        GTEST_SKIP();
    testsupport::UserIds nobody;
    if (!testsupport::otherUser(nobody))
        GTEST_SKIP() << "not root: no other user to be";
    std::string transcript;
    // Runs the InNs tests in a namespace that has the address, and shows their output only if they
    // fail. A new test that needs the address is included by giving it that prefix.
    EXPECT_TRUE(testns::runWithAddress("emb", "192.0.2.1/24", "EmberServerTest.InNs*", transcript)) << transcript;
}

TEST_F(EmberServerTest, MalformedInputNeverHurtsOtherConsumers)
{
    using ember::Bytes;
    const Bytes header = ember::s101::emberHeader(0, ember::s101::kFlagSingle);
    // Wraps a body in a correct header and frame, so that the input passes the outer checks and it
    // is the decoder of the body that meets the malformed part.
    const auto glowFrame = [&](Bytes body) {
        Bytes p = header;
        p.insert(p.end(), body.begin(), body.end());
        return ember::s101::frame(p);
    };
    Bytes badCrc = ember::s101::frame(ember::s101::keepAliveRequest(0));
    // One bit is flipped after the checksum was computed, so the frame is complete but no longer
    // matches it.
    badCrc[2] ^= 0x01;
    Bytes deep;
    // Each pair opens a further level inside the previous one: 3000 levels in 6000 bytes, none of
    // them closed. A decoder that recursed without a limit could run out of stack.
    for (int i = 0; i < 3000; ++i)
        deep.insert(deep.end(), { 0x60, 0x80 });
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "garbage", { 0x01, 0x02, 0x03, 0xFE, 0xFF, 0xFD } },
        { "bad crc", badCrc },
        { "not a root", glowFrame({ 0x61, 0x00 }) },
        { "length beyond", glowFrame({ 0x60, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x6B, 0x00 }) },
        { "indefinite without end", glowFrame({ 0x60, 0x80, 0x6B, 0x80, 0xA0, 0x80 }) },
        { "deep nesting", glowFrame(deep) },
        { "path of huge numbers",
            glowFrame({ 0x60, 0x14, 0x6B, 0x12, 0xA0, 0x10, 0x6A, 0x0E, 0xA0, 0x0C, 0x0D, 0x0A, 0x8F, 0xFF, 0xFF, 0xFF,
                0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F }) },
        { "middle package without start",
            [&] {
                // Without any flag the package is neither the first nor the last of a message, and
                // nothing has been opened for it to continue.
                Bytes p = ember::s101::emberHeader(0, 0);
                p.insert(p.end(), { 0xA0, 0x00 });
                return ember::s101::frame(p);
            }() },
        { "unknown message type", ember::s101::frame(Bytes { 0x00, 0x0F, 0x01, 0x01 }) },
        { "short package", ember::s101::frame(Bytes { 0x00, 0x0E }) },
        { "oversized frame",
            [] {
                Bytes b { ember::s101::kBof };
                // Twice the largest package before the end mark comes, so the receiver has to give
                // up collecting and still find the next frame.
                b.insert(b.end(), ember::s101::kMaxPackage * 2, 0x30);
                b.push_back(ember::s101::kEof);
                return b;
            }() },
    };
    // One bystander stays connected through all cases, so damage done by one input also shows in
    // the cases after it.
    auto bystander = consumer();
    for (const auto& k : cases) {
        auto attacker = std::make_unique<EmberConsumer>();
        ASSERT_TRUE(attacker->connectTo(port)) << k.name;
        attacker->send(k.bytes);
        // The provider still serves the one who sent it and everybody else.
        attacker->getDirectory({});
        // The answer must come on the very connection that sent the malformed bytes: the bad input
        // is dropped, not the consumer, and the reader is in step again for the next frame.
        EXPECT_TRUE(attacker->waitElements(1)) << k.name;
        bystander->clear();
        bystander->getDirectory({ 0, 7 });
        EXPECT_TRUE(bystander->waitElements(2)) << k.name;
        EXPECT_TRUE(bystander->connected()) << k.name;
    }
}

int main(int argc, char** argv)
{
    // Sockets, timers and the waits in these tests need Qt's event loop, so the application object
    // exists before the first test and outlives the last.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
