#pragma once
// The live window: the current station, the connection text, the four large buttons (Mic, Play,
// Connect, Record), the status LED and lines, the level meter and the quality eye. Call events
// of the engine controller arrive as UpdateCall codes and become buttons, texts, boxes and
// call-log lines; the buttons' toggled handlers are what drive the controller.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class CLiveLib;
class DialInput;
class DialPad;
class LevelMeter;
class LibStationLink;
class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QualityWidget;
class ScreenSaverInhibit;
class TimerThread;
struct StationProfile;

class StudioWindow : public QWidget
{
    Q_OBJECT
public:
    StudioWindow(QWidget* parent, CLiveLib* lib);
    ~StudioWindow() override;

    // The program's one live window, which keeps the list of shown warnings; null when none.
    static StudioWindow* current();

    // The pauses that let the "Trying" picture paint before a switch (tests: off).
    void setSwitchPauses(bool on) { m_switchPauses = on; }

    enum LiveBit : unsigned { PlayOn = 1, RecordOn = 2, Connected = 4, MicOn = 8 };
    unsigned liveBits() const { return m_liveBits; }
    // Nothing plays, no mic and no connection: every menu entry applies.
    bool menusAtRest() const { return (m_liveBits & (PlayOn | Connected | MicOn)) == 0; }
    bool buttonGuard() const { return m_buttonGuard; }
    void setButtonGuard(bool on) { m_buttonGuard = on; }
    const QString& currentCaller() const { return m_currentCaller; }
    const QStringList& warnings() const { return m_warnings; }
    bool darkMode() const { return m_darkMode; }

    int KeyCommand(int command);
    void AddWarning(QMessageBox* box);
    bool ConfirmStopApplication();
    void setShowClock(bool on);
    void setColorTag(bool show, const QString& name, const QString& colour);
    void setPhoneUiOption(bool on);
    void setRecordFolder(const QString& folder);
    void setQualityEyeShown(bool on);
    void refreshDisplays();
    void Retranslate();

    LevelMeter* levelMeter() const { return m_meter; }
    QualityWidget* qualityEye() const { return m_eye; }
    TimerThread* playTimer() const { return m_playTimer; }
    TimerThread* recordTimer() const { return m_recordTimer; }
    ScreenSaverInhibit* screenSaver() const { return m_screenSaver; }
    DialPad* dialPad() const { return m_dialPad; }
    DialInput* dialInput() const { return m_dialInput; }

    // Shrinks a button's font until its text fits.
    static void fitButtonText(QAbstractButton* button);
    // The shown recording name: the template with the base name, counter and station filled in.
    static QString recordFileDisplayName(
        const QString& pattern, const QString& baseName, int counter, const QString& station);

signals:
    void SendToRemote();
    void StopEditPlay();
    void DisableEditWindow();
    void ChooseStations();
    void SettingsClicked(QRect);
    void UpdateUploadFile(QString);
    void UpdateLastUsed();
    void ActivateMainWindow();
    void EnableMenu(bool enable);
    void CheckStationPinCode(QString name, QString seed);
    void ChooseName(const QObject* receiver, const char* member, QString title, QString label, QString comment,
        QString name, QString format);
    void Info_CLicked(bool);
    void reLoadProfile();

public slots:
    void setDarkMode(bool dark);
    void on_PlayFile_clicked();
    void on_RecordFile_clicked();
    void StartStopMic(bool on);
    void StartStopMicConnect(bool on);
    void StartStopConnect(bool on);
    void AutoConnectOnStart();
    void NewPlayName(const QString& filename);
    void updateQualityEye();
    void StartLevelMeter(bool on);
    void on_ConnectButton_toggled(bool checked);
    void on_RecordButton_toggled(bool on);
    void on_PlayButton_toggled(bool on);
    void on_MicButton_toggled(bool on);
    void DrawLED(int err);
    void on_Station_clicked();
    void NewProfile(StationProfile* station, int presence);
    void StartEditPlay(qlonglong ms);
    void StartPlay(qlonglong ms);
    void StopPlay();
    void redrawPlay();
    void redrawRecord();
    void RecordFileIncremented(int counter);
    void clibTimer();
    void StartStopLibTimer(int n);
    void StartStopTimer(int type, int ms);
    void myplayTimer();
    void UpdateCall(QString callername, int state);
    void NewRecordName(const QString& name, const QString& format);
    void PlayListFileNrUpdated(int);
    void on_Settings_clicked();
    void on_Cue(bool cue);
    void on_Mute(bool mute);
    // The audio dialog's microphone test on the headphones: true when the cue is as asked.
    bool on_MicAndCue(bool on);
    void on_pushPhoneUI_clicked();
    void on_Info_toggled(bool on);
    void showTime();
    void UpdateStatusLabel(QStringList list);
    void on_MessageWarning_clicked();
    void on_MessageDialogButton(QAbstractButton*);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void wireController();
    bool ConfirmStopLive(unsigned button);
    // Runs a box of this window: prepared, listed when selectable, answered.
    int runBox(QMessageBox& box);
    void redialOrBox(const QString& text, QMessageBox& box, bool redial);
    void setStationText(const QString& text);
    void setStyle(QPushButton* b, const QString& picture);
    void pause(int ms);
    void refreshNames();
    // The stored base name of the recordings; the language's default when none is stored.
    QString recordNameSetting();
    // A default name shown follows a change of language.
    void followDefaultRecordName();
    void applySizeRules();
    bool callLive() const;
    void updatePhoneUi();
    bool dialPadShown() const;
    void showDialPad();
    void hideDialPad();
    void audioRuns(bool on);
    // The play button follows the controller: on when it plays, off when it does not.
    void startPlayAt(qlonglong ms, int fromEditor);

    CLiveLib* m_lib;
    bool m_switchPauses = true;
    bool m_complete = false; // built and not yet going: boxes may be listed
    QWidget* m_mainWindow;
    unsigned m_liveBits = 0;
    QString m_stationName, m_stationSeed;
    QString m_recordFolder, m_recordFormat = QStringLiteral("%b_%n");
    QString m_currentCaller;
    bool m_buttonGuard = false;
    bool m_compatMode3 = false;
    bool m_darkMode = true;
    bool m_phoneUiOption = false;
    bool m_stationDialPad = false;
    bool m_wasLive = false;
    int m_connectionType = 0;
    QStringList m_warnings;
    TimerThread* m_playTimer = nullptr;
    TimerThread* m_recordTimer = nullptr;
    QTimer* m_libTimer = nullptr;
    QTimer* m_clockTimer = nullptr;
    ScreenSaverInhibit* m_screenSaver = nullptr;
    QTimer* m_eyeTimer = nullptr;
    std::unique_ptr<LibStationLink> m_stationLink; // what the dial pad's keys play through
    DialPad* m_dialPad = nullptr; // made on first use; deleted here
    DialInput* m_dialInput = nullptr; // child of the panel

    // form
    QLabel* m_tag = nullptr;
    QFrame* m_background = nullptr;
    QPushButton* m_info = nullptr;
    QPushButton* m_led = nullptr;
    LevelMeter* m_meter = nullptr;
    QLabel* m_vuOut = nullptr;
    QLabel* m_vuIn = nullptr;
    QLabel* m_connectionInfo = nullptr;
    QPushButton* m_mic = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_settings = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_statusOut = nullptr;
    QLabel* m_statusIn = nullptr;
    QPushButton* m_station = nullptr;
    QLabel* m_clock = nullptr;
    QPushButton* m_playFile = nullptr;
    QPushButton* m_recordFile = nullptr;
    QLabel* m_recordCounter = nullptr;
    QLabel* m_playCounter = nullptr;
    QPushButton* m_displayRecord = nullptr;
    QPushButton* m_displayPlay = nullptr;
    QualityWidget* m_eye = nullptr;
    QPushButton* m_messageWarning = nullptr;
    QPushButton* m_phoneUi = nullptr;
};
