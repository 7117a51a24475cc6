#pragma once
// The audio input and output selection dialog: the back end, the devices with the device
// channel of each stream channel, the mono channels, the latency, the test tone and the test of
// the microphone on the headphones. It holds the one stored audio selection of the program for
// the whole run (also while hidden), follows the system's device notifications and starts the
// mixer makers' controller programs. GUI thread only; the device notifications arrive queued.

#include "app/main/instancelinks.h"
#include "settings/audiosettings.h"

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <memory>

class AudioDeviceNotifications;
class CLiveLib;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProcess;
class QPushButton;
class QRadioButton;
class QSettings;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class matrixSelection;

// The mixer's preset as the dialog shows it: "<name> - <in>/<out> kHz", 44 standing for 44.1;
// empty without a name.
QString mixerPresetText(const QString& name, int inputRateCode, int outputRateCode);

// One of the mixer makers' controller programs, started by a command of the settings.
struct MixerControllerApp {
    const char* settingsKey; // the command, a program on the PATH or an absolute path
    const char* defaultCommand;
    const char* makerPage; // opened when the program does not start
};
const MixerControllerApp& umiControllerApp();
const MixerControllerApp& deduControllerApp();

class chooseaudioio : public QDialog, public ProducerAudio
{
    Q_OBJECT
public:
    // Reads the stored selection and hands it to the controller; the form is built at the
    // first show.
    chooseaudioio(CLiveLib* lib, QSettings& settings, QWidget* parent = nullptr);
    ~chooseaudioio() override;

    void retranslate();

    // Producer mode: the NDI sources forced, the settings untouched; then back to the settings.
    void forceNdi(const QString& input, const QString& output) override;
    void reloadFromSettings() override { ReloadFromIniSettings(); }
    void setSelectionEnabled(bool on) override { setEnabled(on); }

    AudioSettings& store() { return m_store; }
    const AudioSelection& selection() const { return m_store.selection(); }
    bool formBuilt() const { return m_formBuilt; }
    bool devicesChanged() const { return m_devicesChanged; }
    const QList<QiraAudioDevice>& inputEntries() const { return m_inputEntries; }
    const QList<QiraAudioDevice>& outputEntries() const { return m_outputEntries; }
    // The one device warning of the run (null until the first warning).
    QMessageBox* deviceWarning() const { return m_deviceBox; }
    QMessageBox* rateWarning() const { return m_rateBox; }
    // The text the mixer's preset label shows (kept also while the form does not exist).
    const QString& presetText() const { return m_presetText; }
    // [ms] between the "Standard Windows" microphone release and its new press.
    void setMicRestartDelay(int ms) { m_micRestartMs = ms; }

signals:
    // Answered directly by the live window: true when the cue is in the asked state.
    bool live_cue(bool on);
    void hideme();

public slots:
    void on_OK_clicked();
    void on_Cancel_clicked();
    void on_asio_currentTextChanged(const QString& arg1);
    void updatedevices();
    void on_AudioInput_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_AudioOutput_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void on_pushButtonUMI_clicked();
    void on_pushButtonMIKID_clicked();
    void on_checkCue_toggled(bool checked);
    void on_valueLatency_editingFinished();
    void on_RadioButtonToggled(bool checked);
    void on_UseInputsModes_activated(int index);
    void on_UseOutputsModes_activated(int index);
    void DefaultDeviceChanged(const QString& flow, const QString& role);
    void DeviceChanged(const QString& id, const QString& name, unsigned int state);
    void on_InputMatrix_itemSelectionChanged() { }
    void on_OutputMatrix_itemSelectionChanged() { }
    void on_inputdevices_itemSelectionChanged();
    void on_outputdevices_itemSelectionChanged();
    void on_asiodevices_itemSelectionChanged();
    void testAll();
    void ForceAudioIO(const QString& driver, const QiraAudioDevice& Input, const QiraAudioDevice& Output, int MonoInput,
        int MonoOutput, int wlatency);
    void ReloadFromIniSettings();
    // The mixer link's report: its preset name and rate codes.
    void showPreset(const QString& name, int inputRateCode, int outputRateCode);
    void presetChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape is the user's way out: the same as Cancel.
    void reject() override;

private:
    void setupUi();
    void retranslateUi();
    void prepareShow();
    // The panes' choice rows stay at the bottom, side by side, whatever the lists above show;
    // without a chosen JACK server a line says what to do.
    void fitPanes();
    void applySelection();
    void deviceSelected(bool output);
    void fillList(bool output, const QString& d);
    void updateOkButton();
    bool selectionComplete() const;
    void checkSampleRates();
    void checkControllerFrame();
    void refreshCueTest();
    void startController(const MixerControllerApp& app, std::unique_ptr<QProcess>& process);
    QString currentDriver() const;
    static QString driverLabel(const QString& driverData);

    CLiveLib* m_lib;
    QSettings& m_settings;
    AudioSettings m_store;
    AudioSelection m_snapshot;
    QStringList m_inputNames, m_outputNames;
    QList<QiraAudioDevice> m_inputEntries, m_outputEntries;
    QIcon m_selectedIcon, m_blankIcon;
    bool m_formBuilt = false;
    bool m_devicesChanged = true;
    bool m_updating = false;
    QTimer m_refresh;
    std::unique_ptr<AudioDeviceNotifications> m_notifications;
    QPointer<QMessageBox> m_deviceBox;
    QPointer<QMessageBox> m_rateBox;
    QString m_presetText;
    int m_micRestartMs = 1000;
    std::unique_ptr<QProcess> m_umiProcess, m_deduProcess;

    // The form.
    QFrame* asioframe = nullptr;
    QLabel* label_asio = nullptr;
    QComboBox* asio = nullptr;
    QFrame* frameLatency = nullptr;
    QLabel* label_was = nullptr;
    QRadioButton* radioButtonDefault = nullptr;
    QRadioButton* radioButtonCustom = nullptr;
    QLineEdit* valueLatency = nullptr;
    QLabel* label_latency = nullptr;
    QLabel* label_input_fs = nullptr;
    QLabel* label_output_fs = nullptr;
    QTreeWidget* asiodevices = nullptr;
    QLabel* serverHint = nullptr;
    QWidget* inFiller = nullptr;
    QWidget* outFiller = nullptr;
    QPushButton* asiocontrolpanel = nullptr;
    QSplitter* splitter = nullptr;
    QTreeWidget* inputdevices = nullptr;
    QComboBox* UseInputsModes = nullptr;
    matrixSelection* InputMatrix = nullptr;
    QTreeWidget* AudioInput = nullptr;
    QFrame* GeneratorFrame = nullptr;
    QLabel* label_2 = nullptr;
    QRadioButton* sine_off = nullptr;
    QRadioButton* sine_100hz = nullptr;
    QRadioButton* sine_1kHz = nullptr;
    QFrame* MonoInputframe = nullptr;
    QLabel* label_3 = nullptr;
    QRadioButton* mono = nullptr;
    QRadioButton* left = nullptr;
    QRadioButton* right = nullptr;
    QRadioButton* mix = nullptr;
    QTreeWidget* outputdevices = nullptr;
    QComboBox* UseOutputsModes = nullptr;
    matrixSelection* OutputMatrix = nullptr;
    QTreeWidget* AudioOutput = nullptr;
    QFrame* MonoOutputframe = nullptr;
    QLabel* label_4 = nullptr;
    QRadioButton* both_out = nullptr;
    QRadioButton* left_out = nullptr;
    QRadioButton* right_out = nullptr;
    QFrame* umi_frame = nullptr;
    QLabel* umi_label = nullptr;
    QPushButton* pushButtonUMI = nullptr;
    QFrame* dedu_frame = nullptr;
    QLabel* dedu_label = nullptr;
    QPushButton* pushButtonMIKID = nullptr;
    QLabel* MIKIpreset = nullptr;
    QPushButton* checkCue = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr;
};
