#pragma once
// The fixed tree of remotely visible values and commands of one managed instance: "root" with
// eight nodes, each holding its parameters and functions. An element's qirapar is its Ember+
// path, one byte per level from the top (node << 16 | element << 8); nodes carry -1.
//
// Plain C++; built once per provider, only values change afterwards. Owner's thread only.

#include "manager/ember/glow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class EmberKind : int { Node = 0, Parameter = 1, Function = 3 };

struct EmberArgument {
    ember::glow::Type type = ember::glow::Type::None;
    std::string name;
};

// One node, parameter or function; owns its children (at most 255, in number order).
struct EmberElement {
    static constexpr int kMaxChildren = 255;

    EmberKind kind = EmberKind::Node;
    uint32_t fields = 0; // ember::glow::Field bits the element carries when encoded
    std::string identifier;
    std::string description;
    // parameters
    ember::glow::Value value;
    ember::glow::Value minimum;
    ember::glow::Value maximum;
    int access = ember::glow::AccessNone;
    std::string enumeration; // entries separated by a line feed, entry index = value
    size_t octetsLength = 0; // [bytes] fixed length of an octets parameter
    // functions
    std::vector<EmberArgument> arguments;
    int32_t qirapar = -1;
    std::vector<std::unique_ptr<EmberElement>> children;

    // Adds a child as the next number; a 256th child is ignored (nullptr).
    EmberElement* add(std::unique_ptr<EmberElement> child);
    int childCount() const { return int(children.size()); }
    // The value type of a parameter, or of a function's first argument (None without one).
    ember::glow::Type valueType() const;
    // The element as Glow contents, all its fields.
    ember::glow::Contents contents() const;
};

// Where a path led: the deepest element reached and how many path levels were walked.
struct EmberLookup {
    EmberElement* element = nullptr;
    size_t depth = 0;
};

class EmberTree
{
public:
    EmberTree(); // builds the whole tree
    EmberTree(const EmberTree&) = delete;
    EmberTree& operator=(const EmberTree&) = delete;

    // The top container (no identifier, qirapar -1); its only child is "root".
    EmberElement& top() { return top_; }
    const EmberElement& top() const { return top_; }

    // Walks path from the top container, stopping at a number that is not below the current
    // element's child count.
    EmberLookup lookup(std::span<const uint32_t> path);
    // The element whose qirapar this is, or nullptr when the identifier is not in the tree.
    EmberElement* find(int32_t qirapar);
    // The path of three numbers of a qirapar.
    static std::vector<uint32_t> pathOf(int32_t qirapar);

    // Every parameter and function under node in number order, depth first.
    static void walk(const EmberElement& node, const std::function<void(const EmberElement&)>& visit);

private:
    EmberElement top_;
};

// The "Status" value for an instance status code; nothing for -2 (the status stays as it was).
std::optional<int> emberStatusForCode(int statusCode);
