#pragma once
// The elements of the remote parameter tree the OSC tests use, registered as the manager does:
// paths from the top container, types and access as the tree gives them.

#include "manager/osc/oscbridge.h"

inline void registerTestTree(OSC& osc)
{
    const OscAddressEntry entries[] = {
        { 0x500, "/root/identity/name", 'P', 's', true },
        { 0x10000, "/root/Commands/Disconnect", 'C', 'N', true },
        { 0x10200, "/root/Commands/Connect", 'C', 's', true },
        { 0x10500, "/root/Commands/Record", 'C', 'T', true },
        { 0x10600, "/root/Commands/Play", 'C', 'T', true },
        { 0x10800, "/root/Commands/Text Message Send", 'C', 's', true },
        { 0x20000, "/root/Connection Info/Status", 'P', 'i', false },
        { 0x20800, "/root/Connection Info/Live Vu values", 'P', 'b', false },
        { 0x20A00, "/root/Connection Info/Connection Time", 'P', 's', false },
        { 0x40300, "/root/Audio IO/Input Level", 'P', 'i', true },
        { 0x40400, "/root/Audio IO/Output Level", 'P', 'i', true },
        { 0x70000, "/root/Remote/ZOVE-DI routing", 'P', 'i', true },
    };
    for (const OscAddressEntry& e : entries)
        osc.addAddress(e);
}
