#pragma once
// SNMPv1 messages of the manager's agent, read and written through net-snmp's BER code. Reading
// never trusts a length: every element is bounded by the datagram.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace snmpmsg
{

using Oid = std::vector<uint32_t>; // sub-identifiers

// BER tags of the values the agent stores and sends.
enum ValueType : int {
    kInteger = 0x02,
    kOctetString = 0x04,
    kNull = 0x05,
    kObjectId = 0x06,
    kIpAddress = 0x40,
    kCounter = 0x41,
    kTimeTicks = 0x43,
    kUnsigned = 0x47,
};

struct Value {
    int type = kNull;
    uint32_t number = 0; // INTEGER (two's complement), IpAddress (host order), TimeTicks, 0x41, 0x47
    QByteArray text; // OCTET STRING
    Oid oid; // OBJECT IDENTIFIER
};

struct Binding {
    Oid oid;
    Value value;
};

enum class PduKind { Get, Set, Response, Other };

struct Request {
    long version = 0;
    QByteArray community;
    PduKind kind = PduKind::Other;
    int32_t requestId = 0;
    std::vector<Binding> bindings;
};

// The message in datagram, or nothing when it is no well-formed SNMPv1/v2c message. Kinds other
// than Get, Set and Response come back as Other with no bindings read.
std::optional<Request> parseRequest(const QByteArray& datagram);

// A GetResponse-PDU with error-status and error-index 0 in an SNMPv1 message.
QByteArray buildResponse(const QByteArray& community, int32_t requestId, const std::vector<Binding>& bindings);

struct Trap {
    Oid enterprise;
    uint32_t agentAddress = 0; // IPv4, host order
    int generic = 6; // enterpriseSpecific
    int specific = 1;
    uint32_t timeStamp = 0; // TimeTicks
    std::vector<Binding> bindings;
};
QByteArray buildTrap(const QByteArray& community, const Trap& trap);

} // namespace snmpmsg
