#include "app/live/studiowindow.h"

#include "app/live/levelmeter.h"
#include "app/live/livewindow.h"
#include "app/live/qualitywidget.h"
#include "app/main/stationwindows.h"
#include "app/main/windowhelpers.h"
#include "app/services/screensaverinhibit.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"
#include "controller/timerthread.h"
#include "engine/station.h"
#include "engine/tables.h"
#include "logging/logevents.h"
#include "phonebook/dialpad.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QTextDocument>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace
{

const char* const kWindowStyle = "QPushButton{\nborder-image:none;\nText-align:left;\ncolor: white;\nfont: normal;\n"
                                 "background-color: rgba(255, 255, 255, 0);\n}\n\nQPushButton:hover{\n"
                                 "color:rgb(254, 211, 0);\n}\n\nQLabel{\ncolor: white;\nfont: normal;\n}\n\n"
                                 "QWidget {\nborder: 0;\n}\n\nLevelMeter{\n/*pallete */\ncolor: white;\n"
                                 "/*pallete HighlightedText = bar*/\nselection-color: rgb(254, 211, 0);\n"
                                 "/* pallete Highlight  = barback*/\nselection-background-color: rgb(128, 128, 128);\n"
                                 "}\n\n";

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, const QString& style = QString())
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!style.isEmpty())
        b->setStyleSheet(style);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text = QString())
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // status and connection texts carry peer names
    return l;
}

// The station changed in the store: what the live window shows of it.
class StudioLiveWindow final : public LiveWindow
{
public:
    StudioLiveWindow(QWidget* parent, CLiveLib* lib)
        : m_window(new StudioWindow(parent, lib))
        , m_lib(lib)
    {
    }
    // The window goes with the seam, before the controller it calls into.
    ~StudioLiveWindow() override { delete m_window.data(); }
    QWidget* widget() override { return m_window; }
    void UpdateCall(const QString& text, int code) override { m_window->UpdateCall(text, code); }
    void NewProfile(StationProfile* station, int presence) override { m_window->NewProfile(station, presence); }
    void StartLevelMeter(bool on) override { m_window->StartLevelMeter(on); }
    bool ConfirmStopApplication() override { return m_window->ConfirmStopApplication(); }
    void AutoConnectOnStart() override { m_window->AutoConnectOnStart(); }
    int KeyCommand(int command) override { return m_window->KeyCommand(command); }
    bool on_MicAndCue(bool on) override { return m_window && m_window->on_MicAndCue(on); }
    void setSipDefaults(const QString&, const QString&) override { }
    void setRecordFolder(const QString& folder) override { m_window->setRecordFolder(folder); }
    void setShowClock(bool on) override { m_window->setShowClock(on); }
    void setButtonGuard(bool on) override { m_window->setButtonGuard(on); }
    void setPhoneUiOption(bool on) override { m_window->setPhoneUiOption(on); }
    StudioWindow* studio() override { return m_window; }

private:
    QPointer<StudioWindow> m_window;
    CLiveLib* m_lib;
};

// The buttons' tool tips (also their accessible names), in the current language.
void setButtonTips(QWidget* window)
{
    const std::pair<const char*, const char*> tips[]
        = { { "MicButton", QT_TRANSLATE_NOOP("StudioWindow", "Microphone on and transmit") },
              { "PlayButton", QT_TRANSLATE_NOOP("StudioWindow", "Play") },
              { "ConnectButton", QT_TRANSLATE_NOOP("StudioWindow", "Connect") },
              { "RecordButton", QT_TRANSLATE_NOOP("StudioWindow", "Record") },
              { "Settings", QT_TRANSLATE_NOOP("StudioWindow", "Settings Menu") },
              { "Info", QT_TRANSLATE_NOOP("StudioWindow", "Stream Info") },
              { "Station", QT_TRANSLATE_NOOP("StudioWindow", "Select a station...") },
              { "pushPhoneUI", QT_TRANSLATE_NOOP("StudioWindow", "Dail Pad") } };
    for (const auto& [name, tip] : tips)
        if (auto* b = window->findChild<QPushButton*>(QLatin1String(name))) {
            const QString text = QCoreApplication::translate("StudioWindow", tip);
            b->setToolTip(text);
            b->setAccessibleName(text);
        }
}

} // namespace

std::unique_ptr<LiveWindow> createLiveWindow(QWidget* parent, CLiveLib* lib)
{
    return std::make_unique<StudioLiveWindow>(parent, lib);
}

StudioWindow::StudioWindow(QWidget* parent, CLiveLib* lib)
    : QWidget(parent)
    , m_lib(lib)
    , m_mainWindow(parent)
{
    Q_INIT_RESOURCE(live);
    if (QDir::searchPaths(QStringLiteral("theme")).isEmpty())
        QDir::setSearchPaths(QStringLiteral("theme"), { QStringLiteral(":/theme") });
    if (QDir::searchPaths(QStringLiteral("themepui")).isEmpty())
        QDir::setSearchPaths(QStringLiteral("themepui"), { QStringLiteral(":/themepui") });
    buildForm();
    setStyle(m_mic, QStringLiteral("MicButtonOff"));

    m_playTimer = new TimerThread(0, this);
    m_playTimer->setObjectName(QStringLiteral("playTimer"));
    m_recordTimer = new TimerThread(0, this);
    m_recordTimer->setObjectName(QStringLiteral("recordTimer"));
    m_libTimer = new QTimer(this);
    m_libTimer->setTimerType(Qt::PreciseTimer);
    connect(m_libTimer, &QTimer::timeout, this, &StudioWindow::clibTimer);
    m_screenSaver = new ScreenSaverInhibit(this);
    connect(m_meter, &LevelMeter::audioRunning, m_screenSaver, &ScreenSaverInhibit::setAudioRunning);
    wireController();
    // The quality eye samples at its own pace while it is shown; nothing is done while no call
    // is live.
    m_eyeTimer = new QTimer(this);
    m_eyeTimer->setObjectName(QStringLiteral("qualityEyeTick"));
    m_eyeTimer->setInterval(200);
    connect(m_eyeTimer, &QTimer::timeout, this, &StudioWindow::updateQualityEye);

    m_playCounter->clear();
    m_recordCounter->clear();
    if (m_lib) {
        QSettings* s = xplatform::instance().settings();
        m_stationLink = std::make_unique<LibStationLink>(m_lib, s);
        if (s) {
            const CLiveLib::Gains& g = m_lib->gains();
            m_lib->SetPlayerGain(s->value(QStringLiteral("Buttons/PlayLevel"), g.player).toDouble(),
                s->value(QStringLiteral("Buttons/playHpMode"), g.playerRouting).toInt());
        }
    }
    DrawLED(1);
    emit SendToRemote();
    m_complete = true; // boxes may be listed from now on
}

StudioWindow::~StudioWindow()
{
    m_complete = false;
    if (m_lib) {
        // A recording the program's end stops is logged as one stopped at the button.
        const bool recording = m_lib->recording();
        if (recording)
            log_call_event(tr("Recording OFF"), m_lib->RecordFileDisplayName());
        const bool blocked = m_lib->blockSignals(true);
        if (recording)
            m_lib->Record(false);
        m_lib->SetMicOn(false);
        m_lib->Connect(false);
        m_lib->blockSignals(blocked);
    }
    // Stop flag and wait: a tick never runs into a window that is going.
    delete m_playTimer;
    m_playTimer = nullptr;
    delete m_recordTimer;
    m_recordTimer = nullptr;
    m_screenSaver->setAudioRunning(false);
    delete m_dialPad; // stores its history
}

StudioWindow* StudioWindow::current()
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* live = qobject_cast<StudioWindow*>(w); live && live->m_complete)
            return live;
    return nullptr;
}

void StudioWindow::wireController()
{
    if (!m_lib)
        return;
    m_meter->setLib(m_lib);
    m_eye->setLib(m_lib);
    connect(m_playTimer, &TimerThread::tick, this, &StudioWindow::myplayTimer, Qt::DirectConnection);
    connect(m_playTimer, &QThread::finished, m_lib, &CLiveLib::myplayFileEnd, Qt::QueuedConnection);
    connect(m_recordTimer, &TimerThread::tick, m_lib, &CLiveLib::myrecordTimer, Qt::DirectConnection);
    connect(m_lib, &CLiveLib::StartStopTimer, this, &StudioWindow::StartStopTimer, Qt::DirectConnection);
    connect(m_lib, &CLiveLib::DrawLED, this, &StudioWindow::DrawLED, Qt::QueuedConnection);
    connect(m_lib, &CLiveLib::UpdateStatusLabel, this, &StudioWindow::UpdateStatusLabel, Qt::QueuedConnection);
    connect(m_lib, &CLiveLib::StopPlay, this, &StudioWindow::StopPlay);
    connect(m_lib, &CLiveLib::redrawPlay, this, &StudioWindow::redrawPlay);
    connect(m_lib, &CLiveLib::redrawRecord, this, &StudioWindow::redrawRecord);
    connect(m_lib, &CLiveLib::RecordFileIncremented, this, &StudioWindow::RecordFileIncremented);
    connect(m_lib, &CLiveLib::PlayListFileNrUpdated, this, &StudioWindow::PlayListFileNrUpdated);
    connect(m_lib, &CLiveLib::NewPlayName, this, &StudioWindow::NewPlayName);
}

void StudioWindow::buildForm()
{
    setObjectName(QStringLiteral("StudioWindow"));
    setWindowTitle(QStringLiteral("Brenva"));
    setStyleSheet(QString::fromLatin1(kWindowStyle));
    setMinimumSize(240, 90);
    setMaximumSize(430, 210);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_tag = makeLabel(this, "EmberTag", QStringLiteral("colortag"));
    m_tag->setStyleSheet(QStringLiteral(
        "QLabel{\ncolor: #222222;\nbackground-color: #f4a506;\nfont-size: 14px;\nfont-weight: bold;\n}\n"));
    m_tag->setFixedHeight(20);
    m_tag->setAlignment(Qt::AlignCenter);
    m_tag->hide();
    outer->addWidget(m_tag);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    outer->addLayout(row, 1);
    m_background = new QFrame(this);
    m_background->setObjectName(QStringLiteral("BackGround"));
    row->addWidget(m_background, 1);
    m_eye = new QualityWidget(this);
    m_eye->hide();
    row->addWidget(m_eye);

    QWidget* bg = m_background;
    auto* grid = new QVBoxLayout(bg);
    grid->setContentsMargins(4, 3, 4, 3);
    grid->setSpacing(2);

    // station line
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    m_settings
        = makeButton(bg, "Settings", QString(), QStringLiteral("QPushButton{\nborder-image: url(theme:Settings);\n}"));
    m_settings->setFixedSize(18, 18);
    m_station = makeButton(bg, "Station", tr("Station"));
    m_station->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_station->setMinimumHeight(22);
    QFont sf = m_station->font();
    sf.setPixelSize(18);
    sf.setBold(true);
    m_station->setFont(sf);
    auto* phone = makeButton(bg, "pushPhoneUI", QString());
    phone->setCheckable(true);
    phone->setFixedSize(18, 18);
    phone->hide();
    m_phoneUi = phone;
    m_messageWarning
        = makeButton(bg, "MessageWarning", QString(), QStringLiteral("QPushButton{image: url(:/WarnGrey);} "));
    m_messageWarning->setAccessibleName(tr("Warning Info"));
    m_messageWarning->setFixedSize(18, 18);
    m_messageWarning->hide();
    m_info = makeButton(bg, "Info", QString(),
        QStringLiteral("QPushButton{\nborder-image: url(theme:InfoButtonOff);\n}\nQPushButton::checked {\n"
                       "border-image: url(theme:InfoButtonOn);\n}"));
    m_info->setCheckable(true);
    m_info->setFixedSize(18, 18);
    m_info->setShortcut(QKeySequence(QStringLiteral("I")));
    m_led = makeButton(bg, "_LED", QString(), QStringLiteral("QPushButton{border-image: url(:/LEDGray);}"));
    m_led->setFlat(true);
    m_led->setFixedSize(14, 14);
    m_led->setFocusPolicy(Qt::NoFocus);
    auto* presence = makeButton(bg, "stationPresence", QString());
    presence->hide();
    top->addWidget(m_settings);
    top->addWidget(m_station, 1);
    top->addWidget(phone);
    top->addWidget(presence);
    top->addWidget(m_messageWarning);
    top->addWidget(m_info);
    top->addWidget(m_led);
    grid->addLayout(top);

    auto* infoRow = new QHBoxLayout;
    m_connectionInfo = makeLabel(bg, "ConnectionInfo", tr("No input"));
    m_connectionInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* clockFrame = new QFrame(bg);
    auto* clockLayout = new QHBoxLayout(clockFrame);
    clockLayout->setContentsMargins(0, 0, 0, 0);
    m_clock = makeLabel(clockFrame, "rt_clock", QStringLiteral("00:00:00"));
    m_clock->setStyleSheet(
        QStringLiteral("QLabel{\ncolor: #eeeeee;\nfont: normal 24px;\nfont-family: \"Arial\";\n}\n"));
    clockLayout->addWidget(m_clock);
    m_clock->hide();
    infoRow->addWidget(m_connectionInfo, 1);
    infoRow->addWidget(clockFrame);
    grid->addLayout(infoRow);

    auto* meterRow = new QHBoxLayout;
    meterRow->setSpacing(3);
    auto* vu = new QVBoxLayout;
    vu->setSpacing(0);
    m_vuOut = makeLabel(bg, "VulabelOut", QStringLiteral("OUT"));
    m_vuIn = makeLabel(bg, "VulabelIn", QStringLiteral("IN"));
    for (QLabel* l : { m_vuOut, m_vuIn })
        l->setStyleSheet(QStringLiteral("font: normal 12px;"));
    vu->addWidget(m_vuOut);
    vu->addStretch(1);
    vu->addWidget(m_vuIn);
    m_meter = new LevelMeter(bg);
    m_meter->setMinimumHeight(26);
    meterRow->addLayout(vu);
    meterRow->addWidget(m_meter, 1);
    grid->addLayout(meterRow, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_record = makeButton(
        bg, "RecordButton", QString(), QStringLiteral("QPushButton{\nborder-image: url(theme:RecordButtonOff);\n}"));
    m_play = makeButton(
        bg, "PlayButton", QString(), QStringLiteral("QPushButton{\nborder-image: url(theme:PlayButtonOff);\n}\n"));
    m_mic = makeButton(
        bg, "MicButton", QString(), QStringLiteral("QPushButton{\nborder-image: url(theme:MicButtonOff);\n}\n\n"));
    m_connect = makeButton(bg, "ConnectButton", QString(),
        QStringLiteral("QPushButton{\nborder-image: url(theme:ConnectButtonOff);\n}\n"));
    Q_UNUSED(phone);
    setButtonTips(this);
    for (QPushButton* b : { m_record, m_play, m_mic, m_connect }) {
        b->setCheckable(true);
        b->setFixedSize(40, 40);
    }
    buttons->addStretch(1);
    for (QPushButton* b : { m_record, m_play, m_mic, m_connect })
        buttons->addWidget(b);
    buttons->addStretch(1);
    grid->addLayout(buttons);

    auto* files = new QHBoxLayout;
    files->setSpacing(3);
    m_displayPlay
        = makeButton(bg, "DisplayPlay", QString(), QStringLiteral("QPushButton{image: url(:/DisplayPlayOff);}"));
    m_playFile = makeButton(bg, "PlayFile", tr("Play from... press me"));
    m_playFile->setToolTip(tr("Open file for playing..."));
    m_playCounter = makeLabel(bg, "playcounter", QStringLiteral("50:00"));
    m_displayRecord
        = makeButton(bg, "DisplayRecord", QString(), QStringLiteral("QPushButton{image: url(:/DisplayRecordOff);}"));
    m_displayRecord->setEnabled(false);
    m_recordFile = makeButton(bg, "RecordFile", tr("Record to... press me"));
    m_recordFile->setToolTip(tr("Choose file to record to..."));
    m_recordCounter = makeLabel(bg, "recordcounter");
    for (QPushButton* b : { m_displayPlay, m_displayRecord })
        b->setFixedSize(14, 14);
    for (QPushButton* b : { m_playFile, m_recordFile }) {
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setAccessibleName(b->toolTip());
    }
    files->addWidget(m_displayPlay);
    files->addWidget(m_playFile, 1);
    files->addWidget(m_playCounter);
    files->addSpacing(6);
    files->addWidget(m_displayRecord);
    files->addWidget(m_recordFile, 1);
    files->addWidget(m_recordCounter);
    grid->addLayout(files);

    auto* status = new QHBoxLayout;
    m_statusOut = makeLabel(bg, "status_out");
    m_statusLabel = makeLabel(bg, "status_label");
    m_statusIn = makeLabel(bg, "status_in");
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusIn->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* l : { m_statusOut, m_statusLabel, m_statusIn }) {
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont f = l->font();
        f.setPixelSize(10);
        l->setFont(f);
        status->addWidget(l, 1);
    }
    grid->addLayout(status);

    setTabOrder(m_settings, m_station);
    setTabOrder(m_station, m_info);
    setTabOrder(m_info, m_record);
    setTabOrder(m_record, m_play);
    setTabOrder(m_play, m_mic);
    setTabOrder(m_mic, m_connect);
    setTabOrder(m_connect, phone);
    setTabOrder(phone, m_displayPlay);
    setTabOrder(m_displayPlay, m_recordFile);
    setTabOrder(m_recordFile, m_displayRecord);
    setTabOrder(m_displayRecord, m_playFile);
    QMetaObject::connectSlotsByName(this);
}

void StudioWindow::setStyle(QPushButton* b, const QString& picture)
{
    b->setStyleSheet(QStringLiteral("QPushButton{border-image: url(theme:%1);}").arg(picture));
}

void StudioWindow::pause(int ms)
{
    // Lets the "Trying" picture paint before the switch blocks the window.
    if (m_switchPauses && ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
    QCoreApplication::processEvents();
}

int StudioWindow::runBox(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText); // texts from peers and files are never markup
    messageBoxPrepare(&box); // lists the box when it is marked selectable
    return runMessageBox(box);
}

void StudioWindow::setStationText(const QString& text)
{
    m_station->setText(text);
    fitButtonText(m_station);
}

void StudioWindow::fitButtonText(QAbstractButton* button)
{
    if (button->text().isEmpty() || button->isHidden())
        return;
    if (!button->styleSheet().isEmpty())
        button->setStyleSheet(QString());
    const QFont f = button->font();
    const int w = QFontMetrics(f).horizontalAdvance(button->text());
    const int W = button->width();
    const int px = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
    if (w <= 0 || W >= w)
        return;
    const int ratio = W * 256 / w;
    const int size = ((ratio * px) >> 8) - 1;
    if (size < px && size > 0)
        button->setStyleSheet(
            QStringLiteral("QPushButton{font: normal %1px;}QPushButton:hover{font: normal %1px;}").arg(size));
}

bool StudioWindow::callLive() const
{
    return m_lib && m_lib->callActive();
}

// ---- Connect and Mic ----------------------------------------------------------------------

bool StudioWindow::ConfirmStopLive(unsigned button)
{
    if (!m_lib || m_lib->connectState() < ConnectStreaming)
        return true;
    if (!m_lib->micOn() && !m_lib->playing() && !m_lib->listening() && !m_lib->streamOnly())
        return true;
    if (!m_buttonGuard || (m_compatMode3 && button == MicOn))
        return true;
    QMessageBox box(QMessageBox::Question, tr("Button Guard"), tr("This will stop the Live Stream.\n\nDisconnect ?"),
        QMessageBox::Yes | QMessageBox::No, nullptr);
    return runBox(box) == QMessageBox::Yes;
}

bool StudioWindow::ConfirmStopApplication()
{
    if (m_liveBits == 0)
        return true;
    QMessageBox box(QMessageBox::Question, QString(), tr("This will stop the Application.\n\nProceed ?"),
        QMessageBox::Yes | QMessageBox::No, nullptr);
    return runBox(box) == QMessageBox::Yes;
}

void StudioWindow::on_ConnectButton_toggled(bool checked)
{
    if (!m_lib)
        return;
    if (checked) {
        setStyle(m_connect, QStringLiteral("ConnectButtonTrying"));
        pause(40);
        m_lib->SetLibTimerPeriod(100);
        m_libTimer->start(100);
        QString error;
        if (!m_stationSeed.isEmpty()) {
            // No PIN-code check exists in this program: a seeded station cannot be connected.
            emit CheckStationPinCode(m_stationName, m_stationSeed);
            error = tr("Pincode incorrect");
        }
        if (dialPadShown())
            m_lib->UseDefaultSipAccount(true);
        if (error.isEmpty())
            error = m_lib->Connect(true);
        if (!error.isEmpty()) {
            pause(100);
            if (m_connect->isHidden())
                m_mic->setChecked(false);
            m_connect->setChecked(false);
            if (error != QLatin1String("SilentOff")) {
                QMessageBox box(QMessageBox::Critical, tr("Connect error"), error, QMessageBox::NoButton, nullptr);
                box.setTextInteractionFlags(Qt::TextSelectableByKeyboard);
                runBox(box);
            }
        } else {
            emit UpdateLastUsed();
            m_liveBits |= Connected;
            if (m_lib->listening()) {
                m_mic->setChecked(false);
                m_mic->hide();
            }
        }
        refreshDisplays();
        return;
    }
    if (!ConfirmStopLive(Connected)) {
        const QSignalBlocker block(m_connect);
        m_connect->setChecked(true);
        return;
    }
    setStyle(m_connect, QStringLiteral("ConnectButtonTrying"));
    pause(40);
    // Switching off clears the controller's flags: read them first.
    const bool withoutMic = m_lib->listening() || m_lib->streamOnly();
    m_lib->Connect(false);
    m_libTimer->stop();
    setStyle(m_connect, QStringLiteral("ConnectButtonOff"));
    m_liveBits &= ~unsigned(Connected);
    refreshDisplays();
    DrawLED(-1);
    setStationText(m_lib->CurrentStationName());
    if (withoutMic || m_lib->listening() || m_lib->streamOnly())
        m_mic->setChecked(false);
    m_mic->show();
}

void StudioWindow::on_MicButton_toggled(bool on)
{
    if (!m_lib)
        return;
    if (on) {
        setStyle(m_mic, QStringLiteral("MicButtonTrying"));
        pause(40);
        if (dialPadShown())
            m_lib->ChangeCallDestination(m_dialPad->Number(), true);
        const QString error = m_lib->SetMicOn(true);
        if (!error.isEmpty()) {
            pause(100);
            m_mic->setChecked(false);
            // Audio that could not start took the connection's engine down with it: the call
            // carries nothing, so it does not stay shown as connected.
            if ((m_liveBits & Connected) && !m_lib->engineRunning())
                m_connect->setChecked(false);
            if (error != QLatin1String("SilentOff")) {
                QMessageBox box(QMessageBox::Critical, tr("Mic error"), error, QMessageBox::NoButton, nullptr);
                box.setTextInteractionFlags(Qt::TextSelectableByKeyboard);
                runBox(box);
            }
        } else {
            m_liveBits |= MicOn;
        }
        refreshDisplays();
        return;
    }
    if (!ConfirmStopLive(MicOn)) {
        const QSignalBlocker block(m_mic);
        m_mic->setChecked(true);
        return;
    }
    setStyle(m_mic, QStringLiteral("MicButtonTrying"));
    pause(40);
    m_lib->SetMicOn(false);
    setStyle(m_mic, QStringLiteral("MicButtonOff"));
    m_liveBits &= ~unsigned(MicOn);
    refreshDisplays();
    if (m_lib->connectState() != ConnectStreaming)
        DrawLED(-1);
    m_connectionInfo->setText(m_lib->ConnectionText());
}

void StudioWindow::AutoConnectOnStart()
{
    m_connect->setChecked(true);
    if ((m_liveBits & Connected) && m_lib && !m_lib->listening() && !m_lib->streamOnly())
        m_mic->setChecked(true);
}

void StudioWindow::StartStopMic(bool on)
{
    m_mic->setChecked(on);
}

void StudioWindow::StartStopConnect(bool on)
{
    m_connect->setChecked(on);
}

void StudioWindow::StartStopMicConnect(bool on)
{
    m_connect->setChecked(on);
    m_mic->setChecked(on);
}

int StudioWindow::KeyCommand(int command)
{
    switch (command) {
    case 3:
        if (!m_play->isHidden())
            m_play->toggle();
        return 1;
    case 4:
        if (!m_play->isHidden() && (m_liveBits & PlayOn))
            m_play->toggle();
        return 1;
    case 5:
        m_mic->toggle();
        return 1;
    case 6:
        if (!m_connect->isHidden())
            m_connect->toggle();
        return 1;
    case 7:
        if (!m_record->isHidden())
            m_record->toggle();
        return 1;
    default:
        return 0;
    }
}

// ---- station, displays and timers ---------------------------------------------------------

void StudioWindow::NewProfile(StationProfile* station, int)
{
    if (!station)
        return;
    m_compatMode3 = station->comp_mode == 3;
    m_stationName = QString::fromUtf8(station->name, qstrnlen(station->name, sizeof station->name));
    m_connectionType = station->protocol;
    if (m_lib) {
        setStationText(m_lib->CurrentStationName());
        m_connectionInfo->setText(m_lib->ConnectionText());
    }
    refreshNames();
    m_stationSeed
        = QString::fromUtf8(station->secure_seed, qstrnlen(station->secure_seed, sizeof station->secure_seed));
    if (!m_stationSeed.isEmpty())
        emit CheckStationPinCode(m_stationName, m_stationSeed);
    const bool receiveOnly = station->protocol == CONN_SRT_RX || station->protocol == CONN_MC_RCV;
    if (receiveOnly) {
        m_mic->setChecked(false);
        m_mic->hide();
    } else {
        m_mic->show();
    }
    m_phoneUi->setEnabled(connection_is_sip(station->protocol));
    m_stationDialPad = station->dialpad != 0;
    updatePhoneUi();
    const int codec = m_lib ? m_lib->currentProfile().encoder : station->encoder;
    m_vuOut->setHidden((codec >= CODEC_NO_ENCODING && codec != kCodecNotSet) || receiveOnly);
    const int ct = station->protocol;
    m_vuIn->setHidden(ct == CONN_ICECAST || ct == CONN_SHOUTCAST || ct == CONN_MC_SRC || ct == CONN_SRT_TX);
}

void StudioWindow::refreshDisplays()
{
    if (m_lib)
        m_connectionInfo->setText(m_lib->ConnectionText());
    const bool list = m_lib && m_lib->playItemCount() > 1;
    if (m_liveBits & PlayOn)
        m_displayPlay->setStyleSheet(list ? QStringLiteral("QPushButton{image: url(:/DisplayPlaylist);}")
                                          : QStringLiteral("QPushButton{image: url(:/DisplayPlay);}"));
    else
        m_displayPlay->setStyleSheet(list ? QStringLiteral("QPushButton{image: url(:/DisplayPlaylistOff);}")
                                          : QStringLiteral("QPushButton{image: url(:/DisplayPlayOff);}"));
    m_displayRecord->setStyleSheet((m_liveBits & MicOn) && (m_liveBits & RecordOn)
            ? QStringLiteral("QPushButton{image: url(:/DisplayRecord);}")
            : QStringLiteral("QPushButton{image: url(:/DisplayRecordOff);}"));
    emit EnableMenu(menusAtRest());
    updatePhoneUi();
}

void StudioWindow::StartLevelMeter(bool on)
{
    m_meter->StartLevelMeter(on);
}

void StudioWindow::clibTimer()
{
    if (m_lib)
        m_lib->LibTimer();
}

void StudioWindow::StartStopLibTimer(int n)
{
    if (n > 0) {
        if (m_lib)
            m_lib->SetLibTimerPeriod(n);
        m_libTimer->start(n);
    } else {
        m_libTimer->stop();
    }
}

void StudioWindow::updateQualityEye()
{
    const bool live = callLive();
    if (live && !m_wasLive)
        m_eye->reset();
    m_wasLive = live;
    if (live && m_lib) {
        const double q = m_lib->ConnectionQuality(m_eye->sampleInterval());
        m_eye->addSample(int(std::min(100.0, std::max(0.0, q)) * 10), 1000);
    }
}

void StudioWindow::on_Station_clicked()
{
    if (m_liveBits == 0)
        emit ChooseStations();
}

void StudioWindow::on_Settings_clicked()
{
    emit SettingsClicked(m_settings->geometry());
}

void StudioWindow::on_Info_toggled(bool on)
{
    emit Info_CLicked(on);
}

void StudioWindow::on_Cue(bool cue)
{
    if (m_lib)
        m_lib->SetCue(cue);
}

void StudioWindow::on_Mute(bool mute)
{
    // The controller hands the level to a DEDU-D mixer when one is linked, else to the engine.
    if (m_lib)
        m_lib->SetMicMute(mute);
}

bool StudioWindow::on_MicAndCue(bool on)
{
    if (!m_lib)
        return false;
    if (on) {
        // The output is silent while the microphone comes up, so the switch does not click.
        const QSignalBlocker block(m_connect);
        m_lib->SetOutputMuting(true);
        pause(50);
        m_mic->setChecked(true);
    }
    if (!on || (m_liveBits & MicOn))
        m_lib->SetCue(on);
    m_lib->SetOutputMuting(false);
    return m_lib->IsCueOn() == on;
}

// ---- warning list -------------------------------------------------------------------------

void StudioWindow::AddWarning(QMessageBox* box)
{
    QString text = box->text();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_warnings << QStringLiteral("%1 : %2").arg(
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat), text);
    while (m_warnings.size() > 20)
        m_warnings.removeFirst();
    // The texts hold station names from books and links: shown as they are, never as markup.
    m_messageWarning->setToolTip(Qt::convertFromPlainText(m_warnings.join(QLatin1Char('\n')), Qt::WhiteSpaceNormal));
    m_messageWarning->setStyleSheet(QStringLiteral("QPushButton{image: url(:/WarnOrange);} "));
    m_messageWarning->show();
    connect(box, &QMessageBox::buttonClicked, this, &StudioWindow::on_MessageDialogButton);
}

void StudioWindow::on_MessageDialogButton(QAbstractButton*)
{
    m_messageWarning->setStyleSheet(QStringLiteral("QPushButton{image: url(:/WarnGrey);} "));
}

void StudioWindow::on_MessageWarning_clicked()
{
    QToolTip::showText(m_messageWarning->mapToGlobal(QPoint(24, 24)), m_messageWarning->toolTip(), m_messageWarning);
    on_MessageDialogButton(nullptr);
}

// ---- clock, tag, dark mode, size ----------------------------------------------------------

void StudioWindow::setShowClock(bool on)
{
    if (on && !m_clockTimer) {
        m_clockTimer = new QTimer(this);
        connect(m_clockTimer, &QTimer::timeout, this, &StudioWindow::showTime);
        m_clockTimer->start(200);
        showTime();
    } else if (!on && m_clockTimer) {
        delete m_clockTimer;
        m_clockTimer = nullptr;
    }
    m_clock->setVisible(on);
    applySizeRules();
}

void StudioWindow::showTime()
{
    m_clock->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
}

void StudioWindow::setColorTag(bool show, const QString& name, const QString& colour)
{
    m_tag->setText(name);
    const QColor c(colour);
    const QString textColour = c.value() <= 200 ? QStringLiteral("#eeeeee") : QStringLiteral("#222222");
    m_tag->setStyleSheet(QStringLiteral("QLabel{                 color: %1;                 background-color: "
                                        "%2;                 font-size: 14px;font-weight: bold;}")
                             .arg(textColour, c.name()));
    m_tag->setVisible(show);
    applySizeRules();
}

void StudioWindow::setDarkMode(bool dark)
{
    m_darkMode = dark;
    DrawLED(1);
}

void StudioWindow::applySizeRules()
{
    const int tag = m_tag->isVisible() ? m_tag->height() : 0;
    const int maxH = 160 + (m_clock->isVisible() ? m_clock->sizeHint().height() : 0) + tag;
    const int minH = 86 + tag;
    setMaximumHeight(maxH);
    setMinimumHeight(minH);
    if (m_eye->isVisible()) {
        setMinimumWidth(minH + 240 - tag);
        setMaximumWidth(maxH + 240 - tag);
    } else {
        setMinimumWidth(240);
        setMaximumWidth(430);
    }
}

void StudioWindow::setQualityEyeShown(bool on)
{
    if (on)
        m_eye->loadPeriod();
    m_eye->setVisible(on);
    if (on)
        m_eyeTimer->start();
    else
        m_eyeTimer->stop();
    applySizeRules();
    if (!on) {
        setMinimumWidth(240);
        setMaximumWidth(240);
    }
}

void StudioWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QAbstractButton* b : { static_cast<QAbstractButton*>(m_station), static_cast<QAbstractButton*>(m_playFile),
             static_cast<QAbstractButton*>(m_recordFile) })
        fitButtonText(b);
    if (m_eye->isVisible()) {
        const int side = std::min(m_background->width() - 240, m_background->height()) - 10;
        if (side > 0)
            m_eye->setFixedSize(side, side);
    }
}

void StudioWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The recording name is asked by a prompt of the main window: without one the button would do nothing.
    m_recordFile->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&StudioWindow::ChooseName)));
    if (m_liveBits != 0)
        return;
    refreshNames();
    refreshDisplays();
    if (QSettings* s = xplatform::instance().settings()) {
        const QSignalBlocker block(m_info);
        m_info->setChecked(s->value(QStringLiteral("Geometry/InfoWindowV"), false).toBool());
    }
    if (m_lib) {
        setStationText(m_lib->CurrentStationName());
        m_connectionInfo->setText(m_lib->ConnectionText());
    }
    fitButtonText(m_playFile);
    fitButtonText(m_recordFile);
    m_phoneUi->setStyleSheet(QStringLiteral("QPushButton{image: url(themepui:BackToDialpadIcon);} "));
}

void StudioWindow::Retranslate()
{
    m_eye->retranslate();
    setButtonTips(this);
    // Without a file the button asks for one, in the language now chosen.
    if (m_lib && m_lib->playItemCount() == 0)
        m_playFile->setText(tr("Play from... press me"));
    followDefaultRecordName();
    if (isVisible()) {
        QShowEvent e;
        showEvent(&e);
    }
}
