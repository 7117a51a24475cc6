// The tree's shape, numbering and lookups as control systems and the publishing path rely on.
#include "manager/remoteparameter.h"
#include "manager/tree/embertree.h"

#include <gtest/gtest.h>

#include <set>

namespace g = ember::glow;

// Element numbers are positions: moving or inserting an entry in a node shifts the number of those
// after it, so this test pins the counts as well as the names.
TEST(EmberTree, ShapeAndNumbering)
{
    EmberTree t;
    ASSERT_EQ(t.top().childCount(), 1);
    const EmberElement& root = *t.top().children[0];
    EXPECT_EQ(root.identifier, "root");
    ASSERT_EQ(root.childCount(), 8);
    const char* nodes[]
        = { "identity", "Commands", "Connection Info", "SIP and STUN Info", "Audio IO", "Recording", "Play", "Remote" };
    int elements = 0;
    std::set<int> seen;
    for (int n = 0; n < 8; ++n) {
        const EmberElement& node = *root.children[size_t(n)];
        EXPECT_EQ(node.identifier, nodes[n]);
        // Nodes carry -1 because 0 is a real number here: the first element of "identity" has 0 <<
        // 16 | 0 << 8, which is 0.
        EXPECT_EQ(node.qirapar, -1);
        for (int i = 0; i < node.childCount(); ++i) {
            const EmberElement& e = *node.children[size_t(i)];
            // The qirapar is the element's path, one byte per level.
            EXPECT_EQ(e.qirapar, n << 16 | i << 8) << e.identifier;
            EXPECT_NE(e.kind, EmberKind::Node);
            EXPECT_FALSE(e.identifier.empty());
            // The cast matters for identifiers with bytes above 127: isdigit is undefined for a
            // negative char.
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(e.identifier[0])));
            EXPECT_EQ(e.identifier.find('/'), std::string::npos);
            EXPECT_TRUE(seen.insert(e.qirapar).second);
            ++elements;
        }
    }
    // The total leaves out the eight nodes, the root and the top element.
    EXPECT_EQ(elements, 55);
    EXPECT_EQ(root.children[2]->childCount(), 21);
    // Worked example: node 2 gives 0x20000 and child 20, which is 0x14, gives 0x1400, together
    // 0x21400. It is the last of the 21 children.
    EXPECT_EQ(root.children[2]->children[20]->qirapar, 0x21400);
}

TEST(EmberTree, ElementsAsTheTablesGiveThem)
{
    EmberTree t;
    // For a function, the type column is that of its argument: String for "Connect", Boolean for
    // "Record", None where it takes nothing. Functions have no access rights, so theirs is
    // AccessNone.
    const struct {
        int par;
        const char* id;
        EmberKind kind;
        g::Type type;
        int access;
    } cases[] = {
        { kParProduct, "product", EmberKind::Parameter, g::Type::String, g::AccessRead },
        { kParName, "name", EmberKind::Parameter, g::Type::String, g::AccessReadWrite },
        { kParGroup, "group", EmberKind::Parameter, g::Type::Integer, g::AccessReadWrite },
        { kParConnect, "Connect", EmberKind::Function, g::Type::String, g::AccessNone },
        { kParDisconnect, "Disconnect", EmberKind::Function, g::Type::None, g::AccessNone },
        { kParRecord, "Record", EmberKind::Function, g::Type::Boolean, g::AccessNone },
        { kParRestart, "Restart", EmberKind::Function, g::Type::None, g::AccessNone },
        { kParStatus, "Status", EmberKind::Parameter, g::Type::Integer, g::AccessRead },
        { kParLiveVuValues, "Live Vu values", EmberKind::Parameter, g::Type::Octets, g::AccessRead },
        { kParJitterBuffer, "Jitter buffer", EmberKind::Parameter, g::Type::Integer, g::AccessReadWrite },
        { kParInputLevel, "Input Level", EmberKind::Parameter, g::Type::Integer, g::AccessReadWrite },
        { kParZoveRouting, "ZOVE-DI routing", EmberKind::Parameter, g::Type::Integer, g::AccessReadWrite },
        { kParStationRouting, "Station routing", EmberKind::Parameter, g::Type::String, g::AccessRead },
    };
    for (const auto& c : cases) {
        const EmberElement* e = t.find(c.par);
        // The assertion ends the test on a missing element, before the lines below dereference the
        // pointer.
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(e->identifier, c.id);
        EXPECT_EQ(e->kind, c.kind) << c.id;
        EXPECT_EQ(e->valueType(), c.type) << c.id;
        EXPECT_EQ(e->access, c.access) << c.id;
    }
    EXPECT_EQ(t.find(kParProduct)->value.text, "Brenva");
    EXPECT_EQ(t.find(kParCompany)->value.text, "Quendal");
    EXPECT_EQ(t.find(kParGroup)->value.integer, 1);
    EXPECT_EQ(t.find(kParGroup)->maximum.integer, 12);
    EXPECT_EQ(t.find(kParLiveVuValues)->value.octets.size(), 6u);
    EXPECT_EQ(t.find(kParMicVu)->value.octets.size(), 9u);
    EXPECT_EQ(t.find(kParDestination)->value.text, "..");
    // The entries are separated by newlines and count from 0, so "Not Ready" is 0 and "Stand By"
    // is 1. The 19 characters are 10 for the first entry and 9 for the second, newlines included.
    EXPECT_EQ(t.find(kParStatus)->enumeration.substr(0, 19), "Not Ready\nStand By\n");
    // A function with an argument carries it; one without carries only its texts.
    EXPECT_TRUE(t.find(kParConnect)->fields & g::FieldArguments);
    EXPECT_FALSE(t.find(kParDisconnect)->fields & g::FieldArguments);
}

TEST(EmberTree, Lookups)
{
    EmberTree t;
    // A lookup goes down as far as the path matches and returns the last element reached, with
    // depth counting the steps that matched. { 0, 2, 30 } stops at "Connection Info" with depth 2,
    // since its children end at 20; { 0, 2, 8, 1 } stops at depth 3, as "Live Vu values" has no
    // child. A depth smaller than the path's length therefore marks a partial match.
    const struct {
        std::vector<uint32_t> path;
        std::string id;
        size_t depth;
    } paths[] = {
        { {}, "", 0 },
        { { 5 }, "", 0 },
        { { 0 }, "root", 1 },
        { { 0, 2, 30 }, "Connection Info", 2 },
        { { 0, 2, 8 }, "Live Vu values", 3 },
        { { 0, 2, 8, 1 }, "Live Vu values", 3 },
    };
    for (const auto& p : paths) {
        const EmberLookup l = t.lookup(p.path);
        EXPECT_EQ(l.element->identifier, p.id);
        EXPECT_EQ(l.depth, p.depth);
    }
    EXPECT_EQ(t.find(0x20800)->identifier, "Live Vu values");
    EXPECT_EQ(t.find(0x21500), nullptr); // beyond "Connection Info"
    EXPECT_EQ(t.find(0x20801), nullptr); // the low byte must be zero
    // The nodes hold -1 as their qirapar, so a plain comparison would find one of them; find must
    // give null instead.
    EXPECT_EQ(t.find(-1), nullptr);

    int count = 0;
    // The walk starts at the top but hands the callback just the 55 parameters and functions;
    // counting the nodes, root and top too would give 65.
    EmberTree::walk(t.top(), [&](const EmberElement&) { ++count; });
    EXPECT_EQ(count, 55);
}

// The limit keeps a child's index within its one byte of the qirapar: the last one accepted is
// 254, or 0xFE. An index of 256 shifted by 8 would be 0x10000 and run into the node's byte.
TEST(EmberTree, AddingBeyond255ChildrenIsIgnored)
{
    EmberElement e;
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(e.add(std::make_unique<EmberElement>()));
    EXPECT_EQ(e.add(std::make_unique<EmberElement>()), nullptr);
    EXPECT_EQ(e.childCount(), 255);
}

TEST(EmberTree, StatusCodesMapToTheEnumeration)
{
    // Several codes share a status: -1 and -100 both give 1, while 2, -4 and 77 all give 0.
    const std::pair<int, int> cases[]
        = { { 0, 7 }, { 1, 5 }, { 3, 3 }, { 4, 8 }, { 5, 9 }, { -1, 1 }, { -100, 1 }, { 2, 0 }, { -4, 0 }, { 77, 0 } };
    for (const auto& [code, status] : cases)
        EXPECT_EQ(emberStatusForCode(code), status) << code;
    EXPECT_FALSE(emberStatusForCode(-2));
}
