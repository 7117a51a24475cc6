#pragma once
// How the controller reports a connection: its ConnectState, the UpdateCallCode of the
// signal UpdateCall, the RemoteStatusCode of SendToRemote, the ControlBits exchanged with the
// far end and the UDP input state. The live window, the answering machine, the contact box,
// the status texts and the manager link all read these numbers, so they never change.

#include "engine/tables.h" // the ConnectionType groups

#include <atomic>
#include <cstdint>

// The controller's connection state.
enum ConnectState : int32_t {
    ConnectIdle = 0, // no connection
    ConnectConnecting = 1, // RTP-family and SIP kinds, before sockets or registration
    ConnectSipRegistering = 2,
    ConnectSipReady = 3, // registered (or a direct call without user), no call
    ConnectIncomingCall = 4, // ringing
    ConnectOutgoingCall = 5, // ringing
    ConnectWaitingStream = 9, // listening RTP, SRT receiver, return stream stopped
    ConnectStreaming = 10, // connected, stream running
};

// The state argument of UpdateCall (QString callername, int state).
enum UpdateCallCode : int {
    CallEnded = 0, // hang-up ("Mic off"), cancel, failure other than 606, dismissed
    CallIncomingRinging = 1, // first time and every fifth poll
    CallConnecting = 2, // connect start; also SIP registration succeeded
    CallRegistrationRefused = 3, // 403 or 404: wrong user or password
    CallMicOn = 4, // mic on; Comrex unmute; incoming call established
    CallAnswered = 5, // outgoing call answered
    CallNotAnswered = 6, // no answer within the call time-out
    CallOutgoingRinging = 7, // every fifth poll
    CallFailed480 = 9,
    CallFailed603 = 10,
    CallFailed486 = 11,
    CallFailedMedia = 12, // 488, 406, 606; global failure 606
    CallFailed404 = 14,
    CallPressConnect = 15, // remote connect command
    CallFailed403 = 16,
    CallFailed400 = 17,
    CallServerDown = 18, // 500, or no network address at all
    CallAutoAnswered = 19, // also: first peer of a listening connection, mic off
    CallInputTimedOut = 20, // connection to be dropped
    CallReleaseConnect = 21, // SRT link lost; protocol change by remote command
    CallPressMic = 22, // redial fired; remote command; Comrex peer, mic off
    CallReleaseMic = 23,
    CallPlacing = 25,
    CallSendingStarted = 50,
    CallDisconnected = 51,
    CallFirstStream = 52,
    CallIncomingLog = 53, // for the call log
    CallClosedByPeer = 101,
    CallRegistrationCountdown = 110,
    CallRegistrationError = 180,
    CallRegistrationNoResponse = 181,
    CallRegistrationTimeout = 182,
    CallAutoAnswerApplies = 191,
    CallRegistrationStarted = 201,
    CallConnected = 202,
    CallAutoRecordStop = 300,
    CallAutoRecordStart = 301,
};

// The argument of SendToRemote, passed unchanged into the manager-link status block.
enum RemoteStatusCode : int {
    RemoteStatusChanged = -1, // profile, connect off, registration, call end...
    RemoteWarningCleared = -2, // also level and text changes
    RemoteInputChanged = -3, // connect on, UDP input state, received control values
    RemoteConnectStarted = 0,
    RemoteCallRinging = 3, // incoming rings or outgoing placed
};

// The small control word exchanged with the far end (the record's "LF" value).
struct ControlBits {
    uint8_t flags; // bit 0 field A, bit 1 preset, bit 2 high nibble, bit 3 value present
    uint8_t control; // bits 0-1 field A, 2-3 preset, 4-7 high nibble
    uint16_t reserved;
    int32_t value;

    int fieldA() const { return control & 3; }
    int preset() const { return (control >> 2) & 3; }
    int highNibble() const { return (control >> 4) & 15; }
};
static_assert(sizeof(ControlBits) == 8, "carried in the record's 8-byte LF value");

// UDP input state: bits 0 to 2 of the record's state word.
enum UdpInputState : int {
    InputReceiving = 0,
    InputIdle = 1, // no input stream
    InputConcealing = 2,
    InputBuffering = 3,
    InputNoInput = 4, // nothing within the watchdog time
    InputState5 = 5, // has a log text; nothing sets it
    InputLongConcealment = 6,
};

// The last reported UDP input state, read from other threads; initially 1.
extern std::atomic<int> g_udpInputState;
