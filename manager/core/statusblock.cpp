#include "manager/core/statusblock.h"

#include <QtEndian>

#include <cstring>

namespace statusblock
{

namespace
{

const char* const kCodecNames[] = { "MP2", "NI", "NI", "AAC-HE", "AAC-HEv2", "NI", "NI", "G711-A", "G711-u", "G722",
    "Linear 16 bit", "Linear 16 bit Surround", "ZIVE", "ZIVE-24", "ZIVE-24 Surround", "NI", "NI", "NI", "ZIVE Voice",
    "NI", "Opus Low delay", "Opus Voice", "Opus Audio", "Linear 24 bit", "Linear 24 bit Surround", "AAC-LC", "AAC-LD",
    "AAC-LD Surround", "AAC-ELD", "AAC-ELD Surround", "AAC-ELDV2", "MP2 Dual Mono", "Follow caller", "No encoding",
    "Keep Alive" };
constexpr int kCodecCount = int(sizeof kCodecNames / sizeof kCodecNames[0]);

class Reader
{
public:
    explicit Reader(const QByteArray& b)
        : m_b(b)
    {
    }
    bool has(int end) const { return m_b.size() >= end; }
    qint32 i32(int off) const
    {
        if (!has(off + 4))
            return 0;
        return qFromLittleEndian<qint32>(reinterpret_cast<const uchar*>(m_b.constData()) + off);
    }
    QByteArray text(int off, int width) const
    {
        if (!has(off + 1))
            return {};
        const int w = qMin(width, int(m_b.size()) - off);
        const char* p = m_b.constData() + off;
        const void* z = std::memchr(p, 0, size_t(w));
        return QByteArray(p, z ? int(static_cast<const char*>(z) - p) : w);
    }
    QByteArray bytes(int off, int width) const
    {
        QByteArray out(width, '\0');
        if (has(off + 1))
            std::memcpy(out.data(), m_b.constData() + off, size_t(qMin(width, int(m_b.size()) - off)));
        return out;
    }

private:
    const QByteArray& m_b;
};

QByteArray member(const char* name, const QByteArray& value)
{
    return '"' + QByteArray(name) + "\":\"" + value + '"';
}

} // namespace

const char* codecName(int index)
{
    return index >= 0 && index < kCodecCount ? kCodecNames[index] : nullptr;
}

int statusEnumOf(int code)
{
    switch (code) {
    case kWaiting:
        return 7;
    case kConnected:
        return 5;
    case kCallInProgress:
        return 3;
    case kUdpDropout:
        return 8;
    case kUdpNoInput:
        return 9;
    case kStandBy:
    case kStarted:
        return 1;
    default:
        return 0;
    }
}

std::optional<StatusBlock> decode(const QByteArray& payload)
{
    if (payload.size() < kMinSize || qint8(payload.at(0)) < 7)
        return std::nullopt;
    const Reader r(payload);
    StatusBlock b;
    b.length = int(payload.size());
    b.versionWord = r.i32(kVersionWord);
    b.statusCode = r.i32(kStatus);
    b.emberPort = r.i32(kEmberPort);
    PublishedValues& v = b.values;
    v.name = r.text(kName, 64);
    v.group = r.i32(kGroup);
    v.recordState = r.i32(kRecordState);
    v.recordFile = r.bytes(kRecordFile, 64);
    v.recordTime = r.bytes(kRecordTime, 16);
    {
        const int codec = r.i32(kRxCodec);
        const char* a = codecName(codec);
        QByteArray t = member("A", a ? a : "Not framed") + ',' + member("S", QByteArray::number(r.i32(kRxSampleRate)))
            + ',' + member("B", QByteArray::number(qint64(r.i32(kRxBitrate)) * 1000)) + ','
            + member("M", r.i32(kRxChannels) == 2 ? "S" : "M");
        if (r.has(kInputLevel))
            t += ',' + member("SC", QByteArray::number(r.i32(kRxSc)));
        v.formatIn = t;
    }
    {
        const int codec = r.i32(kTxCodec);
        const char* a = codecName(codec);
        const bool noRate = !a || codec == 33 || codec == 34;
        v.formatOut = member("A", a ? a : "Not framed") + ','
            + member("S", QByteArray::number(noRate ? 0 : r.i32(kTxSampleRate))) + ','
            + member("B", QByteArray::number(noRate ? 0 : r.i32(kTxBitrate))) + ','
            + member("M", r.i32(kTxChannels) == 2 ? "S" : "M");
    }
    v.sipUri = r.text(kSipUri, 64);
    v.destination = r.text(kDestination, 256);
    v.station = r.text(kStation, 64);
    v.sipState = r.i32(kSipState);
    if (r.has(kSipResponse + 4))
        v.sipResponse = r.text(kSipResponse, 64);
    v.jitterWord = r.i32(kJitterWord);
    v.liveJitter = r.i32(kLiveJitter);
    v.meters = r.bytes(kMeters, 8);
    v.warning = r.text(kWarning, 128);
    v.connectionTime = r.text(kConnectionTime, 64);
    for (int k = 0; k < 6; ++k)
        v.statistics[size_t(k)] = r.i32(kStatistics + 4 * k);
    v.micMeter = r.bytes(kMicMeter, 9);
    v.netMeter = r.bytes(kNetMeter, 9);
    if (r.has(kPlayState))
        v.zoveRouting = r.i32(kZoveRouting);
    if (r.has(kSipResponse))
        v.stationRouting = r.bytes(kStationRouting, 4) + QByteArray(1, '\0');
    v.driver = r.text(kDriver, 64);
    v.inputDevice = r.text(kInputDevice, 128);
    v.outputDevice = r.text(kOutputDevice, 128);
    v.versionText = QByteArray::number(r.i32(kVersion)) + '.' + QByteArray::number(r.i32(kVersion + 4)) + '.'
        + QByteArray::number(r.i32(kVersion + 8));
    v.passedWord = r.i32(kPassedWord);
    if (r.has(kPlayFile)) {
        v.playState = r.i32(kPlayState);
        v.playFile = r.bytes(kPlayFile, 64);
        v.playTime = r.bytes(kPlayTime, 16);
    }
    if (r.has(kOutputLevel)) {
        v.inputLevel = r.i32(kInputLevel);
        v.outputLevel = r.i32(kOutputLevel);
    }
    if (r.has(kMessage))
        v.qualityIn = r.i32(kQuality);
    if (r.has(kMessage + 4))
        v.textMessage = r.text(kMessage, 128);
    v.rowText = r.text(kRowText, 64);
    return b;
}

} // namespace statusblock
