#pragma once
// OSC 1.0 messages of the manager's bridge, read and written through liblo. Reading opens
// bundles (nested ones too, to a bounded depth) and hands on every message with its first
// argument; nothing is read past the datagram.

#include <QByteArray>

#include <cstdint>

#include <functional>

namespace oscmsg
{

// One received message: its address as sent (with the leading "/"), the type tag of its first
// argument (0 when it has none) and that argument as value and data, and when it is due: the
// OSC time tag of its bundle (kImmediately outside a bundle and for the tag 1).
struct Received {
    static constexpr uint64_t kImmediately = 1;
    QByteArray address;
    char tag = 0;
    int value = 0;
    QByteArray data;
    uint64_t timeTag = kImmediately; // NTP: seconds since 1900 << 32 | fraction
};

// A time tag as milliseconds since 1970 (UTC).
qint64 timeTagToMSecsSinceEpoch(uint64_t timeTag);

// Calls each for every well-formed message of datagram, in order. Returns the number of
// elements dropped as malformed.
int parseDatagram(const QByteArray& datagram, const std::function<void(const Received&)>& each);

// One message with address and one argument by tag: 'i' value, 's' the text at data, 'b' value
// bytes at data. Empty when the argument cannot be made (a null data pointer, a negative size).
QByteArray buildMessage(const QByteArray& address, char tag, int value, const char* data);

} // namespace oscmsg
