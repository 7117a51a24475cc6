// The OSC addresses the bridge takes from the parameter tree.
#include "manager/distribution/treeaddresses.h"
#include "manager/osc/oscbridge.h"

#include <gtest/gtest.h>

// Fills a fresh OSC object through registerTreeAddresses and checks a sample of its table. Each
// row is looked up by its qirapar number and compared in path, kind, type tag and write access, so
// a change to any of these in the tree shows up here.
TEST(TreeAddresses, EveryElementGetsItsPathTagAndAccess)
{
    OSC osc;
    registerTreeAddresses(osc);
    struct Case {
        int qirapar;
        const char* path;
        char kind, tag;
        bool writable;
    };
    const Case cases[] = {
        { 0x500, "identity/name", 'P', 's', true },
        { 0x600, "identity/group", 'P', 'i', true },
        { 0x000, "identity/product", 'P', 's', false },
        { 0x10000, "Commands/Disconnect", 'C', 'N', true },
        { 0x10200, "Commands/Connect", 'C', 's', true },
        { 0x10400, "Commands/WarningAcknowledge", 'C', 'i', true },
        { 0x10500, "Commands/Record", 'C', 'T', true },
        { 0x10700, "Commands/Restart", 'C', 'N', true },
        { 0x10800, "Commands/TextMessageSend", 'C', 's', true },
        { 0x20000, "ConnectionInfo/Status", 'P', 'i', false },
        { 0x20700, "ConnectionInfo/Livejitterbuffer", 'P', 'i', false },
        { 0x20800, "ConnectionInfo/LiveVuvalues", 'P', 'b', false },
        { 0x30000, "SIPandSTUNInfo/SIPStatus", 'P', 'i', false },
        { 0x40300, "AudioIO/InputLevel", 'P', 'i', true },
        { 0x70000, "Remote/ZOVE-DIrouting", 'P', 'i', true },
    };
    for (const Case& c : cases) {
        const OscAddressEntry* e = osc.entry(c.qirapar);
        // Stops the test on a missing entry, since the checks below dereference it.
        ASSERT_NE(e, nullptr) << c.path;
        EXPECT_EQ(e->path, QString::fromLatin1(c.path));
        EXPECT_EQ(e->kind, c.kind) << c.path;
        EXPECT_EQ(e->tag, c.tag) << c.path;
        EXPECT_EQ(e->writable, c.writable) << c.path;
    }
    // Nodes are no addresses.
    EXPECT_EQ(osc.entry(-1), nullptr);
    // The length is given because the literal holds zero bytes. The 24 characters of the path take
    // four zeros to reach 28, as OSC ends a string with at least one and pads to a multiple of
    // four; the tag string brings it to 32, and -6 as a big-endian 32-bit integer to 36.
    EXPECT_EQ(osc.packetBuild(2, 0x40300, -6, nullptr),
        QByteArray("/br/2/AudioIO/InputLevel\0\0\0\0,i\0\0\xFF\xFF\xFF\xFA", 36));
}
