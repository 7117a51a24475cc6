#pragma once
// The controller's call and redial control: the SIP status and the party of the call, the
// timing of the controller tick (its period, the countdown of a call or registration, the
// ringing ticks, the connection time), the redial settings and countdown, the far end's
// control bits, and the station's kind and user saved while the default SIP account stands in.
// CLiveLib owns one; everything here runs on the GUI thread.

#include "controller/programhost.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QSettings;

class CallControl
{
public:
    static constexpr int kDefaultCallTimeoutMs = 20000;
    static constexpr int kRingTicks = 5; // controller ticks between two ringing notices
    static constexpr int kNoSavedKind = 255;

    // ---- redial -------------------------------------------------------------------------
    // "Redial/Enabled", "Redial/Tries" and "Redial/Delay" from s (null: off). Enabled without
    // a countdown, make gives one, owned here so its callback never outlives the owner.
    void loadRedial(QSettings* s, const std::function<std::unique_ptr<RedialCountdown>()>& make);
    // Tests: a countdown of their own (not owned).
    void setRedial(RedialCountdown* r) { m_redial = r; }
    RedialCountdown* redial() const { return m_redial; }
    // The redial was on at the last load and has a countdown.
    bool redialEnabled() const { return m_redialConfigured && m_redial != nullptr; }
    // The station asks for redial (set at each engine start; off at each load).
    bool redialActive() const { return m_redialActive; }
    void setRedialActive(bool on) { m_redialActive = on; }
    // A redial of the station is in progress: a try has been used.
    bool redialing() const { return m_redialActive && m_redial && m_redial->triesUsed() > 0; }
    // The loaded delay and tries again (a stream that came back gives them all back).
    void rearmRedial();

    // ---- the controller tick ------------------------------------------------------------
    // A new tick period [ms]: countdown, connection time and drops start again, and the next
    // SIP event and state are logged whatever they are.
    void startTicks(int periodMs);
    int periodMs() const { return m_periodMs; }
    // [ms] left of a call's or registration's wait; 0: none.
    int countdown() const { return m_countdown; }
    void setCountdown(int ms) { m_countdown = ms; }
    // One tick off the countdown; the time left [ms].
    int tickCountdown();
    // One more tick of ringing: true every kRingTicks, when the ringing is told again.
    bool ringTick();
    void restartRinging() { m_ringTicks = 0; }
    // The time a call waits for an answer [ms].
    int callTimeoutMs() const { return m_callTimeoutMs; }
    void setCallTimeoutMs(int ms) { m_callTimeoutMs = ms; }
    // The wait of an outgoing call: the call time-out, or the default when none is set.
    int answerWaitMs() const { return m_callTimeoutMs > 0 ? m_callTimeoutMs : kDefaultCallTimeoutMs; }
    // Time a stream has been connected [ms], and its drops of more than a second.
    qint64 connectionTimeMs = 0;
    int redDrops = 0;
    // The last connect state logged (-2: none yet) and the last SIP event (-1 a failed request).
    int lastLoggedState = 0;
    int lastSipEvent = 0;

    // ---- the call -----------------------------------------------------------------------
    int sipStatus = 0; // the last SIP response; negative: none or timed out
    QString callerName;
    int huntingNext = 0;
    bool lastDecoding = false; // the peer's stream was decoded at the last tick
    bool muteInsteadOfHangup = false; // a Comrex peer: the mic off mutes

    // ---- the far end's control bits -----------------------------------------------------
    int receivedPreset = 0, receivedHighNibble = 0, receivedValue = 0;
    // "Vaskel/mode" of s, read once: 0 off, 1 "mikidx", 2 "studio".
    int vaskelMode(QSettings* s);

    // ---- the station's account while the default SIP account stands in ------------------
    int savedConnectionType = kNoSavedKind;
    QByteArray savedUser;
    bool accountSaved() const { return savedConnectionType != kNoSavedKind || !savedUser.isEmpty(); }
    void forgetSavedAccount()
    {
        savedConnectionType = kNoSavedKind;
        savedUser.clear();
    }

private:
    RedialCountdown* m_redial = nullptr;
    std::unique_ptr<RedialCountdown> m_ownRedial; // the one loadRedial made
    bool m_redialActive = false;
    bool m_redialConfigured = false; // "Redial/Enabled" was on at the last load
    int m_redialTries = 0, m_redialDelay = 0; // [s]
    int m_periodMs = 0;
    int m_countdown = 0; // [ms]
    int m_ringTicks = 0;
    int m_callTimeoutMs = kDefaultCallTimeoutMs;
    int m_vaskelMode = -1; // -1: not read yet
};
