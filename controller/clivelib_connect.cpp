// Connect and disconnect, the sockets of a connection, the datagram thread and the send
// callback, and the small call-control pieces that belong with them.

#include "controller/clivelib.h"

#include "controller/timerthread.h"
#include "engine/tables.h"
#include "logging/log.h"

#include <QSettings>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

// Handed to the call countdown once a SIP registration has been started; a call placed directly
// does not use it.
constexpr int kRegistrationCountdownMs = 6000;
constexpr int kFilterRejected = 5; // receive result: the stream filter dropped the packet

// The engine's send callback receives only data and length, so the object it belongs to is found
// through this pointer. While it is null, DatagramSender drops what the engine hands over.
std::atomic<CLiveLib*> g_liveLib { nullptr };

// Record fields are fixed-size arrays that may be filled to the last byte, so the length is
// bounded by size instead of relying on a terminating zero.
QString recordText(const char* s, size_t size)
{
    return QString::fromUtf8(s, static_cast<qsizetype>(strnlen(s, size)));
}

bool addDestination(UdpSocketEntry& e, const QHostAddress& address, quint16 port)
{
    return DatagramLink::addDestination(e, address, port);
}

} // namespace

// ---- datagram thread --------------------------------------------------------------------

void CLiveLib::setWorkerPendingThread(bool on)
{
    if (!on) {
        m_link.stopThread();
        return;
    }
    // The direct connection runs readPendingDatagrams in the timer thread itself, not in the
    // thread of this object. The unique flag keeps a repeated switch-on from adding a second
    // connection, which would read twice per tick. Connecting comes before the start so that no
    // tick is lost.
    connect(m_link.thread(), &TimerThread::tick, this, &CLiveLib::readPendingDatagrams,
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    m_link.startThread();
}

void CLiveLib::udperror(const QString& error)
{
    qWarning("UDP socket error: %s", error.toUtf8().constData());
}

void CLiveLib::readPendingDatagrams()
{
    // Held for the whole tick, so the sockets and their slots cannot be deleted or rebuilt by
    // another thread while they are being read.
    std::lock_guard lock(m_link.lock());
    const int ct = m_il.connection_type;

    if (connection_is_srt(ct)) {
        // The engine polls its SRT transport through an empty datagram.
        for (int n = 0; n < DatagramLink::kReadsPerTick; ++n) {
            // Made anew for each read, so the engine is in use for one call at a time and a start
            // or stop can get in between two reads.
            EngineUse use(*this);
            if (!use.handle()) {
                // An engine being started or stopped: look again on the next tick.
                if (use.gateBusy())
                    m_link.wantTicks();
                break;
            }
            // Polled on the interval while the engine runs: the tick that its start kicks may
            // come before the connection's state is set, and nothing else wakes this thread.
            m_link.wantTicks();
            if (m_connectState.load() == ConnectIdle)
                break;
            const int r = m_api->receive_datagram(use.handle(), m_link.scratch(0), 0);
            // Zero leads straight to another read, up to kReadsPerTick in one tick. Any other
            // result ends the loop until the next tick.
            if (r == 0)
                continue;
            if (r == 2) // restarting the decoder waits for this thread to leave the engine
                QMetaObject::invokeMethod(
                    this, [this] { StartLivelib(1); }, Qt::QueuedConnection);
            break;
        }
        // An SRT connection is served by the engine's own transport, so the socket reading below
        // is skipped.
        return;
    }

    m_link.readSockets();
    // Both flags are read once per tick, so all datagrams of this tick are judged alike even if
    // the microphone or playback is switched meanwhile.
    const bool listening = m_listening.load();
    const bool live = m_micOn.load() || m_playActive.load() || listening || m_receiveNotLive.load();
    m_link.forEachDatagram([&](DatagramSlot& slot) {
        // Datagrams under 24 bytes reach the engine even when nothing is live. With microphone,
        // playback, listening and m_receiveNotLive all off, one of 23 bytes is passed on and one
        // of 24 is dropped.
        if (slot.size >= 24 && !live)
            return;
        int r;
        {
            // The inner block gives the engine back before the sender is looked at, so the
            // bookkeeping below does not hold up an engine stop.
            EngineUse use(*this);
            // This leaves only the lambda: the datagram is skipped and the loop goes on with the
            // next one.
            if (!use.handle())
                return;
            r = m_api->receive_datagram(use.handle(), slot.data, slot.size);
        }
        // Only a listening line has to find out who its peer is. A connection that was given a
        // destination ignores the engine's result here.
        if (!listening)
            return;
        if (r == kFilterRejected) {
            // Tell a stray sender once that this line is taken, then keep quiet for a while.
            m_link.rejectSender(slot);
            return;
        }
        m_link.countAccepted();
        // Any result but kFilterRejected has been counted as accepted by now, but only zero lets
        // the sender become the peer.
        if (r != 0)
            return;
        QHostAddress address;
        quint16 port = 0;
        // Only the first sender gets past this test. The state changes right here, so that
        // sendDatagram stops discarding at once; the signals and the video receiver are left to a
        // queued call in the thread of this object.
        if (m_link.learnSender(slot, &address, &port) == DatagramLink::Sender::First) {
            m_connectState.store(ConnectStreaming);
            QMetaObject::invokeMethod(
                this, [this, address, port] { firstPeerArrived(address.toString(), port); }, Qt::QueuedConnection);
        }
    });
}

void CLiveLib::firstPeerArrived(const QString& address, int port)
{
    // This runs from the event queue, so the engine may have been stopped since the datagram
    // arrived; the handle is loaded again and tested.
    if (LiveLibHandle* h = m_handle.load())
        m_api->set_param(h, PARAM_SSRC_FILTER, 1);
    m_route.lastConnected = QStringLiteral("%1:%2").arg(address).arg(port);
    bool v4 = false;
    const quint32 host = QHostAddress(address).toIPv4Address(&v4);
    // The receiver takes the peer as a 32-bit IPv4 number. For a peer that cannot be expressed as
    // one, v4 stays false and the receiver is not told.
    if (v4 && m_video.receiver)
        m_video.receiver->setPeerHost(host);
    m_call.redDrops = 0;
    m_call.connectionTimeMs = 0;
    qInfo("peer connected: %s", m_route.lastConnected.toUtf8().constData());
    // With the microphone already on, the arrival of the peer is not announced as an automatically
    // answered call.
    if (!m_micOn.load())
        emit UpdateCall(address, CallAutoAnswered);
}

void CLiveLib::bindSendCallback(bool on)
{
    if (on) {
        m_il.send_callback = &CLiveLib::DatagramSender;
        // The release store pairs with the acquire load in DatagramSender, so an engine thread
        // that sees the pointer also sees what was written before it.
        g_liveLib.store(this, std::memory_order_release);
    } else {
        // The pointer is cleared only if it still names this object; one that another object has
        // registered since then stays. The local copy is needed because a failed exchange
        // overwrites the expected value.
        CLiveLib* self = this;
        g_liveLib.compare_exchange_strong(self, nullptr);
    }
}

void CLiveLib::DatagramSender(const uint8_t* data, int length)
{
    if (CLiveLib* c = g_liveLib.load(std::memory_order_acquire))
        c->sendDatagram(data, length);
}

void CLiveLib::sendDatagram(const uint8_t* data, int length)
{
    // What the engine produces while connecting, registering or waiting for a stream is discarded;
    // only ConnectStreaming lets it out to the network.
    if (m_connectState.load() != ConnectStreaming)
        return;
    m_link.send(data, length);
}

// ---- sockets ----------------------------------------------------------------------------

void CLiveLib::DeleteSockets()
{
    // Connect(false) already holds this lock when closeConnection comes here, so it must be a lock
    // that the same thread can take again.
    std::lock_guard lock(m_link.lock());
    if (m_link.clear(m_il.connection_type == CONN_MC_RCV))
        qInfo("deleting old sockets");
}

bool CLiveLib::CreateScSockets(const ResolvedServer& server)
{
    std::lock_guard lock(m_link.lock());
    const int ct = m_il.connection_type;
    // These kinds get one route for each address of the selected interfaces, so the same stream
    // leaves over several networks. The other kinds get a single route.
    const bool scKind = ct == CONN_SC_RTP || ct == CONN_SC_AVRTP || ct == CONN_SC_SIP;
    QList<DatagramLink::Route> locals;
    const NetworkSelection& net = m_network.selection();
    if (scKind) {
        // IPv6 is taken only if the server has such an address and there are at least as many
        // local IPv6 addresses as IPv4 ones. With two IPv4 and one IPv6 the IPv4 list is used;
        // with two of each, the IPv6 list.
        const bool v6 = !server.ipv6.isNull() && net.ipv6List.size() >= net.ipv4List.size() && !net.ipv6List.isEmpty();
        const QList<InterfaceAddress>& list = v6 ? net.ipv6List : net.ipv4List;
        for (const InterfaceAddress& a : list)
            locals.append({ a.address, v6 ? server.ipv6 : server.ipv4 });
    } else if (!server.ipv6.isNull() && !net.ipv6Text.isEmpty()) {
        locals.append({ net.ipv6Bind, server.ipv6 });
    } else {
        locals.append({ net.ipv4Bind, server.ipv4 });
    }
    const QosMarking qos = qosForDscpSetting(m_il.dscp);
    const int p = server.port;
    bool ok = m_link.openRoutes(m_link.audioSockets(), locals, p, qos, false, "sc udpsocket bound on:");
    // Video goes to the audio port plus 2, for example 5006 beside 5004, and is tried only after
    // the audio routes have opened.
    if (ok && (ct == CONN_AVSIP || ct == CONN_AVRTP || ct == CONN_SC_AVRTP))
        ok = m_link.openRoutes(m_link.videoSockets(), locals, p + 2, qos, true, "Video sc udpsocket bound on:");
    m_link.publishSendTargets();
    // Nothing is closed here on failure; connectRtp deletes the sockets when it gets false.
    return ok;
}

void CLiveLib::CreateScSipSockets(bool on)
{
    if (!on) {
        DeleteSockets();
        RestoreCallUser();
        emit UpdateCall(QString(), CallDisconnected);
        return;
    }
    // The old sockets go first, because the loop below only appends; a second call would otherwise
    // send each stream twice.
    DeleteSockets();
    std::lock_guard lock(m_link.lock());
    qInfo("creating sc-sip udpsocket(s)");
    const QosMarking qos = qosForDscpSetting(m_il.dscp);
    const QList<SipMediaTarget>& targets = m_route.sipMediaTargets();
    // The first local stream with port 0 ends the list rather than being skipped. With three
    // targets and local ports 5004, 0 and 5008, only one socket is made.
    for (int i = 0; i < targets.size() && i < 8 && m_il.local_streams.streams[i].port != 0; ++i) {
        const MediaStream& local = m_il.local_streams.streams[i];
        const SipMediaTarget& t = targets.at(i);
        QHostAddress address(QString::fromLatin1(local.address, static_cast<qsizetype>(strnlen(local.address, 64))));
        // When the local stream names no usable address, the local side is chosen to suit the
        // target it has to reach.
        if (address.isNull())
            address = m_network.bindFor(t.address);
        auto s = std::make_shared<NativeUdpSocket>();
        if (!s->bind(address, static_cast<quint16>(local.port))) {
            udperror(s->errorText());
            // A stream whose port cannot be bound is reported and left out; the others are still
            // opened.
            continue;
        }
        if (qos.on)
            s->setQos(qos.tos, qos.priority);
        UdpSocketEntry e;
        e.socket = s;
        if (!addDestination(e, t.address, static_cast<quint16>(t.port)))
            continue;
        qInfo("sending to %s:%d", t.address.toString().toUtf8().constData(), t.port);
        m_link.audioSockets().append(e);
    }
    m_link.publishSendTargets();
}

void CLiveLib::StartSendingUDP(int)
{
    // The argument is ignored. For connections other than SIP this method only opens the way for
    // sendDatagram and sends the signal; for SIP it builds the sockets too, once the peer's first
    // stream has a port.
    m_connectState.store(ConnectStreaming);
    if (connection_is_sip(m_il.connection_type) && m_il.peer_streams.streams[0].port > 0) {
        BuildSipMediaTargets();
        const QList<SipMediaTarget>& targets = m_route.sipMediaTargets();
        if (!targets.isEmpty())
            qInfo(
                "StartSendingUDP %s:%d", targets.first().address.toString().toUtf8().constData(), targets.first().port);
        CreateScSipSockets(true);
    }
    emit UpdateCall(QString(), CallSendingStarted);
}

// ---- connect ----------------------------------------------------------------------------

QString CLiveLib::Connect(bool on)
{
    if (!on) {
        // An empty return text means success, here and in the connect methods below; any other
        // text is the message for the user.
        std::lock_guard lock(m_link.lock());
        closeConnection();
        return QString();
    }

    // From here to DeleteSockets, whatever the previous connection left behind is reset, since the
    // ways of connecting below set only the parts they need.
    m_listening.store(false);
    // With a codec for which codec_sends_audio is false, this lets received datagrams through
    // readPendingDatagrams although neither microphone nor playback is on.
    m_receiveNotLive.store(!codec_sends_audio(m_il.codec));
    m_route.localVideoPort = 0;
    m_video.forgetWidth();
    m_call.lastDecoding = false;
    qInfo("Connect On, type=%d codec=%d", m_il.connection_type, m_il.codec);
    g_udpInputState.store(InputIdle);
    emit DrawLED(InputIdle);
    emit SendToRemote(RemoteInputChanged);
    if (!m_micOn.load() && !m_playActive.load())
        playConnectSound(true);
    DeleteSockets();

    QString destination;
    if (!m_il.station) {
        // Without a station audio would go to a test service; only one the user named.
        QSettings* s = m_host.settings();
        const QString testServer = s ? s->value(QStringLiteral("Options/TestServer")).toString().trimmed() : QString();
        qWarning("No profile");
        if (testServer.isEmpty())
            return QStringLiteral("No station selected.\nPlease select a station to connect to.");
        // A port is added only if the text has no colon: "host" becomes "host:5010", while
        // "host:6000" stays as it is.
        destination = testServer.contains(QLatin1Char(':')) ? testServer : testServer + QStringLiteral(":5010");
        qWarning("connecting to %s", destination.toUtf8().constData());
        qWarning("codec=%d", m_il.codec);
        m_il.codec = CODEC_MP2;
        m_il.destination = m_route.holdRecordDestination(destination);
    } else {
        destination = recordText(m_profile.server, sizeof m_profile.server);
        // The engine calls and registers with the station's server text.
        m_il.destination = m_profile.server;
    }
    // Started only after codec and destination have been filled in, so that the engine begins with
    // the values of this connection.
    if (!engineRunning())
        StartLivelib(0);
    if (destination.isEmpty())
        return QStringLiteral(
            "No server address filled in.\nPlease fill in the URL or ip-address at the server field.");

    // Each kind takes the datagram lock for itself, because connectRtp must first look up the
    // server without it.
    const int ct = m_il.connection_type;
    if (connection_is_rtp(ct))
        return connectRtp(destination);
    if (connection_is_sip(ct))
        return connectSip(destination);

    std::lock_guard lock(m_link.lock());
    if (ct == 43) {
        QString error;
        if (!StartAudio(error))
            return error;
    }
    LiveLibHandle* h = m_handle.load();
    // Without an engine the result is -1, which takes the same error path as a refusal by the
    // engine itself.
    const int e = h ? m_api->connect_on(h) : -1;
    if (e != 0)
        return SipErrorText(e, recordText(m_profile.name, sizeof m_profile.name));
    emit UpdateCall(QString(), CallConnecting);
    if (ct == 43) {
        m_receiveNotLive.store(true);
        m_connectState.store(ConnectWaitingStream);
    } else {
        m_connectState.store(ConnectStreaming);
    }
    emit SendToRemote(RemoteConnectStarted);
    return QString();
}

void CLiveLib::openVideoReceiver()
{
    QSettings* s = m_host.settings();
    const QString output = videoOutputName();
    // The old receiver is released before the new one is made, so two never exist side by side.
    releaseVideoReceiver();
    m_video.receiver = m_host.createVideoReceiver(m_route.localVideoPort, output);
    if (!m_video.receiver)
        return; // a program without video
    int jitter = static_cast<int>(m_il.jitter);
    m_video.receiver->setParameter(0, &jitter);
    int format = s ? s->value(QStringLiteral("Video/outputBMformat"), 0).toInt() : 0;
    m_video.receiver->setParameter(2, &format);
    m_video.receiver->setNdiSender(m_video.ndi());
    // The tap keeps a plain pointer to this object, so the receiver must be released before the
    // object goes away.
    m_video.receiver->setRecordingTap([this](const uint8_t* unit, int length, uint32_t timestamp) {
        offerVideoToRecording(unit, length, timestamp);
    });
    emit ShowVideoPlayWindow(true);
    m_video.receiver->resetSkippedFrames();
}

QString CLiveLib::openListening(const QString& destination)
{
    LiveLibHandle* h = m_handle.load();
    if (h)
        m_api->set_param(h, PARAM_TALK_TIMEOUT, 2);
    bool ok = false;
    // Everything after the first colon is taken as the port: ":7000" gives 7000. Empty text,
    // letters, 0 or 70000 all fall back to 5004.
    int port = destination.section(QLatin1Char(':'), 1).toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        port = 5004;
    m_route.localAudioPort = port;
    // For other types the video port stays 0, as Connect set it, and the test further down then
    // opens no video receiver.
    if (m_il.connection_type == 40)
        m_route.localVideoPort = port + 2;
    const bool any = destination.startsWith(QLatin1String("0.0.0.0:"));
    const NetworkSelection& net = m_network.selection();
    QList<QHostAddress> binds { any ? QHostAddress(QHostAddress::AnyIPv4) : net.ipv4Bind,
        any ? QHostAddress(QHostAddress::AnyIPv6) : net.ipv6Bind };
    // With the card left to the system's choice, a program on this computer calling loopback
    // reaches the station as well.
    if (!any && net.selectedIndex < 0) {
        for (const QHostAddress& loopback :
            { QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6) }) {
            const QHostAddress& card
                = loopback.protocol() == QAbstractSocket::IPv4Protocol ? net.ipv4Bind : net.ipv6Bind;
            // A card bound to loopback or to the any-address already receives local calls, and
            // binding the same port there again would clash. Each protocol is judged on its own,
            // so the IPv6 loopback may be added without the IPv4 one.
            const bool covered = card.isLoopback() || card == QHostAddress(QHostAddress::AnyIPv4)
                || card == QHostAddress(QHostAddress::AnyIPv6);
            if (!covered)
                binds.append(loopback);
        }
    }
    for (const QHostAddress& a : std::as_const(binds)) {
        auto s = std::make_shared<NativeUdpSocket>();
        const bool v4 = a.protocol() == QAbstractSocket::IPv4Protocol;
        const QString where = QString::fromLatin1(v4 ? "%1:%2" : "[%1]:%2").arg(a.toString()).arg(port);
        if (!s->bind(a, static_cast<quint16>(port))) {
            udperror(where + QStringLiteral(": ") + s->errorText());
            // One address that fails is tolerated, for instance on a computer without IPv6;
            // listening fails only when no socket at all could be bound.
            continue;
        }
        qInfo("audio udpsocket %s bound on: %s", v4 ? "ipv4" : "ipv6", where.toUtf8().constData());
        UdpSocketEntry e;
        e.socket = s;
        // The entry gets no destination, since the peer is not known until its first datagram
        // arrives.
        m_link.audioSockets().append(e);
    }
    if (m_link.audioSockets().isEmpty())
        return QStringLiteral("Can not open port %1 for listening").arg(port);
    m_link.publishSendTargets();
    QString error;
    if (!StartAudio(error)) {
        DeleteSockets();
        return error;
    }
    if (m_route.localVideoPort > 0) {
        openVideoReceiver();
        StartLivelib(1);
    }
    // The handle is loaded again because StartLivelib may have replaced the engine since the top
    // of this method.
    h = m_handle.load();
    const int e = h ? m_api->connect_on(h) : -1;
    if (e != 0)
        return SipErrorText(e, recordText(m_profile.name, sizeof m_profile.name));
    emit UpdateCall(QString(), CallConnecting);
    // Set only after the engine has accepted the connection. From then on readPendingDatagrams
    // looks for a peer and turns the waiting state into ConnectStreaming.
    m_listening.store(true);
    m_connectState.store(ConnectWaitingStream);
    emit SendToRemote(RemoteConnectStarted);
    return QString();
}

QString CLiveLib::connectRtp(const QString& destination)
{
    m_connectState.store(ConnectConnecting);
    m_route.setDestination(destination);
    // A default; listening and multicast replace it with the port they really bind.
    m_route.localAudioPort = 5004;
    qInfo("calluser: %s", m_route.destinationParts().join(QLatin1Char(' ')).toUtf8().constData());

    // A destination without a host, or with the any-address as host, means waiting for a caller
    // instead of calling out.
    if (destination.startsWith(QLatin1Char(':')) || destination.startsWith(QLatin1String("0.0.0.0:"))) {
        std::lock_guard lock(m_link.lock());
        return openListening(destination);
    }

    // A name look-up turns the event loop for seconds: never with the datagram lock held.
    const ResolvedServer server = ResolveServer(destination);
    if (server.port < 0)
        return QStringLiteral("Can not find server: %1").arg(recordText(m_profile.name, sizeof m_profile.name));
    qInfo("nr interfacesV4 addresses=%d", static_cast<int>(m_network.selection().ipv4List.size()));
    qInfo("nr interfacesV6 addresses=%d", static_cast<int>(m_network.selection().ipv6List.size()));
    qInfo("hunting next=%d", m_call.huntingNext);

    std::lock_guard lock(m_link.lock());
    if (m_il.connection_type == 35) {
        const QHostAddress group = server.ipv4.isNull() ? server.ipv6 : server.ipv4;
        const bool v6 = group.protocol() == QAbstractSocket::IPv6Protocol;
        m_link.multicastGroup = group;
        m_route.localAudioPort = server.port;
        qInfo("joining multicast group,%s: %s port: %d", v6 ? "ipv6" : "ipv4", group.toString().toUtf8().constData(),
            server.port);
        auto s = std::make_shared<NativeUdpSocket>();
        // Bound to the group's own port, because that is where its datagrams are addressed. The
        // group is joined only if the bind succeeded.
        if (!s->bind(m_network.bindFor(group), static_cast<quint16>(server.port), true) || !s->joinGroup(group))
            return QStringLiteral("Can not join multicast group %1").arg(group.toString());
        qInfo("audio udpsocket bound on: %d", server.port);
        UdpSocketEntry e;
        e.socket = s;
        addDestination(e, group, static_cast<quint16>(server.port));
        m_link.audioSockets().append(e);
        QString error;
        if (!StartAudio(error)) {
            DeleteSockets();
            return error;
        }
        LiveLibHandle* h = m_handle.load();
        const int r = h ? m_api->connect_on(h) : -1;
        if (r != 0)
            return SipErrorText(r, recordText(m_profile.name, sizeof m_profile.name));
        emit UpdateCall(QString(), CallConnecting);
        // Lets the group's datagrams reach the engine while microphone and playback are off.
        m_receiveNotLive.store(true);
        m_connectState.store(ConnectWaitingStream);
    } else if (!CreateScSockets(server)) {
        DeleteSockets();
        return QStringLiteral("Can not open a local port for %1").arg(destination);
    }
    StartSendingUDP(-1);
    m_link.publishSendTargets();
    emit UpdateCall(QString(), CallConnecting);
    // Sent after CallConnecting, so that the request to press the microphone is the last message
    // of the two.
    if (m_il.comp_mode == 3 && !m_micOn.load())
        emit UpdateCall(QString(), CallPressMic);
    emit SendToRemote(RemoteConnectStarted);
    return QString();
}

QString CLiveLib::connectSip(const QString& destination)
{
    std::lock_guard lock(m_link.lock());
    m_connectState.store(ConnectConnecting);
    m_route.setDestination(destination);
    m_route.localAudioPort = 5004;
    qInfo("calluser: %s", m_route.destinationParts().join(QLatin1Char(' ')).toUtf8().constData());
    QString error;
    if (!StartAudio(error))
        return error;

    const int first = m_network.firstLocalPort();
    // The socket serves only to find a free port, starting from firstLocalPort. Its number is kept
    // and the socket is released at once, as the media sockets are made in CreateScSipSockets when
    // the peer's streams are known.
    std::shared_ptr<NativeUdpSocket> probe
        = bindHunting(m_network.selection().ipv4Bind, first, 2, DatagramLink::kPortTries);
    if (!probe)
        return QStringLiteral("No free local port for audio from %1").arg(first);
    m_route.localAudioPort = probe->localPort();
    probe.reset();

    m_il.reserved_text0 = nullptr;
    m_il.reserved_text1 = nullptr;
    m_il.reserved_text2 = nullptr;
    // Targets of an earlier call must not remain, or retargetSipSockets could take a new peer for
    // one already in use.
    m_route.clearSipMediaTargets();
    m_connectState.store(ConnectSipRegistering);
    LiveLibHandle* h = m_handle.load();
    int e = 0;
    if (m_route.registersFirst()) {
        m_route.directSipCall = false;
        qInfo("Destination: %s", destination.toUtf8().constData());
        emit UpdateCall(QString(), CallRegistrationStarted);
        e = h ? m_api->sip_register(h) : -1;
        m_sip.clearFailures();
    } else {
        m_route.directSipCall = true;
        // Without registration the line is ready at once. With the microphone on the call is
        // placed now; otherwise the line is only shown as connecting.
        m_connectState.store(ConnectSipReady);
        if (m_micOn.load())
            e = PlaceCall();
        else
            emit UpdateCall(QString(), CallConnecting);
    }
    if (e != 0)
        return SipErrorText(e, QString());
    // A call placed right away keeps its own ringing time-out.
    if (!m_route.directSipCall)
        m_call.setCountdown(kRegistrationCountdownMs);
    emit SendToRemote(RemoteConnectStarted);
    return QString();
}

void CLiveLib::closeConnection()
{
    qInfo("Connect Off");
    releaseVideoReceiver();
    if (!m_micOn.load() && !m_playActive.load())
        playConnectSound(false);
    LiveLibHandle* h = m_handle.load();
    const int ct = m_il.connection_type;
    const int cs = m_connectState.load();
    if (connection_is_rtp(ct)) {
        // The test relies on the order of the state values: the engine is told to disconnect only
        // if the connection got beyond ConnectSipRegistering.
        if (cs > ConnectSipRegistering && h)
            m_api->connect_off(h);
        m_connectState.store(ConnectIdle);
    } else if (connection_is_sip(ct)) {
        if (cs > ConnectSipRegistering && h) {
            // Lowering the state before connect_off makes sendDatagram discard any media the
            // engine still produces while it hangs up.
            m_connectState.store(ConnectSipRegistering);
            m_api->connect_off(h);
            m_call.sipStatus = 0;
        }
        m_connectState.store(ConnectIdle);
        m_host.incomingCallNotification(0, QString());
        UseDefaultSipAccount(false);
    } else {
        // Going idle first stops the SRT polling in readPendingDatagrams before the engine is told
        // to disconnect.
        m_connectState.store(ConnectIdle);
        if (h)
            m_api->connect_off(h);
    }
    m_listening.store(false);
    DeleteSockets();
    RestoreCallUser();
    emit UpdateCall(QString(), CallDisconnected);
    // Audio and engine are shared with microphone, playback and recording, so they are stopped
    // only when none of these is active.
    if (!m_micOn.load() && !m_playActive.load() && !m_recordActive.load()) {
        AudioOff();
        StopLivelib();
    }
    // Done after the test above, which therefore still counts the microphone as on and leaves the
    // engine running in that case.
    if (m_call.muteInsteadOfHangup)
        SetMicOn(false);
    m_receiveNotLive.store(false);
    CheckAutoRecord();
    emit SendToRemote(RemoteStatusChanged);
}

void CLiveLib::retargetSipSockets()
{
    const MediaStream& first = m_il.peer_streams.streams[0];
    const QHostAddress peer(QString::fromLatin1(first.address, static_cast<qsizetype>(strnlen(first.address, 64))));
    // Only the first stream is compared. If its address and port are unchanged, the sockets stay
    // as they are and the engine is spared a restart.
    if (m_route.firstTargetIs(peer, first.port))
        return;
    BuildSipMediaTargets();
    {
        // The lock covers only the change of destinations and is released before StartLivelib, so
        // the restart does not keep the datagram thread waiting for it.
        std::lock_guard lock(m_link.lock());
        m_link.multicastGroup = peer;
        const QList<SipMediaTarget>& targets = m_route.sipMediaTargets();
        for (int i = 0; i < m_link.audioSockets().size() && i < targets.size(); ++i) {
            UdpSocketEntry& e = m_link.audioSockets()[i];
            const SipMediaTarget& t = targets.at(i);
            // The socket and its local port stay; only the destination is replaced, so the peer
            // keeps receiving from the same port.
            e.destinations.clear();
            addDestination(e, t.address, static_cast<quint16>(t.port));
        }
        m_link.publishSendTargets();
    }
    StartLivelib(1);
}
