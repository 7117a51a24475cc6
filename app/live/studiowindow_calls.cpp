// The live window's face of a call: every UpdateCall code as buttons, texts, boxes and call-log
// lines, the status lines and the status LED with the panel's background.

#include "app/live/levelmeter.h"
#include "app/live/studiowindow.h"
#include "controller/clivelib.h"
#include "logging/logevents.h"
#include "phonebook/dialpad.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <memory>

namespace
{

// Borrowed for the length of one code, whatever path leaves it.
class GuardLoan
{
public:
    GuardLoan(StudioWindow& w)
        : m_w(w)
        , m_saved(w.buttonGuard())
    {
        w.setButtonGuard(false);
    }
    ~GuardLoan() { m_w.setButtonGuard(m_saved); }
    void giveBack() { m_w.setButtonGuard(m_saved); }

private:
    StudioWindow& m_w;
    bool m_saved;
};

int g_blink = 0; // shared by every call, so the alternation goes on across calls

QString normalisedCaller(QString name)
{
    if (name.contains(QLatin1String("sip:")))
        name.remove(QStringLiteral("sip:"));
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0)
        name.truncate(at);
    return name;
}

} // namespace

void StudioWindow::redialOrBox(const QString& text, QMessageBox& box, bool redial)
{
    if (redial && m_lib && m_lib->TryRedial(text))
        return;
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    log_call_event(tr("Cancelled"), text);
    runBox(box);
}

void StudioWindow::UpdateCall(QString callername, int state)
{
    GuardLoan guard(*this);
    // A caller coming to a station that waited changes what the menus may offer, buttons or not.
    const auto menus = qScopeGuard([this] { emit EnableMenu(menusAtRest()); });
    std::unique_ptr<QMessageBox> box;
    const auto theBox = [&box](QMessageBox::Icon icon = QMessageBox::Critical) -> QMessageBox& {
        if (!box) {
            box = std::make_unique<QMessageBox>(
                QMessageBox::Critical, QStringLiteral("Connect error"), QString(), QMessageBox::NoButton, nullptr);
            box->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
        }
        box->setIcon(icon);
        return *box;
    };
    const QString caller = normalisedCaller(callername);
    const QString connectionText = m_lib ? m_lib->ConnectionText() : QString();
    const auto notOnline = [&](const char* tail) {
        m_mic->setChecked(false);
        redialOrBox(tr("Tried to call ") + caller + tr(tail), theBox(QMessageBox::Warning), true);
    };

    switch (state) {
    case 0:
    case 101:
        m_currentCaller.clear();
        if (m_lib) {
            setStationText(m_lib->CurrentStationName());
            m_connectionInfo->setText(connectionText);
        }
        if (m_play->isChecked())
            m_play->setChecked(false);
        if (m_mic->isChecked())
            m_mic->setChecked(false);
        emit SendToRemote();
        if (state == 101 && m_lib)
            m_lib->TryRedial(tr("Connection closed"));
        if (m_lib)
            emit m_lib->LiveActive(m_lib->engineRunning());
        break;
    case 1: {
        if (!caller.isEmpty())
            m_currentCaller = caller;
        if (g_blink == 0) {
            setStationText(QStringLiteral("Incoming call from: ") + m_currentCaller);
            g_blink = 1;
        } else {
            setStationText(m_currentCaller);
            g_blink = 0;
        }
        break;
    }
    case 2:
        setStyle(m_connect, QStringLiteral("ConnectButtonOn"));
        m_connectionInfo->setText(connectionText);
        log_call_event(tr("Connecting"), connectionText);
        break;
    case 3:
        m_connect->setChecked(false);
        theBox().setText(tr("Wrong user name or password."));
        runBox(*box);
        break;
    case 4:
        setStyle(m_mic, QStringLiteral("MicButtonOn"));
        if (!caller.isEmpty()) {
            m_currentCaller = caller;
            setStationText(caller);
        }
        break;
    case 5:
        setStyle(m_mic, QStringLiteral("MicButtonOn"));
        setStyle(m_connect, QStringLiteral("ConnectButtonOn"));
        if (!caller.isEmpty()) {
            m_currentCaller = caller;
            setStationText(caller);
            if (m_lib)
                m_lib->setLastCaller(caller);
        }
        if (dialPadShown())
            m_dialPad->AddToHistory();
        break;
    case 6:
        m_mic->setChecked(false);
        redialOrBox(tr("No answer"), theBox(), true);
        break;
    case 7:
        if (!caller.isEmpty()) {
            m_currentCaller = caller;
            setStationText(tr("Calling: ") + caller);
        }
        break;
    case 8: {
        m_connect->setChecked(false);
        QMessageBox& b = theBox();
        b.setText(tr("Can not connect to:\n") + caller);
        b.activateWindow();
        runBox(b);
        break;
    }
    case 9:
        notOnline(QT_TR_NOOP("\nBut that user is not online."));
        break;
    case 10:
        notOnline(QT_TR_NOOP("\nBut that user cancelled the call."));
        break;
    case 11:
        notOnline(QT_TR_NOOP("\nBut that user is busy."));
        break;
    case 12:
        notOnline(QT_TR_NOOP("\nBut that user refused the requested format."));
        break;
    case 14:
        notOnline(QT_TR_NOOP("\nBut that user does not seem to exist."));
        break;
    case 15:
        m_connect->setChecked(true);
        break;
    case 16:
        m_mic->setChecked(false);
        redialOrBox(
            tr("Call refused by SIP server.\nMaybe you're not registered ?"), theBox(QMessageBox::Warning), true);
        break;
    case 17:
        m_mic->setChecked(false);
        redialOrBox(tr("Malformed response received."), theBox(QMessageBox::Warning), true);
        break;
    case 18:
        m_connect->setChecked(false);
        theBox(QMessageBox::Warning).setText(tr("SIP Server down."));
        runBox(*box);
        break;
    case 19:
        m_currentCaller = caller;
        setStationText(caller);
        m_mic->setChecked(true);
        if (m_lib)
            m_lib->NotifyAutoAnswer();
        log_call_event(tr("Answering Call"), m_currentCaller);
        break;
    case 20: {
        m_mic->setChecked(false);
        const QString text = tr("Time out.\nNo input stream anymore.");
        log_call_event(tr("Cancelled"), text);
        if (!(m_lib && m_lib->TryRedial(text))) {
            theBox(QMessageBox::Warning).setText(text);
            runBox(*box);
        }
        break;
    }
    case 21:
        m_connect->setChecked(false);
        break;
    case 22:
        m_mic->setChecked(true);
        break;
    case 23:
        m_mic->setChecked(false);
        break;
    case 25:
        setStyle(m_mic, QStringLiteral("MicButtonTrying"));
        if (m_lib && m_lib->listening() && caller == QLatin1String("MA"))
            m_mic->show();
        break;
    case 26:
        setStyle(m_mic, m_lib && m_lib->micOn() ? QStringLiteral("MicButtonOn") : QStringLiteral("MicButtonOff"));
        if (m_lib && m_lib->listening() && (m_liveBits & Connected) && caller == QLatin1String("MA"))
            m_mic->hide();
        break;
    case 30:
        m_record->setChecked(false);
        if (!caller.isEmpty()) {
            QMessageBox& b = theBox();
            b.setWindowTitle(tr("Stop"));
            b.setText(caller);
            runBox(b);
        }
        break;
    case 40:
    case 41:
        // Plain text like every other box: a line break, not markup.
        theBox().setText(tr("! No Audio clock from Audioinput !\nCheck Digital Input"));
        runBox(*box);
        (state == 40 ? m_mic : m_connect)->setChecked(false);
        break;
    case 50:
        log_call_event(tr("Set Sending UDP"), m_lib ? m_lib->InfoText(2) : QString());
        break;
    case 51:
        log_call_event(tr("Disconnected"), m_currentCaller.isEmpty() ? connectionText : m_currentCaller);
        break;
    case 52:
        log_call_event(tr("Receiving UDP"), m_lib ? m_lib->InfoText(3) : QString());
        break;
    case 53:
        log_call_event(tr("Message"), tr("Incoming call from: ") + caller);
        break;
    case 54:
        log_call_event(tr("Recording ON"), caller);
        break;
    case 55:
        log_call_event(tr("Recording OFF"), caller);
        break;
    case 56:
        log_call_event(tr("Play ON"), caller);
        break;
    case 57:
        log_call_event(tr("Play OFF"), caller);
        break;
    case 150:
        guard.giveBack();
        m_connect->setChecked(false);
        if (!m_connect->isChecked())
            m_mic->setChecked(false);
        emit reLoadProfile();
        break;
    case 151:
        m_record->setChecked(caller.compare(QLatin1String("On"), Qt::CaseInsensitive) == 0);
        break;
    case 152:
        guard.giveBack();
        if (m_lib && m_lib->listening())
            m_connect->setChecked(false);
        else
            m_mic->setChecked(false);
        break;
    case 181:
        m_connect->setChecked(false);
        theBox().setText(tr("SIP Server not known,"));
        runBox(*box);
        break;
    case 182:
        m_connect->setChecked(false);
        theBox().setText(tr("Can not register.\nMaybe username or password wrong ?"));
        runBox(*box);
        break;
    case 190:
        if (m_play->isChecked())
            m_play->setChecked(false);
        break;
    case 191:
        if ((m_liveBits & Connected) && (m_liveBits & MicOn))
            m_play->setChecked(true);
        break;
    case 192:
        m_play->setChecked(caller.compare(QLatin1String("On"), Qt::CaseInsensitive) == 0);
        break;
    case 201:
        m_connectionInfo->setText(connectionText);
        log_call_event(tr("Connecting"), connectionText);
        break;
    case 202:
        m_connectionInfo->setText(connectionText);
        log_call_event(tr("Connected to"), m_currentCaller.isEmpty() ? connectionText : m_currentCaller);
        log_call_event(tr("Receiving UDP"), m_lib ? m_lib->InfoText(3) : QString());
        if (m_lib)
            emit m_lib->LiveActive(m_lib->engineRunning());
        break;
    case 300:
        m_record->setChecked(false);
        break;
    case 301:
        m_record->setChecked(true);
        break;
    default:
        break;
    }
}

void StudioWindow::UpdateStatusLabel(QStringList list)
{
    if (!list.isEmpty() && list.last() == QLatin1String("MA")) {
        UpdateCall(QStringLiteral("MA"), 25);
        list.removeLast();
    } else {
        UpdateCall(QStringLiteral("MA"), 26);
    }
    const qsizetype n = list.size();
    if (n >= 5) {
        m_statusOut->setText(list[0]);
        m_statusLabel->setText(list[2]);
        m_statusIn->setText(list[4]);
    } else if (n == 1) {
        m_statusLabel->setText(list[0]);
    } else {
        m_statusOut->clear();
        m_statusLabel->clear();
        m_statusIn->clear();
    }
}

void StudioWindow::DrawLED(int err)
{
    const QColor darkBottom(20, 20, 20);
    const QColor neutralTop = m_darkMode ? QColor(35, 20, 95) : QColor(100, 100, 100);
    const QColor neutralBottom = m_darkMode ? darkBottom : QColor(100, 100, 100);
    const QColor blue(0, 70, 200), red(250, 0, 0), amber(210, 130, 10);
    const bool onAir = (m_liveBits & Connected) && (m_liveBits & MicOn);
    QString led = QStringLiteral("LEDGray");
    QColor top = neutralTop, bottom = neutralBottom;
    const int ct = m_lib ? m_lib->currentProfile().protocol : m_connectionType;
    if (ct == 0 || ct == 2 || ct == 36 || ct == 42) {
        if (onAir) {
            led = QStringLiteral("LEDGreen");
            top = blue;
            bottom = darkBottom;
        }
    } else {
        switch (err) {
        case 0:
            led = QStringLiteral("LEDGreen");
            top = blue;
            bottom = darkBottom;
            if (m_lib && m_lib->IsVaskelMode(1))
                m_lib->SetMixerPreset(1);
            break;
        case 2:
            led = QStringLiteral("LEDAmber");
            top = blue;
            bottom = darkBottom;
            break;
        case 3:
            led = QStringLiteral("LEDRed");
            top = red;
            bottom = darkBottom;
            break;
        case 6:
            led = QStringLiteral("LEDAmber");
            top = amber;
            bottom = darkBottom;
            break;
        default:
            if (onAir && m_lib && m_lib->connectionTimeMs() > 100) {
                top = red;
                bottom = darkBottom;
            } else if (m_lib) {
                m_lib->ClearControlBits();
            }
            break;
        }
    }
    m_led->setStyleSheet(QStringLiteral("QPushButton{border-image: url(:/%1);}").arg(led));
    m_background->setStyleSheet(
        QStringLiteral("QFrame#BackGround{ background-color: qlineargradient(spread:pad, x1:0.489, y1:1, x2:0.5, "
                       "y2:0, stop:0 %2, stop:1 %1); }")
            .arg(top.name(), bottom.name()));
}
