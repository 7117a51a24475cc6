/*
 * Starts, restarts and ends the streaming engine, and fills the connection record m_il that the
 * engine is given. NewProfile copies a station into the record, StartLivelib completes the record
 * and hands it to a new engine, and StopLivelib ends that engine. Both of the latter work under
 * BusyScope, which keeps device and datagram threads out meanwhile; StartLivelib and NewProfile
 * also hold the datagram link's lock while they change the record. The remaining methods pass
 * options on to the member objects and build the status tags and the room's links.
 */
#include "controller/clivelib.h"
#include "controller/audiostate.h"

#include "controller/timerthread.h"
#include "logging/log.h"
#include "media/recordingwriter.h"

#include <QSettings>
#include <QUrl>
#include <QtDebug>

#include <cstring>
#include <thread>

namespace
{

constexpr double kMutedDb = -100.0; // [dB]
// Sent in place of a level when the cue follows the outputs; it differs from kMutedDb, so the two
// cases stay distinct.
constexpr double kFollowOutputsDb = -200.0;

// A field may fill its whole array without a terminating zero, so the search for the end stops at
// size.
QString fieldText(const char* field, size_t size)
{
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

// For example "a&b" becomes "a%26b", which a query string carries as one value.
QByteArray queryValue(const QString& s)
{
    return QUrl::toPercentEncoding(s);
}

} // namespace

// The flag is raised before the callers are counted, while EngineUse counts itself before it reads
// the flag. So either a caller sees the flag and gets a null handle, or the loop below sees the
// caller and waits for it to leave. Swapping either order would let a caller slip through with a
// live handle.
CLiveLib::BusyScope::BusyScope(EngineGate& g)
    : g_(g)
    , was_(g.busy.exchange(true))
{
    // Device callbacks inside the engine are short and never block there.
    while (g_.inside.load() != 0)
        std::this_thread::yield();
}

CLiveLib::BusyScope::~BusyScope()
{
    // Only the scope that raised the flag lowers it; a nested scope would otherwise open the gate
    // while the outer one is still working.
    if (!was_)
        g_.busy.store(false);
}

CLiveLib::CLiveLib(QObject* parent)
    : CLiveLib(quietProgramHost(), parent)
{
}

CLiveLib::CLiveLib(ProgramHost& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_api(&liveLibEngineApi())
{
    initlive_defaults(m_il);

    m_video.player = m_host.createVideoPlayer();
    if (m_video.player) // picture and sound begin together; the destructor stops the player first
        m_video.player->setAudioStarted([this] {
            // Without an audio state the sound counts as not started; a mark of 0 already counts
            // as started.
            const AudioState* a = m_audioState.get();
            return a && a->firstOutputMark() >= 0;
        });

    setWorkerPendingThread(true);
    bindSendCallback(true);
}

CLiveLib::~CLiveLib()
{
    bindSendCallback(false);
    // The datagram thread first: it must not hand anything to an engine being ended.
    m_link.stopThread();
    if (LiveLibHandle* h = m_handle.load()) {
        // While this scope lives EngineUse yields null, so the engine can be ended before m_handle
        // is cleared.
        BusyScope busy(m_gate);
        m_api->end(h);
        m_handle.store(nullptr);
        delete h;
    }
    m_media->writers[0].reset();
    m_media->writers[1].reset();
    // The player first: its thread may be handing a picture to the receiver.
    m_video.player.reset();
    m_video.receiver.reset();
    qInfo("Application Quit");
    log_configure(0, nullptr);
}

// ---- engine start, restart and stop ---------------------------------------------------------

void CLiveLib::applySendGain()
{
    // The mixer (when its output is open) applies the send level; the engine then passes 0 dB.
    const double db = m_levels.sendDb(m_gains.send, m_call.muteInsteadOfHangup, m_mixer.outputOpen());
    if (LiveLibHandle* h = m_handle.load())
        m_api->set_send_gain(h, db, db);
}

void CLiveLib::ApplyMonitorGain()
{
    LiveLibHandle* h = m_handle.load();
    if (!h)
        return;
    // A cue that is off wins over one that follows the outputs; cueLevel counts only when neither
    // case applies.
    const double db = !m_gains.cueOn ? kMutedDb : m_gains.cueFollowsOutputs ? kFollowOutputsDb : m_gains.cueLevel;
    m_api->set_monitor_gain(h, db);
}

// Brings an engine's cross-talk, monitor, send and output settings in line with the stored ones.
// ApplyMonitorGain and applySendGain take the engine from m_handle, not from h, so h must already
// be stored there.
void CLiveLib::gainSequence(LiveLibHandle* h)
{
    m_api->set_xtalk_compensation(h, reinterpret_cast<const XtalkSettings*>(&m_levels.xtalk), 0, 0, m_levels.xtalkOn);
    ApplyMonitorGain();
    applySendGain();
    const double r = m_levels.outputDb(m_gains.ret, m_gains.returnMute);
    m_api->set_output_gain(h, r, r);
}

void CLiveLib::fillRecordForStart()
{
    std::memset(&m_il.lf_value, 0, sizeof m_il.lf_value);
    initlive_clear_lf(m_il);

    // Twice the ASIO buffer time in milliseconds, in whole numbers: 512 frames at 48000 Hz give
    // 512 * 2000 / 48000 = 21. The test for a positive rate also prevents a division by zero.
    if (m_audio.asio && m_audio.outputRate.load() > 0)
        m_il.output_latency = m_audio.asioBufferFrames * 2000 / m_audio.outputRate.load();
    else if (m_audio.driver.contains(QLatin1String("Wasapi")))
        m_il.output_latency = 0;
    else
        m_il.output_latency = 80;

    m_il.mono_source = m_audio.monoInput;
    m_il.sip_text = m_sip.userAgent([this] { return m_host.identityText(); });
    m_il.unit_type = 41;
    m_il.reserved_text1 = nullptr;
    m_il.reserved_text2 = nullptr;

    // Scanned before m_sip.fillRecord below, which is given the resulting network selection.
    ScanNetworkInterfaces();
    if (connection_is_sip(m_il.connection_type))
        std::memset(&m_il.local_streams, 0, sizeof m_il.local_streams);
    m_sip.fillRecord(m_il, m_network.selection());
    m_il.acip_attributes = 0;
    m_il.meter_attack = 0;
    m_il.meter_release = 300;
    m_call.setRedialActive(m_profile.redial != 0);
}

void CLiveLib::pushStartParameters(LiveLibHandle* h)
{
    const int ct = m_il.connection_type;
    m_api->set_param(h, PARAM_SIP_IPV6_PREFERENCE, m_sip.startIpv6Flag());
    m_api->set_param(h, PARAM_SIP_INERT, 1);
    m_api->set_param(h, PARAM_CLEARMODE, m_profile.clear_mode);
    m_api->set_param(h, PARAM_SIP_DNS_LOOKUPS, 2);
    m_api->set_param(h, PARAM_SIP_TRANSPORT, m_sip.transport());
    m_api->set_param(h, PARAM_SIP_DSCP, m_sip.dscp());
    m_api->set_param(h, PARAM_SIP_SESSION_TIMER, m_sip.sessionTimer());
    m_api->set_param(h, PARAM_STATUS_EXTENSION, 1);
    // Takes back the 1 set just above, for SRT kinds only.
    if (connection_is_srt(ct))
        m_api->set_param(h, PARAM_STATUS_EXTENSION, 0);
    m_api->set_param(h, PARAM_TALK_TIMEOUT, connection_is_sip(ct) ? m_options.noInputTimeout : 2);
    m_api->set_param(h, PARAM_RECORD_TAP, m_options.recordMode == 5 ? 0 : m_options.recordMode);
    m_api->set_param(h, PARAM_WARNING_TALK_TIME, m_options.warningTalkTime);
    if (m_audio.driver.contains(QLatin1String("Wasapi")))
        m_api->set_param(h, PARAM_MONITOR_LATENCY, 0);
}

// Modes 1 and 2 act only on a running engine and return early. Without an engine every mode falls
// through to the full start at the end.
int CLiveLib::StartLivelib(int mode)
{
    // Taken before the link's lock: waiting for callers to leave while holding that lock could
    // block for ever on a caller that needs it.
    BusyScope busy(m_gate);
    // The engine writes the record (the connection type among it) that the datagram thread reads.
    std::lock_guard datagrams(m_link.lock());
    // The output callback feeds keep-alive blocks by the codec: it reads this flag, since the
    // record's codec changes under it (a SIP offer taken on this thread writes it).
    struct CodecSeen {
        CLiveLib* lib;
        // Runs at every return, the early ones included. Being declared last, it is destroyed
        // first, so the codec is read while the lock is still held and the gate still busy.
        ~CodecSeen() { lib->m_keepAliveCodec.store(lib->m_il.codec == CODEC_KEEP_ALIVE); }
    } codecSeen { this };
    initlive_store(m_il.state, InputIdle);
    emit StartLevelMeter(true);

    LiveLibHandle* h = m_handle.load();
    if (h && mode == 1) {
        initlive_clear(m_il.peer_flags, 1);
        // The codec in the record may have changed since the station was set; a station that
        // follows its caller goes back to that setting before the decoder restarts.
        m_call.lastDecoding = false;
        if (connection_follows_caller(m_profile.protocol) && m_profile.encoder == CODEC_FOLLOW_CALLER)
            m_il.codec = CODEC_FOLLOW_CALLER;
        m_api->set_param(h, PARAM_TALK_TIMEOUT, connection_is_sip(m_il.connection_type) ? m_options.noInputTimeout : 2);
        m_api->restart_decoder(h);
        if (m_video.receiver)
            m_video.receiver->restartDecoder();
        qInfo("restart livelib decoder");
        return 0;
    }
    if (h && mode == 2) {
        qInfo("restart livelib encoder to: %d channels %d", m_il.codec, m_il.channels);
        // The engine hears whether this is a redial only while redial is active and a countdown
        // object exists.
        if (m_call.redialActive() && m_call.redial())
            m_api->set_param(h, PARAM_CALL_BACK, m_call.redialing() ? 1 : 0);
        m_api->restart_encoder(h);
        gainSequence(h);
        m_api->set_player_gain(h, m_gains.player, m_gains.player, m_gains.playerRouting);
        return 0;
    }

    // Cleared before applySendGain, which works out the send level from this flag.
    m_call.muteInsteadOfHangup = false;
    applySendGain();
    if (h) {
        // With connection types up to 31 a running engine is left as it is; from 32 on its sender
        // is restarted and the gains are set again.
        if (m_il.connection_type > 31) {
            qInfo("restart livelib");
            m_api->restart_sender(h);
            gainSequence(h);
            m_api->set_player_gain(h, m_gains.player, m_gains.player, m_gains.playerRouting);
        }
        return 0;
    }

    qInfo("start livelib");
    fillRecordForStart();
    auto* nh = new LiveLibHandle;
    // On failure m_handle stays null, so engineRunning() remains false although the result is 0.
    if (!m_api->start(nh)) {
        delete nh;
        qWarning("livelib could not be started");
        return 0;
    }
    // The engine gets the address of m_il, not of a temporary, so the record must outlive it; the
    // destructor ends the engine before the members go.
    m_api->init_connection(nh, &m_il);
    // Stored before gainSequence, whose helpers read m_handle and would do nothing on null. Other
    // threads still get null from EngineUse until the gate opens at return.
    m_handle.store(nh);
    pushStartParameters(nh);
    // Codecs that want fast polling get an interval of 1, others 10; StopLivelib puts back 10.
    m_link.setInterval(codec_wants_fast_polling(m_il.codec) ? 1 : 10);
    gainSequence(nh);
    m_api->set_player_gain(nh, m_gains.player, m_gains.player, m_gains.playerRouting);
    emit LiveActive(true);
    return 0;
}

void CLiveLib::StopLivelib()
{
    emit StartLevelMeter(false);
    {
        BusyScope busy(m_gate);
        qInfo("stop livelib");
        // The exchange leaves null behind, so a second stop ends nothing and only resets the state
        // and repeats the signals.
        if (LiveLibHandle* h = m_handle.exchange(nullptr)) {
            m_api->end(h);
            delete h;
        }
        initlive_store(m_il.state, InputIdle);
        emit LiveActive(false);
    }
    m_link.setInterval(10);
}

void CLiveLib::StopReturnStream()
{
    qInfo("Stop return stream");
    // Acts only on a running stream; in any other state nothing is sent or changed.
    if (m_connectState.load() != ConnectStreaming)
        return;
    emit UpdateCall(QString(), CallDisconnected);
    {
        // The block releases the lock before StartLivelib below takes it again.
        std::lock_guard lock(m_link.lock());
        m_link.forgetDestinations();
    }
    if (m_profile.encoder == CODEC_FOLLOW_CALLER)
        m_il.codec = CODEC_FOLLOW_CALLER;
    StartLivelib(2);
    // Set after the encoder restart; from here the connection waits for a stream again.
    m_connectState.store(ConnectWaitingStream);
    if (m_micOn.load())
        emit UpdateCall(QString(), CallEnded);
}

void CLiveLib::NewProfile(StationProfile* profile)
{
    if (!profile)
        return;
    // The name is read for at most 256 bytes, in case it has no terminating zero.
    qInfo("setting profile: %s",
        QByteArray(profile->name, static_cast<qsizetype>(strnlen(profile->name, 256))).constData());
    {
        // The datagram thread reads the connection type on every tick.
        std::lock_guard lock(m_link.lock());
        // Works on a copy, so the caller keeps its profile; the record's station pointer below
        // refers to this copy.
        std::memcpy(&m_profile, profile, sizeof m_profile);
        if (SipAccounts::isDefaultUser(m_profile.user))
            m_sip.useDefault(m_il);
        else
            m_il.sip_display_name = nullptr;
        m_il.station = &m_profile;
        m_il.connection_type = m_profile.protocol;
        m_il.codec = m_profile.encoder;
        m_il.channels = m_profile.mode;
        m_il.sample_rate = m_profile.sample_rate;
        m_il.bitrate = m_profile.bitrate;
        // Rates below 44100 Hz run the device at 48000: a 32000 Hz station gets 48000, while 44100
        // stays 44100. The record's sample_rate keeps the station's own value.
        const int deviceRate = m_profile.sample_rate < 44100 ? 48000 : m_profile.sample_rate;
        m_il.input_rate = deviceRate;
        m_il.output_rate = deviceRate;
    }
    handAudioFormat();
    emit SendToRemote(RemoteStatusChanged);
    // Called outside the block above, since StartLivelib takes the same lock.
    if (engineRunning())
        StartLivelib(0);
}

void CLiveLib::SetXTalkCompensation(bool on)
{
    // Kept even without an engine; gainSequence applies it at the next start.
    m_levels.xtalkOn = on;
    if (LiveLibHandle* h = m_handle.load()) {
        m_api->set_xtalk_compensation(h, reinterpret_cast<const XtalkSettings*>(&m_levels.xtalk), 0, 0, on);
        applySendGain();
    }
}

// ---- identities, interfaces and network options ---------------------------------------------

void CLiveLib::SetDefaultUser(QString user, QString password, QString displayname)
{
    // The last argument tells whether the current station uses the default account, so that the
    // record is affected only through that choice.
    m_sip.setDefaultUser(user, password, displayname, m_il, SipAccounts::isDefaultUser(m_profile.user));
}

void CLiveLib::SetCallUser(const QString& user, const QString& password, const QString& displayName)
{
    m_sip.setCallUser(user, password, displayName, m_il);
}

QString CLiveLib::CurrentSipDomain() const
{
    return m_sip.domain(m_profile);
}

void CLiveLib::ScanNetworkInterfaces()
{
    m_network.scan();
}

void CLiveLib::FindDefaultNic()
{
    m_network.findDefaultNic();
}

void CLiveLib::SetNetworkOptions(const QString& ports, const QString& sipServer, int ipv6Enabled, int sipDscp,
    int sipSessionTimer, int sipTransport, const QList<QByteArray>& identities, int registrationLimit,
    int callTimeoutSeconds, bool)
{
    SipAccounts::Options o;
    o.server = sipServer.toLatin1();
    o.ipv6Enabled = ipv6Enabled;
    o.dscp = sipDscp;
    o.sessionTimer = sipSessionTimer;
    o.transport = sipTransport;
    o.extraAccounts = identities;
    o.registrationLimit = registrationLimit;
    m_sip.setOptions(o);
    m_network.setLocalPorts(ports);
    // Seconds become milliseconds here: 30 gives 30000.
    m_call.setCallTimeoutMs(callTimeoutSeconds * 1000);
}

void CLiveLib::BuildLocalMediaList(bool matchPeer)
{
    m_network.buildLocalMediaList(m_il, matchPeer);
}

void CLiveLib::BuildSipMediaTargets()
{
    m_route.setSipMediaTargets(buildSipMediaTargets(m_il.peer_streams));
}

void CLiveLib::ChangeCallDestination(const QString& destination, bool markForRestore)
{
    // Only a SIP line that is ready and has no call may be redirected; otherwise the request is
    // dropped silently.
    if (destination.isEmpty() || !connection_is_sip(m_profile.protocol) || m_connectState.load() != ConnectSipReady)
        return;
    if (markForRestore) {
        // The marker goes into the controller's own station copy, and the rest of the field is
        // zeroed first.
        std::memset(m_profile.description, 0, sizeof m_profile.description);
        std::strcpy(m_profile.description, "unsetCallUser");
    }
    // The record only borrows this text from m_route, which keeps it until the next destination.
    // The sender restart below lets a running engine act on it.
    m_il.destination = m_route.redirect(destination);
    if (LiveLibHandle* h = m_handle.load())
        m_api->restart_sender(h);
}

// ---- status tags ---------------------------------------------------------------------------

bool CLiveLib::UpdateStatusTags(bool secure)
{
    QStringList tags;
    const int cs = m_connectState.load();
    // Format tags need a running engine, an input state other than idle and the option switched
    // on; a SIP kind must also be streaming.
    const bool build = engineRunning() && (initlive_load(m_il.state) & kLinkStateMask) != InputIdle
        && m_options.statusTags && (!connection_is_sip(m_il.connection_type) || cs == ConnectStreaming);
    if (build)
        tags = StatusTags::formatTags(m_il.codec, m_il.channels, secure, m_il.req_codec, m_il.req_channels);
    const bool live = m_micOn.load() || cs == ConnectStreaming;
    // "MA" does not depend on the tag option. It appears when the input is missing or from the
    // 34th silent tick on, but only with the mic on or a stream running.
    if (live && (m_inputMissing.load() || m_silentTicks.load() > 33))
        tags << QStringLiteral("MA");
    // The result tells whether the new list differs from the previous one, an emptied list
    // included.
    return m_statusTags.replace(tags);
}

// ---- room links ----------------------------------------------------------------------------

QString CLiveLib::roomHost() const
{
    const QString fallback = QStringLiteral("rooms.brenva.net");
    QSettings* s = m_host.settings();
    // Without a settings store, or without an entry in it, the fallback is used.
    return s ? s->value(QStringLiteral("Options/RoomHost"), fallback).toString() : fallback;
}

// The room's guest name and access code are taken and not kept: nothing asks for them again.
void CLiveLib::NewGuestName(QString)
{
}

void CLiveLib::setAccessCode(QString)
{
}

// Every value from the station is percent-encoded: names and codes may hold '&', '#', '?'.
QString CLiveLib::getGuestInviteLink()
{
    const QString name = fieldText(m_profile.name, sizeof m_profile.name);
    const QString guest = fieldText(m_profile.secure_seed, sizeof m_profile.secure_seed);
    const QString subject = QStringLiteral("Join '%1'").arg(name);
    // The code is encoded here and once more with the whole body, so it survives the mail
    // program's decoding: "a&b" becomes "a%26b" and then "a%2526b".
    const QString body
        = QStringLiteral("You have been invited to join '%1'\n\nClick the link below\n\nhttps://%2/connect-to/?c=%3")
              .arg(name, roomHost(), QString::fromLatin1(queryValue(guest)));
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls an encoded comma, "%2C", in the subject would be taken for the marker %2.
    return QStringLiteral("mailto:?SUBJECT=%1&BODY=%2")
        .arg(QString::fromLatin1(queryValue(subject)), QString::fromLatin1(queryValue(body)));
}

QString CLiveLib::getMixingConsoleLink()
{
    const QString name = fieldText(m_profile.name, sizeof m_profile.name);
    const QString code = fieldText(m_profile.host_code, sizeof m_profile.host_code);
    // Again one arg call, because the encoded name may contain text that looks like a marker.
    return QStringLiteral("https://%1/live/livecontrol.php?name=%2&code=%3")
        .arg(roomHost(), QString::fromLatin1(queryValue(name)), QString::fromLatin1(queryValue(code)));
}

QString CLiveLib::getManagerLink()
{
    const QString code = fieldText(m_profile.host_code, sizeof m_profile.host_code);
    return QStringLiteral("https://%1/my-room/?c=%2").arg(roomHost(), QString::fromLatin1(queryValue(code)));
}

void CLiveLib::clearEmberWarningMessage(int)
{
    // Emptied before the signal, so a receiver called directly already reads the empty text.
    m_remote.setWarning(QString());
    emit SendToRemote(RemoteWarningCleared);
}
