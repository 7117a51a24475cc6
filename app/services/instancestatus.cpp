/*
 * Packs the state of a running instance into a block of bytes with fixed offsets: little-endian
 * numbers, zero-terminated UTF-8 texts and two raw meter structures. A build clears the block and
 * writes it whole; a refresh then rewrites only the values that move during a connection and tells
 * whether it noticed a change. Build must come first, and again when a name, device, format or
 * status changes, because refresh leaves those alone. The helpers above turn inputs into the codes
 * and texts that are stored.
 */
#include "app/services/instancestatus.h"

#include <QtEndian>

#include <cstring>

namespace
{

// Nominal widths of the text areas [bytes]; a text must be shorter than its width.
constexpr int kNameWidth = 64;
// A text of 125 to 127 bytes passes the width test in setText, but the zero word then ends it at
// 124.
constexpr int kWideText = 128; // input, output, warning, message: 124 bytes and a zero word
constexpr int kDestinationWidth = 256;
// The zero word fills bytes 60 to 63, so the area takes 64 bytes although a text is tested against
// 63.
constexpr int kDriverWidth = 63; // 60 bytes and a zero word
constexpr int kTimeWidth = 16;

// Decides whether the SIP user, state and response are filled in, and how the destination is
// worded.
bool isSipType(int type)
{
    return type == 34 || type == 39 || type == 44;
}

bool isSendOnlyType(int type)
{
    return type == 0 || type == 2 || type == 36 || type == 42;
}

// The two scales do not run in the same order: connect state 4 gives 3, while 5 gives 2.
int sipStateOf(int connectState)
{
    switch (connectState) {
    case 2:
        return 1; // registering
    case 3:
        return 5; // registered
    case 4:
        return 3; // incoming call
    case 5:
        return 2; // calling
    case 10:
        return 4; // call in progress
    default:
        return 0; // offline
    }
}

// A SIP connection in state 10 with the peer "desk" gives "SIP streaming to: desk". The result is
// cut to 255 bytes because setText stores a text that does not fit as empty.
QByteArray destinationText(const StatusInputs& in)
{
    if (!isSipType(in.connectionType))
        return in.rtpDestination.toUtf8();
    const char* format = nullptr;
    switch (in.connectState) {
    case 4:
        format = "SIP incoming call: ";
        break;
    case 5:
        format = "SIP calling: ";
        break;
    case 10:
        format = "SIP streaming to: ";
        break;
    default:
        return in.stationServer.toUtf8();
    }
    return (QByteArray(format) + in.sipPeer.toUtf8()).left(kDestinationWidth - 1);
}

QByteArray driverText(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String("Off") || name == QLatin1String("Standard Windows"))
        return QByteArrayLiteral("Windows Media Driver");
    if (name.contains(QLatin1String("Wasapi")))
        return QByteArrayLiteral("Wasapi");
    return name.toUtf8();
}

// The whole text must be a number: " 7 " gives 7, but "12 ms" gives 0.
qint32 number(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Minutes are not turned into hours: 75 minutes and 5 seconds give "75:05".
QByteArray minutesText(int minutes, int seconds)
{
    return QByteArray::number(minutes) + ':' + QByteArray::number(seconds).rightJustified(2, '0');
}

// Missing parts and parts that are not plain numbers count as 0, so a version "2.4" gives 2, 4 and
// 0.
int versionPart(int index)
{
    const QList<QByteArray> parts = QByteArray(BRENVA_VERSION).split('.');
    return index < parts.size() ? parts.at(index).toInt() : 0;
}

} // namespace

// The connect state decides first. Only state 10 goes on to the microphone and the receive state.
int statusCodeOf(const StatusInputs& in)
{
    switch (in.connectState) {
    case 4:
    case 5:
        return kStatusCall;
    case 1:
    case 2:
    case 3:
    case 9:
        return kStatusWaiting;
    case 10:
        break;
    default:
        return kStatusStandBy;
    }
    // Must come before the receive state, which has no say for these types.
    if (isSendOnlyType(in.connectionType))
        return in.micOn ? kStatusConnected : kStatusWaiting;
    // Only the low three bits count: 14 & 7 is 6, a warning. The values 5 and 7 fall to the
    // default.
    switch (in.receiveState & 7) {
    case 0:
    case 2:
        return kStatusConnected;
    case 1:
        return in.micOn ? kStatusUdpError : kStatusWaiting;
    case 3:
    case 4:
        return kStatusUdpError;
    case 6:
        return kStatusUdpWarning;
    default:
        return kStatusWaiting;
    }
}

// The largest unit present picks the form: 59000 ms gives "00:59", 3600000 ms "1:00:00" and
// 90061000 ms "1 d 1:01:01". Negative times count as zero.
QString connectionTimeText(qint64 ms)
{
    const unsigned long long s = ms > 0 ? static_cast<unsigned long long>(ms) / 1000 : 0;
    const unsigned long long days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60, seconds = s % 60;
    if (days > 0)
        return QString::asprintf("%llu d %llu:%02llu:%02llu", days, hours, minutes, seconds);
    if (s >= 3600)
        return QString::asprintf("%llu:%02llu:%02llu", hours, minutes, seconds);
    return QString::asprintf("%02llu:%02llu", minutes, seconds);
}

// The offset must leave four bytes inside the block; it need not be aligned.
qint32 InstanceStatusBlock::int32At(int offset) const
{
    return qFromLittleEndian<qint32>(m_bytes.data() + offset);
}

void InstanceStatusBlock::setInt(int offset, qint32 v)
{
    qToLittleEndian<qint32>(v, m_bytes.data() + offset);
}

// The old value has to be read before setInt overwrites it.
bool InstanceStatusBlock::updateInt(int offset, qint32 v)
{
    const bool changed = int32At(offset) != v;
    setInt(offset, v);
    return changed;
}

void InstanceStatusBlock::setText(int offset, int width, const QByteArray& utf8)
{
    // The extra byte is the terminating zero. Bytes of a longer earlier text may remain behind it,
    // so a reader must stop at the first zero. A text as long as the width or longer is stored as
    // empty, not cut.
    if (utf8.size() < width)
        memcpy(m_bytes.data() + offset, utf8.constData(), size_t(utf8.size()) + 1);
    else
        m_bytes[size_t(offset)] = 0;
    // The wide areas end in a zero word of their own.
    if (width == kWideText || width == kDriverWidth)
        memset(m_bytes.data() + offset + (width == kWideText ? 124 : 60), 0, 4);
}

// The text is copied whatever the result, so false means that the sampled bytes match, not that
// the text is the same: "00:15" after "00:25" is written but returns false.
bool InstanceStatusBlock::updateText(int offset, int width, const QByteArray& utf8)
{
    char* field = m_bytes.data() + offset;
    bool changed = false;
    // Clearing four bytes is enough to end the text; the rest of the area keeps its old content.
    if (utf8.isEmpty()) {
        changed = memcmp(field, "\0\0\0\0", 4) != 0;
        memset(field, 0, 4);
        return changed;
    }
    // Two bytes stand for the whole text: the first, and the one under the text's last byte.
    const qsizetype last = std::min<qsizetype>(utf8.size(), width) - 1;
    // Compare before setText, which overwrites the field.
    changed = field[0] != utf8.at(0) || field[last] != utf8.at(last);
    setText(offset, width, utf8);
    return changed;
}

void InstanceStatusBlock::fillFormats(const StatusInputs& in)
{
    setInt(kRxCodec, in.rxCodec);
    // Whole division drops the rest: 128500 is stored as 128. txBitrate below goes in as it comes.
    setInt(kRxBitrate, in.rxBitrate / 1000);
    setInt(kRxChannels, in.rxChannels);
    setInt(kTxCodec, in.txCodec);
    setInt(kTxSampleRate, in.txSampleRate);
    setInt(kTxBitrate, in.txBitrate);
    setInt(kTxChannels, in.txChannels);
    setInt(kRxSampleRate, in.rxSampleRate);
}

void InstanceStatusBlock::build(int status, const StatusInputs& in, const StatusIdentity& id)
{
    // Fields skipped further down, such as the SIP user and response of other connection types,
    // stay empty because of this.
    m_bytes.fill(0);
    setInt(kVersionWord, kFormatWord);
    setInt(16, -1);
    setInt(kStatus, status);
    setInt(24, -1);
    setText(kName, kNameWidth, id.name.toUtf8());
    // Keeps the low 32 bits of the window id, so 0x100000005 is stored as 5.
    setInt(kWindowId, qint32(quint32(id.windowId & 0xFFFFFFFFu)));
    setText(kRowText, kNameWidth, in.detailText.toUtf8());
    fillFormats(in);
    setText(kInputDevice, kWideText, in.inputText.toUtf8());
    setText(kOutputDevice, kWideText, in.outputText.toUtf8());
    setText(kStation, kNameWidth, in.stationName.toUtf8());
    if (isSipType(in.connectionType))
        setText(kSipUri, kNameWidth, in.sipUser.toUtf8());
    setText(kDestination, kDestinationWidth, destinationText(in));
    setInt(kSipState, isSipType(in.connectionType) ? sipStateOf(in.connectState) : 0);
    for (int i = 0; i < 3; ++i)
        setInt(kVersion + 4 * i, versionPart(i));
    setInt(kJitterWord, qint32(in.jitterWord));
    setInt(852, 1);
    setText(kDriver, kDriverWidth, driverText(in.driverName));
    setInt(kEmberPort, id.emberPort);
    // A live value other than 0 wins; otherwise the low 16 bits of the station's word are used, so
    // 0x00030040 gives 64. refresh must keep the same rule.
    setInt(kLiveJitter, in.liveJitterMs != 0 ? in.liveJitterMs : qint32(in.stationJitter & 0xFFFF));
    setInt(kMeters, qint32(in.levelWord[0]));
    setInt(kMeters + 4, qint32(in.levelWord[1]));
    setText(kWarning, kWideText, in.warningText.toUtf8());
    setInt(kGroup, id.group);
    // 0 is not recording, 1 recording with the microphone off, 2 with it on.
    setInt(kRecordState, in.recording ? (in.micOn ? 2 : 1) : 0);
    setText(kRecordFile, kNameWidth, in.recordFile.toUtf8());
    setText(kRecordTime, kTimeWidth, in.recording ? minutesText(in.recordMinutes, in.recordSeconds) : "0:00");
    setText(kConnectionTime, kNameWidth, connectionTimeText(in.connectionTimeMs).toUtf8());
    for (int i = 0; i < 6; ++i)
        setInt(kStatistics + 4 * i, number(in.stats[i]));
    // Copied as they lie in memory, so unlike the numbers these follow the machine's byte order
    // and the layout of ChannelLevelBlock.
    memcpy(m_bytes.data() + kMicMeter, &in.micLevels, sizeof(ChannelLevelBlock));
    memcpy(m_bytes.data() + kNetMeter, &in.netLevels, sizeof(ChannelLevelBlock));
    setInt(kZoveRouting, in.studioMode ? in.zoveRouting : 2);
    setInt(kPlayState, in.playing ? 1 : 0);
    setText(kPlayFile, kNameWidth, in.playFile.toUtf8());
    setText(kPlayTime, kTimeWidth, in.playItems > 0 ? minutesText(in.playMinutes, in.playSeconds) : QByteArray());
    setInt(kStationRouting, in.stationRouting);
    if (isSipType(in.connectionType))
        setText(kSipResponse, kNameWidth, in.sipResponse.toUtf8());
    setInt(kRxSc, in.duplicates);
    setInt(kInputLevel, qint32(in.inputLevelDb));
    setInt(kOutputLevel, qint32(in.outputLevelDb));
    setInt(kQuality, qint32(in.quality));
    setText(kMessage, kWideText, in.textMessage.toUtf8());
}

bool InstanceStatusBlock::refresh(const StatusInputs& in)
{
    bool changed = false;
    // |= evaluates its right side each time. A short-circuit || would skip the remaining updates
    // after the first change.
    changed |= updateInt(kJitterWord, qint32(in.jitterWord));
    changed |= updateInt(kLiveJitter, in.liveJitterMs != 0 ? in.liveJitterMs : qint32(in.stationJitter & 0xFFFF));
    changed |= updateInt(kMeters, qint32(in.levelWord[0]));
    changed |= updateInt(kMeters + 4, qint32(in.levelWord[1]));
    for (int i = 0; i < 6; ++i)
        changed |= updateInt(kStatistics + 4 * i, number(in.stats[i]));
    for (const auto& [offset, levels] : { std::pair { kMicMeter, &in.micLevels }, { kNetMeter, &in.netLevels } }) {
        if (memcmp(m_bytes.data() + offset, levels, sizeof(ChannelLevelBlock)) != 0) {
            memcpy(m_bytes.data() + offset, levels, sizeof(ChannelLevelBlock));
            changed = true;
        }
    }
    changed |= updateText(kWarning, kWideText, in.warningText.toUtf8());
    changed |= updateText(kConnectionTime, kNameWidth, connectionTimeText(in.connectionTimeMs).toUtf8());
    // With the microphone off the last recording time stays in the block.
    if (in.recording && in.micOn)
        changed |= updateText(kRecordTime, kTimeWidth, minutesText(in.recordMinutes, in.recordSeconds));
    changed |= updateInt(kPlayState, in.playing ? 1 : 0);
    if (in.playing)
        changed |= updateText(kPlayTime, kTimeWidth, minutesText(in.playMinutes, in.playSeconds));
    changed |= updateInt(kInputLevel, qint32(in.inputLevelDb));
    changed |= updateInt(kOutputLevel, qint32(in.outputLevelDb));
    // Outside a running connection with audio the last quality value is kept.
    if (in.connectState > 9 && in.audioFlowing)
        changed |= updateInt(kQuality, qint32(in.quality));
    changed |= updateText(kMessage, kWideText, in.textMessage.toUtf8());
    return changed;
}
