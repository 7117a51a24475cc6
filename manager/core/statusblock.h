#pragma once
// The status record an instance sends over the manager link, as the manager reads it: byte
// offsets, the fields that decide whether a block is taken, and the decoding of every published
// field. Integers are little-endian int32; a text field ends at its first zero byte and never
// runs past its width. A block shorter than the full record carries the fields that fit.

#include "manager/core/publishedvalues.h"
#include "manager/statusblocklayout.h"

#include <QByteArray>

#include <optional>

namespace statusblock
{

using namespace statuslayout;

constexpr int kMinSize = 1264; // [bytes] shorter payloads are no status block

// Status codes of the block.
enum StatusCode : int {
    kConnecting = -4, // the manager's own: reset before a start
    kKeepPrevious = -2,
    kStandBy = -1,
    kStarted = -100,
    kWaiting = 0,
    kConnected = 1,
    kStopped = 2,
    kCallInProgress = 3,
    kUdpDropout = 4,
    kUdpNoInput = 5,
};

// A block as received, decoded into the values it publishes.
struct StatusBlock {
    int length = 0; // [bytes] of the payload
    qint32 versionWord = 0; // the published fields count only when above 5
    qint32 statusCode = 0;
    qint32 emberPort = 0;
    PublishedValues values; // statusCode, status and emberPort of values are not filled
};

// The block in payload, or nothing when it is too short or its format byte is below 7.
std::optional<StatusBlock> decode(const QByteArray& payload);

// The codec names the format texts use, by codec index 0..34; null outside.
const char* codecName(int index);

// "Status" enumeration value of a status code (connected 5, waiting 7, ...).
int statusEnumOf(int statusCode);

} // namespace statusblock
