/*
 * Translates between raw SNMP datagrams and the plain Request, Binding and Trap structs, leaving
 * the BER work to net-snmp. Reading takes the version and community off first, asks the caller's
 * admit about the community, and only then parses the PDU and copies its bindings out. Writing
 * goes the other way: a netsnmp_pdu is filled, addBinding appends the values one by one, and wrap
 * encodes the PDU and puts the message header before it. A failure at any step gives an empty
 * result, never a partial message.
 */
#include "manager/snmp/snmpmessage.h"

// net-snmp's configuration goes before any of its headers.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/library/snmp_impl.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace snmpmsg
{
namespace
{

constexpr size_t kMaxDatagram = 65507; // [bytes] the largest UDP payload over IPv4
constexpr size_t kMaxCommunity = 255; // [bytes]

// net-snmp logs some of what it cannot parse on its own, and with no log handler enabled it
// writes to stderr: a handler that drops everything keeps hostile datagrams out of stderr.
void quietLibrary()
{
    static std::once_flag once;
    // Log handlers belong to the whole process, so this runs once, at the first call of whichever
    // public function comes first, on whatever thread.
    std::call_once(once, [] {
        snmp_disable_log();
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    });
}

// snmp_free_pdu also releases the variable list and the enterprise OID, so whatever is attached to
// the PDU must not be freed separately.
struct PduFree {
    void operator()(netsnmp_pdu* p) const { snmp_free_pdu(p); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduFree>;

PduPtr newPdu(int command)
{
    // The memory has to come from the C allocator because snmp_free_pdu ends in free. Zeroing it
    // leaves the variable list and enterprise null, so a half-filled PDU can be released at any
    // early return.
    auto* p = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
    if (!p)
        return {};
    p->version = SNMP_VERSION_1;
    p->command = command;
    return PduPtr(p);
}

// Copies element by element because net-snmp's oid type may be wider than uint32_t, which rules
// out passing the Oid's own storage.
std::vector<oid> toNetsnmp(const Oid& o)
{
    return std::vector<oid>(o.begin(), o.end());
}

// Returns false for an empty or overlong name, for a type it has no case for and when net-snmp
// cannot append; the callers then give up the whole message.
bool addBinding(netsnmp_pdu* p, const Binding& b)
{
    if (b.oid.empty() || b.oid.size() > MAX_OID_LEN)
        return false;
    const std::vector<oid> name = toNetsnmp(b.oid);
    const Value& v = b.value;
    netsnmp_variable_list* added = nullptr;
    switch (v.type) {
    case kInteger: {
        // The cast to int32_t restores the sign before widening: 0xFFFFFFFF becomes -1, where a
        // direct conversion to a 64-bit long would give 4294967295.
        const long n = static_cast<int32_t>(v.number);
        added = snmp_pdu_add_variable(p, name.data(), name.size(), ASN_INTEGER, &n, sizeof n);
        break;
    }
    case kCounter:
    case kGauge:
    case kTimeTicks:
    case kUnsigned: {
        const u_long n = v.number;
        added = snmp_pdu_add_variable(p, name.data(), name.size(), static_cast<u_char>(v.type), &n, sizeof n);
        break;
    }
    case kIpAddress: {
        const uint32_t net = htonl(v.number);
        added = snmp_pdu_add_variable(p, name.data(), name.size(), ASN_IPADDRESS, &net, 4);
        break;
    }
    case kOctetString:
        added = snmp_pdu_add_variable(
            p, name.data(), name.size(), ASN_OCTET_STR, v.text.constData(), static_cast<size_t>(v.text.size()));
        break;
    case kObjectId: {
        if (v.oid.size() > MAX_OID_LEN)
            return false;
        // The name's length is passed in sub-identifiers but the value's in bytes, so ten
        // sub-identifiers are passed as 80 where oid has 8 bytes.
        const std::vector<oid> value = toNetsnmp(v.oid);
        added = snmp_pdu_add_variable(
            p, name.data(), name.size(), ASN_OBJECT_ID, value.data(), value.size() * sizeof(oid));
        break;
    }
    case kNull:
        added = snmp_pdu_add_variable(p, name.data(), name.size(), ASN_NULL, nullptr, 0);
        break;
    default:
        return false;
    }
    return added != nullptr;
}

// Wraps an encoded PDU into the SNMPv1 message with the community.
QByteArray wrap(netsnmp_pdu* p, const QByteArray& community, long version)
{
    if (static_cast<size_t>(community.size()) > kMaxCommunity)
        return {};
    // The PDU is encoded before the header because the header's outer length includes the PDU's
    // length.
    std::vector<u_char> pdu(kMaxDatagram);
    size_t left = pdu.size();
    u_char* end = snmp_pdu_build(p, pdu.data(), &left);
    if (!end)
        return {};
    const size_t pduLength = static_cast<size_t>(end - pdu.data());
    // The longest community fits with 32 bytes to spare for the tags, the lengths and the version.
    u_char header[kMaxCommunity + 32];
    size_t headerLeft = sizeof header;
    size_t clen = static_cast<size_t>(community.size());
    std::vector<u_char> name(community.begin(), community.end());
    // The extra zero is not counted in clen, so it is not sent; it also keeps data() pointing at
    // real storage when the community is empty.
    name.push_back(0);
    u_char* headerEnd = snmp_comstr_build(header, &headerLeft, name.data(), &clen, &version, pduLength);
    if (!headerEnd)
        return {};
    const size_t headerLength = static_cast<size_t>(headerEnd - header);
    // Each part fits its own buffer, yet the sum may not: a PDU of 65500 bytes with a 20-byte
    // header would be 65520, over the limit.
    if (headerLength + pduLength > kMaxDatagram)
        return {};
    QByteArray out(reinterpret_cast<const char*>(header), static_cast<qsizetype>(headerLength));
    out.append(reinterpret_cast<const char*>(pdu.data()), static_cast<qsizetype>(pduLength));
    return out;
}

// A value whose data pointer is null keeps its type with the default content, number 0 or empty
// text. An IpAddress that is not 4 bytes long likewise reads as 0.
Value readValue(const netsnmp_variable_list* vp)
{
    Value v;
    v.type = vp->type;
    switch (vp->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE: // also 0x42 Unsigned32
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
        if (vp->val.integer)
            v.number = static_cast<uint32_t>(*vp->val.integer);
        break;
    case ASN_IPADDRESS:
        if (vp->val.string && vp->val_len == 4) {
            uint32_t net = 0;
            memcpy(&net, vp->val.string, 4);
            v.number = ntohl(net);
        }
        break;
    case ASN_OCTET_STR:
        if (vp->val.string)
            v.text = QByteArray(reinterpret_cast<const char*>(vp->val.string), static_cast<qsizetype>(vp->val_len));
        break;
    case ASN_OBJECT_ID:
        // val_len is in bytes here, so dividing by the element size gives the number of
        // sub-identifiers, the reverse of the multiplication in addBinding.
        if (vp->val.objid)
            v.oid.assign(vp->val.objid, vp->val.objid + vp->val_len / sizeof(oid));
        break;
    case ASN_NULL:
        break;
    default:
        v.type = kNull; // kept as nothing, so that an answer can still carry it
        break;
    }
    return v;
}

} // namespace

std::optional<Request> parseRequest(const QByteArray& datagram, const std::function<bool(const QByteArray&)>& admit)
{
    quietLibrary();
    if (datagram.isEmpty() || static_cast<size_t>(datagram.size()) > kMaxDatagram)
        return {};
    // A private copy, since net-snmp's parser takes a non-const pointer.
    std::vector<u_char> buf(datagram.begin(), datagram.end());
    size_t length = buf.size();
    u_char community[kMaxCommunity + 1];
    size_t clen = kMaxCommunity;
    long version = -1;
    u_char* pduStart = snmp_comstr_parse(buf.data(), &length, community, &clen, &version);
    // After the call length is what remains for the PDU; it must not be zero, because the switch
    // below reads the tag at pduStart.
    if (!pduStart || length == 0 || clen > kMaxCommunity)
        return {};
    Request r;
    r.version = version;
    r.community = QByteArray(reinterpret_cast<const char*>(community), static_cast<qsizetype>(clen));
    // An empty admit lets every community pass. To the caller a refusal looks the same as a
    // malformed datagram.
    if (admit && !admit(r.community))
        return {};
    switch (*pduStart) {
    case SNMP_MSG_GET:
        r.kind = PduKind::Get;
        break;
    case SNMP_MSG_GETNEXT:
        r.kind = PduKind::GetNext;
        break;
    case SNMP_MSG_GETBULK:
        r.kind = PduKind::GetBulk;
        break;
    case SNMP_MSG_SET:
        r.kind = PduKind::Set;
        break;
    case SNMP_MSG_RESPONSE:
        r.kind = PduKind::Response;
        break;
    default:
        r.kind = PduKind::Other;
        // Returned before the PDU is parsed, so the request id and the error fields stay 0.
        return r;
    }
    PduPtr pdu = newPdu(0);
    if (!pdu)
        return {};
    pdu->version = version;
    size_t pduLength = length;
    if (snmp_pdu_parse(pdu.get(), pduStart, &pduLength) != SNMPERR_SUCCESS)
        return {};
    r.requestId = static_cast<int32_t>(pdu->reqid);
    r.errorStatus = static_cast<int>(pdu->errstat);
    r.errorIndex = static_cast<int>(pdu->errindex);
    // Names and values are copied because pdu, which owns the list, is freed on return.
    for (const netsnmp_variable_list* vp = pdu->variables; vp; vp = vp->next_variable) {
        Binding b;
        b.oid.assign(vp->name, vp->name + vp->name_length);
        b.value = readValue(vp);
        r.bindings.push_back(std::move(b));
    }
    return r;
}

QByteArray buildResponse(const QByteArray& community, int32_t requestId, const std::vector<Binding>& bindings,
    int errorStatus, int errorIndex, long version)
{
    quietLibrary();
    if (version != kVersion1 && version != kVersion2c)
        return {};
    PduPtr pdu = newPdu(SNMP_MSG_RESPONSE);
    if (!pdu)
        return {};
    pdu->version = version;
    pdu->reqid = requestId;
    pdu->errstat = errorStatus;
    pdu->errindex = errorIndex;
    // One binding that cannot be added voids the response; skipping it would shift the later ones
    // and make errorIndex point at the wrong binding.
    for (const Binding& b : bindings)
        if (!addBinding(pdu.get(), b))
            return {};
    return wrap(pdu.get(), community, version);
}

QByteArray buildTrap(const QByteArray& community, const Trap& trap)
{
    quietLibrary();
    PduPtr pdu = newPdu(SNMP_MSG_TRAP);
    if (!pdu || trap.enterprise.empty() || trap.enterprise.size() > MAX_OID_LEN)
        return {};
    const std::vector<oid> enterprise = toNetsnmp(trap.enterprise);
    // The PDU frees its enterprise, so it needs a heap copy of its own and not the local vector's
    // storage.
    pdu->enterprise = snmp_duplicate_objid(enterprise.data(), enterprise.size());
    if (!pdu->enterprise)
        return {};
    pdu->enterprise_length = enterprise.size();
    const uint32_t net = htonl(trap.agentAddress);
    memcpy(pdu->agent_addr, &net, 4);
    pdu->trap_type = trap.generic;
    pdu->specific_type = trap.specific;
    pdu->time = trap.timeStamp;
    for (const Binding& b : trap.bindings)
        if (!addBinding(pdu.get(), b))
            return {};
    // This trap layout, with enterprise, agent address and generic and specific numbers, exists
    // only in SNMPv1, hence the fixed version.
    return wrap(pdu.get(), community, SNMP_VERSION_1);
}

} // namespace snmpmsg
