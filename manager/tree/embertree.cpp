/*
 * Builds the Ember+ tree of one instance in the constructor and finds elements in it by path or by
 * qirapar. Position is identity: a child's index in its parent is its path number, so the order of
 * the add calls decides every path and has to agree with the qirapar each element is given. find
 * relies on this by walking to the position with lookup and then comparing the stored qirapar. The
 * Status enumeration and emberStatusForCode form a second pair that must stay in step, since the
 * function returns indexes into that list.
 */
#include "manager/tree/embertree.h"

#include "manager/remoteparameter.h"

using ember::glow::Type;
using ember::glow::Value;
namespace g = ember::glow;

// The returned pointer stays valid while siblings are added, because a growing vector moves the
// unique_ptrs and not the elements; the constructor relies on this for root and its nodes. A child
// that no longer fits is destroyed.
EmberElement* EmberElement::add(std::unique_ptr<EmberElement> child)
{
    if (childCount() >= kMaxChildren)
        return nullptr;
    children.push_back(std::move(child));
    return children.back().get();
}

Type EmberElement::valueType() const
{
    // Read from the current value, so storing a value of another type in a parameter also changes
    // the type reported here.
    if (kind == EmberKind::Parameter)
        return value.type;
    if (kind == EmberKind::Function && !arguments.empty())
        return arguments.front().type;
    return Type::None;
}

// Copies the limits, enumeration and arguments even when they are unset; the bits in fields tell
// which of them the element really carries. The children and the qirapar are not part of the
// contents.
g::Contents EmberElement::contents() const
{
    g::Contents c;
    c.fields = fields;
    c.identifier = identifier;
    c.description = description;
    c.value = value;
    c.minimum = minimum;
    c.maximum = maximum;
    c.access = access;
    c.enumeration = enumeration;
    for (const EmberArgument& a : arguments)
        c.arguments.push_back({ a.type, a.name });
    return c;
}

namespace
{

constexpr uint32_t kNodeFields = g::FieldIdentifier | g::FieldDescription;
// The least a parameter carries. The bits for enumeration, minimum and maximum are added where
// those members are filled in.
constexpr uint32_t kParameterFields = g::FieldIdentifier | g::FieldDescription | g::FieldValue | g::FieldAccess;

// An entry's index is the value sent, from 0 for Not Ready to 9 for UDP Error. Reordering or
// inserting entries would change the meaning of the numbers emberStatusForCode returns.
const char* const kStatusEnumeration = "Not Ready\nStand By\nRejected (na)\nCalling\nConnected (na)\nSynchronized\n"
                                       "Audio OK (na)\nIncoming Call Waiting\nUDP Warning\nUDP Error";

// Leaves qirapar at -1, so find never returns a node.
std::unique_ptr<EmberElement> node(const char* id, const char* description)
{
    auto e = std::make_unique<EmberElement>();
    e->kind = EmberKind::Node;
    e->fields = kNodeFields;
    e->identifier = id;
    e->description = description;
    return e;
}

// The tables below fill this by position, so the order of the members matters. To reach a late
// member the earlier ones must be written out: nullptr, 0, 6 sets octets to 6. A null text is
// allowed only for types other than String, as parameter reads it for strings alone.
struct Param {
    RemoteParameterId par;
    const char* id;
    const char* description;
    Type type;
    int access;
    const char* text = ".."; // initial text of a string
    int64_t integer = 0; // initial integer
    size_t octets = 0; // [bytes] octets length
    const char* enumeration = nullptr;
};

std::unique_ptr<EmberElement> parameter(const Param& p)
{
    auto e = std::make_unique<EmberElement>();
    e->kind = EmberKind::Parameter;
    e->fields = kParameterFields;
    e->identifier = p.id;
    e->description = p.description;
    e->access = p.access;
    e->qirapar = p.par;
    switch (p.type) {
    case Type::String:
        e->value = Value::ofString(p.text);
        break;
    case Type::Octets:
        e->octetsLength = p.octets;
        // Starts as zeros at full length, so the value matches octetsLength before the first
        // update.
        e->value = Value::ofOctets(ember::Bytes(p.octets, 0));
        break;
    default:
        e->value = Value::ofInteger(p.integer);
        // ofInteger supplies the number, and this line then sets the type that was asked for,
        // which valueType will report.
        e->value.type = p.type;
        break;
    }
    if (p.enumeration) {
        e->enumeration = p.enumeration;
        e->fields |= g::FieldEnumeration;
    }
    return e;
}

// A function has one argument or none: without argName, argType is ignored and the arguments bit
// stays clear.
std::unique_ptr<EmberElement> function(RemoteParameterId par, const char* id, const char* description,
    Type argType = Type::None, const char* argName = nullptr)
{
    auto e = std::make_unique<EmberElement>();
    e->kind = EmberKind::Function;
    e->identifier = id;
    e->description = description;
    e->qirapar = par;
    e->fields = kNodeFields;
    if (argName) {
        e->arguments.push_back({ argType, argName });
        e->fields |= g::FieldArguments;
    }
    return e;
}

constexpr int R = g::AccessRead;
constexpr int RW = g::AccessReadWrite;

} // namespace

EmberTree::EmberTree()
{
    // The container stands above path number 0, which is root; the nodes below root are therefore
    // 0.0, 0.1 and so on.
    top_.kind = EmberKind::Node;
    EmberElement* root = top_.add(node("root", "root"));

    EmberElement* identity = root->add(node("identity", "Unit features & software versions"));
    identity->add(parameter({ kParProduct, "product", "Product Name", Type::String, R, "Brenva" }));
    identity->add(parameter({ kParCompany, "company", "Manufacturer", Type::String, R, "Quendal" }));
    identity->add(parameter({ kParSerial, "serial", "Serial Number", Type::String, R, "NA" }));
    identity->add(parameter({ kParVersion, "version", "Software Version", Type::String, R, ".." }));
    identity->add(parameter({ kParFeatures, "features", "Unit features", Type::String, R, "NA" }));
    identity->add(parameter({ kParName, "name", "Instance name", Type::String, RW, ".." }));
    // The element is kept in a variable because Param has no place for limits. The minimum and
    // maximum are set together with their field bits, without which they would not count as
    // carried.
    EmberElement* group
        = identity->add(parameter({ kParGroup, "group", "group tag number", Type::Integer, RW, nullptr, 1 }));
    group->minimum = Value::ofInteger(0);
    group->maximum = Value::ofInteger(12);
    group->fields |= g::FieldMinimum | g::FieldMaximum;

    // Second node under root, so its path is 0.1 and Connect, the third function, is 0.1.2. find
    // reaches it only if kParConnect is 1 << 16 | 2 << 8, which is 0x00010200.
    EmberElement* commands = root->add(node("Commands", "Commands For BR"));
    commands->add(function(kParDisconnect, "Disconnect", "Disconnect"));
    commands->add(function(kParAccept, "Accept", "Accept incoming call"));
    commands->add(function(kParConnect, "Connect", "Connect / Call", Type::String, "ExtCon"));
    commands->add(function(kParRegister, "Register", "SIP:Register, RTP:Await Connection"));
    commands->add(function(kParWarningAcknowledge, "WarningAcknowledge",
        "WarningAcknowledgement of Warning Dialog, false=Reject, true=Accept", Type::Integer, "Result"));
    commands->add(
        function(kParRecord, "Record", "Start/Stop recording, false=Stop, true=Start", Type::Boolean, "Start"));
    commands->add(
        function(kParPlay, "Play", "Start/Stop file playing, false=Stop, true=Start", Type::Boolean, "Start"));
    commands->add(function(kParRestart, "Restart", "Restart Brenva"));
    commands->add(function(
        kParTextMessageSend, "Text Message Send", "Send a Text Message Json Formated", Type::String, "Message"));
    commands->add(function(kParTextMessageReceiveAcknowledge, "Text Message Receive Acknowledge",
        "Acknowledgement of Text Message Receive Dialog, 0=Close, 1=Call, 2=Clear", Type::Integer, "Result"));

    EmberElement* connection = root->add(node("Connection Info", "Info about current connection"));
    // The row number is the last path number: Status is 0.2.0 and Text Message Received 0.2.20. A
    // new row belongs at the end, since one put in between would shift the rows after it away from
    // their qirapar.
    const Param connectionParams[] = {
        { kParStatus, "Status", "Connection status", Type::Integer, R, nullptr, 0, 0, kStatusEnumeration },
        { kParDestination, "Destination", "Destination", Type::String, R },
        { kParIncomingFormat, "Incoming format", "Format of incoming stream", Type::String, R },
        { kParOutgoingFormat, "Outgoing format", "Format of outgoing stream", Type::String, R },
        { kParStation, "Station", "Name of the station chosen", Type::String, RW },
        { kParJitterBuffer, "Jitter buffer", "Nr of milliseconds of the static jitter buffer", Type::Integer, RW },
        { kParDynamicJitterBuffer, "Dynamic jitter buffer", "Nr of milliseconds of the dynamic jitter buffer",
            Type::Integer, RW },
        { kParLiveJitterBuffer, "Live jitter buffer", "Current jitter buffer used (static+ evt dynamic)", Type::Integer,
            R },
        { kParLiveVuValues, "Live Vu values",
            "for simple display[mdVuI, pVuI, mdVuO, pVuO, pJitI, pJitO] = 0..60 overload = 80 ", Type::Octets, R,
            nullptr, 0, 6 },
        { kParWarningMessage, "WarningMessage",
            "Information that has to be acknowledged, string list sperated with ::", Type::String, R },
        { kParConnectionTime, "Connection Time", "Connection time counter", Type::String, R },
        { kParDroppedPackets, "Dropped packets", "info", Type::Integer, R },
        { kParSequenceErrors, "Sequence errors", "info", Type::Integer, R },
        { kParBufferUnderrun, "Buffer underrun", "info", Type::Integer, R },
        { kParBufferStatus, "Buffer status", "info", Type::Integer, R },
        { kParPeakJitterIn, "Peak jitter IN", "info", Type::Integer, R },
        { kParPeakJitterOut, "Peak jitter OUT", "info", Type::Integer, R },
        { kParMicVu, "Mic Vu", "[ channels valid, l,r,.. = 0..60  = -60 .. 0 dB, overload = 80 ", Type::Octets, R,
            nullptr, 0, 9 },
        { kParNetVu, "Net Vu", "[ channels valid, l,r,.. = 0..60 = -60 .. 0 dB", Type::Octets, R, nullptr, 0, 9 },
        { kParQualityIn, "Quality IN", "in %", Type::Integer, R },
        { kParTextMessageReceived, "Text Message Received",
            "Json Formated info, has to be acknowledged with 0(close),1(call),2(clear)", Type::String, R },
    };
    for (const Param& p : connectionParams)
        connection->add(parameter(p));

    EmberElement* sip = root->add(node("SIP and STUN Info", "Info about the SIP and STUN registration"));
    // The initial integer 0 selects the first entry of the enumeration, so the status starts as
    // Offline; the recording and play states below start as Stop in the same way.
    sip->add(parameter({ kParSipStatus, "SIP Status", "SIP status", Type::Integer, R, nullptr, 0, 0,
        "Offline\nRegistering\nCalling\nIncoming call\nCall in progress\nRegistered" }));
    sip->add(parameter({ kParSipUri, "SIP URI", "Own SIP URI", Type::String, R }));
    sip->add(parameter({ kParSipResponse, "SIP Response", "Status String", Type::String, R }));
    sip->add(parameter({ kParExternalIp, "External IP", "External IP Address", Type::String, R, "NA" }));

    EmberElement* audio = root->add(node("Audio IO", "Info about the Audio inputs and outputs"));
    audio->add(parameter({ kParInput, "Input", "Name of input", Type::String, R }));
    audio->add(parameter({ kParOutput, "Output", "Name of output", Type::String, R }));
    audio->add(parameter({ kParDriver, "Driver", "Type of audio driver used", Type::String, R }));
    audio->add(parameter({ kParInputLevel, "Input Level", "Adjust volume of audio input in dB", Type::Integer, RW }));
    audio->add(
        parameter({ kParOutputLevel, "Output Level", "Adjust volume of audio output in dB", Type::Integer, RW }));

    EmberElement* recording = root->add(node("Recording", "Info about recording"));
    recording->add(parameter({ kParRecordState, "State", "Info about recording state", Type::Integer, R, nullptr, 0, 0,
        "Stop\nPause\nRecording" }));
    recording->add(parameter({ kParRecordFileName, "File name", "File name of recording", Type::String, R }));
    recording->add(parameter({ kParRecordTime, "Time", "Recording time", Type::String, R }));

    EmberElement* play = root->add(node("Play", "Info about file playing"));
    play->add(parameter({ kParPlayState, "Play State", "Info about file playing state", Type::Integer, R, nullptr, 0, 0,
        "Stop\nPlaying" }));
    play->add(parameter({ kParPlayedFile, "Played File", "File name playing", Type::String, R }));
    play->add(parameter({ kParPlayTime, "Play Time", "Playing time", Type::String, R }));

    // Eighth and last node, path 0.7. A further node has to come after it to leave the existing
    // paths as they are.
    EmberElement* remote
        = root->add(node("Remote", "Remote parameters send with the stream to or from a connected Qira"));
    remote->add(parameter({ kParZoveRouting, "ZOVE-DI routing", "State and Set", Type::Integer, RW, nullptr, 0, 0,
        "Monitoring\nOn Air\nUnused" }));
    remote->add(parameter({ kParStationRouting, "Station routing", "Selected station unique id", Type::String, R }));
}

// Never fails: an empty path gives the top container with depth 0, and a path that leads nowhere
// gives the last element reached. For 0.2.50 that is Connection Info with depth 2, so a caller
// needing an exact match must compare depth with the path's length.
EmberLookup EmberTree::lookup(std::span<const uint32_t> path)
{
    EmberLookup l { &top_, 0 };
    for (uint32_t n : path) {
        // Compared unsigned, so even the largest path number is simply too big. Parameters and
        // functions have no children, so the walk also ends at them.
        if (n >= uint32_t(l.element->childCount()))
            break;
        l.element = l.element->children[n].get();
        ++l.depth;
    }
    return l;
}

std::vector<uint32_t> EmberTree::pathOf(int32_t qirapar)
{
    const auto q = uint32_t(qirapar);
    // The lowest byte is not part of the path: 0x00010200 and 0x00010201 both give 0, 1, 2. find
    // tells them apart by comparing the whole number.
    return { (q >> 24) & 0xFF, (q >> 16) & 0xFF, (q >> 8) & 0xFF };
}

EmberElement* EmberTree::find(int32_t qirapar)
{
    const auto path = pathOf(qirapar);
    EmberElement* e = lookup(path).element;
    // Comparing the stored qirapar also covers a walk that stopped early, so depth need not be
    // checked. The test for -1 is needed because its path of 255, 255, 255 stops at the top
    // container, whose own qirapar is -1 and would match.
    return e->qirapar == qirapar && qirapar != -1 ? e : nullptr;
}

// Nodes are descended into but not passed to visit, and neither is the starting node, so a node
// without children yields no call.
void EmberTree::walk(const EmberElement& node, const std::function<void(const EmberElement&)>& visit)
{
    for (const auto& child : node.children) {
        if (child->kind == EmberKind::Node)
            walk(*child, visit);
        else
            visit(*child);
    }
}

// Returns an index into kStatusEnumeration: code 1 gives 5, Synchronized, and code 4 gives 8, UDP
// Warning. The entries marked (na), at 2, 4 and 6, are never returned.
std::optional<int> emberStatusForCode(int code)
{
    switch (code) {
    case -2:
        return std::nullopt;
    case 0:
        return 7;
    case 1:
        return 5;
    case 3:
        return 3;
    case 4:
        return 8;
    case 5:
        return 9;
    case -1:
    case -100:
        return 1;
    // Code 2 and any unlisted code end here and show as Not Ready.
    default:
        return 0;
    }
}
