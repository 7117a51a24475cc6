#pragma once
// The status record an instance sends over the manager link: its size and the byte offset of
// each field. The program writes it and the manager reads it, so both take the layout from here.

namespace statuslayout
{

constexpr int kFullSize = 1564; // [bytes] as the current program sends it

enum Offset : int {
    kVersionWord = 0, // first byte: the format version
    kRxCodec = 4,
    kRxBitrate = 8, // [kbit/s]
    kRxChannels = 12,
    kStatus = 20,
    kName = 28,
    kWindowId = 92,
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
    kRxSc = 1420, // duplicated packets
    kInputLevel = 1424,
    kOutputLevel = 1428,
    kQuality = 1432,
    kMessage = 1436,
};

} // namespace statuslayout
