/*
 * Watches one input of a contact box and turns a press into an unattended call, after which the
 * normal station is restored. m_state holds the phase: 1 idle, 2 and 3 selecting call0 or call1, 4
 * and 5 registering, 6 and 7 connected, 8 ended, 9 returning to the normal station. m_next holds
 * the step that onNextOpTimer runs when m_opTimer fires. The switch, NewProfile and UpdateCall
 * queue steps through runOp, and a due step is held back while an announcement plays.
 */
#include "controller/modulcp2104.h"

#include "controller/clivelib.h"
#include "engine/station.h"

#include <QSettings>
#include <QtDebug>

namespace
{

constexpr int kSwitchPollMs = 100;
constexpr int kWaitBudgetMs = 30000;
constexpr int kWaitStepMs = 1000;

// Button events the live window turns into presses.
constexpr int kConnectOn = 15, kConnectOff = 21, kMicOn = 22, kMicOff = 23;

// One integer setting with its inclusive limits, and the name it has in the log.
struct Range {
    const char* key;
    const char* logName;
    int low, high;
};

} // namespace

modulCP2104::modulCP2104(
    QSettings* settings, CLiveLib* lib, std::unique_ptr<brenva::ContactBoxDevice> device, QObject* parent)
    : QObject(parent)
    , m_lib(lib)
    , m_settings(settings)
    , m_device(std::move(device))
{
    m_switchTimer.setInterval(kSwitchPollMs);
    connect(&m_switchTimer, &QTimer::timeout, this, &modulCP2104::onSwitchTimer);
    m_opTimer.setSingleShot(true);
    connect(&m_opTimer, &QTimer::timeout, this, &modulCP2104::onNextOpTimer);
    m_returnTimer.setSingleShot(true);
    connect(&m_returnTimer, &QTimer::timeout, this, [this] {
        if (m_state != 9)
            return;
        // The normal station never came back: idle again rather than deaf to the switch.
        qInfo("CP2104: normal station not restored, back to idle");
        m_state = 1;
        m_suppressed = false;
    });
    // Each early return from here on leaves the switch timer stopped and m_initialised unset, so
    // neither the switch nor UpdateCall can start a step.
    if (!settings || !settings->childGroups().contains(QStringLiteral("CP2104")))
        return;
    qInfo("Found CP2104 section");
    int* values[] = { &m_com, &m_gio, &m_activeOn, &m_activeMinutes, &m_ptt };
    const Range ranges[]
        = { { "CP2104/COM", "COM", 0, 1024 }, { "CP2104/GIO", "GIO", 0, 3 }, { "CP2104/active-on", "active-on", 0, 1 },
              { "CP2104/active-time", "active-time", 1, 3600 }, { "CP2104/PTT", "PTT", 0, 1 } };
    // values and ranges run in parallel and must keep the same order. A missing key keeps the
    // member's default; text that is no number reads as 0, which active-time (1 to 3600) rejects
    // but COM accepts.
    for (size_t i = 0; i < std::size(ranges); ++i) {
        const int v = settings->value(QLatin1String(ranges[i].key), *values[i]).toInt();
        if (v < ranges[i].low || v > ranges[i].high) {
            qInfo() << "CP2104:" << ranges[i].logName << "value out of range" << v;
            qInfo() << "CP2104:" << ranges[i].logName << "range from" << ranges[i].low << "to" << ranges[i].high;
            return;
        }
        *values[i] = v;
    }
    const auto text = [&](const char* key) { return settings->value(QLatin1String(key)).toString(); };
    call0 = text("CP2104/call0");
    call1 = text("CP2104/call1");
    onRegister = text("CP2104/onRegister");
    onError = text("CP2104/onError");
    onConnected = text("CP2104/onConnected");
    onDisconnected = text("CP2104/onDisconnected");
    if (!m_device || !m_device->open(m_com)) {
        qInfo() << "CP2104: no modul found at COM" << m_com;
        return;
    }
    uint8_t part = 0;
    if (!m_device->partNumber(part)) {
        qInfo("Connected device is Not Readable");
        return;
    }
    if (part != 0)
        qInfo("Connected device is CP210%d", int(part));
    readSwitch(); // a switch active at start is the resting level
    m_initialised = true;
    qInfo("CP2104: modul initialised OK, starting");
    m_state = 1;
    m_next = 0;
    m_switchTimer.start();
}

modulCP2104::~modulCP2104()
{
    m_initialised = false;
}

// True only when the level differs from the last one seen; a failed read counts as no change and
// keeps the old level. With GIO 2, a latch of binary 0100 gives level 1.
bool modulCP2104::readSwitch()
{
    uint16_t latch = 0;
    if (!m_device || !m_device->readLatch(latch))
        return false;
    const int level = (latch >> m_gio) & 1;
    if (level == m_level)
        return false;
    m_level = level;
    return true;
}

void modulCP2104::onSwitchTimer()
{
    if (!readSwitch())
        return;
    qInfo() << "CP2104:"
            << "switch change" << m_level;
    const bool active = m_level == m_activeOn;
    if (m_state == 1 && active) {
        // readSwitch has already stored the new level, so a press ignored here is not seen again:
        // the switch must be released and pressed once more.
        const bool busy = m_lib->connectState() >= 10 && (m_lib->micOn() || m_lib->playing() || m_lib->listening());
        if (busy)
            return;
        emit doCall(false);
        defaultAudio();
        runOp(2, 0);
    } else if (m_state == 6 || m_state == 7) {
        // During a call the switch no longer starts anything; it serves as the push-to-talk key,
        // where releasing it means listening.
        talk(active);
    }
}

void modulCP2104::defaultAudio()
{
    qInfo("CP2104: set audio to default");
    m_lib->NewAudioIO(
        QStringLiteral("Standard Windows"), QiraAudioDevice(true), QiraAudioDevice(true), 0, 0, -10, GeneratorOff);
}

// Switches between talking (return muted, microphone open) and listening (the reverse). Without
// PTT it does nothing. The stored return level is set again because returnMute was changed
// directly in the gains.
void modulCP2104::talk(bool pressed)
{
    if (m_ptt != 1)
        return;
    m_lib->gains().returnMute = pressed;
    m_lib->SetOutputLevel(m_lib->gains().ret);
    m_lib->SetMicMute(!pressed);
}

// Starts an announcement and returns at once; m_playing then makes the next step wait for its end.
// An announcement still running is cancelled first. While m_suppressed is set, nothing new is
// started.
void modulCP2104::announce(const QString& file)
{
    if (file.isEmpty())
        return;
    if (m_playing) {
        qInfo("CP2104: cancel play");
        m_lib->StartPlay(-2, 0);
        m_playing = false;
    }
    if (!m_suppressed && m_lib->setPlayFile(file) == 0) {
        talk(false);
        if (m_lib->StartPlay(-1, 0) == 0)
            m_playing = true;
    }
    if (!m_playing)
        qInfo() << "CP2104: play file error" << file;
}

// A successful selection is only a request: the sequence continues when NewProfile reports the
// station. An empty or unknown name drops back to idle.
void modulCP2104::selectStation(const QString& name)
{
    if (name.isEmpty() || !emit selectProfilebyName(name)) {
        qInfo("CP2104: No known call station set");
        m_state = 1;
    }
}

// While idle, each profile that arrives is remembered as the normal station to return to. In
// states 2 and 3 only the awaited name moves the call on; in state 9 any profile completes the
// return. The length is bounded because the name may fill its array without a terminator.
void modulCP2104::NewProfile(StationProfile* sp, int)
{
    const QString name = sp ? QString::fromUtf8(sp->name, qsizetype(strnlen(sp->name, sizeof sp->name))) : QString();
    if (m_state == 1)
        m_normal = name;
    else if (m_state == 2 && name == call0)
        runOp(4, 0);
    else if (m_state == 3 && name == call1)
        runOp(5, 0);
    else if (m_state == 9)
        runOp(13, 0);
}

// Translates the library's call codes into steps. The button codes sent by event (15, 21, 22 and
// 23) fall through to the default and have no effect here.
void modulCP2104::UpdateCall(QString, int code)
{
    if (!m_initialised)
        return;
    switch (code) {
    case 0:
        qInfo("CP2104: call finished");
        // State 8 means the end is already being handled, so a repeated report must not start the
        // closing announcement again.
        if (m_state != 8)
            runOp(10, 0);
        return;
    case 2:
        runOp(6, 0);
        return;
    case 4:
    case 5:
        runOp(8, 0);
        return;
    case 3:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 14:
    case 16:
    case 17:
    case 18:
    case 181:
    case 182:
        if (m_state < 2)
            return;
        qInfo("CP2104: connection error");
        announce(onError);
        // The even states 2, 4 and 6 belong to call0, so a failure there tries call1 after a
        // second. In the other states no further station is left and the call is cancelled.
        runOp(m_state == 2 || m_state == 4 || m_state == 6 ? 3 : 12, 1000);
        return;
    default:
        return;
    }
}

void modulCP2104::onPlayStopped()
{
    m_playing = false;
}

// Only one step can be pending: a new one replaces it and restarts the timer. A finished report
// thus brings forward the step 10 that a disconnect had set for 2 seconds later.
void modulCP2104::runOp(int op, int delayMs)
{
    m_next = op;
    m_opTimer.start(delayMs);
}

void modulCP2104::event(int code)
{
    emit m_lib->UpdateCall(QString(), code);
}

void modulCP2104::onNextOpTimer()
{
    m_opTimer.stop();
    if (m_playing) {
        // The first check takes the budget from 30000 to 29000 and waits a second; the thirtieth
        // reaches 0, so playback gets about 29 seconds before it is stopped.
        m_waitBudgetMs -= kWaitStepMs;
        if (m_waitBudgetMs > 0) {
            qInfo("CP2104: Wait for player finished");
            m_opTimer.start(kWaitStepMs);
            return;
        }
        qInfo("CP2104: Playfile to long, timeout");
        m_lib->StartPlay(-2, 0);
        m_playing = false;
        m_suppressed = true;
        // The step that was waiting is dropped in favour of cancelling the call. m_suppressed
        // keeps later announcements silent until the sequence is idle again.
        m_next = 12;
    }
    m_waitBudgetMs = kWaitBudgetMs;
    // An unattended call must not wait on a question nobody answers.
    m_lib->host().dismissQuestions();
    const auto disconnect = [this] {
        qInfo("CP2104: Disconnecting");
        event(kConnectOff);
        event(kMicOff);
        runOp(10, 2000);
    };
    switch (m_next) {
    case 2:
        qInfo() << "CP2104: set to:" << call0;
        // The state is set before the request, since NewProfile may be called while the signal is
        // still being emitted and checks it.
        m_state = 2;
        selectStation(call0);
        break;
    case 3:
        qInfo() << "CP2104: set to:" << call1;
        m_state = 3;
        selectStation(call1);
        break;
    case 4:
    case 5:
        qInfo() << "CP2104: registering:" << (m_next == 4 ? call0 : call1);
        emit doCall(false);
        m_state = m_next;
        event(kConnectOn);
        break;
    case 6:
        // A registration can also be reported outside this sequence, for instance for the normal
        // station; only states 4 and 5 are waiting for one.
        if (m_state != 4 && m_state != 5)
            break;
        qInfo("CP2104: registerd ok");
        announce(onRegister);
        // Step 7 is due at once but is held back until the onRegister announcement has ended, so
        // the call is placed after it.
        runOp(7, 0);
        break;
    case 7:
        if (m_state != 4 && m_state != 5)
            break;
        qInfo("CP2104: calling");
        event(kMicOn);
        break;
    case 8:
        if (m_state != 4 && m_state != 5)
            break;
        qInfo("CP2104: connected ok");
        // 4 becomes 6 and 5 becomes 7, which keeps track of the station in use and so of whether
        // call1 is still left to try.
        m_state = m_state == 4 ? 6 : 7;
        talk(false);
        announce(onConnected);
        // The longest talk time: 5 minutes give 300000 ms, and the upper limit of 3600 minutes
        // gives 216000000, which still fits an int.
        runOp(9, m_activeMinutes * 60000);
        break;
    case 9:
        if (m_state >= 2)
            disconnect();
        break;
    case 10:
        if (m_state < 2)
            break;
        qInfo("CP2104: Disconnected");
        m_state = 8;
        announce(onDisconnected);
        runOp(11, 0);
        break;
    case 11:
        qInfo("CP2104: Set normal");
        // Announcements replaced the play file and the start of the call replaced the audio
        // devices; both are put back from the settings before the normal station is selected.
        m_lib->setPlayFile(m_settings ? m_settings->value(QStringLiteral("Files/Play")).toString() : QString());
        qInfo("CP2104: set audio to settings");
        emit ReloadAudioSetting();
        m_state = 9;
        // Started before the selection, because NewProfile may answer at once; step 13 stops it
        // again when the station has arrived.
        m_returnTimer.start(m_returnTimeoutMs);
        if (m_normal.isEmpty() || !emit selectProfilebyName(m_normal)) {
            // Nothing to come back to: idle at once.
            m_returnTimer.stop();
            m_state = 1;
            m_suppressed = false;
        }
        break;
    case 12:
        qInfo("CP2104: cancel call due to error");
        if (m_state >= 2)
            disconnect();
        break;
    case 13:
        m_returnTimer.stop();
        qInfo("CP2104: registing normal station");
        event(kConnectOn);
        m_state = 1;
        m_suppressed = false;
        qInfo("CP2104: finished");
        break;
    default:
        break;
    }
}
