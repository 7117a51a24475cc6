#pragma once
// The part of the Glow schema (Ember+ DTD 2.x) a provider needs: nodes, parameters and
// functions, nested or qualified; commands (GetDirectory with its field mask, Subscribe,
// Unsubscribe, Invoke with its arguments) and invocation results; over S101 with keep-alive.
//
// Plain C++; every call on the owner's thread.

#include "manager/ember/ber.h"
#include "manager/ember/s101.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ember::glow
{

// Glow parameter types.
enum class Type : int { None = 0, Integer = 1, Real = 2, String = 3, Boolean = 4, Trigger = 5, Enum = 6, Octets = 7 };

enum Access : int { AccessNone = 0, AccessRead = 1, AccessWrite = 2, AccessReadWrite = 3 };

// A Glow value. Integer, boolean and enum live in integer.
struct Value {
    Type type = Type::None;
    int64_t integer = 0;
    double real = 0;
    std::string text; // String
    Bytes octets; // Octets

    static Value ofInteger(int64_t v) { return { Type::Integer, v, 0, {}, {} }; }
    static Value ofBoolean(bool v) { return { Type::Boolean, v ? 1 : 0, 0, {}, {} }; }
    static Value ofReal(double v) { return { Type::Real, 0, v, {}, {} }; }
    static Value ofString(std::string v) { return { Type::String, 0, 0, std::move(v), {} }; }
    static Value ofOctets(Bytes v) { return { Type::Octets, 0, 0, {}, std::move(v) }; }
    bool operator==(const Value&) const = default;
};

// Which fields a set of contents carries (bit set of our own).
enum Field : uint32_t {
    FieldIdentifier = 1u << 0,
    FieldDescription = 1u << 1,
    FieldValue = 1u << 2,
    FieldMinimum = 1u << 3,
    FieldMaximum = 1u << 4,
    FieldAccess = 1u << 5,
    FieldEnumeration = 1u << 6,
    FieldArguments = 1u << 7,
    FieldResult = 1u << 8,
    FieldType = 1u << 9,
    FieldAll = 0xFFFFu,
};

// The field mask of a GetDirectory command as it travels.
enum DirFieldMask : int {
    MaskSparse = -2,
    MaskAll = -1,
    MaskDefault = 0,
    MaskIdentifier = 1,
    MaskDescription = 2,
    MaskTree = 3,
    MaskValue = 4,
    MaskConnections = 5
};
// What a GetDirectory's mask asks for, in our field bits.
uint32_t fieldsForMask(int dirFieldMask);

struct TupleItem {
    Type type = Type::None;
    std::string name;
    bool operator==(const TupleItem&) const = default;
};

// The contents of a node, parameter or function; fields says which members count.
struct Contents {
    uint32_t fields = 0;
    std::string identifier;
    std::string description;
    Value value;
    Value minimum;
    Value maximum;
    int access = AccessNone;
    std::string enumeration; // entries separated by a line feed
    Type type = Type::None;
    std::vector<TupleItem> arguments; // functions
    std::vector<TupleItem> result; // functions
};

enum class Kind { Node, Parameter, Function };

enum CommandNumber : int {
    CommandSubscribe = 30,
    CommandUnsubscribe = 31,
    CommandGetDirectory = 32,
    CommandInvoke = 33
};

struct Invocation {
    std::optional<int32_t> id;
    std::vector<Value> arguments;
};

struct Command {
    int number = 0;
    int dirFieldMask = MaskAll;
    std::optional<Invocation> invocation;
};

// ---- encoding ----------------------------------------------------------------------------------

// One qualified element (QualifiedNode, QualifiedParameter or QualifiedFunction) with the
// contents' fields that mask lets through.
void writeQualified(ber::Writer& w, Kind kind, std::span<const uint32_t> path, const Contents& c, uint32_t mask);
// A command as a child of a qualified element (how a consumer asks).
void writeQualifiedCommand(ber::Writer& w, Kind kind, std::span<const uint32_t> path, const Command& command);
void writeCommand(ber::Writer& w, const Command& command);

// Builds the S101 frames of one Glow message: the root opens in the first package, each
// element goes into a package of its own, the last package closes the root.
class MessageWriter
{
public:
    explicit MessageWriter(uint8_t slot = 0)
        : slot_(slot)
    {
    }
    // The frame of the next package holding one root element written by fill.
    Bytes package(const std::function<void(ber::Writer&)>& fill, bool last);
    bool started() const { return started_; }

private:
    uint8_t slot_;
    bool started_ = false;
};

// A whole single-package message holding the root elements fill writes.
Bytes singleMessage(const std::function<void(ber::Writer&)>& fill, uint8_t slot = 0);
// An invocation result as a single-package message.
Bytes invocationResult(int32_t id, bool success, std::span<const Value> result, uint8_t slot = 0);

// ---- decoding ----------------------------------------------------------------------------------

// Error numbers given to the error callback.
enum Error : int { ErrorFraming = 1, ErrorBer = 2, ErrorGlow = 3, ErrorMessage = 4 };

struct ReaderCallbacks {
    // A command on the element at path (empty path: the top level).
    std::function<void(std::span<const uint32_t> path, const Command&)> onCommand;
    // A parameter's contents as a consumer sent them.
    std::function<void(std::span<const uint32_t> path, const Contents&)> onParameter;
    // Every node, parameter and function as read, with its contents (empty when it had none);
    // what a consumer uses to follow a provider.
    std::function<void(Kind kind, std::span<const uint32_t> path, const Contents&)> onElement;
    // An invocation result: its id and success flag.
    std::function<void(int32_t id, bool success)> onInvocationResult;
    // An S101 package that carries no Glow data (keep-alive and the like), slot byte first.
    std::function<void(std::span<const uint8_t> package)> onPackage;
    std::function<void(int error, const char* text)> onError;
};

// Decodes one whole Glow message (the BER of a Root) and calls back for each command and
// parameter in it. False when the message is malformed; what came before the fault was
// already handed on.
bool decodeMessage(std::span<const uint8_t> message, const ReaderCallbacks& cb);

// A consumer's byte stream: S101 frames, multi-package messages, Glow decoding.
class Reader
{
public:
    explicit Reader(ReaderCallbacks callbacks);
    void feed(std::span<const uint8_t> bytes);

private:
    void package(std::span<const uint8_t> p);

    ReaderCallbacks cb_;
    s101::Decoder decoder_;
    s101::Assembler assembler_;
};

} // namespace ember::glow
