#pragma once
// SNMPv1 messages of the manager's agent, read and written through net-snmp's BER code. Reading
// never trusts a length: every element is bounded by the datagram.

#include <QByteArray>

#include <cstdint>
#include <functional>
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
    kGauge = 0x42, // also Unsigned32
    kTimeTicks = 0x43,
    kUnsigned = 0x47,
};

struct Value {
    int type = kNull;
    uint32_t number = 0; // INTEGER (two's complement), IpAddress (host order), TimeTicks, 0x41, 0x42, 0x47
    QByteArray text; // OCTET STRING
    Oid oid; // OBJECT IDENTIFIER
};

struct Binding {
    Oid oid;
    Value value;
};

enum class PduKind { Get, GetNext, GetBulk, Set, Response, Other };

// SNMP message versions and the error-status values the agent answers with.
enum : long { kVersion1 = 0, kVersion2c = 1 };
enum ErrorStatus : int { kNoError = 0, kNoSuchName = 2, kBadValue = 3, kGenErr = 5 };

struct Request {
    long version = 0;
    QByteArray community;
    PduKind kind = PduKind::Other;
    int32_t requestId = 0;
    int errorStatus = 0; // of a Response (GetBulk: non-repeaters)
    int errorIndex = 0; // of a Response (GetBulk: max-repetitions)
    std::vector<Binding> bindings;
};

// The message in datagram, or nothing when it is no well-formed SNMPv1/v2c message. Kinds other
// than Get, GetNext, GetBulk, Set and Response come back as Other with no bindings read. Values
// of types the agent does not keep are read as NULL. With admit, the PDU of a message whose
// community admit refuses is not read at all.
std::optional<Request> parseRequest(
    const QByteArray& datagram, const std::function<bool(const QByteArray& community)>& admit = {});

// A GetResponse-PDU in a message of version (SNMPv1 unless told); errorIndex counts the bindings
// from 1.
QByteArray buildResponse(const QByteArray& community, int32_t requestId, const std::vector<Binding>& bindings,
    int errorStatus = kNoError, int errorIndex = 0, long version = kVersion1);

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
