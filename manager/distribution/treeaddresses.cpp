/*
 * Walks a freshly built Ember+ tree depth first and gives the OSC bridge one address for each
 * parameter and function; container nodes only lengthen the path of what lies below them.
 */
#include "manager/distribution/treeaddresses.h"

#include "manager/osc/oscbridge.h"
#include "manager/tree/embertree.h"

namespace
{

char tagOf(ember::glow::Type type)
{
    switch (type) {
    case ember::glow::Type::Integer:
    case ember::glow::Type::Enum:
        return 'i';
    case ember::glow::Type::Real:
        return 'f';
    case ember::glow::Type::String:
        return 's';
    case ember::glow::Type::Boolean:
        return 'T';
    case ember::glow::Type::Octets:
        return 'b';
    default:
        return 'N';
    }
}

} // namespace

void registerOscAddresses(OSC& bridge, const EmberElement& node, const QString& prefix)
{
    for (const auto& child : node.children) {
        const QString path = prefix + QLatin1Char('/') + QString::fromStdString(child->identifier);
        switch (child->kind) {
        case EmberKind::Parameter:
            bridge.addAddress(
                { child->qirapar, path, 'P', tagOf(child->valueType()), child->access >= ember::glow::AccessWrite });
            break;
        case EmberKind::Function:
            // A function is registered as settable without a look at its access, unlike a
            // parameter.
            bridge.addAddress({ child->qirapar, path, 'C', tagOf(child->valueType()), true });
            break;
        case EmberKind::Node:
            registerOscAddresses(bridge, *child, path);
            break;
        }
    }
}

void registerTreeAddresses(OSC& bridge)
{
    const EmberTree tree;
    // The empty prefix leaves the top container's own identifier out, so its child "a" becomes
    // "/a".
    registerOscAddresses(bridge, tree.top(), QString());
}
