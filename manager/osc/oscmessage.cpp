/*
 * Turns OSC datagrams into Received records and single-argument messages into bytes, leaving the
 * decoding and encoding of one message to liblo. Bundles are walked here by recursion, because a
 * message has to carry the due time of the bundles around it. A well-formed message is copied,
 * deserialised, reduced to its first argument and handed to the callback before the next element
 * is looked at. Malformed elements are only counted, so what came before them has already been
 * delivered. Nothing is kept between calls.
 */
#include "manager/osc/oscmessage.h"

#include <QDateTime>

#include <lo/lo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace oscmsg
{
namespace
{

// The datagram itself is depth 0, so bundles at depths 0 to 7 are opened and one at depth 8 counts
// as a single dropped element. This bounds the recursion a datagram can cause.
constexpr int kMaxBundleDepth = 8;
constexpr char kBundleTag[8] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0 };

// Goes byte by byte, so neither alignment nor the host's byte order matters. The caller makes sure
// that four bytes are there.
uint32_t bigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// A real number as the integer the instance takes: toward zero, held to the int range.
int truncated(double d)
{
    if (std::isnan(d))
        return 0;
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined: 3e9 gives 2147483647.
    if (d >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(d));
}

// An OSC time tag as milliseconds since local midnight of the time it names; 0 for none.
int timeOfDay(lo_timetag t)
{
    if (t.sec == 0)
        return 0;
    QDateTime at(QDate(1900, 1, 1), QTime(0, 0));
    // The fraction counts 1/2^32 of a second: 0x80000000 * 1000 >> 32 is 500 ms. The product needs
    // 64 bits.
    at = at.addSecs(t.sec).addMSecs(qint64((uint64_t(t.frac) * 1000) >> 32));
    return at.isValid() ? at.time().msecsSinceStartOfDay() : 0;
}

void readArgument(lo_message m, Received* r)
{
    if (lo_message_get_argc(m) < 1)
        return;
    const char* types = lo_message_get_types(m);
    lo_arg** argv = lo_message_get_argv(m);
    if (!types || !argv)
        return;
    r->tag = types[0];
    // True has no bytes either, so its value must be set before the null check below returns.
    if (r->tag == LO_TRUE) {
        r->value = 1;
        return;
    }
    const lo_arg* a = argv[0];
    if (!a)
        return; // no bytes: F, N, I
    switch (types[0]) {
    case LO_INT32:
    case LO_MIDI:
        r->value = a->i;
        break;
    case LO_INT64:
        // Keeps the low 32 bits instead of clamping as the reals do: 4294967297 becomes 1.
        r->value = static_cast<int>(static_cast<uint32_t>(a->h));
        break;
    case LO_FLOAT:
        r->value = truncated(a->f);
        break;
    case LO_DOUBLE:
        r->value = truncated(a->d);
        break;
    case LO_TIMETAG:
        r->value = timeOfDay(a->t);
        break;
    case LO_STRING:
    case LO_SYMBOL:
        r->data = QByteArray(&a->s);
        break;
    case LO_BLOB: {
        // liblo has checked that the bytes lie inside the message.
        if (a->blob.size > 0)
            r->data = QByteArray(&a->blob.data, static_cast<qsizetype>(a->blob.size));
        break;
    }
    case LO_CHAR: {
        // The four bytes as sent, the zero ones left out.
        const uint32_t word = static_cast<uint32_t>(a->i);
        // From the highest byte down: 0x00004142 gives the two bytes "AB".
        for (int shift = 24; shift >= 0; shift -= 8)
            if (const char c = static_cast<char>((word >> shift) & 0xFF))
                r->data.append(c);
        break;
    }
    default:
        break;
    }
}

// Handles one element, a bundle or a message, and returns how many were dropped in it. due is the
// time inherited from the bundles around it.
int parseElement(const char* p, size_t size, int depth, uint64_t due, const std::function<void(const Received&)>& each)
{
    if (size >= sizeof kBundleTag && memcmp(p, kBundleTag, sizeof kBundleTag) == 0) {
        if (depth >= kMaxBundleDepth || size < 16)
            return 1;
        // An enclosed bundle is not due before the one around it.
        const uint64_t tag = (uint64_t(bigEndian32(p + 8)) << 32) | bigEndian32(p + 12);
        // Tags compare as plain 64-bit numbers, seconds first. Outside a bundle due is 1, so a
        // larger tag replaces it; an inner tag of 50 within an outer one of 100 leaves 100.
        if (tag != Received::kImmediately && tag > due)
            due = tag;
        int dropped = 0;
        size_t pos = 16; // bundle tag and time tag
        while (pos < size) {
            if (size - pos < 4)
                return dropped + 1;
            const uint32_t length = bigEndian32(p + pos);
            pos += 4;
            // With a bad length the start of the next element is unknown, so the rest of the
            // bundle counts as one drop. Comparing with size - pos avoids a sum that could
            // overflow.
            if (length == 0 || length > size - pos)
                return dropped + 1;
            // A malformed element with a usable length costs only itself; reading goes on behind
            // it.
            dropped += parseElement(p + pos, length, depth + 1, due, each);
            pos += length;
        }
        return dropped;
    }
    if (size == 0 || p[0] != '/')
        return 1;
    // liblo reads from a buffer of its own, so the datagram stays untouched.
    QByteArray copy(p, static_cast<qsizetype>(size));
    const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
    if (!path)
        return 1;
    Received r;
    r.address = QByteArray(path);
    r.timeTag = due;
    int result = 0;
    lo_message m = lo_message_deserialise(copy.data(), static_cast<size_t>(copy.size()), &result);
    if (!m)
        return 1;
    readArgument(m, &r);
    // r holds copies of the address and the argument, so the message can go before the callback
    // runs.
    lo_message_free(m);
    each(r);
    return 0;
}

} // namespace

int parseDatagram(const QByteArray& datagram, const std::function<void(const Received&)>& each)
{
    if (datagram.isEmpty())
        return 0;
    return parseElement(datagram.constData(), static_cast<size_t>(datagram.size()), 0, Received::kImmediately, each);
}

qint64 timeTagToMSecsSinceEpoch(uint64_t timeTag)
{
    // 70 years of 365 days plus 17 leap days, times 86400 seconds.
    constexpr qint64 kSecondsFrom1900To1970 = 2208988800LL;
    const qint64 seconds = qint64(timeTag >> 32) - kSecondsFrom1900To1970;
    // To the nearest millisecond: a tag made from a whole millisecond reads back as that one.
    return seconds * 1000 + qint64(((timeTag & 0xFFFFFFFFu) * 1000 + (1ull << 31)) >> 32);
}

QByteArray buildMessage(const QByteArray& address, char tag, int value, const char* data)
{
    lo_message m = lo_message_new();
    if (!m)
        return {};
    int rc = 0;
    switch (tag) {
    case 'i':
        rc = lo_message_add_int32(m, value);
        break;
    case 'f':
        rc = lo_message_add_float(m, static_cast<float>(value));
        break;
    case 'T':
    case 'F':
        // The value decides, not the tag: 'F' with value 1 is sent as true.
        rc = value ? lo_message_add_true(m) : lo_message_add_false(m);
        break;
    case 's':
        rc = data ? lo_message_add_string(m, data) : -1;
        break;
    case 'b': {
        if (!data || value < 0) {
            rc = -1;
            break;
        }
        lo_blob blob = lo_blob_new(value, data);
        rc = blob ? lo_message_add_blob(m, blob) : -1;
        // The message has its own copy of the blob, so this one is freed whether or not adding it
        // worked.
        if (blob)
            lo_blob_free(blob);
        break;
    }
    default:
        rc = lo_message_add_nil(m);
        break;
    }
    QByteArray out;
    if (rc == 0) {
        size_t size = 0;
        // Given no buffer, liblo allocates one with malloc, which is why free() releases it below.
        void* bytes = lo_message_serialise(m, address.constData(), nullptr, &size);
        if (bytes) {
            out = QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
            free(bytes);
        }
    }
    lo_message_free(m);
    return out;
}

} // namespace oscmsg
