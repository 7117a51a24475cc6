#pragma once
// A tiny BER writer for the tests: requests as a manager sends them, and broken ones.

#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

namespace ber
{

inline QByteArray length(size_t n)
{
    QByteArray out;
    if (n < 0x80) {
        out.append(char(n));
    } else {
        QByteArray digits;
        while (n) {
            digits.prepend(char(n & 0xFF));
            n >>= 8;
        }
        out.append(char(0x80 | digits.size()));
        out.append(digits);
    }
    return out;
}

inline QByteArray tlv(uint8_t tag, const QByteArray& content)
{
    return QByteArray(1, char(tag)) + length(size_t(content.size())) + content;
}

inline QByteArray integer(int32_t v, uint8_t tag = 0x02)
{
    QByteArray b;
    for (int i = 3; i >= 0; --i)
        b.append(char((uint32_t(v) >> (8 * i)) & 0xFF));
    while (
        b.size() > 1 && ((b[0] == 0 && !(uint8_t(b[1]) & 0x80)) || (uint8_t(b[0]) == 0xFF && (uint8_t(b[1]) & 0x80))))
        b.remove(0, 1);
    return tlv(tag, b);
}

inline QByteArray oid(const std::vector<uint32_t>& ids)
{
    QByteArray b;
    b.append(char(ids[0] * 40 + ids[1]));
    for (size_t i = 2; i < ids.size(); ++i) {
        uint32_t v = ids[i];
        QByteArray sub(1, char(v & 0x7F));
        while (v >>= 7)
            sub.prepend(char(0x80 | (v & 0x7F)));
        b.append(sub);
    }
    return tlv(0x06, b);
}

inline QByteArray null()
{
    return QByteArray("\x05\x00", 2);
}

// A message of pduTag (0xA0 Get, 0xA1 GetNext, 0xA3 Set) with bindings of OIDs and encoded values.
inline QByteArray message(uint8_t pduTag, const QByteArray& community, int32_t requestId,
    const std::vector<std::pair<std::vector<uint32_t>, QByteArray>>& bindings, int32_t version = 0)
{
    QByteArray list;
    for (const auto& [o, v] : bindings)
        list += tlv(0x30, oid(o) + v);
    const QByteArray pdu = tlv(pduTag, integer(requestId) + integer(0) + integer(0) + tlv(0x30, list));
    return tlv(0x30, integer(version) + tlv(0x04, community) + pdu);
}

} // namespace ber
