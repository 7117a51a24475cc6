#pragma once
// The status record an instance sends over the manager link, as the manager reads it: byte
// offsets, the fields that decide whether a block is taken, and the decoding of every published
// field. Integers are little-endian int32; a text field ends at its first zero byte and never
// runs past its width. A block shorter than the full record carries the fields that fit.

#include "manager/core/publishedvalues.h"

#include <QByteArray>

#include <optional>

namespace statusblock
{

constexpr int kFullSize = 1564; // [bytes] as the current program sends it
constexpr int kMinSize = 1264; // [bytes] shorter payloads are no status block

enum Offset : int {
    kVersionWord = 0,
    kRxCodec = 4,
    kRxBitrate = 8, // [kbit/s]
    kRxChannels = 12,
    kStatus = 20,
    kName = 28,
    kRowText = 96,
    kTxCodec = 160,
    kTxSampleRate = 164,
    kTxBitrate = 168, // [bit/s]
    kTxChannels = 172,
    kRxSampleRate = 176,
    kInputDevice = 180,
    kOutputDevice = 308,
    kStation = 436,
    kSipUri = 504,
    kDestination = 572,
    kSipState = 832,
    kVersion = 836,
    kJitterWord = 848,
    kPassedWord = 852,
    kDriver = 856,
    kEmberPort = 920,
    kLiveJitter = 924,
    kMeters = 928,
    kWarning = 936,
    kGroup = 1064,
    kRecordState = 1068,
    kRecordFile = 1072,
    kRecordTime = 1136,
    kConnectionTime = 1152,
    kStatistics = 1216,
    kMicMeter = 1240,
    kNetMeter = 1252,
    kZoveRouting = 1264,
    kPlayState = 1268,
    kPlayFile = 1272,
    kPlayTime = 1336,
    kStationRouting = 1352,
    kSipResponse = 1356,
    kRxSc = 1420,
    kInputLevel = 1424,
    kOutputLevel = 1428,
    kQuality = 1432,
    kMessage = 1436,
};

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
