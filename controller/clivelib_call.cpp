// Call control: the mic switch, outgoing and incoming SIP calls, the controller tick with the
// SIP event poll, the UDP input watchdog, redial and the default SIP account.

#include "controller/clivelib.h"

#include "logging/log.h"
#include "logging/logevents.h"

#include <QSettings>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace
{

QString recordText(const char* s, size_t size)
{
    return QString::fromUtf8(s, static_cast<qsizetype>(strnlen(s, size)));
}

// The destination of the call: the parts the connection split (or a redirected destination),
// else the station's server text.
QString destinationOf(const CLiveLib& c)
{
    if (!c.destinationParts().isEmpty())
        return c.destinationParts().join(QLatin1Char('@'));
    return recordText(c.currentProfile().server, sizeof c.currentProfile().server);
}

// The user part decides: "waitforcall@registrar" registers there and waits.
bool destinationUserIs(const QString& destination, QLatin1String word)
{
    return destination.section(QLatin1Char('@'), 0, 0).compare(word, Qt::CaseInsensitive) == 0;
}

bool isAutoAnswer(const QString& destination)
{
    return destinationUserIs(destination, QLatin1String("autoanswer"));
}

// The UpdateCall code of a failed request's SIP status; 0 when the status has none.
int failureCode(int status)
{
    switch (status) {
    case 480:
        return CallFailed480;
    case 603:
        return CallFailed603;
    case 486:
        return CallFailed486;
    case 488:
    case 406:
    case 606:
        return CallFailedMedia;
    case 404:
        return CallFailed404;
    case 403:
        return CallFailed403;
    case 400:
        return CallFailed400;
    default:
        return 0;
    }
}

} // namespace

void CLiveLib::playConnectSound(bool connect)
{
    const QString& sound = connect ? m_options.connectSound : m_options.disconnectSound;
    if (m_options.sounds && !sound.isEmpty())
        m_host.playSound(sound);
}

// ---- the mic switch -------------------------------------------------------------------------

QString CLiveLib::SetMicOn(bool on)
{
    const int ct = m_il.connection_type;
    const bool sip = connection_is_sip(ct);
    const bool comrex = m_il.comp_mode == 3;

    if (!on) {
        const int cs = m_connectState.load();
        if (comrex && cs != ConnectIdle && m_micOn.load()) {
            // A Comrex peer drops the call when our stream stops: mute instead.
            m_call.muteInsteadOfHangup = true;
            applySendGain();
            return QString();
        }
        if (cs == ConnectIdle && !m_playActive.load())
            playConnectSound(false);
        if (sip && cs > ConnectSipRegistering) {
            if (LiveLibHandle* h = m_handle.load(); h && m_api->call_hangup)
                m_api->call_hangup(h);
            m_connectState.store(ConnectSipReady);
            DeleteSockets();
            RestoreCallUser();
            emit UpdateCall(QString(), CallDisconnected);
            emit UpdateCall(QStringLiteral("Mic off"), CallEnded);
            m_host.incomingCallNotification(0, QString());
        }
        m_micOn.store(false);
        StopAudioWhenIdle();
        m_call.muteInsteadOfHangup = false;
        applySendGain();
        if (m_recordActive.load())
            emit SendToRemote(RemoteStatusChanged);
        return QString();
    }

    if (comrex && m_connectState.load() != ConnectIdle && m_micOn.load()) {
        m_call.muteInsteadOfHangup = false;
        applySendGain();
        emit UpdateCall(QString(), CallMicOn);
        return QString();
    }
    if (m_micOn.load())
        return QString();
    if (m_connectState.load() == ConnectIdle && !m_playActive.load())
        playConnectSound(true);
    if (sip) {
        m_host.incomingCallNotification(0, QString());
        if (engineRunning() && m_connectState.load() == ConnectSipReady) {
            // A call that followed the previous caller's format starts from the station's again.
            m_il.codec = m_profile.encoder;
            m_il.channels = m_profile.mode;
            m_il.sample_rate = m_profile.sample_rate;
            m_il.bitrate = m_profile.bitrate;
        }
    }
    if (!engineRunning())
        StartLivelib(0);
    else if (!m_playActive.load()) {
        if (m_connectState.load() != ConnectStreaming)
            StartLivelib(2);
        else if (!m_listening.load())
            StartLivelib(1);
    }
    ResetTimeMarks();
    QString error;
    if (!StartAudio(error))
        return error;
    m_micOn.store(true);
    if (m_recordActive.load())
        emit SendToRemote(RemoteStatusChanged);

    const int cs = m_connectState.load();
    if (sip && cs > ConnectSipRegistering) {
        int e = -1;
        if (cs == ConnectIncomingCall) {
            // An event waiting in the engine (the caller gave up) must not be lost.
            PollSip();
            LiveLibHandle* h = m_handle.load();
            if (m_connectState.load() == ConnectIncomingCall && h && m_api->take_call) {
                BuildLocalMediaList(true);
                e = m_api->take_call(h);
            }
            if (e != 0)
                return callLostWhileTaken(e);
        } else if (cs == ConnectSipReady) {
            e = PlaceCall();
        }
        if (e != 0)
            return SipErrorText(e, recordText(m_profile.name, sizeof m_profile.name));
    } else {
        emit UpdateCall(QString(), CallMicOn);
    }
    m_call.huntingNext = 0;
    return QString();
}

// The call ended while the mic was taking it: the caller cancelled (a forking proxy does so
// within milliseconds), or our answer could not go. The mic and the station go back to how they
// were before the call, or every later call would find the mic on and stay unanswered.
QString CLiveLib::callLostWhileTaken(int error)
{
    // A CANCEL that came in meanwhile waits in the engine behind the events polled so far.
    for (int i = 0; i < kCallEventsDrained && m_connectState.load() == ConnectIncomingCall; ++i)
        if (!PollSip())
            break;
    const bool callerLeft = m_connectState.load() != ConnectIncomingCall;
    if (!callerLeft) {
        // Not left ringing: the caller hears a refusal.
        if (LiveLibHandle* h = m_handle.load())
            m_api->call_dismiss(h);
        m_connectState.store(ConnectSipReady);
        m_call.callerName.clear();
        emit SendToRemote(RemoteStatusChanged);
        emit UpdateCall(QString(), CallEnded);
        m_host.incomingCallNotification(0, QString());
        m_il.req_codec = -1;
    }
    DeleteSockets();
    RestoreCallUser();
    m_micOn.store(false);
    m_call.muteInsteadOfHangup = false;
    applySendGain();
    StopAudioWhenIdle();
    if (m_recordActive.load())
        emit SendToRemote(RemoteStatusChanged);
    // A caller who gave up is no fault of ours: the mic is released without a box.
    if (callerLeft)
        return QStringLiteral("SilentOff");
    return SipErrorText(error, recordText(m_profile.name, sizeof m_profile.name));
}

// ---- outgoing and incoming calls ------------------------------------------------------------

int CLiveLib::PlaceCall()
{
    const int ct = m_il.connection_type;
    const QString destination = m_route.destination();
    const QString target = m_route.destinationUser();
    if (connection_is_sip(ct) && m_connectState.load() == ConnectSipReady && !m_sip.server().isEmpty()
        && target.isEmpty())
        return -23;
    const bool redialing = m_call.redialing();
    if (!redialing && (isAutoAnswer(destination) || destinationUserIs(destination, QLatin1String("waitforcall"))))
        return -22;
    const QString ownUser = QString::fromUtf8(m_il.user ? m_il.user : "");
    if (!target.isEmpty() && target == ownUser.section(QLatin1Char('@'), 0, 0))
        return -20;
    if (m_il.codec == CODEC_FOLLOW_CALLER)
        return -21;
    emit UpdateCall(QString(), CallPlacing);
    m_connectState.store(ConnectOutgoingCall);
    m_call.callerName = target;
    emit SendToRemote(RemoteCallRinging);
    m_call.setCountdown(m_call.answerWaitMs());
    BuildLocalMediaList(false);
    LiveLibHandle* h = m_handle.load();
    const int e = h ? m_api->connect_on(h) : -1;
    if (e != 0) {
        if (h)
            m_api->connect_off(h);
        DeleteSockets();
        RestoreCallUser();
        emit UpdateCall(QString(), CallDisconnected);
        m_connectState.store(ConnectSipReady);
        qWarning("livelib Connecting,err=%d", e);
    }
    return e;
}

bool CLiveLib::CallActive() const
{
    return callActive();
}

bool CLiveLib::PlayDtmf(int key, int ms)
{
    LiveLibHandle* h = m_handle.load();
    if (!h || !CallActive() || key < 1 || key > 12)
        return false;
    auto* dtmf = m_api->play_dtmf ? m_api->play_dtmf : livelib_play_dtmf;
    dtmf(h, key, ms);
    return true;
}

void CLiveLib::CallDismiss()
{
    if (LiveLibHandle* h = m_handle.load())
        m_api->call_dismiss(h);
    m_connectState.store(ConnectSipReady);
    emit UpdateCall(QString(), CallEnded);
    m_host.incomingCallNotification(0, QString());
}

void CLiveLib::NotifyAutoAnswer()
{
    if (m_options.autoAnswerIndicator
        && (m_options.autoAnswer || isAutoAnswer(destinationOf(*this)) || m_listening.load()))
        emit UpdateCall(QString(), CallAutoAnswerApplies);
}

void CLiveLib::UseDefaultSipAccount(bool on)
{
    // The datagram thread reads the connection type on every tick.
    std::lock_guard lock(m_link.lock());
    if (on) {
        if (connection_is_sip(m_profile.protocol))
            return;
        m_call.savedConnectionType = m_profile.protocol;
        m_call.savedUser
            = QByteArray(m_profile.user, static_cast<qsizetype>(strnlen(m_profile.user, sizeof m_profile.user)));
        m_profile.protocol = 34;
        std::memset(m_profile.user, 0, sizeof m_profile.user);
        std::strcpy(m_profile.user, "Default user");
        m_il.connection_type = 34;
        m_sip.useDefault(m_il);
        return;
    }
    if (!m_call.accountSaved())
        return;
    if (!m_call.savedUser.isEmpty() && m_call.savedUser.size() < static_cast<qsizetype>(sizeof m_profile.user)) {
        std::memset(m_profile.user, 0, sizeof m_profile.user);
        std::memcpy(m_profile.user, m_call.savedUser.constData(), static_cast<size_t>(m_call.savedUser.size()));
        if (m_call.savedUser.compare("Default user", Qt::CaseInsensitive) != 0)
            m_il.sip_display_name = nullptr;
    }
    if (m_call.savedConnectionType != CallControl::kNoSavedKind) {
        m_profile.protocol = m_call.savedConnectionType;
        m_il.connection_type = m_call.savedConnectionType;
    }
    m_call.forgetSavedAccount();
}

void CLiveLib::RestoreCallUser()
{
    if (std::strncmp(m_profile.description, "unsetCallUser", sizeof m_profile.description) != 0)
        return;
    std::memset(m_profile.description, 0, sizeof m_profile.description);
    const QString saved = recordText(m_profile.server, sizeof m_profile.server);
    const QString now = m_il.destination ? QString::fromUtf8(m_il.destination) : QString();
    if (saved == now)
        return;
    m_il.destination = m_route.restore(saved);
    if (m_connectState.load() != ConnectIdle)
        if (LiveLibHandle* h = m_handle.load())
            m_api->restart_sender(h);
}

// ---- redial ---------------------------------------------------------------------------------

void CLiveLib::LoadRedialSettings()
{
    // The countdown made here is owned by the call control, so its callback never outlives this object.
    m_call.loadRedial(m_host.settings(), [this] { return m_host.createRedial([this] { RedialTimeout(); }); });
}

bool CLiveLib::TryRedial(const QString& errorText)
{
    if (!m_call.redialEnabled())
        return false;
    QString target;
    if (LiveLibHandle* h = m_handle.load(); h && m_api->poll_call_event) {
        // Only the contact is asked for: the party the failed call was meant for.
        char contact[256] = {};
        m_api->poll_call_event(h, nullptr, nullptr, contact);
        contact[sizeof contact - 1] = 0;
        target = QString::fromUtf8(contact);
    }
    return m_call.redial()->StartRedial(errorText, target);
}

void CLiveLib::RedialTimeout()
{
    emit UpdateCall(QString(), CallPressMic);
}

// ---- control bits ---------------------------------------------------------------------------

bool CLiveLib::IsVaskelMode(int mode)
{
    return mode == m_call.vaskelMode(m_host.settings());
}

void CLiveLib::ClearControlBits()
{
    m_call.receivedPreset = 0;
    m_call.receivedHighNibble = 0;
    if (IsVaskelMode(1))
        SetMixerPreset(0);
    m_call.receivedValue = 0;
    std::atomic_ref<uint64_t>(m_il.lf_value).store(0); // the sender thread reads it
    initlive_clear_lf(m_il);
}

// ---- the controller tick --------------------------------------------------------------------

void CLiveLib::SetLibTimerPeriod(int ms)
{
    m_call.startTicks(ms);
}

void CLiveLib::LibTimer()
{
    takeCapturedFormat();
    const int ct = m_il.connection_type;
    if (LiveLibHandle* h = m_handle.load()) {
        (void)h;
        // Written by the datagram thread.
        const uint64_t lf = initlive_load_lf(m_il);
        ControlBits bits {};
        static_assert(sizeof bits == sizeof lf);
        std::memcpy(&bits, &lf, sizeof bits);
        if (IsVaskelMode(1) && (bits.flags & 1) && m_connectState.load() == ConnectStreaming) {
            SetMixerPreset(bits.fieldA());
        } else if (IsVaskelMode(2) && (bits.flags & 2)) {
            if (bits.preset() != m_call.receivedPreset) {
                m_call.receivedPreset = bits.preset();
                emit SendToRemote(RemoteInputChanged);
            }
        }
        if (bits.flags & 8) {
            if (bits.value != m_call.receivedValue) {
                m_call.receivedValue = bits.value;
                emit SendToRemote(RemoteInputChanged);
            }
        } else {
            m_call.receivedValue = 0;
        }
        if (bits.flags & 4)
            m_call.receivedHighNibble = bits.highNibble();
    }

    CheckUdpInput(false);

    const bool decoding = (initlive_load(m_il.peer_flags) & 1) != 0;
    if (decoding && !m_call.lastDecoding) {
        emit UpdateCall(QString(), CallConnected);
        if (connection_follows_caller(m_profile.protocol) && m_profile.encoder == CODEC_FOLLOW_CALLER
            && m_il.req_codec >= 0) {
            const int codec = m_il.req_codec;
            m_il.sample_rate = codec_is_g7xx(codec) ? 48000 : m_il.req_sample_rate;
            m_il.bitrate = m_il.req_bitrate;
            m_il.channels = m_il.req_channels;
            m_il.codec = codec;
            StartLivelib(2);
        }
        emit UpdateCall(QString(), CallFirstStream);
        emit SetCallHistory(&m_il);
    }
    m_call.lastDecoding = decoding;

    const int cs = m_connectState.load();
    if (!m_listening.load() && !m_receiveNotLive.load()) {
        if (cs != ConnectStreaming) {
            m_call.redDrops = 0;
            m_call.connectionTimeMs = 0;
        } else if (m_micOn.load() || m_playActive.load()) {
            m_call.connectionTimeMs += m_call.periodMs();
        }
    } else if (cs == ConnectStreaming) {
        m_call.connectionTimeMs += m_call.periodMs();
    }

    if (connection_is_sip(ct)) {
        PollSip();
    } else if (connection_is_srt(ct) && cs != ConnectIdle) {
        if (LiveLibHandle* h = m_handle.load(); h && m_api->poll_call_event) {
            const int linked = m_api->poll_call_event(h, nullptr, nullptr, nullptr);
            if (linked != 0) {
                m_connectState.store(ConnectStreaming);
            } else if (cs == ConnectStreaming) {
                if (ct == 43)
                    m_connectState.store(ConnectWaitingStream);
                else
                    emit UpdateCall(QString(), CallReleaseConnect);
            }
        }
    }
}

// ---- the SIP event poll ---------------------------------------------------------------------

void CLiveLib::registrationFailed(int cs, const QString& caller)
{
    if (m_sip.registrationLimit() < 0)
        return;
    const QString registrar = QString::fromLatin1(m_sip.server());
    if (m_network.noAddresses()) {
        m_call.sipStatus = 500;
        emit UpdateCall(registrar, CallServerDown);
    } else if (cs == ConnectSipReady && m_call.sipStatus != 401 && m_call.sipStatus != 407) {
        emit UpdateCall(registrar, CallRegistrationError);
        m_call.sipStatus = 0;
    } else if (m_call.sipStatus < 0) {
        const bool noResponse = m_call.sipStatus == -1;
        m_call.sipStatus = noResponse ? 503 : 504;
        emit UpdateCall(registrar, noResponse ? CallRegistrationNoResponse : CallRegistrationTimeout);
        if (QSettings* s = m_host.settings())
            m_sip.setIpv6Enabled(s->value(QStringLiteral("Options/EnableIPV6"), m_sip.ipv6Enabled()).toInt());
        emit UpdateCall(QString(), CallRegistrationCountdown);
    } else if (m_call.sipStatus == 401) {
        // The stack answers the challenge itself.
    } else if (m_call.sipStatus == 403 || m_call.sipStatus == 404) {
        emit UpdateCall(caller, CallRegistrationRefused);
    } else if (m_call.sipStatus == 500) {
        emit UpdateCall(registrar, CallServerDown);
    } else if (cs == ConnectSipRegistering && m_sip.countFailure()) {
        emit UpdateCall(caller, CallRegistrationTimeout);
    }
}

bool CLiveLib::PollSip()
{
    const int cs = m_connectState.load();
    if (cs != m_call.lastLoggedState) {
        qInfo("connectstate: %d", cs);
        m_call.lastLoggedState = cs;
    }
    LiveLibHandle* h = m_handle.load();
    if (cs < ConnectSipRegistering || !h || !m_api->poll_call_event)
        return false;

    char user[kPollTextSize] = {}, display[kPollTextSize] = {}, text[kPollTextSize] = {};
    const int word = m_api->poll_call_event(h, user, display, text);
    int kind = word & 0xFFFF;
    const int status = word >> 16; // -1: the event carries no response
    const int oldStatus = m_call.sipStatus;
    if (status != 0 && kind != 0xFFFF)
        m_call.sipStatus = status;
    // Peer texts stay plain text: the windows never render them as markup.
    QString caller = QString::fromUtf8(display, static_cast<qsizetype>(strnlen(display, sizeof display)));
    const QString remoteUser = QString::fromUtf8(user, static_cast<qsizetype>(strnlen(user, sizeof user)));
    if (m_options.showRemoteUser && !remoteUser.isEmpty())
        caller = remoteUser;

    if (cs == ConnectIncomingCall && m_call.ringTick()) {
        emit UpdateCall(caller, CallIncomingRinging);
        m_host.incomingCallNotification(2, caller);
    } else if (cs == ConnectOutgoingCall && m_call.ringTick()) {
        emit UpdateCall(caller, CallOutgoingRinging);
    }

    bool registrationTimedOut = false;
    if (m_call.countdown() > 0) {
        const int left = m_call.tickCountdown();
        const bool registering = cs == ConnectSipRegistering && m_sip.registrationLimit() > 0;
        if (registering && left > 0) {
            const int seconds = (left + 999) / 1000;
            emit UpdateCall(
                left <= 5000 ? QStringLiteral("00:%1").arg(seconds, 2, 10, QLatin1Char('0')) : QStringLiteral("  "),
                CallRegistrationCountdown);
        }
        if (left == 0) {
            if (cs == ConnectOutgoingCall)
                emit UpdateCall(caller, CallNotAnswered);
            // A registration answer that arrives with the deadline still counts.
            if (registering && kind != 0 && kind != 1) {
                m_call.sipStatus = -2;
                kind = 1;
                registrationTimedOut = true;
            }
        }
    }

    if (registrationTimedOut) {
        registrationFailed(cs, caller);
    } else {
        switch (kind) {
        case 0: // registered
            m_sip.clearFailures();
            BuildLocalMediaList(false);
            if (cs == ConnectSipRegistering) {
                m_call.setCountdown(0);
                emit UpdateCall(QString(), CallRegistrationCountdown);
                m_connectState.store(ConnectSipReady);
                emit SendToRemote(RemoteStatusChanged);
                emit UpdateCall(caller, CallConnecting);
                if (m_micOn.load()) {
                    const int e = PlaceCall();
                    if (e != 0) {
                        emit UpdateCall(QString(), CallReleaseMic);
                        const QString message = SipErrorText(e, QString());
                        if (message != QLatin1String("SilentOff"))
                            showMicError(message);
                    }
                }
            }
            break;
        case 1: // registration failed
            registrationFailed(cs, caller);
            break;
        case 2: // incoming call
            if (cs != ConnectSipReady)
                break;
            m_call.callerName = caller;
            m_route.notePeer(remoteUser);
            m_call.restartRinging();
            m_connectState.store(ConnectIncomingCall);
            emit SendToRemote(RemoteCallRinging);
            if (m_options.autoAnswer || isAutoAnswer(destinationOf(*this))) {
                emit UpdateCall(caller, CallAutoAnswered);
            } else {
                m_host.incomingCallNotification(1, caller);
                emit UpdateCall(caller, CallIncomingRinging);
                emit UpdateCall(caller, CallIncomingLog);
            }
            break;
        case 3: // re-invitation
            retargetSipSockets();
            break;
        case 7: // our call answered
            m_route.lastConnected = remoteUser;
            m_route.notePeer(remoteUser);
            emit UpdateCall(caller, CallAnswered);
            StartSendingUDP(kind);
            break;
        case 9: // request failed
            m_call.lastSipEvent = -1;
            if (const int code = failureCode(m_call.sipStatus))
                emit UpdateCall(caller, code);
            break;
        case 11: // global failure
            if (m_call.sipStatus == 606) {
                emit UpdateCall(m_route.destinationUser(), CallFailedMedia);
                break;
            }
            [[fallthrough]];
        case 13: // cancelled
            m_connectState.store(ConnectSipReady);
            m_call.callerName.clear();
            emit SendToRemote(RemoteStatusChanged);
            emit UpdateCall(caller, CallEnded);
            m_host.incomingCallNotification(0, QString());
            m_il.req_codec = -1;
            break;
        case 12: // our answer acknowledged
            m_route.lastConnected = remoteUser;
            m_route.notePeer(remoteUser);
            emit UpdateCall(caller, CallMicOn);
            StartSendingUDP(kind);
            break;
        case 21: // closed by the peer
            m_connectState.store(ConnectSipReady);
            // Our side of the call ends here as well, as when the mic is released: a front end
            // that does not release it on the code below finds no call, and the next answer or
            // call switches the mic on afresh (and so sends its 200 or INVITE).
            DeleteSockets();
            RestoreCallUser();
            m_micOn.store(false);
            m_call.muteInsteadOfHangup = false;
            applySendGain();
            StopAudioWhenIdle();
            emit SendToRemote(RemoteStatusChanged);
            emit UpdateCall(caller, CallClosedByPeer);
            m_host.incomingCallNotification(0, QString());
            m_il.req_codec = -1;
            break;
        case 23: // text message
            if (m_api->get_sip_message)
                if (SIPMessage* msg = m_api->get_sip_message(h))
                    emit sipMessageRecieved(msg);
            break;
        case 25:
            emit sipMessageAnswered();
            break;
        default:
            break;
        }
    }
    if (m_call.sipStatus != oldStatus)
        log_sip_event(SipResponseText());
    return word != -1;
}

void CLiveLib::showMicError(const QString& message)
{
    // Not modal: the controller tick goes on while it stands. One at a time: a new text replaces
    // the one shown.
    HostNotice n;
    n.kind = HostNotice::Kind::Critical;
    n.title = QStringLiteral("Mic error");
    n.text = message;
    n.slot = QStringLiteral("Mic error");
    m_host.showNotice(n);
}

// ---- the UDP input watchdog -----------------------------------------------------------------

void CLiveLib::CheckUdpInput(bool reset)
{
    if (reset) {
        g_udpInputState.store(InputIdle);
        emit DrawLED(InputIdle);
        emit SendToRemote(RemoteInputChanged);
        return;
    }
    const int s = engineRunning() ? (initlive_load(m_il.state) & kLinkStateMask) : static_cast<int>(InputIdle);
    CheckAutoRecord();
    if (s == g_udpInputState.load())
        return;
    switch (s) {
    case InputReceiving:
        qInfo("UDP input ok");
        break;
    case InputIdle:
        qWarning("UDP ERROR grey: no input stream");
        break;
    case InputConcealing:
        qWarning("UDP ERROR: input drop");
        break;
    case InputBuffering:
        qWarning("UDP ERROR red: input drop > 1 sec");
        ++m_call.redDrops;
        break;
    case InputNoInput:
        qWarning(m_listening.load() ? "UDP Time-out, Connection with peer stopped; hanging up"
                                    : "UDP ERROR red: input stream timed out");
        break;
    case InputState5:
        qWarning("UDP ERROR: Wrong Source IP");
        break;
    case InputLongConcealment:
        qWarning("UDP ERROR orange: input drop > 0.5sec");
        break;
    default:
        break;
    }
    g_udpInputState.store(s);
    emit SendToRemote(RemoteInputChanged);
    if (m_connectState.load() == ConnectStreaming) {
        emit DrawLED(s);
        if (s == InputReceiving) {
            // A stream that came back gives the redial its full tries again.
            m_call.rearmRedial();
            return;
        }
    } else {
        emit DrawLED(InputIdle);
        g_udpInputState.store(InputIdle);
    }
    if (s == InputNoInput) {
        if (m_listening.load()) {
            StopReturnStream();
        } else if (m_call.redialActive() || m_options.noInputTimeout != 0) {
            initlive_store(m_il.state, InputIdle);
            emit UpdateCall(QString(), CallInputTimedOut);
        }
    }
}
