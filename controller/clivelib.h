#pragma once
// CLiveLib: the one object through which the user interface drives the streaming engine. It
// owns the engine handle and the connection record the engine reads, a copy of the current
// station, the sockets and the datagram thread of the current connection, the call state and
// the recording writers. Lives in the GUI thread; the exceptions are marked.

#include "audio/audioblocksink.h"
#include "audio/qiraaudiodevice.h"
#include "controller/callcontrol.h"
#include "controller/callroute.h"
#include "controller/callstate.h"
#include "controller/clivelib_status.h"
#include "controller/datagramlink.h"
#include "controller/dedumidi.h"
#include "controller/gainstate.h"
#include "controller/livelibapi.h"
#include "controller/mediastate.h"
#include "controller/mixerlink.h"
#include "controller/net/resolveserver.h"
#include "controller/net/upnpparse.h"
#include "controller/netinterfaces.h"
#include "controller/networkchoice.h"
#include "controller/programhost.h"
#include "controller/receivestatistics.h"
#include "controller/remotemirror.h"
#include "controller/sipaccounts.h"
#include "controller/statustags.h"
#include "controller/udpsocket.h"
#include "controller/videostate.h"
#include "engine/initlive.h"
#include "engine/livelib.h"
#include "engine/station.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AudioState;
class UPnPio;
class NDIbase;
class QUdpSocket;
class RecordingWriter;
class TimerThread;
struct SIPMessage;
struct presence;
Q_DECLARE_OPAQUE_POINTER(presence*)
Q_DECLARE_OPAQUE_POINTER(SIPMessage*)

// The audio choice the back ends report (driver, mono input, ASIO buffer, device rate).
struct AudioBackendChoice {
    QString driver; // driver text; "Wasapi" in it: shared/exclusive WASAPI
    int monoInput = 0;
    bool asio = false; // an ASIO driver is selected
    int asioBufferFrames = 0; // [frames]
    std::atomic<int> outputRate { 48000 }; // [Hz] of the playback device; read on device threads
};

class CLiveLib : public QObject, public AudioBlockSink
{
    Q_OBJECT
public:
    // The host is the program around the controller (settings, sounds, notices, makers); it
    // outlives the controller. Without one, the quiet host.
    explicit CLiveLib(QObject* parent = nullptr);
    explicit CLiveLib(ProgramHost& host, QObject* parent = nullptr);
    ~CLiveLib() override;
    ProgramHost& host() const { return m_host; }

    // Tests hand in a recording facade before the engine is started; the program keeps the
    // engine's own.
    void setEngineApi(const LiveLibApi* api) { m_api = api; }

    // Options the settings apply step writes directly.
    struct Options {
        bool statusTags = false; // "Options/ShowConnectionQuality"
        int recordMode = 0; // "Options/ReturnStreamRecording"; 5 reaches the engine as 0
        int noInputTimeout = 0; // [s] for the SIP kinds: "Options/RtpTimeOut" (framing time-out)
        int warningTalkTime = 0; // [s]; engine parameter 20: "Options/RtpTimeOutAlarm" (lost-stream beep)
        bool autoPlayFile = false;
        bool callForward = false;
        QString forwardNumber, forwardNumberOff;
        int rtpDscp = 34;
        bool presence = false;
        bool autoAnswer = false;
        bool autoRecord = false;
        bool autoAnswerIndicator = false;
        bool showRemoteUser = false; // the caller's SIP user in place of the display name
        int silenceThreshold = -80; // [dB]
        bool sounds = false; // connect and disconnect sounds
        QString connectSound, disconnectSound;
    };
    Options& options() { return m_options; }
    AudioBackendChoice& audioSelection() { return m_audio; }

    // ---- engine start, restart and stop -------------------------------------------------
    // mode 0 starts the engine or restarts its sender, 1 restarts the decoder, 2 the encoder
    // (1 and 2 start it when it is stopped). Always 0: engine failures surface when connecting.
    int StartLivelib(int mode);
    void StopLivelib();
    void StopReturnStream();
    void ApplyMonitorGain();
    bool engineRunning() const { return m_handle.load() != nullptr; }

    // Gains applied by the start sequence [dB].
    struct Gains {
        bool returnMute = false;
        double send = 0, ret = 0, player = 0;
        int playerRouting = 1;
        bool cueOn = false, cueFollowsOutputs = false;
        double cueLevel = 0;
    };
    Gains& gains() { return m_gains; }

    // ---- device and datagram threads ----------------------------------------------------
    // Holds the engine for a caller on a device or datagram thread: handle() is the running
    // engine, or null while it is stopped, started, restarted or stopped (then the caller
    // passes silence and takes nothing). Never blocks, never allocates.
    class EngineUse
    {
    public:
        explicit EngineUse(CLiveLib& c)
            : g_(c.m_gate)
        {
            g_.inside.fetch_add(1);
            busy_ = g_.busy.load();
            if (!busy_)
                h_ = c.m_handle.load();
        }
        ~EngineUse() { g_.inside.fetch_sub(1); }
        EngineUse(const EngineUse&) = delete;
        EngineUse& operator=(const EngineUse&) = delete;
        LiveLibHandle* handle() const { return h_; }
        bool gateBusy() const { return busy_; }

    private:
        EngineGate& g_;
        LiveLibHandle* h_ = nullptr;
        bool busy_ = false;
    };

    // ---- identities, interfaces and network options -------------------------------------
    void SetCallUser(const QString& user, const QString& password, const QString& displayName);
    QString CurrentSipDomain() const;
    void SelectNetworkInterface(int index, bool upnp);
    // ---- UPnP port mapping and the reachability test (clivelib_upnp.cpp) ----------------
    // The client of the selected interface; null while UPnP is off.
    UPnPio* upnp() const { return m_network.upnp(); }
    void DiscoverUPnP();
    void TestServerPort(int port, bool tcp);
    bool HasPublicAddress();
    void ScanNetworkInterfaces();
    void FindDefaultNic();
    // useDisplayName is taken and not kept: nothing reads it.
    void SetNetworkOptions(const QString& ports, const QString& sipServer, int ipv6Enabled, int sipDscp,
        int sipSessionTimer, int sipTransport, const QList<QByteArray>& identities, int registrationLimit,
        int callTimeoutSeconds, bool useDisplayName);
    void BuildLocalMediaList(bool matchPeer);
    void BuildSipMediaTargets();
    void ChangeCallDestination(const QString& destination, bool markForRestore);

    ResolvedServer ResolveServer(const QString& server) { return resolveServer(server, this); }

    // ---- connect, sockets and datagram thread (clivelib_connect.cpp) ----------------------
    // The connect button: empty on success, else a message for the user.
    QString Connect(bool on);
    // False (and the user is told through the result of Connect) when no port could be bound.
    bool CreateScSockets(const ResolvedServer& server);
    void CreateScSipSockets(bool on);
    void DeleteSockets();
    void StartSendingUDP(int event);
    // The engine's send callback: any thread that encodes; goes to the one CLiveLib.
    static void DatagramSender(const uint8_t* data, int length);
    // Sender thread: writes one datagram to every destination of the audio list. No locks, no
    // allocation; reads the last published destination list.
    void sendDatagram(const uint8_t* data, int length);
    int rejectCountdown() const { return m_link.rejectCountdown(); }
    bool listening() const { return m_listening.load(); }
    // The connection runs without the Mic switch (a calling station, a receive-only kind).
    bool streamOnly() const { return m_receiveNotLive.load(); }
    int localAudioPort() const { return m_route.localAudioPort; }

    // ---- call control -------------------------------------------------------------------
    void LoadRedialSettings();
    // The live window's redial attempt after a failure: true when a countdown took over.
    bool TryRedial(const QString& errorText);
    void ClearControlBits();
    void SetLibTimerPeriod(int ms);
    // The UDP input watchdog (every controller tick).
    void CheckUdpInput(bool reset);
    int redDrops() const { return m_call.redDrops; }
    // One SIP event poll (from the controller tick); false when no event was waiting.
    bool PollSip();
    // 0 or an error number; -22 is silent ("SilentOff").
    int PlaceCall();
    int sipStatus() const { return m_call.sipStatus; }
    const QString& callerName() const { return m_call.callerName; }
    // The far party's SIP address as the last incoming or answered call reported it; empty
    // before the first SIP call.
    const QString& SipPeerAddress() const { return m_route.sipPeerAddress(); }
    // A listening port or a stream without the Mic switch: the stream is not a SIP peer's.
    bool StreamFlagsSet() const { return m_listening.load() || m_receiveNotLive.load(); }
    void setCountdown(int ms) { m_call.setCountdown(ms); }
    // A call is up and audio flows: connected, with the mic, the player, a listening port or a
    // receive-only stream.
    bool CallActive() const;
    // A telephone key's DTMF tone (1..9, 10 "*", 11 "0", 12 "#") into the outgoing audio for
    // ms [ms]; false, and nothing played, while no call is active.
    bool PlayDtmf(int key, int ms);

    // ---- the mic switch and the controller tick (clivelib_connect.cpp) ------------------
    // Empty, or a message for the user (the mic then stays off).
    QString SetMicOn(bool on);
    void LibTimer();
    void NotifyAutoAnswer();
    void UseDefaultSipAccount(bool on);
    void RestoreCallUser();
    // mode 0 off, 1 "mikidx", 2 "studio"; the setting is read once per controller.
    bool IsVaskelMode(int mode);
    bool muteInsteadOfHangup() const { return m_call.muteInsteadOfHangup; }
    bool micOn() const { return m_micOn.load(); }
    // A stream runs and at least one of the four live flags is set.
    bool callActive() const
    {
        return m_connectState.load() == ConnectStreaming
            && (m_micOn.load() || m_playActive.load() || m_listening.load() || m_receiveNotLive.load());
    }
    bool redialEnabled() const { return m_call.redialEnabled(); }
    qint64 connectionTimeMs() const { return m_call.connectionTimeMs; }
    int receivedPreset() const { return m_call.receivedPreset; }
    int receivedHighNibble() const { return m_call.receivedHighNibble; }
    int receivedValue() const { return m_call.receivedValue; }

    // ---- play and record control (clivelib_media.cpp) ----------------------------------
    void CheckAutoRecord();
    void UpdateRecordName(const QString& callerId);
    // 0 ready, 1 no file, 33 an MPEG file to import first, kPlayPathTooLong, else the first
    // error of the file check. Empty: the current file or list is read again.
    int setPlayFile(const QString& path);
    static constexpr int kPlayPathTooLong = MediaState::kPathTooLong;
    // ms: -1 from the start, -2 stop. 0 done, 1 failed.
    int StartPlay(int ms, int fromEditor);
    // The common channel count, or the user's choice: 1 mono, 2 stereo, 0 cancelled.
    int AskPlaylistChannels(const PlaylistItem* items, int count);
    void ClearPlayFile();
    void FreePlayItems();
    void UpdatePlayLength(int frames);
    // 0 done, 1 refused or no writer (the user is told through UpdateCall 30).
    int Record(bool on);
    // 0 done or ignored while recording, 1 the folder is unusable.
    int SetRecordFile(const QString& folder, const QString& baseName, int counter, const QString& pattern);
    void SetRecordMode(int mode);
    // Rich text built only from fixed words and numbers.
    QString RecordingCapacityText(const QString& folder, int channels, int bits, bool startCheck);
    // Whole seconds that free bytes hold; -1 when the format gives no answer (0 bits or rate).
    static qint64 RecordingSeconds(qint64 freeBytes, int channels, int bits, int rate);
    // keptAs: where a recording of the same name already there was moved (empty when none).
    QString ImportToRecordings(const QString& path, QString* keptAs = nullptr);
    void setAutoLoadRecording(bool on);
    // Tests: the free bytes of a folder's volume instead of the real ones.
    void setFreeBytesProbe(std::function<qint64(const QString&)> probe);
    // State read by the windows.
    const QString& playFile() const;
    int playItemCount() const;
    const PlaylistItem* playItems() const;
    int currentPlayItem() const;
    int playLength() const; // [frames]
    // [ms] of playLength at the current item's own rate; 0 when no item is loaded.
    qint64 playItemLengthMs() const;
    int playFirstError() const;
    bool playFromEditor() const;
    const QString& recordFolder() const;
    const QString& recordBaseName() const;
    const QString& recordPattern() const;
    int recordCounter() const;
    int recordingCapacity() const; // -1 unknown, 0 allowed, 1 refused
    bool recording() const { return m_recordActive.load(); }
    // The last recording was two seconds or less and was deleted when it stopped.
    bool lastRecordingRemoved() const;
    // The play file's base name; for a list of two or more items also "/" and the current item.
    QString playFileDisplayName() const { return playDisplayName(); }
    bool playing() const { return m_playActive.load(); }
    RecordingWriter* recorder(int i) const { return i == 0 || i == 1 ? m_media->writers[i].get() : nullptr; }
public slots:
    void slot_NewPortForwardRules(QString ip, QList<UPnPForward> fwds);
    void slot_testServerPortResult(bool ipv6, int port, bool result);
    void NewPlaylistStart(int nr);
    bool myplayTimer();
    void myplayFileEnd();
    void myrecordTimer();

public:
    // ---- video playback hookup (clivelib_video.cpp) ------------------------------------
    // Only while no connection is up: the slot then holds the file-playback receiver.
    void StartVideoPlayback();
    void StopVideoPlayback();
    const VideoReceiverControl* videoReceiver() const { return m_video.receiver.get(); }
    // The frame sink of the receiver that runs (none: nothing happens); GUI thread.
    void SetVideoPreview(DecoderPreviewIF* sink);
    // The picture size a decoder learnt; any thread. The recording's MP4 takes it.
    void NoteVideoSize(int width, int height);

    // ---- utilities ----------------------------------------------------------------------
    // Rebuilds the short status tags; true when they differ from the previous ones.
    bool UpdateStatusTags(bool secure);
    const QStringList& statusTags() const { return m_statusTags.tags(); }

    // ---- meters, statistics and status texts (clivelib_status.cpp) ---------------------
    // False only without an engine.
    bool MeterLevels(MeterValueRecord& send, MeterValueRecord& receive);
    void MeterStatus(int32_t* peer, int32_t* link); // 9 values each
    // The receiver's statistics as MeterStatus last read them: the jitter buffer now [ms] and
    // the copies seen of the watched packet (a duplicated stream); 0 while unknown.
    int liveJitterMs() const;
    int duplicateCount() const;
    void UpdateRemoteLevels(int outMean, int inMean, int localClass, int peerClass);
    void UpdateRemoteChannelLevels(int nOut, int* out, int nIn, int* in);
    uint32_t RemoteLevelWord(int index) const { return m_rx.levelWord(index); }
    const ChannelLevelBlock* RemoteChannelLevels(bool input) const { return m_rx.channelLevels(input); }
    QString InfoText(int item);
    int InfoGraphRange(int item);
    double ConnectionQuality(int periodMs);
    QString ConnectionText() const;
    QString CurrentStationName() const;
    bool IsCurrentStation(const StationProfile* profile) const;
    QString SipErrorText(int error, const QString& detail) const;
    QString SipResponseText() const;
    void setConnectionTimeMs(qint64 ms) { m_call.connectionTimeMs = ms; }

    // ---- remote commands and texts (clivelib_remote.cpp) --------------------------------
    // Queued: a command arriving while another one waits in its pauses runs after it.
    void ConnectFromJson(const QString& json);
    void SetControlBits(int type, int value);
    void setRemotePauseMs(int ms) { m_remote.setPauseMs(ms); }
    // A message box as the manager mirrors it: "<title>::<text>::" and a "<button>::" per button.
    // The program clears it when the box closes (clearEmberWarningMessage); an empty title and
    // text clear it at once.
    void SetRemoteWarning(const QString& title, const QString& text, const QStringList& buttons);
    void SetRemoteWarningText(const QString& text);
    const QString& RemoteWarningText() const { return m_remote.warning(); }
    void SetRemoteMessage(const QString& text);
    const QString& RemoteMessage() const { return m_remote.message(); }
    // A SIP text message to msg's address; false (nothing sent) without an engine or while idle.
    bool SendSipMessage(const SIPMessage& msg);

    // ---- the manager link's levers (clivelib_manager.cpp) -------------------------------
    // The jitter word: the engine's while it runs, else the stored one.
    uint32_t JitterWord();
    // The engine's jitter parameter (while it runs) and the stored word.
    void SetJitterBuffer(uint32_t word);
    // [dB]; the engine follows while it runs (muted stays muted).
    void SetInputLevel(double db);
    void SetOutputLevel(double db);
    double inputLevel() const { return m_gains.send; }
    double outputLevel() const { return m_gains.ret; }
    // The player's level [dB] and routing; the engine follows while it runs.
    void SetPlayerGain(double db, int routing);
    // Silences the output for the moment a switch clicks; off gives the stored level back.
    void SetOutputMuting(bool on);
    bool outputMuting() const { return m_levels.outputMuting; }
    // The party of the last call that came up (the live window writes it).
    void setLastCaller(const QString& caller) { m_route.lastCaller = caller; }
    const QString& lastCaller() const { return m_route.lastCaller; }
    QString PlayFileDisplayName() const { return playDisplayName(); }
    QString RecordFileDisplayName() const { return recordDisplayName(); }

    // ---- state read by other parts ------------------------------------------------------
    const initlive& connectionRecord() const { return m_il; }
    const StationProfile& currentProfile() const { return m_profile; }
    int connectState() const { return m_connectState.load(); }
    void setConnectState(int s) { m_connectState.store(s); }
    const NetworkSelection& network() const { return m_network.selection(); }
    const QList<LocalPort>& localPorts() const { return m_network.localPorts(); }
    const QList<SipMediaTarget>& sipMediaTargets() const { return m_route.sipMediaTargets(); }
    const QList<QString>& destinationParts() const { return m_route.destinationParts(); }
    int callTimeoutMs() const { return m_call.callTimeoutMs(); }
    TimerThread* datagramThread() const { return m_link.thread(); }
    // Tests: a countdown of their own in place of the one the host makes (not owned).
    void setRedial(RedialCountdown* r) { m_call.setRedial(r); }
    void setMicOn(bool on) { m_micOn.store(on); }
    void setInputMissing(bool missing) { m_inputMissing.store(missing); }
    void setSilentTicks(int ticks) { m_silentTicks.store(ticks); }
    int silentTicks() const { return m_silentTicks.load(); }
    bool redialActive() const { return m_call.redialActive(); }
    void setPlayActive(bool on) { m_playActive.store(on); }
    void setRecordActive(bool on) { m_recordActive.store(on); }

    // ---- audio back ends (clivelib_audio.cpp) -------------------------------------------
    int UpdateAudioFormat();
    int AudioOn();
    int AudioOff();
    bool CreateWasapi(bool recreate, const QString& input, const QString& output);
    int StartWasapiAudio();
    bool CreateNDIaudio(bool recreate);
    int StartNDIaudio();
    void StopNDIaudio();
    // Controller thread: a format the NDI input met while running, into the record.
    void takeCapturedFormat();
    // The program's NDI binding (run-time, sources, the one sender and receiver).
    NDIbase* ndiBase() const { return m_video.ndi(); }
    QList<QiraAudioDevice> AudioDevices(bool output, const QString& driver, const QString& current);
    QList<QString> AsioDriverNames();
    bool StartAudio(QString& error);
    // Empty when the driver type (a stored driver text) can run on this machine now; otherwise
    // why not, in the user's words.
    QString AudioDriverProblem(const QString& driver);
    void StopAudioWhenIdle();
    // After a new choice while audio ran: the back end on the new devices.
    void restartAudio();
    // The record's device format into the engine, which never reads it from the record itself.
    void handAudioFormat();
    void ResetTimeMarks();
    // The system's default device changed: the next WASAPI set-up enumerates anew.
    void MarkWasapiListStale();
    // Monitoring of the input on the output: the mixer's cue while its link is open, else the
    // engine's. 0 done, 1 without an engine (or the mixer refused the message).
    int SetCue(bool on);
    bool IsCueOn() const;

    // ---- the DEDU-D mixer link (clivelib_midi.cpp) ----------------------------------------
    // Opens the link when enable is set and both current devices are a DEDU-D, else closes it.
    void OpenDeduMidi(bool enable);
    // Item 0..5 of the mixer's control table, while its output is open.
    void SendMidiControl(int item);
    // The send level [dB]: the mixer's microphone gain while the link is open (the engine then
    // passes 0 dB), else the engine's.
    void SetSendGain(double db);
    // A "-DX" mixer's preset; with an engine the far end learns it through the control bits.
    void SetMixerPreset(int preset);
    // The microphone muted without hanging up (the live window's mute, the talk key).
    void SetMicMute(bool mute);
    bool micMuted() const { return m_levels.micMuted; }
    DeduMidi& deduMidi() { return m_mixer.dedu(); }
    bool deduIntegration() const { return m_mixer.integration; }
    void setDeduIntegration(bool on) { m_mixer.integration = on; }
    // Tests: the MIDI ports the link opens in place of the system's.
    void setMidiPortsFactory(MixerLink::PortsFactory make) { m_mixer.portsFactory = std::move(make); }
    // Controller timer: a back end that went away or asked to be set up again.
    void PollAudioBackend();
    static bool audioIsOn();
    // The devices for the Info window: "<device>: " when withDevice, then the channel names.
    QString AudioInputText(bool withDevice);
    QString AudioOutputText(bool withDevice);
    AudioState& audioState();
    // Device threads.
    int AudioInputBuffer(int* buff, int size, qint64 timestamp_us) override;
    int AudioOutputBuffer(int* buff, int size) override;
    void AudioInputFormatChanged(int rate, int channels, int bits) override;

signals:
    void MidiMessage(QByteArray);
    void SendToRemote(int status);
    void StartLevelMeter(bool);
    void UpdateStatusLabel(QStringList);
    void UpdateCall(QString callername, int state);
    void StopPlay();
    void redrawPlay();
    // Playout was asked for and did not start (no sound output); why, readable by the user.
    void PlayNotStarted(QString why);
    void redrawRecord();
    void RecordFileIncremented(int);
    void LiveActive(bool);
    void StartStopTimer(int type, int ms);
    void DrawLED(int);
    void newPlayingSample(int ms);
    void NewPlayName(QString);
    void NewPlayFileEditor(QString, int);
    void getSubscriptionNames(QStringList*);
    void displayPresence(presence*, int);
    void PlayListFileNrUpdated(int);
    void ShowVideoPlayWindow(bool);
    void OnAudioError(int in_out);
    void DefaultRecordingFolderError(QString dir);
    void updateUpnpUi();
    void convertProgress(int percent);
    void reloadCurrentStation();
    void sipMessageRecieved(SIPMessage* msg);
    void sipMessageAnswered();
    void SetCallHistory(initlive* il);
    void SendWebRTPMessage(QByteArray);

public slots:
    void NewGuestName(QString name);
    void setAccessCode(QString code);
    QString getGuestInviteLink();
    QString getMixingConsoleLink();
    QString getManagerLink();
    void NewProfile(StationProfile* profile);
    void SetXTalkCompensation(bool on);
    void SetDefaultUser(QString user, QString password, QString displayname);
    void clearEmberWarningMessage(int);
    void NewAudioIO(QString driver, QiraAudioDevice Input, QiraAudioDevice Output, int MonoInput, int MonoOutput,
        int wlatency, GENERATORTYPE type = GeneratorOff);
    void wasapiFinished();
    int NDIAudioFinished();
    QString getLastConnected() { return m_route.lastConnected; }
    QString getRTPdestination();
    // Datagram thread: one tick.
    void readPendingDatagrams();
    void setWorkerPendingThread(bool on);
    void udperror(const QString& error);
    void RedialTimeout();
    void CallDismiss();
    // The editor's position: the picture at ms, or the video stops when ms is negative.
    void PlayShow(qlonglong ms);

private:
    // Tests reach the record, the network choice and the sockets through this alone.
    friend struct CLiveLibTestAccess;
    void applySendGain();
    void gainSequence(LiveLibHandle* h);
    void fillRecordForStart();
    void pushStartParameters(LiveLibHandle* h);
    QString roomHost() const;
    // Makes this object the one the engine's send callback reaches (the latest created).
    void bindSendCallback(bool on);
    QString connectRtp(const QString& destination);
    QString connectSip(const QString& destination);
    QString openListening(const QString& destination);
    void openVideoReceiver();
    // The system-audio back end's last failure in the user's words (empty: none it can name).
    QString wasapiFailureText();
    void closeConnection();
    // Points the call's sockets at the peer's media again after a re-invitation.
    void retargetSipSockets();
    void playConnectSound(bool connect);
    void registrationFailed(int connectState, const QString& caller);
    void showMicError(const QString& message);
    // SetMicOn's end of an incoming call that was gone or failed while it was taken.
    QString callLostWhileTaken(int error);
    static constexpr int kCallEventsDrained = 8; // events looked at for the caller's CANCEL
    // GUI thread, queued from the datagram thread: the first peer of a listening connection.
    void firstPeerArrived(const QString& address, int port);
    void runConnectCommand(const QString& json);
    QString cpuText(bool process);

    // Sets the gate busy and waits until no device or datagram thread is inside.
    class BusyScope
    {
    public:
        explicit BusyScope(EngineGate& g);
        ~BusyScope();

    private:
        EngineGate& g_;
        bool was_;
    };

    // engine
    ProgramHost& m_host;
    const LiveLibApi* m_api;
    std::atomic<LiveLibHandle*> m_handle { nullptr }; // owned; null while stopped
    EngineGate m_gate; // the engine-busy flag and the callers inside
    // cross-talk, microphone mute and output muting
    GainState m_levels;
    // sockets, the datagram ring and the datagram thread
    DatagramLink m_link;
    // call and redial control
    CallControl m_call;
    CallRoute m_route;
    std::atomic<bool> m_listening { false };
    // video
    VideoState m_video;
    // Detaches the receiver from the player, then deletes it (the player never feeds a freed one).
    // "<Video/OutputDriver>@<Video/Output>", both "System default" unless set.
    QString videoOutputName() const;
    void releaseVideoReceiver();
    // The receiver's thread: one received unit into the running recording.
    void offerVideoToRecording(const uint8_t* unit, int length, uint32_t timestamp);
    // live flags (device threads read them)
    std::atomic<bool> m_micOn { false };
    std::atomic<bool> m_playActive { false };
    std::atomic<bool> m_recordActive { false };
    std::atomic<bool> m_receiveNotLive { false };
    std::atomic<bool> m_keepAliveCodec { false }; // the record's codec at the last engine start
    Gains m_gains;
    // profile
    StationProfile m_profile {};
    AudioBackendChoice m_audio;
    // network
    SipAccounts m_sip;
    NetworkChoice m_network;
    Options m_options;
    StatusTags m_statusTags;
    RemoteMirror m_remote;
    ReceiveStatistics m_rx;
    CpuHistory m_cpu;
    initlive m_il {};
    std::atomic<int> m_connectState { ConnectIdle };
    std::atomic<bool> m_inputMissing { false };
    std::atomic<int> m_silentTicks { 0 };
    // play and record
    std::unique_ptr<MediaState> m_media { std::make_unique<MediaState>() };
    bool readPlaylist(const QString& path, bool keepMissing);
    void setUpPlayItems(int count, int singleItem);
    bool checkPlayItems(bool listReadHere);
    int failPlayFile(const char* literal);
    void replaceWriters(std::unique_ptr<RecordingWriter> main, std::unique_ptr<RecordingWriter> second);
    bool startWriters(int channels, int bits);
    void stopFailedRecording(const QString& error);
    int recordChannelsSetting() const;
    void startVideoAt(int ms);
    QString playDisplayName() const;
    QString recordDisplayName() const;
    // defined with the audio back end: the counters the device threads advance
    void ResetRecordedTime();
    void SetPlayClock(int itemRate, int64_t remaining, int minutes, int seconds);
    void SetPlayPosition(int64_t frames);
    // the mixer link
    MixerLink m_mixer;
    // Last, so it goes first: the back ends stop before anything they call into.
    struct AudioStateDeleter {
        void operator()(AudioState* s) const;
    };
    std::unique_ptr<AudioState, AudioStateDeleter> m_audioState;
};
