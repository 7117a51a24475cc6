// What the instance manager asks of and reads from this instance: the JSON connect command,
// the control bits, and the texts of the message box and the text message it mirrors. GUI
// thread.

#include "controller/clivelib.h"

#include "engine/codec_description.h"
#include "engine/sip/sipmessage.h"
#include "engine/tables.h"
#include "logging/log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

namespace
{

// Lets the slots reached through UpdateCall run in order, without user input in between.
void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms);
    while (!t.hasExpired(ms));
}

// Every value is read as a string; numbers as their decimal text.
QString jsonText(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'f', 0);
    return QString();
}

bool inList(const int32_t* list, int size, int value)
{
    for (int i = 0; i < size && list[i] != 0; ++i)
        if (list[i] == value)
            return true;
    return false;
}

// Copies a text into a fixed field; false (field untouched) when it does not fit.
bool copyField(char* field, size_t size, const QByteArray& text)
{
    if (size_t(text.size()) >= size)
        return false;
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), size_t(text.size()));
    return true;
}

int channelsFromMode(const QString& m)
{
    if (m == QLatin1String("7.1") || m.startsWith(QLatin1String("8-")))
        return 8;
    if (m == QLatin1String("5.1") || m.startsWith(QLatin1String("6-")))
        return 6;
    if (m.startsWith(QLatin1String("4-")))
        return 4;
    if (m.startsWith(QLatin1Char('S')))
        return 2;
    return 1;
}

int typeFromProtocol(const QString& p, int current)
{
    const QString l = p.toLower();
    if (l == QLatin1String("sip"))
        return 34;
    if (l == QLatin1String("rtp"))
        return 32;
    if (l == QLatin1String("sc-rtp"))
        return 38;
    if (l == QLatin1String("sc-sip"))
        return 44;
    return current;
}

} // namespace

void CLiveLib::ConnectFromJson(const QString& json)
{
    m_remote.submit(json, [this](const QString& command) { runConnectCommand(command); });
}

void CLiveLib::runConnectCommand(const QString& text)
{
    const QString wrapped
        = text.trimmed().startsWith(QLatin1Char('{')) ? text : QLatin1Char('{') + text + QLatin1Char('}');
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        log_printf(3, "remote connect: not a JSON object (%s)", qUtf8Printable(error.errorString()));
        return;
    }
    const QJsonObject o = doc.object();
    if (o.isEmpty())
        return;
    const QString codec = jsonText(o, "A"), dest = jsonText(o, "D"), proto = jsonText(o, "P"), mode = jsonText(o, "M"),
                  rate = jsonText(o, "S"), bitrate = jsonText(o, "B");
    const QString server
        = QString::fromUtf8(m_profile.server, qsizetype(strnlen(m_profile.server, sizeof m_profile.server)));
    if (m_connectState.load() == ConnectStreaming && (dest == server || dest == m_call.callerName))
        return; // already connected there
    if (dest.isEmpty())
        return;
    const QByteArray destUtf8 = dest.toUtf8();
    if (size_t(destUtf8.size()) >= sizeof m_profile.name) {
        // The station's name field cannot hold it; refuse rather than connect somewhere else.
        log_printf(3, "remote connect: destination of %d bytes refused (at most %d)", int(destUtf8.size()),
            int(sizeof m_profile.name) - 1);
        return;
    }

    // Codec.
    if (!codec.isEmpty()) {
        const QByteArray name = codec.toUtf8();
        for (int id = 0; id <= 34; ++id) {
            const CodecPreset* p = livelib_codec_preset(id, kUnitType);
            if (!p)
                continue;
            if (name != QByteArray(p->short_name, qsizetype(strnlen(p->short_name, sizeof p->short_name)))
                && name != QByteArray(p->long_name, qsizetype(strnlen(p->long_name, sizeof p->long_name))))
                continue;
            if (p->channels[0] != 0) {
                log_printf(3, "Valid encoder: %.*s", int(sizeof p->long_name), p->long_name);
                m_profile.encoder = uint8_t(id);
                m_il.codec = id;
            }
            break;
        }
    }
    log_printf(3, "protocol: %s", qUtf8Printable(proto));
    log_printf(3, "dest: %s", destUtf8.constData());
    log_printf(3, "mode: %s", qUtf8Printable(mode));
    log_printf(3, "fs: %s", qUtf8Printable(rate));
    log_printf(3, "br: %s", qUtf8Printable(bitrate));

    // Protocol.
    const int oldType = m_profile.protocol;
    const int newType = typeFromProtocol(proto, oldType);
    const bool reconnect = !(connection_is_sip(oldType) && connection_is_sip(newType));
    if (newType != oldType) {
        m_profile.protocol = newType;
        if (connection_is_sip(newType))
            copyField(m_profile.user, sizeof m_profile.user, QByteArrayLiteral("Default user"));
    }

    // Destination.
    copyField(m_profile.server, sizeof m_profile.server, destUtf8);
    m_il.destination = m_profile.server;
    const bool listen = dest.startsWith(QLatin1Char(':')) || dest.startsWith(QLatin1String("0.0.0.0:"))
        || dest.contains(QLatin1String("autoanswer"), Qt::CaseInsensitive)
        || dest.contains(QLatin1String("waitforcall"), Qt::CaseInsensitive);
    const QString name = QString::fromUtf8(m_profile.name, qsizetype(strnlen(m_profile.name, sizeof m_profile.name)));
    if (listen || name != dest)
        m_il.jitter = jitter_word_with_fixed(m_il.jitter, jitter_word_fixed(m_profile.jitter));
    copyField(m_profile.name, sizeof m_profile.name, destUtf8);
    if (connection_is_sip(m_profile.protocol) && m_il.destination && *m_il.destination
        && connection_is_sip(m_il.connection_type) && m_connectState.load() == ConnectSipReady)
        ChangeCallDestination(dest, false);

    // Format, checked against what the codec offers.
    const CodecPreset* preset = livelib_codec_preset(m_il.codec, kUnitType);
    if (!rate.isEmpty() && preset) {
        bool ok = false;
        const int fs = rate.toInt(&ok);
        if (ok && fs > 0 && inList(preset->rates, 32, fs)) {
            m_profile.sample_rate = fs;
            m_il.sample_rate = fs;
        }
    }
    if (!mode.isEmpty() && preset) {
        const int ch = channelsFromMode(mode);
        if (inList(preset->channels, 32, ch)) {
            m_profile.mode = uint8_t(ch);
            m_il.channels = ch;
        }
    }
    if (!bitrate.isEmpty()) {
        bool ok = false;
        const int br = bitrate.toInt(&ok);
        uint32_t list[64] {};
        const int n = livelib_codec_bitrates(list, 64, m_il.codec, m_il.channels, m_il.sample_rate);
        if (ok && br > 0 && std::find(list, list + std::max(n, 0), uint32_t(br)) != list + std::max(n, 0)) {
            m_profile.bitrate = br;
            m_il.bitrate = br;
        }
    }

    // The live window's buttons, the way a user would press them.
    if (m_connectState.load() != ConnectIdle) {
        if (reconnect)
            emit UpdateCall(QString(), CallReleaseConnect);
        if (m_micOn.load())
            emit UpdateCall(QString(), CallReleaseMic);
        settle(m_remote.pauseMs());
    } else if (m_micOn.load()) {
        emit UpdateCall(QString(), CallReleaseMic);
        settle(m_remote.pauseMs());
    }
    emit UpdateCall(QString(), CallPressConnect);
    settle(m_remote.pauseMs());
    if (!listen) {
        if (!codec_is_fixed(m_il.codec)) { // a plain default the far end can take
            m_profile.encoder = CODEC_G722;
            m_il.codec = CODEC_G722;
            m_profile.sample_rate = m_il.sample_rate = 48000;
            m_profile.bitrate = m_il.bitrate = 64000;
            m_profile.mode = 1;
            m_il.channels = 1;
        }
        emit UpdateCall(QString(), CallPressMic);
        settle(m_remote.pauseMs());
    }
}

void CLiveLib::SetControlBits(int type, int value)
{
    if (type == 0) {
        ClearControlBits();
        return;
    }
    if (!m_handle.load())
        return;
    std::atomic_ref<uint64_t> word(m_il.lf_value); // the sender thread reads it
    ControlBits bits {};
    const uint64_t before = word.load();
    std::memcpy(&bits, &before, sizeof bits);
    switch (type) {
    case 1:
        bits.flags |= 1;
        bits.control = uint8_t((bits.control & ~3u) | (value & 3));
        break;
    case 2:
        bits.flags |= 2;
        bits.control = uint8_t((bits.control & ~(3u << 2)) | ((value & 3) << 2));
        break;
    case 4:
        bits.flags |= 4;
        bits.control = uint8_t((bits.control & 0x0Fu) | ((value & 15) << 4));
        break;
    case 8:
        bits.flags |= 8;
        bits.value = value;
        break;
    default:
        return;
    }
    uint64_t after = 0;
    std::memcpy(&after, &bits, sizeof after);
    word.store(after);
}

// ---- texts the manager mirrors ---------------------------------------------------------------

void CLiveLib::SetRemoteWarning(const QString& title, const QString& text, const QStringList& buttons)
{
    m_remote.setWarning(RemoteMirror::warningText(title, text, buttons));
    emit SendToRemote(RemoteWarningCleared);
}

void CLiveLib::SetRemoteWarningText(const QString& text)
{
    m_remote.setWarning(text);
    emit SendToRemote(RemoteWarningCleared);
}

void CLiveLib::SetRemoteMessage(const QString& text)
{
    m_remote.setMessage(text);
    emit SendToRemote(RemoteWarningCleared);
}

bool CLiveLib::SendSipMessage(const SIPMessage& msg)
{
    LiveLibHandle* h = m_handle.load();
    if (!h || m_connectState.load() == ConnectIdle || !m_api->send_sip_message || msg.text[0] == 0)
        return false;
    m_api->send_sip_message(h, &msg);
    return true;
}

QString CLiveLib::getRTPdestination()
{
    if ((m_listening.load() || m_receiveNotLive.load()) && m_connectState.load() == ConnectStreaming) {
        return m_route.lastConnectedHost();
    }
    const StationProfile* p = m_il.station;
    if (!p)
        return QString();
    return QString::fromUtf8(p->server, qsizetype(strnlen(p->server, sizeof p->server)));
}
