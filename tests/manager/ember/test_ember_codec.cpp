// S101 framing, BER and the Glow elements a provider speaks, checked against hand-made bytes of
// the wire format and by round trips through our own reader.
#include "manager/ember/glow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ember;
namespace g = ember::glow;

namespace
{

// Reads pairs of hex digits and skips spaces between them, so "02 1F" gives the bytes 02 and 1F. A
// single digit left at the end is dropped without notice, std::stoi throws on text that is not
// hex, and an empty string gives no bytes.
Bytes hex(const std::string& text)
{
    Bytes b;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Both digits of a pair must stand together, since substr takes two characters from
        // wherever the index is.
        b.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// Runs the whole stream through a fresh decoder in one feed and returns the packages it delivers,
// in order. The error count is written when the caller passes a pointer for it.
std::vector<Bytes> packagesOf(const Bytes& stream, size_t* errors = nullptr)
{
    std::vector<Bytes> out;
    // The callback gets a view, so the bytes are copied into a package of their own that outlives
    // the call.
    s101::Decoder d([&](std::span<const uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
    d.feed(stream);
    if (errors)
        *errors = d.errors();
    return out;
}

// What a consumer sees of a provider's messages.
struct Seen {
    // onElement appends to elements and contents together, so the same index in both belongs to
    // one element. A new callback that fills one of them must fill the other.
    std::vector<std::pair<g::Kind, std::vector<uint32_t>>> elements;
    std::vector<g::Contents> contents;
    std::vector<std::pair<std::vector<uint32_t>, g::Command>> commands;
    // Parameters are expected here and in elements as well: the round-trip test counts them among
    // the elements, the consumer write test looks for them here.
    std::vector<std::pair<std::vector<uint32_t>, g::Contents>> parameters;
    std::vector<Bytes> other;
    // Just the invocation id is kept; the success flag that comes with it is dropped.
    std::vector<int32_t> results;
    std::vector<std::string> errors;

    // The lambdas hold this, so the Seen must stay where it is, neither moved nor destroyed, for
    // as long as a reader may call them.
    g::ReaderCallbacks callbacks()
    {
        g::ReaderCallbacks cb;
        cb.onElement = [this](g::Kind k, std::span<const uint32_t> p, const g::Contents& c) {
            elements.push_back({ k, { p.begin(), p.end() } });
            contents.push_back(c);
        };
        cb.onCommand = [this](std::span<const uint32_t> p, const g::Command& c) {
            commands.push_back({ { p.begin(), p.end() }, c });
        };
        cb.onParameter = [this](std::span<const uint32_t> p, const g::Contents& c) {
            parameters.push_back({ { p.begin(), p.end() }, c });
        };
        cb.onPackage = [this](std::span<const uint8_t> p) { other.emplace_back(p.begin(), p.end()); };
        cb.onInvocationResult = [this](int32_t id, bool) { results.push_back(id); };
        cb.onError = [this](int, const char* text) { errors.emplace_back(text); };
        return cb;
    }
};

} // namespace

// ---- S101 ----------------------------------------------------------------------------------------

TEST(S101, KeepAliveFramesHaveTheWireBytes)
{
    // slot 0, message 0x0E, command 1 / 2, version 1, CRC low byte first, each as a consumer
    // computes it.
    const Bytes request = s101::frame(s101::keepAliveRequest(0));
    const Bytes response = s101::frame(s101::keepAliveResponse(0));
    EXPECT_EQ(request.front(), s101::kBof);
    EXPECT_EQ(request.back(), s101::kEof);
    // Index 0 is BOF, so the four header bytes are at 1 to 4. None of them is a reserved value,
    // which is why they can be compared without undoing escapes.
    EXPECT_EQ(Bytes(request.begin() + 1, request.begin() + 5), hex("00 0E 01 01"));
    EXPECT_EQ(Bytes(response.begin() + 1, response.begin() + 5), hex("00 0E 02 01"));
    // CRC-CCITT check value of "123456789" with this variant (X.25 without the final XOR).
    const std::string check = "123456789";
    // The published X.25 value is 0x906E, and taking back its final XOR gives 0x6F91. The
    // complement is computed as an int, so the mask cuts it to 16 bits.
    EXPECT_EQ(s101::crc({ reinterpret_cast<const uint8_t*>(check.data()), check.size() }), uint16_t(~0x906E & 0xFFFF));
}

TEST(S101, EscapesReservedBytesAndRoundTrips)
{
    // The second case carries all the values from F8 to FF, so each of them has to be escaped and
    // restored. The last one is a bare header with nothing behind it.
    const struct {
        const char* name;
        Bytes package;
    } cases[] = {
        { "plain", hex("00 0E 00 01 C0 01 02 1F 02 60 03 6B 01 00") },
        { "every reserved byte", hex("00 0E 00 01 C0 F8 F9 FA FB FC FD FE FF") },
        { "empty payload", hex("00 0E 00 01") },
    };
    for (const auto& c : cases) {
        const Bytes f = s101::frame(c.package);
        // Between BOF and EOF no byte of 0xF8 and above travels unescaped except CE.
        for (size_t i = 1; i + 1 < f.size(); ++i)
            EXPECT_TRUE(f[i] < s101::kInvalid || f[i] == s101::kCe) << c.name << " at " << i;
        // The package comes back without BOF, EOF, escapes and CRC, so it can be compared directly
        // with what went into frame().
        const auto got = packagesOf(f);
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0], c.package) << c.name;
    }
    // An escaped byte is sent as CE followed by the byte XOR 0x20: FE becomes CE DE. Index 0 is
    // the BOF.
    const Bytes esc = s101::frame(hex("FE"));
    EXPECT_EQ(esc[1], s101::kCe);
    EXPECT_EQ(esc[2], 0xDE);
}

TEST(S101, DecoderDropsBrokenFramesAndKeepsGoing)
{
    const Bytes good = s101::frame(s101::keepAliveRequest(0));
    Bytes badCrc = good;
    // Index 3 is the command byte, which turns from 01 into 00. Neither value is reserved, so the
    // framing stays whole and the CRC alone tells that the frame is broken.
    badCrc[3] ^= 0x01;
    const struct {
        const char* name;
        Bytes stream;
        size_t packages;
        size_t errors;
    } cases[] = {
        { "one good", good, 1, 0 },
        { "bad crc then good",
            [&] {
                Bytes b = badCrc;
                b.insert(b.end(), good.begin(), good.end());
                return b;
            }(),
            1, 1 },
        { "noise before",
            [&] {
                // Bytes outside a frame are skipped and not counted as errors, and neither is an
                // EOF that no BOF came before.
                Bytes b = hex("01 02 03 FF");
                b.insert(b.end(), good.begin(), good.end());
                return b;
            }(),
            1, 0 },
        { "too short", hex("FE 00 FF"), 0, 1 },
        { "escape at the end", hex("FE 00 0E FD FF"), 0, 1 },
        { "unescaped reserved", hex("FE 00 0E FA 01 FF"), 0, 1 },
        { "cut and restarted",
            [&] {
                // The cut frame is FE 00 0E 01 without an EOF. The next BOF ends it, which counts
                // as one error, and the frame that starts there must still be decoded in full.
                Bytes b(good.begin(), good.begin() + 4);
                b.insert(b.end(), good.begin(), good.end());
                return b;
            }(),
            1, 1 },
    };
    for (const auto& c : cases) {
        size_t errors = 0;
        EXPECT_EQ(packagesOf(c.stream, &errors).size(), c.packages) << c.name;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

// The decoder has to keep its state between feeds. FF and FE in the first payload are escaped, so
// each of those pairs is split over two calls, and the second frame must start cleanly after the
// first.
TEST(S101, ByteByByteFeedGivesTheSamePackages)
{
    Bytes stream = s101::frame(hex("00 0E 00 01 C0 01 02 1F 02 FF FE 01"));
    const Bytes second = s101::frame(s101::keepAliveResponse(3));
    stream.insert(stream.end(), second.begin(), second.end());
    std::vector<Bytes> got;
    s101::Decoder d([&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); });
    for (uint8_t b : stream)
        d.feed({ &b, 1 });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], s101::keepAliveResponse(3));
}

TEST(S101, OversizedFrameIsDroppedWithoutGrowingForever)
{
    Bytes stream { s101::kBof };
    // 0x11 is not reserved, so nothing but the size can be wrong with this frame.
    stream.insert(stream.end(), s101::kMaxPackage + 100, 0x11);
    stream.push_back(s101::kEof);
    size_t errors = 0;
    EXPECT_TRUE(packagesOf(stream, &errors).empty());
    // One error for the whole frame: neither the further bytes over the limit nor the closing EOF
    // may count again.
    EXPECT_EQ(errors, 1u);
}

TEST(S101, AssemblerJoinsMultiPackageMessages)
{
    // The limit is 16 bytes for the joined message. The three parts below make 2 + 1 + 2 = 5
    // bytes, well under it.
    s101::Assembler a(16);
    Bytes msg;
    bool complete = false;
    const Bytes one = hex("01 02"), two = hex("03"), three = hex("04 05");
    // add() returns whether the package was accepted, while complete tells whether msg now holds a
    // whole message. A first package is accepted without completing anything.
    EXPECT_TRUE(a.add({ 0, s101::kFlagFirst, one }, msg, complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(a.add({ 0, 0, two }, msg, complete));
    EXPECT_TRUE(a.add({ 0, s101::kFlagLast, three }, msg, complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(msg, hex("01 02 03 04 05"));
    // A middle package without a start, and a message over the limit, are refused.
    EXPECT_FALSE(a.add({ 0, 0, two }, msg, complete));
    // 20 bytes against the limit of 16: being a message in one package does not exempt it.
    const Bytes big(20, 1);
    EXPECT_FALSE(a.add({ 0, s101::kFlagSingle, big }, msg, complete));
    // complete was true after the last part above, so a refused package has to leave it false, or
    // a caller would take the old message for a new one.
    EXPECT_FALSE(complete);
}

// ---- BER -----------------------------------------------------------------------------------------

TEST(Ber, IntegersTakeTheFewestBytes)
{
    // The values sit on both sides of the places where the length changes. 128 needs a leading 00
    // because 80 alone reads as -128, and -129 needs FF 7F because 7F alone reads as 127.
    const struct {
        int64_t v;
        const char* bytes;
    } cases[] = {
        { 0, "02 01 00" },
        { 127, "02 01 7F" },
        { 128, "02 02 00 80" },
        { -1, "02 01 FF" },
        { -128, "02 01 80" },
        { -129, "02 02 FF 7F" },
        { 0x20700, "02 03 02 07 00" },
        { INT64_MAX, "02 08 7F FF FF FF FF FF FF FF" },
        { INT64_MIN, "02 08 80 00 00 00 00 00 00 00" },
    };
    for (const auto& c : cases) {
        ber::Writer w;
        w.integer(c.v);
        EXPECT_EQ(w.bytes(), hex(c.bytes)) << c.v;
        ber::Reader r(w.bytes());
        const auto e = r.next();
        ASSERT_TRUE(e);
        EXPECT_EQ(ber::readInteger(*e), c.v);
    }
}

TEST(Ber, ValuesRoundTrip)
{
    // Compared with ==, so one lost bit of the mantissa fails the test. The infinities are
    // included; NaN could not be checked this way, as it is not equal to itself.
    const double reals[] = { 0.0, 1.0, -1.5, 3.25, 1e-9, 123456.789, -2.5e100, HUGE_VAL, -HUGE_VAL };
    for (double d : reals) {
        ber::Writer w;
        w.real(ber::universal(ber::kReal), d);
        ber::Reader r(w.bytes());
        const auto e = r.next();
        ASSERT_TRUE(e);
        ASSERT_TRUE(ber::readReal(*e)) << d;
        EXPECT_EQ(*ber::readReal(*e), d);
    }
    // Each number travels in groups of seven bits: 127 is the last that fits one byte and 16383
    // the last that fits two, while 0xFFFFFFFF needs five. The empty path must survive too, since
    // it stands for the root.
    const std::vector<std::vector<uint32_t>> paths = { {}, { 0 }, { 0, 2, 7 }, { 127, 128, 16383, 16384, 0xFFFFFFFF } };
    for (const auto& p : paths) {
        ber::Writer w;
        w.relativeOid(ber::universal(ber::kRelativeOid), p);
        ber::Reader r(w.bytes());
        EXPECT_EQ(ber::readRelativeOid(*r.next()), p);
    }
    ber::Writer w;
    // The three values follow each other without a container, so they must be read in the order
    // they were written. The last two bytes of the text are one character in UTF-8, and the length
    // has to count bytes.
    w.utf8("Input Level \xc3\xa4");
    w.boolean(true);
    w.boolean(false);
    ber::Reader r(w.bytes());
    EXPECT_EQ(ber::readUtf8(*r.next()), "Input Level \xc3\xa4");
    EXPECT_EQ(ber::readBoolean(*r.next()), true);
    EXPECT_EQ(ber::readBoolean(*r.next()), false);
    EXPECT_TRUE(r.atEnd());
}

TEST(Ber, LongLengthsHighTagsAndIndefiniteContainers)
{
    ber::Writer w;
    w.begin(ber::application(40)); // a tag number above 30 takes more bytes
    w.utf8(std::string(300, 'x')); // a length above 255 takes two bytes
    w.end();
    // 7F is the application class, the constructed bit and the mark for a longer tag; 28 is 40.
    // The text takes 4 + 300 = 304 bytes, 0x0130, so 82 announces two length bytes and 01 is the
    // first of them.
    EXPECT_EQ(Bytes(w.bytes().begin(), w.bytes().begin() + 4), hex("7F 28 82 01"));
    ber::Reader r(w.bytes());
    const auto e = r.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, ber::application(40));
    // enter() gives a reader of its own for the contents, and the outer reader keeps its place.
    ber::Reader in = r.enter(*e);
    EXPECT_EQ(ber::readUtf8(*in.next())->size(), 300u);

    // Indefinite outside, definite inside, as libember and our multi-package messages write.
    ber::Writer iw;
    // With true the container gets the length byte 80, and end() closes it with 00 00 instead of
    // filling in a length.
    iw.begin(ber::application(0), true);
    iw.begin(ber::context(0), true);
    iw.integer(5);
    iw.end();
    iw.integer(6);
    iw.end();
    // Read as 60 80, A0 80, the integer 5, 00 00 for the inner container, the integer 6, and 00 00
    // for the outer one.
    EXPECT_EQ(iw.bytes(), hex("60 80 A0 80 02 01 05 00 00 02 01 06 00 00"));
    ber::Reader ir(iw.bytes());
    const auto outer = ir.next();
    ASSERT_TRUE(outer);
    ber::Reader o = ir.enter(*outer);
    const auto first = o.next();
    ASSERT_TRUE(first);
    // The 5 is read through a separate reader, so the next call on o must land behind the inner
    // container's end mark, on the 6.
    EXPECT_EQ(ber::readInteger(*o.enter(*first).next()), 5);
    EXPECT_EQ(ber::readInteger(*o.next()), 6);
    // The outer reader has to count the closing 00 00 as part of the element, or it would find two
    // stray bytes here.
    EXPECT_TRUE(ir.atEnd());
}

TEST(Ber, MalformedInputIsRefusedNotOverread)
{
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        { "length past the end", "04 05 01 02" },
        { "length of length too big", "04 85 01 01 01 01 01" },
        { "cut length", "04 82 01" },
        { "indefinite without end", "60 80 02 01 05" },
        { "indefinite primitive", "04 80 00 00" },
        { "cut tag number", "7F 81" },
        { "stray end of contents", "00 00" },
    };
    for (const auto& c : cases) {
        const Bytes b = hex(c.bytes);
        ber::Reader r(b);
        // next() gives nothing both at a proper end and on bad input; failed() is what tells the
        // two apart. The loop must also come to an end for each of these inputs.
        while (r.next()) { }
        EXPECT_TRUE(r.failed()) << c.name;
    }
    // Nesting deeper than the limit is refused instead of recursing on.
    Bytes deep;
    for (int i = 0; i < 200; ++i)
        deep.insert(deep.end(), { 0x60, 0x80 });
    ber::Reader r(deep);
    // The very first next() refuses: the end of an indefinite container is found by walking
    // through what it holds, so the depth matters before anybody enters it.
    EXPECT_FALSE(r.next());
    EXPECT_TRUE(r.failed());
}

// ---- Glow ----------------------------------------------------------------------------------------

TEST(Glow, ConsumerGetDirectoryOnTheRootDecodes)
{
    // How libember-based consumers ask for the top level: Root, RootElementCollection, [0],
    // Command 32, all indefinite.
    const Bytes msg = hex("60 80 6B 80 A0 80 62 80 A0 03 02 01 20 00 00 00 00 00 00 00 00");
    // The eight zero bytes are four end marks, one for each 80 above. The command's own number has
    // a definite length, 03, and so has no mark.
    Seen s;
    EXPECT_TRUE(g::decodeMessage(msg, s.callbacks()));
    ASSERT_EQ(s.commands.size(), 1u);
    // The command lies directly in the root's collection with no element around it, so its path is
    // empty.
    EXPECT_TRUE(s.commands[0].first.empty());
    EXPECT_EQ(s.commands[0].second.number, g::CommandGetDirectory);
}

TEST(Glow, NestedAndQualifiedCommandsGiveTheSamePath)
{
    // Nested: Node 0 > Node 2 > Parameter 5 > Command Subscribe.
    ber::Writer w;
    // Written container by container because a nested path has to be gathered from the elements
    // around the command, while a qualified one carries it ready made.
    w.begin(ber::application(0));
    w.begin(ber::application(11));
    w.begin(ber::context(0));
    const uint32_t numbers[] = { 0, 2 };
    for (uint32_t n : numbers) {
        // Each round writes one node: its number in [0], which is closed again, then its children
        // in [2], a collection and the [0] of the next entry. Those stay open, so the next element
        // lands inside this one.
        w.begin(ber::application(3));
        w.begin(ber::context(0));
        w.integer(n);
        w.end();
        w.begin(ber::context(2));
        w.begin(ber::application(4));
        w.begin(ber::context(0));
    }
    w.begin(ber::application(1));
    w.begin(ber::context(0));
    w.integer(5);
    w.end();
    w.begin(ber::context(2));
    w.begin(ber::application(4));
    w.begin(ber::context(0));
    g::writeCommand(w, { g::CommandSubscribe, g::MaskAll, std::nullopt });
    // Fifteen containers opened above are still open here: three around the message and four for
    // each of the three elements.
    while (w.depth())
        w.end();
    Seen nested;
    // w holds bare BER, so it goes straight to decodeMessage. The qualified message below is
    // framed in S101 and has to pass through a Reader.
    EXPECT_TRUE(g::decodeMessage(w.bytes(), nested.callbacks()));

    const uint32_t path[] = { 0, 2, 5 };
    Seen qualified;
    const Bytes frame = g::singleMessage([&](ber::Writer& q) {
        g::writeQualifiedCommand(q, g::Kind::Parameter, path, { g::CommandSubscribe, g::MaskAll, std::nullopt });
    });
    g::Reader reader(qualified.callbacks());
    reader.feed(frame);

    for (Seen* s : { &nested, &qualified }) {
        ASSERT_EQ(s->commands.size(), 1u);
        EXPECT_EQ(s->commands[0].first, std::vector<uint32_t>({ 0, 2, 5 }));
        EXPECT_EQ(s->commands[0].second.number, g::CommandSubscribe);
        EXPECT_TRUE(s->errors.empty());
    }
}

TEST(Glow, ElementsRoundTripWithTheirFields)
{
    g::Contents param;
    // fields names the members that are filled in below; a reader looks at these bits to tell a
    // value that was sent from one left at its default.
    param.fields = g::FieldIdentifier | g::FieldDescription | g::FieldValue | g::FieldAccess | g::FieldMinimum
        | g::FieldMaximum | g::FieldEnumeration;
    param.identifier = "group";
    param.description = "group tag number";
    param.value = g::Value::ofInteger(1);
    param.minimum = g::Value::ofInteger(0);
    param.maximum = g::Value::ofInteger(12);
    param.access = g::AccessReadWrite;
    param.enumeration = "a\nb";
    g::Contents fn;
    fn.fields = g::FieldIdentifier | g::FieldDescription | g::FieldArguments;
    fn.identifier = "Record";
    fn.description = "Start/Stop recording";
    fn.arguments = { { g::Type::Boolean, "Start" } };
    g::Contents node;
    node.fields = g::FieldIdentifier | g::FieldDescription;
    node.identifier = "Commands";
    node.description = "Commands For BR";
    g::Contents octets;
    octets.fields = g::FieldIdentifier | g::FieldValue;
    octets.identifier = "Mic Vu";
    // FF and FE are reserved in S101 and the zeros would end a C string, so this value tests the
    // escaping and that octets are carried by length.
    octets.value = g::Value::ofOctets(hex("02 FF FE 00 3C 50 00 00 01"));

    const uint32_t p1[] = { 0, 0, 6 }, p2[] = { 0, 1, 5 }, p3[] = { 0, 1 }, p4[] = { 0, 2, 17 };
    // One writer makes all the packages of the message, since the flag of a package depends on
    // those before it. The last argument true marks the final one.
    g::MessageWriter m;
    Bytes stream
        = m.package([&](ber::Writer& w) { g::writeQualified(w, g::Kind::Parameter, p1, param, g::FieldAll); }, false);
    // The entries of a braced list are evaluated from left to right, so the packages are made in
    // the order they are sent. As arguments of a function call they would have no such order.
    for (const Bytes& b :
        { m.package([&](ber::Writer& w) { g::writeQualified(w, g::Kind::Function, p2, fn, g::FieldAll); }, false),
            m.package([&](ber::Writer& w) { g::writeQualified(w, g::Kind::Node, p3, node, g::FieldAll); }, false),
            m.package(
                [&](ber::Writer& w) { g::writeQualified(w, g::Kind::Parameter, p4, octets, g::FieldAll); }, true) })
        stream.insert(stream.end(), b.begin(), b.end());

    // Four packages: first, two middle, last.
    const auto packages = packagesOf(stream);
    ASSERT_EQ(packages.size(), 4u);
    // Index 4 is the flags byte, right behind the four header bytes. A middle package has no flag
    // set.
    EXPECT_EQ(packages[0][4], s101::kFlagFirst);
    EXPECT_EQ(packages[1][4], 0);
    EXPECT_EQ(packages[3][4], s101::kFlagLast);

    Seen s;
    g::Reader reader(s.callbacks());
    reader.feed(stream);
    // All four elements must arrive though the message is spread over four packages, each with one
    // element, and in the order they were written.
    ASSERT_EQ(s.elements.size(), 4u);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(s.elements[0].second, std::vector<uint32_t>({ 0, 0, 6 }));
    EXPECT_EQ(s.contents[0].identifier, "group");
    EXPECT_EQ(s.contents[0].value, g::Value::ofInteger(1));
    EXPECT_EQ(s.contents[0].maximum, g::Value::ofInteger(12));
    EXPECT_EQ(s.contents[0].access, g::AccessReadWrite);
    EXPECT_EQ(s.contents[0].enumeration, "a\nb");
    EXPECT_EQ(s.elements[1].first, g::Kind::Function);
    ASSERT_EQ(s.contents[1].arguments.size(), 1u);
    EXPECT_EQ(s.contents[1].arguments[0], (g::TupleItem { g::Type::Boolean, "Start" }));
    EXPECT_EQ(s.elements[2].first, g::Kind::Node);
    EXPECT_EQ(s.contents[2].description, "Commands For BR");
    EXPECT_EQ(s.contents[3].value.octets, hex("02 FF FE 00 3C 50 00 00 01"));

    // A mask lets only the asked fields through.
    Seen masked;
    // The same parameter as above with its seven fields, but written with a mask for the value
    // alone.
    g::Reader mr(masked.callbacks());
    mr.feed(
        g::singleMessage([&](ber::Writer& w) { g::writeQualified(w, g::Kind::Parameter, p1, param, g::FieldValue); }));
    ASSERT_EQ(masked.contents.size(), 1u);
    EXPECT_EQ(masked.contents[0].fields, uint32_t(g::FieldValue));
}

TEST(Glow, InvocationAndResult)
{
    const uint32_t path[] = { 0, 1, 2 };
    // The id is chosen by the consumer and comes back with the result, which is how an answer is
    // matched to its call. The text argument has quotes and braces, which must pass unchanged.
    g::Command invoke { g::CommandInvoke, g::MaskAll,
        g::Invocation { 7, { g::Value::ofString("{\"x\":1}"), g::Value::ofBoolean(true) } } };
    Seen s;
    g::Reader reader(s.callbacks());
    reader.feed(
        g::singleMessage([&](ber::Writer& w) { g::writeQualifiedCommand(w, g::Kind::Function, path, invoke); }));
    ASSERT_EQ(s.commands.size(), 1u);
    const auto& c = s.commands[0].second;
    EXPECT_EQ(s.commands[0].first, std::vector<uint32_t>({ 0, 1, 2 }));
    ASSERT_TRUE(c.invocation);
    EXPECT_EQ(c.invocation->id, 7);
    ASSERT_EQ(c.invocation->arguments.size(), 2u);
    EXPECT_EQ(c.invocation->arguments[0].text, "{\"x\":1}");
    EXPECT_EQ(c.invocation->arguments[1], g::Value::ofBoolean(true));

    // invocationResult() returns framed bytes ready to send, so they go into the same reader as
    // they are. The empty list means a result without values.
    reader.feed(g::invocationResult(7, true, {}));
    EXPECT_EQ(s.results, std::vector<int32_t>({ 7 }));
}

TEST(Glow, KeepAliveReachesThePackageCallbackOnly)
{
    Seen s;
    g::Reader reader(s.callbacks());
    reader.feed(s101::frame(s101::keepAliveRequest(0)));
    // The package is handed over whole, header included, and no error may come from the attempt to
    // read it as Glow.
    ASSERT_EQ(s.other.size(), 1u);
    EXPECT_EQ(s.other[0], s101::keepAliveRequest(0));
    EXPECT_TRUE(s.commands.empty());
    EXPECT_TRUE(s.elements.empty());
}

TEST(Glow, ParameterWriteFromAConsumer)
{
    // A consumer sets "Input Level" (0.4.3) to -6: a QualifiedParameter with the value only.
    // Hand-made, with the access field only: a set without a value.
    const Bytes msg = hex("60 16 6B 14 A0 12 69 10 A0 05 0D 03 00 04 03 A1 07 31 05 A5 03 02 01 03");
    Seen s;
    EXPECT_TRUE(g::decodeMessage(msg, s.callbacks()));
    // A set without a value is still reported, so whoever handles onParameter has to test
    // FieldValue before using the value. The access field sent here is 3.
    ASSERT_EQ(s.parameters.size(), 1u);
    EXPECT_FALSE(s.parameters[0].second.fields & g::FieldValue);

    g::Contents v;
    v.fields = g::FieldValue;
    // -6 is the single byte FA in BER, which is reserved in S101, so it travels as CE DA and must
    // come back negative.
    v.value = g::Value::ofInteger(-6);
    const uint32_t path[] = { 0, 4, 3 };
    Seen s2;
    g::Reader reader(s2.callbacks());
    reader.feed(
        g::singleMessage([&](ber::Writer& w) { g::writeQualified(w, g::Kind::Parameter, path, v, g::FieldAll); }));
    ASSERT_EQ(s2.parameters.size(), 1u);
    EXPECT_EQ(s2.parameters[0].first, std::vector<uint32_t>({ 0, 4, 3 }));
    EXPECT_EQ(s2.parameters[0].second.value, g::Value::ofInteger(-6));
}

TEST(Glow, MalformedMessagesReportAndStop)
{
    // The container lengths are mostly right, so the fault lies in the structure. In the last case
    // 7F promises 127 bytes and 4 follow. An empty message counts as an error too, since it has no
    // root.
    const struct {
        const char* name;
        const char* bytes;
    } cases[] = {
        { "not a root", "61 00" },
        { "empty", "" },
        { "collection entry without [0]", "60 04 6B 02 A1 00" },
        { "element without number", "60 06 6B 04 A0 02 63 00" },
        { "command without number", "60 06 6B 04 A0 02 62 00" },
        { "primitive element", "60 05 6B 03 A0 01 63" },
        { "cut path", "60 0A 6B 08 A0 06 69 04 A0 02 0D 81" },
        { "contents not a set", "60 0C 6B 0A A0 08 69 06 A0 02 0D 00 A1 00" },
        { "length beyond", "60 7F 6B 02 A0 00" },
    };
    for (const auto& c : cases) {
        Seen s;
        // A refusal has to show in both ways: the return value for the direct caller and the error
        // callback for those who feed a Reader.
        EXPECT_FALSE(g::decodeMessage(hex(c.bytes), s.callbacks())) << c.name;
        EXPECT_FALSE(s.errors.empty()) << c.name;
    }
}

// The fuzzer starts from these: each must be a whole consumer message that reaches the
// provider's commands, parameters or keep-alive, without a decoding error.
TEST(EmberCorpus, EverySeedDecodes)
{
    const char* source = std::getenv("BRENVA_SOURCE_DIR");
    // Checked before use, because building a path from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    int seeds = 0;
    for (const auto& entry :
        std::filesystem::directory_iterator(std::filesystem::path(source) / "tests/manager/ember/ember_corpus")) {
        std::ifstream in(entry.path(), std::ios::binary);
        // The {} is the end-of-stream iterator. A seed that cannot be opened gives no bytes,
        // reaches nothing and so fails below.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // The count, the errors and the reader are new for each file, so a seed cannot pass thanks
        // to what an earlier one left behind.
        int reached = 0;
        std::vector<std::string> errors;
        g::ReaderCallbacks cb;
        // Elements and invocation results are not counted: a seed made up of these alone would
        // fail.
        cb.onCommand = [&](std::span<const uint32_t>, const g::Command&) { ++reached; };
        cb.onParameter = [&](std::span<const uint32_t>, const g::Contents&) { ++reached; };
        cb.onPackage = [&](std::span<const uint8_t>) { ++reached; };
        cb.onError = [&](int, const char* text) { errors.emplace_back(text); };
        g::Reader reader(cb);
        reader.feed({ bytes.data(), bytes.size() });
        EXPECT_GT(reached, 0) << entry.path().filename();
        EXPECT_TRUE(errors.empty()) << entry.path().filename() << ": " << (errors.empty() ? "" : errors[0]);
        ++seeds;
    }
    // Without this an empty directory would pass with nothing checked. Raise the number when seeds
    // are added that must not get lost.
    EXPECT_GE(seeds, 6);
}
