#pragma once
// InstanceStatusBlock: the fixed 1564-byte record in which an instance reports its whole state to
// the instance manager. 32-bit integers little-endian; texts UTF-8, zero-terminated inside their
// field, and left empty (never cut) when they do not fit.

#include "controller/clivelib_status.h"

#include "manager/statusblocklayout.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// What a build reads of the engine controller, gathered in one place so that the block can be
// built from a controller or from a test's values alike.
struct StatusInputs {
    int connectState = 0;
    int connectionType = 0;
    bool micOn = false;
    int receiveState = 0; // low three bits of the record's state word
    bool audioFlowing = false; // mic on, playing, waiting for a stream or a codec without encoding
    // stream formats
    int rxCodec = 0, rxBitrate = 0, rxChannels = 0, rxSampleRate = 0; // bit rate [bit/s], rate [Hz]
    int txCodec = 0, txSampleRate = 0, txBitrate = 0, txChannels = 0;
    QString detailText; // the controller's info item 13
    QString inputText, outputText; // device name and channels
    QString stationName, stationServer, sipUser, sipPeer, rtpDestination;
    quint32 jitterWord = 0; // low 16 static [ms], high 16 dynamic
    int liveJitterMs = 0; // [ms]; 0: unknown
    quint32 stationJitter = 0; // the station's jitter word
    quint32 levelWord[2] {};
    QString warningText;
    bool recording = false;
    int recordMinutes = 0, recordSeconds = 0;
    QString recordFile; // display name
    qint64 connectionTimeMs = 0; // [ms]
    QString stats[6]; // dropped, sequence errors, underruns, buffer status, peak jitter in, out
    ChannelLevelBlock micLevels {}, netLevels {};
    bool studioMode = false; // ZOVE-DI routing applies
    int zoveRouting = 0, stationRouting = 0;
    bool playing = false;
    QString playFile; // display name
    int playItems = 0, playMinutes = 0, playSeconds = 0;
    QString sipResponse;
    int duplicates = 0;
    double inputLevelDb = 0, outputLevelDb = 0; // [dB]
    double quality = 0; // 0..100
    QString textMessage;
    QString driverName; // audio interface name
};

// Who the instance is.
struct StatusIdentity {
    QString name;
    quint64 windowId = 0;
    int emberPort = 0;
    int group = 0;
};

// Build reasons and status codes at offset 20.
enum StatusReason : int {
    kStatusStarted = -100,
    kStatusFullRefresh = -3,
    kStatusUnchanged = -2,
    kStatusStandBy = -1,
    kStatusWaiting = 0,
    kStatusConnected = 1,
    kStatusStopped = 2,
    kStatusCall = 3,
    kStatusUdpWarning = 4,
    kStatusUdpError = 5,
};

// The status code of the controller's state (stand-by, waiting, connected, call, warnings).
int statusCodeOf(const StatusInputs& in);
// "01:05", "1:02:05", "1 d 1:01:01".
QString connectionTimeText(qint64 ms);

class InstanceStatusBlock
{
public:
    static constexpr int kSize = statuslayout::kFullSize; // [bytes]
    static constexpr qint32 kFormatWord = 4103; // first byte 7: the format version

    using enum statuslayout::Offset;

    InstanceStatusBlock() { m_bytes.fill(0); }

    // Clears the block and fills every field; status is the value at offset 20.
    void build(int status, const StatusInputs& in, const StatusIdentity& id);
    // Re-reads the changing values over the previous build; true when any of them changed.
    bool refresh(const StatusInputs& in);

    bool built() const { return int32At(kVersionWord) != 0; }
    qint32 int32At(int offset) const;
    QByteArray bytes() const { return QByteArray(m_bytes.data(), kSize); }
    const char* data() const { return m_bytes.data(); }

private:
    void setInt(int offset, qint32 v);
    bool updateInt(int offset, qint32 v);
    // The text when shorter than width, else empty; trailing zero words of the area cleared.
    void setText(int offset, int width, const QByteArray& utf8);
    // The cheap change test of a refresh, then the store.
    bool updateText(int offset, int width, const QByteArray& utf8);
    void fillFormats(const StatusInputs& in);

    std::array<char, kSize> m_bytes;
};
