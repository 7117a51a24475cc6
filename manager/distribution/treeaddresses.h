#pragma once
// The OSC addresses of the remote parameter tree: every parameter and function with its path of
// identifiers, its type tag and whether a received message may set it.

#include <QString>

class OSC;
struct EmberElement;

// Walks the children of node in number order; each path is prefix, "/" and the identifier.
void registerOscAddresses(OSC& bridge, const EmberElement& node, const QString& prefix);
// The whole tree of an instance (all instances have the same), from its top container.
void registerTreeAddresses(OSC& bridge);
