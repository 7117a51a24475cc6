// The read-only side of the controller: the meter tick, the Info window's statistics texts and
// graph ranges, the connection-quality figure, the connection and station texts and the texts
// of SIP errors and status codes. GUI thread.

#include "controller/clivelib.h"

#include "engine/codec_description.h"
#include "engine/tables.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr int kSilent = 79;

bool sendOnlyType(int ct)
{
    return ct == CONN_ICECAST || ct == CONN_SHOUTCAST || ct == CONN_MC_SRC || ct == CONN_SRT_TX;
}
bool receiveOnlyType(int ct)
{
    return ct == CONN_MC_RCV || ct == CONN_SRT_RX;
}
bool noAudioSent(int codec)
{
    return !codec_sends_audio(codec);
}

void fillSilent(MeterValueRecord& r)
{
    std::fill(std::begin(r.level), std::end(r.level), kSilent);
    std::fill(std::begin(r.peak), std::end(r.peak), kSilent);
}

QString fixedText(const char* field, size_t size)
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

QString channelSuffix(int channels)
{
    if (channels == 1)
        return QStringLiteral("M");
    if (channels == 2)
        return QStringLiteral("S");
    return QString::number(channels) + QStringLiteral("CH");
}

QString codecLongName(int codec)
{
    const CodecPreset* p = livelib_codec_preset(codec, kUnitType);
    return p ? fixedText(p->long_name, sizeof p->long_name) : QString();
}

// Meter value -> attenuation [dB], integer steps of the engine's level scale.
int attenuationDb(int v)
{
    if (v <= 48)
        return v / 2;
    if (v <= 70)
        return (v - 48) * 24 / 19 + 24;
    return (v - 70) * 29 / 8 + 50;
}

// System idle and total CPU time and this process's CPU time [us]; false when unreadable.
bool systemCpuTimes(uint64_t& idle, uint64_t& total)
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    if (fields.size() < 5 || fields[0] != "cpu")
        return false;
    uint64_t sum = 0, idleTicks = 0;
    for (int i = 1; i < fields.size() && i <= 8; ++i) { // user .. steal; guest is inside user
        const uint64_t v = fields[i].toULongLong();
        sum += v;
        if (i == 4 || i == 5) // idle, iowait
            idleTicks += v;
    }
    const long hz = sysconf(_SC_CLK_TCK);
    const uint64_t usPerTick = hz > 0 ? 1000000u / uint64_t(hz) : 10000u;
    idle = idleTicks * usPerTick;
    total = sum * usPerTick;
    return true;
}

uint64_t processCpuTime()
{
    rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return 0;
    auto us = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_usec); };
    return us(ru.ru_utime) + us(ru.ru_stime);
}

} // namespace

// ---- meter tick ----------------------------------------------------------------------------

bool CLiveLib::MeterLevels(MeterValueRecord& s, MeterValueRecord& r)
{
    LiveLibHandle* h = m_handle.load();
    const int ct = m_il.connection_type;
    const bool noSend = receiveOnlyType(ct) || noAudioSent(m_il.codec);
    s.channels = noSend ? 0 : (h ? m_il.channels : -1);
    r.channels = sendOnlyType(ct) ? 0 : (h ? m_il.output_channels : -1);
    if (!h) {
        fillSilent(s);
        fillSilent(r);
        return false;
    }
    const int cs = m_connectState.load();
    // The engine measures what it decodes: with no stream the last level would stay lit.
    const int link = initlive_load(m_il.state) & kLinkStateMask;
    const bool noStream = link == InputIdle || link == InputNoInput;
    if ((connection_is_sip(ct) && cs < ConnectStreaming) || sendOnlyType(ct) || noStream || !m_api->get_receive_levels)
        fillSilent(r);
    else
        m_api->get_receive_levels(h, r.peak, r.level);

    if (noSend) {
        fillSilent(s);
    } else if (m_micOn.load() || m_playActive.load() || m_listening.load()) {
        if (m_api->get_send_levels)
            m_api->get_send_levels(h, s.peak, s.level);
        else
            fillSilent(s);
        // Silence check on the input peaks.
        const int threshold = m_options.silenceThreshold;
        bool silent = threshold > 0;
        if (silent && m_api->get_input_levels) {
            int32_t peaks[8], levels[8];
            std::fill(std::begin(peaks), std::end(peaks), kSilent);
            m_api->get_input_levels(h, peaks, levels);
            const int n = std::clamp(s.channels, 0, 8);
            for (int i = 0; i < n; ++i)
                if (attenuationDb(peaks[i] & 0xFFFF) < threshold)
                    silent = false;
        }
        m_silentTicks.store(silent ? (m_silentTicks.load() + 1) & 0xFFFF : 0);
    } else if (connection_is_sip(ct) && cs > ConnectSipRegistering && m_api->get_send_levels) {
        m_api->get_send_levels(h, s.peak, s.level);
        m_silentTicks.store(0);
    } else {
        fillSilent(s);
        m_silentTicks.store(0);
    }
    return true;
}

void CLiveLib::MeterStatus(int32_t* peer, int32_t* link)
{
    LiveLibHandle* h = m_handle.load();
    const int ct = m_il.connection_type;
    const bool fromEngine
        = h && !(connection_is_sip(ct) && m_connectState.load() < ConnectStreaming) && m_api->get_statistics;
    if (fromEngine) {
        std::fill(peer, peer + 9, 0);
        std::fill(link, link + 9, 0);
        m_api->get_statistics(h, peer, link);
        m_rx.take(peer, link);
    } else {
        link[0] = peer[0] = -1;
        link[1] = peer[1] = 0;
        link[3] = 0;
        m_rx.clear();
    }
    const bool copies = h && m_options.statusTags && fromEngine && link[3] > 0;
    if (!UpdateStatusTags(copies))
        return;
    QStringList tags = m_statusTags.tags();
    if (!tags.isEmpty()) {
        if (receiveOnlyType(ct) || noAudioSent(m_il.codec))
            tags = tags.size() > 4 ? QStringList { tags.at(4) } : QStringList();
        if (sendOnlyType(ct) && !tags.isEmpty())
            tags = QStringList { tags.first() };
    }
    emit UpdateStatusLabel(tags);
}

int CLiveLib::liveJitterMs() const
{
    return m_rx.liveJitterMs();
}

int CLiveLib::duplicateCount() const
{
    return m_rx.duplicateCount();
}

void CLiveLib::UpdateRemoteLevels(int outMean, int inMean, int localClass, int peerClass)
{
    m_rx.addLevels(outMean, inMean, localClass, peerClass);
}

void CLiveLib::UpdateRemoteChannelLevels(int nOut, int* out, int nIn, int* in)
{
    if (m_rx.addChannelLevels(nOut, out, nIn, in))
        emit SendToRemote(RemoteWarningCleared);
}

// ---- Info window -----------------------------------------------------------------------------

QString CLiveLib::cpuText(bool process)
{
    const bool engine = m_handle.load() != nullptr;
    CpuHistory& st = m_cpu;
    QString text = QStringLiteral("0");
    if (!process) {
        uint64_t idle = 0, total = 0;
        if (!systemCpuTimes(idle, total))
            return text;
        if (engine) {
            const uint64_t d = total >= st.prevTotal ? total - st.prevTotal : 0;
            st.lastTotalDiff = d;
            const uint64_t idleDiff = idle >= st.prevIdle ? idle - st.prevIdle : 0;
            if (d > 0 && st.prevTotal != 0) {
                const double busy = d > idleDiff ? double(d - idleDiff) : 0.0;
                text = QString::number(std::min(100, int(busy * 100.0 / double(d))));
            }
        }
        st.prevIdle = idle;
        st.prevTotal = total;
        return text;
    }
    const uint64_t p = processCpuTime();
    if (engine && st.lastTotalDiff > 0 && st.prevProcess != 0 && p >= st.prevProcess)
        text = QString::number(std::min(100, int(double(p - st.prevProcess) * 100.0 / double(st.lastTotalDiff))));
    st.prevProcess = p;
    return text;
}

QString CLiveLib::InfoText(int item)
{
    const int ct = m_il.connection_type;
    const bool sendOnly = sendOnlyType(ct);
    const bool engine = m_handle.load() != nullptr;
    const int32_t* link = m_rx.link();
    const bool streamReceived = engine && (initlive_load(m_il.peer_flags) & 1);
    auto receiveSide = [&](const QString& t) { return sendOnly ? QString() : t; };
    switch (item) {
    case 0:
        return AudioInputText(true);
    case 1:
        if (receiveOnlyType(ct))
            return QStringLiteral("NA");
        // G.711 and G.722 go out at their own rate whatever the station names.
        if (const CodecDescription* d = codec_description(m_il.codec); d && d->encodes_from_48k)
            return QString::number(d->wire_rate);
        return m_il.sample_rate < 1 ? QStringLiteral("-") : QString::number(m_il.sample_rate);
    case 2:
        if (receiveOnlyType(ct))
            return QStringLiteral("NA");
        if (m_il.codec == CODEC_FOLLOW_CALLER || m_il.codec == CODEC_NO_ENCODING)
            return codecLongName(m_il.codec);
        return QStringLiteral("%1 %2kbps ").arg(codecLongName(m_il.codec)).arg(m_il.bitrate / 1000)
            + channelSuffix(m_il.channels);
    case 3:
        if (sendOnly)
            return QStringLiteral("NA");
        if (!streamReceived)
            return tr("No Input");
        return QStringLiteral("%1 %2kbps ").arg(codecLongName(m_il.req_codec)).arg(m_il.req_bitrate / 1000)
            + channelSuffix(m_il.req_channels);
    case 4:
        if (sendOnly)
            return QStringLiteral("NA");
        return streamReceived ? QString::number(m_il.req_sample_rate) : QStringLiteral("-");
    case 5:
        return AudioOutputText(true);
    case 6:
        return receiveSide(QString::number(link[4]));
    case 7:
        return receiveSide(QString::number(link[6]));
    case 8:
        return receiveSide(QString::number(link[1]));
    case 9:
        return receiveSide(QString::number(m_call.redDrops));
    case 10:
    case 11:
        return receiveSide(QStringLiteral("?"));
    case 12: {
        const unsigned long long s
            = m_call.connectionTimeMs > 0 ? (unsigned long long)(m_call.connectionTimeMs / 1000) : 0;
        const unsigned long long d = s / 86400, hr = s / 3600 % 24, mi = s / 60 % 60, se = s % 60;
        if (d > 0)
            return QString::asprintf("%llu d %llu:%02llu:%02llu", d, hr, mi, se);
        if (hr > 0)
            return QString::asprintf("%llu:%02llu:%02llu", hr, mi, se);
        return QString::asprintf("%02llu:%02llu", mi, se);
    }
    case 13:
        return receiveSide(m_route.lastConnected);
    case 14:
        return receiveSide(QString::number(link[5]));
    case 15:
        return receiveSide(link[0] < 1 ? QStringLiteral("0") : QString::number(qint64(link[0]) * link[2] / 100));
    case 16:
        return receiveSide(QString::number(initlive_load(m_il.received_video_rate)));
    case 17:
        return receiveSide(m_video.receiver ? QString::number(m_video.receiver->skippedFrames()) : QStringLiteral("-"));
    case 18:
        return receiveSide(QString::number(m_rx.peer()[0] / 10));
    case 19:
        return QStringLiteral("0");
    case 20:
        return cpuText(false);
    case 21:
        return cpuText(true);
    default:
        return QString();
    }
}

int CLiveLib::InfoGraphRange(int item)
{
    switch (item) {
    case 14:
        return m_rx.packetRange();
    case 15: {
        LiveLibHandle* h = m_handle.load();
        int word = int(m_il.jitter);
        if (h && m_api->get_jitter_buffer)
            word = m_api->get_jitter_buffer(h);
        if (word < 0)
            return 0;
        return int(jitter_word_fixed(uint32_t(word)) + jitter_word_dynamic(uint32_t(word)));
    }
    case 19:
        return 1;
    case 20:
    case 21:
        return 100;
    default:
        return 0;
    }
}

double CLiveLib::ConnectionQuality(int period)
{
    const int cs = m_connectState.load();
    const bool active = cs >= ConnectStreaming
        && (m_micOn.load() || m_playActive.load() || m_listening.load() || m_receiveNotLive.load());
    m_rx.notePeriod(active);
    if (sendOnlyType(m_il.connection_type))
        return 0;
    double e = m_rx.periodError(period, InfoGraphRange(15), m_call.redDrops);
    switch (initlive_load(m_il.state) & kLinkStateMask) {
    case InputIdle:
        if (m_micOn.load() && m_call.connectionTimeMs > 100)
            e = std::max(e, 1.0);
        break;
    case InputBuffering:
    case InputNoInput:
        e = std::max(e, 1.0);
        break;
    case InputConcealing:
        e = std::max(e, 0.8);
        break;
    case InputLongConcealment:
        e = std::max(e, 0.9);
        break;
    default:
        break;
    }
    return std::min(e, 1.0) * 100.0;
}

// ---- connection and station texts --------------------------------------------------------------

QString CLiveLib::ConnectionText() const
{
    const QString server = fixedText(m_profile.server, sizeof m_profile.server);
    switch (m_profile.protocol) {
    case 0:
        return QStringLiteral("icecast %1").arg(server);
    case 2:
        return QStringLiteral("shoutcast %1").arg(server);
    case 32:
        return QStringLiteral("rtp %1").arg(server);
    case 38:
        return QStringLiteral("sc-rtp %1").arg(server);
    case 40:
        return QStringLiteral("avrtp %1").arg(server);
    case 41:
        return QStringLiteral("sc-avrtp %1").arg(server);
    case 45:
        return QStringLiteral("webtcp %1").arg(server);
    case 46:
        return QStringLiteral("web %1").arg(server);
    default:
        break;
    }
    if (connection_is_sip(m_profile.protocol)) {
        const int cs = m_connectState.load();
        if (cs == ConnectSipRegistering)
            return QStringLiteral("SIP: registering...");
        if (cs < ConnectSipReady)
            return QStringLiteral("SIP: offline");
        return m_route.directSipCall ? QStringLiteral("SIP: direct SIP call") : QStringLiteral("SIP: registered Ok");
    }
    return CurrentStationName();
}

QString CLiveLib::CurrentStationName() const
{
    return fixedText(m_profile.name, sizeof m_profile.name);
}

bool CLiveLib::IsCurrentStation(const StationProfile* p) const
{
    if (!p)
        return false;
    auto same = [](const char* a, const char* b) { return strncmp(a, b, 256) == 0; };
    return same(p->name, m_profile.name) && same(p->server, m_profile.server)
        && same(p->description, m_profile.description) && p->protocol == m_profile.protocol
        && p->bitrate == m_profile.bitrate;
}

QString CLiveLib::SipErrorText(int error, const QString& detail) const
{
    const int ct = m_il.connection_type;
    const QString number = QString::number(error);
    if (ct == 0 || ct == 2) {
        switch (error) {
        case -19:
            return tr("Unsupported settings.");
        case -16:
            return tr("Error in metadata.");
        case -15:
            return tr("Not enough memory.");
        case -14:
        case -13:
            return tr("Can not logon to: ") + detail + tr("\nError nr:") + number;
        case -11:
            return tr("Wrong parameter in server settings.");
        default:
            return tr("Connect error: ") + number;
        }
    }
    switch (error) {
    case -23:
        return tr("Anonymous user not supported");
    case -22:
        return QStringLiteral("SilentOff");
    case -21:
        return tr("No Codec format set.\nIt's set at \"Follow Caller\"");
    case -20:
        return tr("You can not call yourself");
    case -11:
        return tr("Wrong parameter in server settings.");
    case -8:
        return tr("Codec busy.");
    case -7:
        return tr("Codec refused.");
    case -6:
        return tr("No response from server: ") + detail;
    case -5:
        return tr("Can not Register to SIP server.\nUsername or password wrong ?");
    case -4:
        return tr("No answer.");
    default:
        return tr("Connect error: ") + number;
    }
}

QString CLiveLib::SipResponseText() const
{
    struct Line {
        int code;
        const char* text;
    };
    static constexpr Line kLines[] = {
        { 100, "100 Trying" },
        { 180, "180 Ringing" },
        { 181, "181 Call Is Being Forwarded" },
        { 182, "182 Queued" },
        { 183, "183 Session Progress" },
        { 200, "200 OK" },
        { 202, "202 Accepted" },
        { 204, "204 No Notification" },
        { 300, "300 Multiple Choices" },
        { 301, "301 Moved Permanently" },
        { 302, "302 Moved Temporarily" },
        { 305, "305 Use Proxy" },
        { 380, "380 Alternative Service" },
        { 400, "400 Bad Request" },
        { 401, "401 Unauthorized" },
        { 402, "402 Payment Required" },
        { 403, "403 Forbidden" },
        { 404, "404 Not Found" },
        { 405, "405 Method Not Allowed" },
        { 406, "406 Not Acceptable" },
        { 407, "407 Proxy Authentication Required" },
        { 408, "408 Request Timeout" },
        { 410, "410 Gone" },
        { 412, "412 Conditional Request Failed" },
        { 413, "413 Request Entity Too Large" },
        { 414, "414 Request URI Too Long" },
        { 415, "415 Unsupported Media Type" },
        { 416, "416 Unsupported URI Scheme" },
        { 417, "417 Unknown Resource-Priority" },
        { 420, "420 Bad Extension" },
        { 421, "421 Extension Required" },
        { 422, "422 Session Interval Too Small" },
        { 423, "423 Interval Too Brief" },
        { 428, "428 Use Identity Header" },
        { 429, "429 Provide Referrer Identity" },
        { 430, "430 Flow Failed" },
        { 433, "433 Anonymity Disallowed" },
        { 436, "436 Bad Identity-Info" },
        { 437, "437 Unsupported Certificate" },
        { 438, "438 Invalid Identity Header" },
        { 439, "439 First Hop Lacks Outbound Support" },
        { 440, "440 Max-Breadth Exceeded" },
        { 469, "469 Bad Info Package" },
        { 470, "470 Consent Needed" },
        { 480, "480 Temporarily Unavailable" },
        { 481, "481 Call/Transaction Does Not Exist" },
        { 482, "482 Loop Detected" },
        { 483, "483 Too Many Hops" },
        { 484, "484 Address Incomplete" },
        { 485, "485 Ambiguous" },
        { 486, "486 Busy Here" },
        { 487, "487 Request Terminated" },
        { 488, "488 Not Acceptable Here" },
        { 489, "489 Bad Event" },
        { 491, "491 Request Pending" },
        { 493, "493 Undecipherable" },
        { 494, "494 Security Agreement Required" },
        { 500, "500 Server Internal Error" },
        { 501, "501 Not Implemented" },
        { 502, "502 Bad Gateway" },
        { 503, "503 Service Unavailable" },
        { 504, "504 Server Time-out" },
        { 505, "505 Version Not Supported" },
        { 513, "513 Message Too Large" },
        { 580, "580 Precondition Failure" },
        { 600, "600 Busy Everywhere" },
        { 603, "603 Declined" },
        { 604, "604 Does Not Exist Anywhere" },
        { 606, "606 Not Acceptable" },
        { 607, "607 Unwanted" },
        { 608, "608 Rejected" },
        { 701, "701 Party Hangs Up" },
    };
    if (m_call.sipStatus <= 0)
        return QString();
    for (const Line& l : kLines)
        if (l.code == m_call.sipStatus)
            return QString::fromLatin1(l.text);
    return QString::number(m_call.sipStatus);
}
