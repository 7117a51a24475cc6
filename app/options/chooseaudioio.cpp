/*
 * Lets the user choose the audio driver type, the input and output devices and how their channels
 * are used, then stores the choice and hands it over. Each show by the program takes a snapshot of
 * the stored selection, builds the form the first time and starts a short timer. When it fires,
 * updatedevices asks the library for devices, fills the lists and has testAll decide which
 * controls and buttons make sense. OK and the cue test write the widgets back into the store's
 * selection, while Cancel puts the snapshot back. Device notices restart the same timer while the
 * dialog is visible, and may lead to a warning box while it is hidden. The dialog does not hide
 * itself on OK or Cancel but emits hideme for its owner.
 */
#include "app/options/chooseaudioio.h"

#include "app/main/windowhelpers.h"
#include "audio/audiodevicenotifications.h"
#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "logging/log.h"
#include "settings/matrixselection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

const QString kSystemDefault = QStringLiteral("System default");
// The driver name for which prepareShow takes the devices from the library's state and
// DeviceChanged may restart the microphone. It is not among the types the driver box offers.
const QString kStandard = QStringLiteral("Standard Windows");
// Wait before the devices are listed. Each start of the single-shot timer begins the wait anew, so
// a burst of device notices or driver changes ends in one refresh.
constexpr int kRefreshMs = 500;
constexpr int kIconSize = 24; // [pixels]
// Upper limit of the latency field, and the value the field gets when the user goes back to the
// default latency.
constexpr int kMaxLatencyMs = 10;
// Longest time a click on a controller button may block the window while its program starts.
constexpr int kControllerStartMs = 30000;

// Item types carry the index of the entry an item stands for.
QTreeWidgetItem* newItem(QTreeWidget* tree, const QString& text, int index)
{
    // The index travels in the item's type, so it still points into the name or entry list after
    // the tree has been sorted. Index 3 becomes type 1003, as Qt's UserType is 1000.
    return new QTreeWidgetItem(tree, QStringList(text), QTreeWidgetItem::UserType + index);
}

// Undoes the offset of newItem, so it is meant for items made there. A null item gives -1, and
// callers check the range before they use the result.
int itemIndex(const QTreeWidgetItem* item)
{
    return item ? item->type() - QTreeWidgetItem::UserType : -1;
}

// The matrix column labels of a channel mode; the named ones in the user's language.
QStringList columnLabels(int modeIndex)
{
    const QList<ChannelMode>& modes = channelModes();
    // Every two-channel mode gets Left and Right whatever its own labels say, and so does an index
    // outside the list, such as the -1 of an empty combo box.
    QStringList labels = modeIndex >= 0 && modeIndex < modes.size() && modes[modeIndex].channels != 2
        ? modes[modeIndex].labels
        : QStringList { QStringLiteral("Left"), QStringLiteral("Right") };
    // The macro only marks the words for the translation tools and leaves the English text in
    // place, which the loop below compares with before it translates.
    static const char* const named[] = { QT_TRANSLATE_NOOP("chooseaudioio", "Left"),
        QT_TRANSLATE_NOOP("chooseaudioio", "Right"), QT_TRANSLATE_NOOP("chooseaudioio", "Mono") };
    for (QString& l : labels)
        for (const char* n : named)
            if (l == QLatin1String(n))
                l = QCoreApplication::translate("chooseaudioio", n);
    return labels;
}

// The mode's name as the list shows it: numbers of channels in the user's language.
QString modeText(const ChannelMode& m)
{
    // The English suffix is the test and the number comes from the channel count: a mode of 4
    // channels reads "4-Channel" in the user's language. Other names are shown as stored.
    if (m.text.endsWith(QLatin1String("-Channel")))
        return QCoreApplication::translate("chooseaudioio", "%1-Channel").arg(m.channels);
    return m.text;
}

// Counts over the whole table. A cell without an item counts as not selected, so a table whose
// rows were just removed gives 0.
int selectedCells(const QTableWidget* m)
{
    int n = 0;
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c)
            if (const QTableWidgetItem* it = m->item(r, c); it && it->isSelected())
                ++n;
    return n;
}

QFrame* plainFrame(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    return f;
}

// T needs a constructor that takes just the parent widget. The parent owns the result, so callers
// keep plain pointers.
template <typename T> T* named(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

// A row of radio buttons under a label spanning them all (the generator and the mono choices).
QFrame* choiceFrame(QWidget* parent, const char* name, QLabel*& label, const char* labelName,
    std::initializer_list<std::pair<QRadioButton**, const char*>> buttons)
{
    // The new widgets are written back through the label reference and the button addresses, which
    // are fields of the dialog. Radio buttons with the same parent exclude each other, so each
    // group needs a frame of its own; in one frame, choosing a tone would clear the mono choice.
    QFrame* f = plainFrame(parent, name);
    auto* grid = new QGridLayout(f);
    grid->setContentsMargins(0, 0, 0, 0);
    label = named<QLabel>(f, labelName);
    // The label spans as many columns as there are buttons, four for the mono input choice.
    grid->addWidget(label, 0, 0, 1, int(buttons.size()));
    int column = 0;
    for (const auto& [button, buttonName] : buttons) {
        *button = named<QRadioButton>(f, buttonName);
        grid->addWidget(*button, 1, column++);
    }
    return f;
}

// One side of the dialog, input or output: its devices, how it uses their channels, the channel
// matrix and the chosen ports, made into the dialog's own fields; below them the frames of that
// side. The lists take the room, the frames keep their size.
struct PaneFields {
    // References to the dialog's pointers, not copies: makePane assigns through them and layOut
    // reads the same pointers afterwards. They hold no usable widget until makePane has run.
    QTreeWidget*& devices;
    QComboBox*& modes;
    matrixSelection*& matrix;
    QTreeWidget*& ports;
};
struct PaneNames {
    const char* devices;
    const char* modes;
    const char* matrix;
    const char* ports;
};
// Only creates the widgets. The layout is a separate step because the choice frames and the filler
// need this pane as their parent first, and layOut then places everything in order.
QWidget* makePane(QSplitter* splitter, PaneFields f, const PaneNames& n)
{
    auto* pane = new QWidget(splitter);
    f.devices = named<QTreeWidget>(pane, n.devices);
    f.modes = named<QComboBox>(pane, n.modes);
    f.matrix = named<matrixSelection>(pane, n.matrix);
    f.ports = named<QTreeWidget>(pane, n.ports);
    return pane;
}
// Stretch 1 lets the lists, the matrix and the filler share the spare height. The combo box and
// the frames have stretch 0 and take only what they need. Hidden widgets take no room at all.
void layOut(QWidget* pane, PaneFields f, QWidget* filler, std::initializer_list<QFrame*> frames)
{
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(f.devices, 1);
    layout->addWidget(f.modes, 0);
    layout->addWidget(f.matrix, 1);
    layout->addWidget(f.ports, 1);
    layout->addWidget(filler, 1);
    for (QFrame* frame : frames)
        layout->addWidget(frame, 0);
}

} // namespace

QString mixerPresetText(const QString& name, int inputRateCode, int outputRateCode)
{
    // Without a preset name there is nothing to show, and the rates are dropped too.
    if (name.isEmpty())
        return {};
    // The code 44 stands for 44.1 kHz and other codes are whole kHz: a preset "Studio" with codes
    // 44 and 48 reads "Studio - 44.1/48 kHz".
    const auto rate = [](int code) { return code == 44 ? QStringLiteral("44.1") : QString::number(code); };
    return name + QStringLiteral(" - ") + rate(inputRateCode) + QLatin1Char('/') + rate(outputRateCode)
        + QStringLiteral(" kHz");
}

// The three texts are, in order, the settings key that can override the command, the default
// command and the page startController opens when the program does not start. The object is made
// at the first call and lives until the program ends, so the reference can be kept.
const MixerControllerApp& umiControllerApp()
{
    static const MixerControllerApp app { "Audio/UmiControlCommand", "umi-control",
        "https://www.umi-audio.example/control" };
    return app;
}

const MixerControllerApp& deduControllerApp()
{
    static const MixerControllerApp app { "Audio/DeduControlCommand", "dedu-d-control",
        "https://www.dedu-d.example/control" };
    return app;
}

chooseaudioio::chooseaudioio(CLiveLib* lib, QSettings& settings, QWidget* parent)
    : QDialog(parent)
    , m_lib(lib)
    , m_settings(settings)
    , m_store(settings,
          [lib](const QString& driver, const QiraAudioDevice& in, const QiraAudioDevice& out, int monoIn, int monoOut,
              int latency, GENERATORTYPE type) {
              // The callback holds the bare library pointer, so the library must outlive the last
              // hand-over. With a null pointer, the selection is still kept but no audio is
              // started.
              if (lib)
                  lib->NewAudioIO(driver, in, out, monoIn, monoOut, latency, type);
          })
{
    setObjectName(QStringLiteral("chooseaudioio"));
    // Here, not with the form: changing the flags of a shown window hides it.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);
    // The stored choice is loaded here, long before there is a form, because a device notice needs
    // it even if the dialog has never been shown.
    m_store.ReloadFromIniSettings();
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &chooseaudioio::updatedevices);
    m_notifications = std::make_unique<AudioDeviceNotifications>();
    // Queued, so the slot runs later from the event loop of the dialog's thread, whichever thread
    // reported the change and whatever the dialog is doing at that moment.
    connect(m_notifications.get(), &AudioDeviceNotifications::DeviceChanged, this, &chooseaudioio::DeviceChanged,
        Qt::QueuedConnection);
    connect(m_notifications.get(), &AudioDeviceNotifications::DefaultDeviceChanged, this,
        &chooseaudioio::DefaultDeviceChanged, Qt::QueuedConnection);
    if (m_lib)
        connect(
            &m_lib->deduMidi(), &DeduMidi::presetChanged, this, &chooseaudioio::presetChanged, Qt::QueuedConnection);
    // An empty icon of the same size as the selection mark keeps the names of marked and unmarked
    // devices in line.
    QPixmap blank(kIconSize, kIconSize);
    blank.fill(Qt::transparent);
    m_blankIcon = QIcon(blank);
}

chooseaudioio::~chooseaudioio()
{
    // A controller program still running ends with the program.
    for (auto* p : { m_umiProcess.get(), m_deduProcess.get() }) {
        // Each process gets at most one second to go after being killed, so closing the program is
        // delayed by two seconds at the worst.
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
    // The notifier goes before the members that its slots use.
    m_notifications.reset();
    // Without a parent window the device warning is nobody else's.
    delete m_deviceBox.data();
}

// ---- the form ---------------------------------------------------------------------------------

void chooseaudioio::setupUi()
{
    // Runs once, at the first show. The order in which widgets are added to the top layout is the
    // order on the screen: driver type, latency, servers, hint, the two panes, buttons.
    resize(800, 638);
    setSizeGripEnabled(true);
    auto* top = new QVBoxLayout(this);

    asioframe = plainFrame(this, "asioframe");
    auto* asioRow = new QHBoxLayout(asioframe);
    asioRow->setContentsMargins(0, 0, 0, 0);
    label_asio = named<QLabel>(asioframe, "label_asio");
    asio = named<QComboBox>(asioframe, "asio");
    asioRow->addWidget(label_asio);
    asioRow->addWidget(asio, 1);
    top->addWidget(asioframe);

    frameLatency = plainFrame(this, "frameLatency");
    auto* latencyRow = new QHBoxLayout(frameLatency);
    latencyRow->setContentsMargins(0, 0, 0, 0);
    label_was = named<QLabel>(frameLatency, "label_was");
    radioButtonDefault = named<QRadioButton>(frameLatency, "radioButtonDefault");
    radioButtonDefault->setChecked(true);
    radioButtonCustom = named<QRadioButton>(frameLatency, "radioButtonCustom");
    valueLatency = named<QLineEdit>(frameLatency, "valueLatency");
    valueLatency->setMaximumWidth(60);
    label_latency = named<QLabel>(frameLatency, "label_latency");
    label_input_fs = named<QLabel>(frameLatency, "label_input_fs");
    label_output_fs = named<QLabel>(frameLatency, "label_output_fs");
    for (QWidget* w : std::initializer_list<QWidget*> {
             label_was, radioButtonDefault, radioButtonCustom, valueLatency, label_latency })
        latencyRow->addWidget(w);
    latencyRow->addStretch(1);
    latencyRow->addWidget(label_input_fs);
    latencyRow->addWidget(label_output_fs);
    top->addWidget(frameLatency);

    auto* asioRow2 = new QHBoxLayout;
    asiodevices = named<QTreeWidget>(this, "asiodevices");
    asiodevices->setRootIsDecorated(false);
    asiodevices->setMaximumHeight(110); // a few servers; the matrices need the room
    asiocontrolpanel = named<QPushButton>(this, "asiocontrolpanel");
    asioRow2->addWidget(asiodevices, 4);
    asioRow2->addWidget(asiocontrolpanel, 1);
    top->addLayout(asioRow2);
    serverHint = named<QLabel>(this, "serverHint");
    serverHint->setAlignment(Qt::AlignCenter);
    serverHint->setWordWrap(true);
    // The hint may grow, so that it fills the room of the lists while fitPanes shows it in their
    // place.
    serverHint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    serverHint->hide();
    top->addWidget(serverHint, 1);

    splitter = named<QSplitter>(this, "splitter");
    splitter->setOrientation(Qt::Horizontal);
    splitter->setHandleWidth(10);
    splitter->setChildrenCollapsible(false);
    top->addWidget(splitter, 1);

    // The braces bind references to fields that makePane fills in on the next line; the frames
    // that follow need the pane it returns.
    const PaneFields in { inputdevices, UseInputsModes, InputMatrix, AudioInput };
    QWidget* inPane = makePane(splitter, in, { "inputdevices", "UseInputsModes", "InputMatrix", "AudioInput" });
    GeneratorFrame = choiceFrame(inPane, "GeneratorFrame", label_2, "label_2",
        { { &sine_off, "sine_off" }, { &sine_100hz, "sine_100hz" }, { &sine_1kHz, "sine_1kHz" } });
    MonoInputframe = choiceFrame(inPane, "MonoInputframe", label_3, "label_3",
        { { &mono, "mono" }, { &left, "left" }, { &right, "right" }, { &mix, "mix" } });
    inFiller = named<QWidget>(inPane, "inFiller");
    layOut(inPane, in, inFiller, { GeneratorFrame, MonoInputframe });

    const PaneFields out { outputdevices, UseOutputsModes, OutputMatrix, AudioOutput };
    QWidget* outPane = makePane(splitter, out, { "outputdevices", "UseOutputsModes", "OutputMatrix", "AudioOutput" });
    MonoOutputframe = choiceFrame(outPane, "MonoOutputframe", label_4, "label_4",
        { { &both_out, "both_out" }, { &left_out, "left_out" }, { &right_out, "right_out" } });
    outFiller = named<QWidget>(outPane, "outFiller");
    layOut(outPane, out, outFiller, { MonoOutputframe });

    // Maximum keeps the height of these frames at their size hint, so extra height goes to the
    // lists or the filler.
    for (QFrame* f : { GeneratorFrame, MonoInputframe, MonoOutputframe })
        f->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    for (QTreeWidget* t : { inputdevices, outputdevices, AudioInput, AudioOutput }) {
        t->setRootIsDecorated(false);
        t->setItemsExpandable(false);
        t->setIconSize(QSize(kIconSize, kIconSize));
    }

    auto* bottom = new QHBoxLayout;
    umi_frame = plainFrame(this, "umi_frame");
    auto* umiRow = new QHBoxLayout(umi_frame);
    umi_label = named<QLabel>(umi_frame, "umi_label");
    pushButtonUMI = named<QPushButton>(umi_frame, "pushButtonUMI");
    umiRow->addWidget(umi_label);
    umiRow->addWidget(pushButtonUMI);
    dedu_frame = plainFrame(this, "dedu_frame");
    dedu_frame->setFrameShape(QFrame::StyledPanel);
    dedu_frame->setFrameShadow(QFrame::Raised);
    auto* deduRow = new QHBoxLayout(dedu_frame);
    dedu_label = named<QLabel>(dedu_frame, "dedu_label");
    pushButtonMIKID = named<QPushButton>(dedu_frame, "pushButtonMIKID");
    MIKIpreset = named<QLabel>(dedu_frame, "MIKIpreset");
    MIKIpreset->setTextFormat(Qt::PlainText); // the mixer names its presets
    deduRow->addWidget(dedu_label);
    deduRow->addWidget(pushButtonMIKID);
    deduRow->addWidget(MIKIpreset);
    checkCue = named<QPushButton>(this, "checkCue");
    checkCue->setCheckable(true);
    checkCue->setIconSize(QSize(60, 40));
    OK = named<QPushButton>(this, "OK");
    Cancel = named<QPushButton>(this, "Cancel");
    OK->setAutoDefault(false);
    Cancel->setAutoDefault(false);
    // Enter takes the choice from whichever field has the focus.
    OK->setDefault(true);
    bottom->addWidget(umi_frame);
    bottom->addWidget(dedu_frame);
    bottom->addStretch(1);
    bottom->addWidget(checkCue);
    bottom->addWidget(OK);
    bottom->addWidget(Cancel);
    top->addLayout(bottom);

    // The connections are made by hand although slots and object names follow Qt's
    // on_object_signal pattern. Adding QMetaObject::connectSlotsByName would connect many of them
    // a second time and run those slots twice.
    connect(OK, &QPushButton::clicked, this, &chooseaudioio::on_OK_clicked);
    connect(Cancel, &QPushButton::clicked, this, &chooseaudioio::on_Cancel_clicked);
    connect(asio, &QComboBox::currentTextChanged, this, &chooseaudioio::on_asio_currentTextChanged);
    connect(AudioInput, &QTreeWidget::currentItemChanged, this, &chooseaudioio::on_AudioInput_currentItemChanged);
    connect(AudioOutput, &QTreeWidget::currentItemChanged, this, &chooseaudioio::on_AudioOutput_currentItemChanged);
    connect(pushButtonUMI, &QPushButton::clicked, this, &chooseaudioio::on_pushButtonUMI_clicked);
    connect(pushButtonMIKID, &QPushButton::clicked, this, &chooseaudioio::on_pushButtonMIKID_clicked);
    connect(checkCue, &QPushButton::toggled, this, &chooseaudioio::on_checkCue_toggled);
    connect(valueLatency, &QLineEdit::editingFinished, this, &chooseaudioio::on_valueLatency_editingFinished);
    connect(UseInputsModes, &QComboBox::activated, this, &chooseaudioio::on_UseInputsModes_activated);
    connect(UseOutputsModes, &QComboBox::activated, this, &chooseaudioio::on_UseOutputsModes_activated);
    connect(
        inputdevices, &QTreeWidget::itemSelectionChanged, this, &chooseaudioio::on_inputdevices_itemSelectionChanged);
    connect(
        outputdevices, &QTreeWidget::itemSelectionChanged, this, &chooseaudioio::on_outputdevices_itemSelectionChanged);
    connect(asiodevices, &QTreeWidget::itemSelectionChanged, this, &chooseaudioio::on_asiodevices_itemSelectionChanged);
    // clicked comes only from the user, not from setChecked, so prepareShow can restore the
    // buttons without stopping a test or touching the latency field. The test-tone buttons are not
    // connected; applySelection reads them when needed.
    for (QRadioButton* b :
        { radioButtonDefault, radioButtonCustom, mono, left, right, mix, left_out, right_out, both_out })
        connect(b, &QRadioButton::clicked, this, &chooseaudioio::on_RadioButtonToggled);
    connect(InputMatrix, &matrixSelection::newSelectionAccepted, this, &chooseaudioio::testAll);
    connect(OutputMatrix, &matrixSelection::newSelectionAccepted, this, &chooseaudioio::testAll);

    retranslateUi();
}

// Turns the driver name that is stored and passed to the library into the text the user sees:
// "ASIO" appears as "JACK". An unknown name comes back unchanged. Comparisons must use the stored
// name, since the label changes with the language.
QString chooseaudioio::driverLabel(const QString& driverData)
{
    if (driverData == QLatin1String("Wasapi Shared Mode"))
        return tr("PulseAudio/PipeWire (shared)");
    if (driverData == QLatin1String("Wasapi Exclusive Mode"))
        return tr("ALSA (exclusive)");
    if (driverData == QLatin1String("ASIO"))
        return tr("JACK");
    if (driverData == QLatin1String("NDI"))
        return tr("NDI");
    return driverData;
}

void chooseaudioio::retranslateUi()
{
    setWindowTitle(tr("Select audio I/O"));
    label_asio->setText(tr("Audio driver type"));
    asio->setAccessibleName(tr("Audio driver type"));
    label_was->setText(tr("Latency / buffer size"));
    radioButtonDefault->setText(tr("Default"));
    radioButtonCustom->setAccessibleName(tr("Wasapi Latency"));
    valueLatency->setAccessibleName(tr("Wasapi Latency"));
    label_latency->setText(tr("ms"));
    // The number is a placeholder: checkSampleRates writes the real rates before it shows these
    // two labels.
    label_input_fs->setText(tr("Input FS = 44100 Hz "));
    label_output_fs->setText(tr("Output FS = 44100 Hz "));
    asiodevices->setHeaderLabel(tr("JACK server"));
    serverHint->setText(tr("Choose a JACK server above: its inputs and outputs are then listed here."));
    asiocontrolpanel->setText(tr("ASIO\nControl Panel"));
    inputdevices->setHeaderLabel(tr("Input device"));
    inputdevices->setAccessibleName(tr("audio input list"));
    UseInputsModes->setAccessibleName(tr("Input device"));
    InputMatrix->setAccessibleName(tr("audio input list"));
    AudioInput->setHeaderLabel(tr("Input device"));
    AudioInput->setAccessibleName(tr("audio input list"));
    label_2->setText(tr("Replace input audio with a test-tone"));
    sine_off->setText(tr("Off"));
    sine_100hz->setText(tr("100 Hz"));
    sine_1kHz->setText(tr("1 kHz"));
    label_3->setText(tr("Input channel for mono stream:"));
    mono->setText(tr("Default"));
    left->setText(tr("Left"));
    right->setText(tr("Right"));
    mix->setText(tr("Left+Right"));
    outputdevices->setHeaderLabel(tr("Output device"));
    outputdevices->setAccessibleName(tr("audio output list"));
    UseOutputsModes->setAccessibleName(tr("Output Device"));
    OutputMatrix->setAccessibleName(tr("audio output list"));
    AudioOutput->setHeaderLabel(tr("Output device"));
    AudioOutput->setAccessibleName(tr("audio output list"));
    label_4->setText(tr("Output channel:"));
    both_out->setText(tr("Both"));
    left_out->setText(tr("Left"));
    right_out->setText(tr("Right"));
    umi_label->setText(tr("uMi settings"));
    pushButtonUMI->setText(tr("uMi Control"));
    pushButtonUMI->setToolTip(tr("Open uMi Controller App"));
    dedu_label->setText(tr("DEDU settings"));
    pushButtonMIKID->setText(tr("DEDU-D Control"));
    pushButtonMIKID->setToolTip(tr("Open Dedu-D Controller app"));
    checkCue->setToolTip(tr("Test Mic to Headphones"));
    checkCue->setAccessibleName(tr("Test Mic to Headphones"));
    OK->setText(tr("Ok"));
    Cancel->setText(tr("Cancel"));
    // The entries keep their driver name as item data, so the labels can be made again without
    // refilling the box.
    for (int i = 0; i < asio->count(); ++i)
        asio->setItemText(i, driverLabel(asio->itemData(i).toString()));
}

void chooseaudioio::retranslate()
{
    // Before the form exists there is nothing to translate, and setupUi will take the texts in the
    // language of that moment.
    if (!m_formBuilt)
        return;
    retranslateUi();
    // Channel modes, column labels and list headers get their texts while the dialog is prepared
    // and refreshed, so a visible dialog goes through that again.
    if (isVisible())
        prepareShow();
}

// ---- show, hide and close ---------------------------------------------------------------------

void chooseaudioio::showEvent(QShowEvent* event)
{
    // A spontaneous show event comes from the window system, for instance when a minimised window
    // is restored. Preparing again then would replace the snapshot and reset what the user has
    // changed.
    if (!event->spontaneous())
        prepareShow();
    QDialog::showEvent(event);
}

void chooseaudioio::prepareShow()
{
    AudioSelection& sel = m_store.selection();
    // Taken before anything below alters the selection, since this is what Cancel goes back to.
    m_snapshot = sel;
    // For this driver the devices in use come from the library's state, which may differ from the
    // stored ones.
    if (sel.driver == kStandard && m_lib) {
        sel.Input = m_lib->audioState().input;
        sel.Output = m_lib->audioState().output;
    }
    if (!m_formBuilt) {
        setupUi();
        m_formBuilt = true;
        // A file icon that failed to load is not null, it only has no sizes.
        const QIcon cue(QStringLiteral("theme:CueOn"));
        checkCue->setIcon(cue.availableSizes().isEmpty() ? QIcon(QStringLiteral(":/brenva/cue.svg")) : cue);
        label_input_fs->hide();
        label_output_fs->hide();
        // The sign of the stored latency carries the mode: above 0 is a custom value, 0 or less
        // means default. A stored -10 checks Default and shows 10 in a disabled field.
        // applySelection writes the sign the same way.
        radioButtonCustom->setChecked(sel.wlatency > 0);
        radioButtonDefault->setChecked(sel.wlatency <= 0);
        valueLatency->setText(QString::number(std::abs(sel.wlatency)));
        valueLatency->setEnabled(radioButtonCustom->isChecked());
        // The fallback is given by its two corners, which both belong to a QRect: it is 801 wide
        // and 581 high.
        const QRect stored
            = m_settings.value(QStringLiteral("Geometry/ChooseAudioIO"), QRect(QPoint(0, 20), QPoint(800, 600)))
                  .toRect();
        setGeometry(stored);
    }
    // The mark belongs to the matrix widget, so it can be read only once the form has been built.
    m_selectedIcon = QIcon(InputMatrix->mark); // the matrix's own mark, themed or drawn
    fitRectToScreen(this, geometry());

    asio->setEnabled(false);
    // Clearing emits currentTextChanged with an empty text, which the slot ignores. Adding the
    // first driver below makes it current and starts the refresh timer through the same slot.
    asio->clear();
    for (QComboBox* modes : { UseInputsModes, UseOutputsModes }) {
        modes->setEnabled(false);
        modes->clear();
        for (const ChannelMode& m : channelModes())
            modes->addItem(modeText(m));
        modes->setEnabled(true);
    }
    UseInputsModes->setCurrentIndex(sel.UseInputsMode);
    UseOutputsModes->setCurrentIndex(sel.UseOutputsMode);

    // Only the driver types that run on this machine now. When none does, the chosen one stays
    // so that the dialog shows what was chosen.
    const QStringList known { QStringLiteral("Wasapi Shared Mode"), QStringLiteral("Wasapi Exclusive Mode"),
        QStringLiteral("ASIO"), QStringLiteral("NDI") };
    QStringList drivers;
    // With a library, a driver type is offered when the library reports no problem text for it.
    // Without one, everything except "ASIO" is listed.
    for (const QString& d : known)
        if (m_lib ? m_lib->AudioDriverProblem(d).isEmpty() : d != QLatin1String("ASIO"))
            drivers << d;
    if (drivers.isEmpty())
        drivers << (known.contains(sel.driver) ? sel.driver : known.first());
    for (const QString& d : drivers)
        asio->addItem(driverLabel(d), d);

    const QList<QRadioButton*> monoIn { mono, left, right, mix };
    // The position in this list is the stored number, as in applySelection. A number outside it
    // falls back to the second argument: a stored 7 selects mix here, and right_out in the output
    // list below.
    monoIn.value(sel.MonoInput, mix)->setChecked(true);
    const QList<QRadioButton*> monoOut { both_out, left_out, right_out };
    monoOut.value(sel.MonoOutput, right_out)->setChecked(true);

    // With a single driver type there is nothing to choose, so the row stays hidden.
    asioframe->setVisible(asio->count() >= 2);
    // A stored driver that is not offered now leaves the first entry current, and applySelection
    // would then store that one.
    if (const int i = asio->findData(sel.driver); i >= 0)
        asio->setCurrentIndex(i);
    asio->setEnabled(true);

    // Which of these apply is known only after the devices have been listed, so they stay hidden
    // until updatedevices runs. Until then, the mode of the last selection decides which pair of
    // lists is visible.
    for (QWidget* w : std::initializer_list<QWidget*> { frameLatency, asiocontrolpanel, asiodevices, UseInputsModes,
             UseOutputsModes, InputMatrix, OutputMatrix, umi_frame, dedu_frame })
        w->hide();
    AudioInput->setHidden(sel.matrixMode);
    AudioOutput->setHidden(sel.matrixMode);
    inputdevices->setVisible(sel.matrixMode);
    outputdevices->setVisible(sel.matrixMode);

    (sel.GeneratorType == Generator100Hz         ? sine_100hz
            : sel.GeneratorType == Generator1kHz ? sine_1kHz
                                                 : sine_off)
        ->setChecked(true);
    MIKIpreset->setText(m_presetText);
    // The device query is left to the timer, so the window can appear before the library is asked,
    // which may take a while.
    m_refresh.start();
}

void chooseaudioio::hideEvent(QHideEvent* event)
{
    // Minimising sends a spontaneous hide event and changes nothing. A real hide saves the
    // geometry and unchecks the cue button, whose toggled slot ends a running test.
    if (m_formBuilt && !event->spontaneous()) {
        m_settings.setValue(QStringLiteral("Geometry/ChooseAudioIO"), geometry());
        checkCue->setChecked(false);
    }
    QDialog::hideEvent(event);
}

void chooseaudioio::closeEvent(QCloseEvent* event)
{
    // A close request from the window system counts as Cancel. The event is ignored because hiding
    // is up to the receiver of hideme. A close() called by the program is accepted without
    // touching the selection.
    if (event->spontaneous() && isVisible()) {
        on_Cancel_clicked();
        event->ignore();
        return;
    }
    event->accept();
}

void chooseaudioio::reject()
{
    // QDialog calls this for the Escape key. The base version is left out on purpose of the same
    // rule: the owner hides the dialog, and the snapshot must be restored first.
    on_Cancel_clicked();
}

// ---- lists ------------------------------------------------------------------------------------

QString chooseaudioio::currentDriver() const
{
    // Gives the driver name behind the label, and an empty text before the form is built.
    return asio ? asio->currentData().toString() : QString();
}

void chooseaudioio::on_asio_currentTextChanged(const QString& arg1)
{
    if (arg1.isEmpty())
        return;
    // The entries of the previous driver are removed at once, so that nothing from it can be
    // picked while the refresh is pending.
    InputMatrix->setRowCount(0);
    OutputMatrix->setRowCount(0);
    AudioInput->clear();
    AudioOutput->clear();
    m_refresh.start();
}

void chooseaudioio::fitPanes()
{
    // In server mode the panes stay empty until a server is selected, and the hint explains why.
    // With no server listed at all, the hint would make no sense and stays away.
    const bool noServer = m_store.selection().asio && asiodevices->selectedItems().isEmpty();
    serverHint->setVisible(noServer && asiodevices->topLevelItemCount() > 0);
    const auto empty = [](std::initializer_list<QWidget*> lists) {
        // isHidden tells whether the widget itself was hidden. isVisible would also be false while
        // the whole dialog is not on the screen, and the fillers would then show wrongly.
        return std::all_of(lists.begin(), lists.end(), [](QWidget* w) { return w->isHidden(); });
    };
    // The filler takes the stretch when the lists of a side are all gone, so the frames below keep
    // their place at the bottom.
    inFiller->setVisible(empty({ inputdevices, UseInputsModes, InputMatrix, AudioInput }));
    outFiller->setVisible(empty({ outputdevices, UseOutputsModes, OutputMatrix, AudioOutput }));
}

void chooseaudioio::updatedevices()
{
    // A refresh that arrives while another is running is dropped. Without a library there is
    // nothing to list.
    if (m_updating || !m_formBuilt || !m_lib)
        return;
    m_updating = true;
    // The busy flag and the cursor are undone at the very end, so a return added in between would
    // block later refreshes and leave the wait cursor on.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    AudioSelection& sel = m_store.selection();
    const QString d = currentDriver();
    // Both shared and exclusive mode contain this word, but only the exclusive one gets the
    // latency row.
    if (d.contains(QLatin1String("Wasapi"))) {
        m_lib->CreateWasapi(m_devicesChanged, QString(), QString());
        frameLatency->setVisible(d.contains(QLatin1String("Exclusive")));
    } else if (d.contains(QLatin1String("NDI"))) {
        m_lib->CreateNDIaudio(true);
        frameLatency->show();
    } else {
        frameLatency->hide();
    }
    // The notice has been passed to the library, so the next refresh starts without it unless
    // DeviceChanged sets it again.
    m_devicesChanged = false;
    sel.asio = d == QLatin1String("ASIO");

    // With an empty device name the library is asked for the whole list of the driver;
    // deviceSelected later asks again with a name to get the rows of one device.
    const auto names = [&](bool output) {
        QStringList n;
        for (const QiraAudioDevice& e : m_lib->AudioDevices(output, d, QString()))
            n << e.name;
        return n;
    };
    m_inputNames = names(false);
    m_outputNames = names(true);

    // The servers are listed by their input names. Selecting one mirrors the choice into the two
    // device lists, which stay hidden in this mode but are still filled and used.
    if (sel.asio) {
        sel.matrixMode = true;
        asiodevices->clear();
        for (int i = 0; i < m_inputNames.size(); ++i) {
            QTreeWidgetItem* it = newItem(asiodevices, m_inputNames[i], i);
            if (m_inputNames[i] == sel.Input.name)
                asiodevices->setCurrentItem(it);
        }
    } else {
        sel.matrixMode = d.contains(QLatin1String("Wasapi"));
    }

    // A JACK server has no control panel of its own: the button stays hidden.
    asiocontrolpanel->hide();
    asiodevices->setVisible(sel.asio);
    if (sel.matrixMode) {
        AudioInput->hide();
        AudioOutput->hide();
        inputdevices->setVisible(!sel.asio);
        outputdevices->setVisible(!sel.asio);
        InputMatrix->show();
        OutputMatrix->show();
    } else {
        AudioInput->show();
        AudioOutput->show();
        AudioInput->setHeaderLabel(tr("Input device"));
        AudioOutput->setHeaderLabel(tr("Output device"));
        for (QWidget* w : std::initializer_list<QWidget*> { inputdevices, outputdevices, InputMatrix, OutputMatrix })
            w->hide();
    }
    // Off until testAll, at the end, has found the new selection complete.
    checkCue->setEnabled(false);

    fillList(false, d);
    fillList(true, d);

    for (QTreeWidget* t : { inputdevices, outputdevices, AudioInput, AudioOutput, asiodevices }) {
        if (t->isHidden())
            continue;
        // Sorting moves the items but not the name lists, so a row number must not be used as an
        // index; itemIndex gives the right one.
        t->sortItems(0, Qt::AscendingOrder);
        t->resizeColumnToContents(0);
        if (t->currentItem())
            t->scrollToItem(t->currentItem());
    }
    // Comes after both sides are filled, since the check compares input with output.
    testAll();
    fitPanes();
    QGuiApplication::restoreOverrideCursor();
    m_updating = false;
}

void chooseaudioio::fillList(bool output, const QString& d)
{
    AudioSelection& sel = m_store.selection();
    QTreeWidget* devices = output ? outputdevices : inputdevices;
    matrixSelection* matrix = output ? OutputMatrix : InputMatrix;
    QComboBox* modes = output ? UseOutputsModes : UseInputsModes;
    QTreeWidget* list = output ? AudioOutput : AudioInput;
    const QStringList& names = output ? m_outputNames : m_inputNames;
    QList<QiraAudioDevice>& entries = output ? m_outputEntries : m_inputEntries;
    QiraAudioDevice& device = output ? sel.Output : sel.Input;

    modes->setVisible(sel.matrixMode);
    if (sel.matrixMode) {
        {
            // Clearing would report a changed selection in the middle of the refill. The signal is
            // blocked and deviceSelected is called once by hand, which hides the mode box and the
            // matrix for the case that no device matches.
            const QSignalBlocker quiet(devices);
            devices->clear();
        }
        matrix->setRowCount(0);
        deviceSelected(output);
        QTreeWidgetItem* current = nullptr;
        for (int i = 0; i < names.size(); ++i) {
            QTreeWidgetItem* it = newItem(devices, names[i], i);
            // The first entry wins when several devices share a name.
            if (!current && names[i] == device.name)
                current = it;
        }
        // Signals work again here, so this selection runs deviceSelected, which fills the matrix
        // for the device.
        if (current)
            devices->setCurrentItem(current);
        return;
    }
    list->clear();
    entries = m_lib->AudioDevices(output, d, QString());
    // When the driver offers a single output it is taken as the chosen one, whatever name was
    // stored.
    if (output && d == QLatin1String("NDI") && entries.size() == 1)
        device.name = entries[0].name;
    QTreeWidgetItem* current = nullptr;
    for (int i = 0; i < entries.size(); ++i) {
        QTreeWidgetItem* it = newItem(list, entries[i].name, i);
        const bool chosen = !current && entries[i].name == device.name;
        // The mark shows the device of the stored selection, not the highlighted row. It moves
        // only when applySelection runs.
        it->setIcon(0, chosen ? m_selectedIcon : m_blankIcon);
        if (chosen)
            current = it;
    }
    if (current)
        list->setCurrentItem(current);
}

void chooseaudioio::on_inputdevices_itemSelectionChanged()
{
    deviceSelected(false);
}

void chooseaudioio::on_outputdevices_itemSelectionChanged()
{
    deviceSelected(true);
}

void chooseaudioio::on_UseInputsModes_activated(int)
{
    deviceSelected(false);
}

void chooseaudioio::on_UseOutputsModes_activated(int)
{
    deviceSelected(true);
}

void chooseaudioio::deviceSelected(bool output)
{
    // Fills one side for the device selected in its list: it fetches the rows, settles the channel
    // mode, sizes the matrix and checks the whole selection. It runs on a change of device or mode
    // and from fillList.
    if (!m_formBuilt || !m_lib)
        return;
    AudioSelection& sel = m_store.selection();
    QTreeWidget* devices = output ? outputdevices : inputdevices;
    QComboBox* modes = output ? UseOutputsModes : UseInputsModes;
    matrixSelection* matrix = output ? OutputMatrix : InputMatrix;
    QList<QiraAudioDevice>& entries = output ? m_outputEntries : m_inputEntries;
    QiraAudioDevice& device = output ? sel.Output : sel.Input;

    const QList<QTreeWidgetItem*> chosen = devices->selectedItems();
    const bool has = !chosen.isEmpty();
    // Without a selected device the side has neither mode box nor matrix, and the entries of the
    // last device stay untouched.
    modes->setVisible(has);
    matrix->setVisible(has);
    // Only provisional: testAll below calls checkControllerFrame, which hides both frames and
    // shows the one that fits the device name.
    if (!output) {
        umi_frame->setVisible(has);
        dedu_frame->setVisible(has);
    }
    if (!has) {
        fitPanes();
        return;
    }

    // Asked for one device by name, the library gives the entries that become the matrix rows, one
    // row for each entry.
    entries = m_lib->AudioDevices(output, currentDriver(), chosen.first()->text(0));
    QStringList rows;
    for (const QiraAudioDevice& e : entries) {
        QStringList n;
        for (const AudioChannel& c : e.channels)
            n << c.name;
        rows << n.join(QStringLiteral(", "));
    }
    const auto channelOf = [&](int r) { return entries[r].channels.value(0); };
    // In server mode the matrix is always shown. One or two rows set a fitting mode, and with any
    // other number the current mode stays.
    if (sel.asio) {
        if (rows.size() == 2)
            modes->setCurrentIndex(1);
        else if (rows.size() == 1)
            modes->setCurrentIndex(0);
        modes->setEnabled(true);
        matrix->show();
    } else if (rows.size() == 2) {
        modes->setEnabled(false);
        modes->setCurrentIndex(1);
        modes->hide();
        device.channels = { channelOf(0), channelOf(1) };
        matrix->hide();
    } else if (rows.size() == 1) {
        modes->setEnabled(false);
        modes->setCurrentIndex(0);
        modes->hide();
        device.channels = { channelOf(0) };
        matrix->hide();
    } else {
        // A disabled box means that the mode was forced by a device with one or two rows. Only
        // then is it reset to index 1; otherwise the user's own mode survives a change of device.
        if (!modes->isEnabled()) {
            modes->setCurrentIndex(1);
            modes->setEnabled(true);
        }
        modes->show();
        matrix->show();
    }
    // testAll uses this as the lower limit of the latency field; only the output side sets it.
    if (output && !sel.asio && !entries.isEmpty())
        device.minimumLatencyMs = entries[0].minimumLatencyMs;

    // The columns follow the mode, so this has to come after the branches above. The matrix is
    // filled even when it is hidden, because selectionComplete counts its cells either way.
    const QStringList labels = columnLabels(modes->currentIndex());
    matrix->setColumnCount(int(labels.size()));
    matrix->setHorizontalHeaderLabels(labels);
    matrix->InitAudioIO(rows, device, output ? 1 : 0);
    testAll();
    fitPanes();
}

void chooseaudioio::on_asiodevices_itemSelectionChanged()
{
    // Passes the chosen server on by selecting the entries of that name in both hidden device
    // lists and deselecting the rest. Their selection signals then run deviceSelected for each
    // side.
    const QList<QTreeWidgetItem*> chosen = asiodevices->selectedItems();
    const QString name = chosen.isEmpty() ? QString() : chosen.first()->text(0);
    for (QTreeWidget* t : { outputdevices, inputdevices }) {
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = t->topLevelItem(i);
            it->setSelected(it->text(0) == name);
        }
    }
}

void chooseaudioio::on_AudioInput_currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)
{
    testAll();
}

void chooseaudioio::on_AudioOutput_currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)
{
    testAll();
}

// ---- the selection check ----------------------------------------------------------------------

void chooseaudioio::testAll()
{
    // The common check after a change of devices, modes or matrix cells. The order of the last
    // calls matters: updateOkButton sets the OK button, checkSampleRates may switch it off, and
    // refreshCueTest copies its state to the cue button.
    if (!m_formBuilt)
        return;
    const AudioSelection& sel = m_store.selection();
    if (valueLatency->isEnabled()) {
        const int minimum = sel.Output.minimumLatencyMs;
        label_latency->setText(QStringLiteral("ms ( %1-%2 )").arg(minimum).arg(kMaxLatencyMs));
        // Keeps the value within the limits: with a minimum of 3, a typed 1 becomes 3 and 25
        // becomes 10. Text that is not a number reads as 0. A disabled field is left alone.
        const int v = valueLatency->text().toInt();
        if (v < minimum)
            valueLatency->setText(QString::number(minimum));
        else if (v > kMaxLatencyMs)
            valueLatency->setText(QString::number(kMaxLatencyMs));
    }
    if (sel.matrixMode) {
        // In matrix mode the mono input choice goes with mode index 1, the mode set for two rows.
        // The output choice shows only while the output matrix is hidden; applySelection stores 0
        // for it when the matrix is in use.
        MonoInputframe->setVisible(UseInputsModes->currentIndex() == 1);
        MonoOutputframe->setVisible(OutputMatrix->isHidden());
    } else {
        MonoInputframe->setVisible(AudioInput->currentItem() != nullptr);
        MonoOutputframe->setVisible(AudioOutput->currentItem() != nullptr);
    }
    checkControllerFrame();
    updateOkButton();
    checkSampleRates();
    refreshCueTest();
}

void chooseaudioio::checkControllerFrame()
{
    // Both frames start hidden and come back only if one of the collected device texts carries the
    // matching name.
    umi_frame->hide();
    dedu_frame->hide();
    QStringList texts;
    if (!AudioInput->isHidden()) {
        const int i = itemIndex(AudioInput->currentItem());
        if (i >= 0 && i < m_inputEntries.size()) {
            const QiraAudioDevice& e = m_inputEntries[i];
            texts << e.name + (e.channels.isEmpty() ? QString() : e.channels[0].name);
        }
    }
    // Covers the matrix modes, where the list shows plain names. The list may itself be hidden, as
    // in server mode, and still have a current item.
    if (QTreeWidgetItem* it = inputdevices->currentItem();
        it && itemIndex(it) >= 0 && itemIndex(it) < m_inputNames.size())
        texts << m_inputNames[itemIndex(it)];
    // Here the entries belong to the selected device, so the first one stands for all of its rows.
    if (m_store.selection().matrixMode && InputMatrix->currentRow() >= 0 && !m_inputEntries.isEmpty())
        texts << m_inputEntries[0].name + m_inputEntries[0].channels.value(0).name;
    for (const QString& t : texts) {
        if (t.contains(QStringLiteral("µmi")) || t.contains(QStringLiteral("uMi")))
            umi_frame->show();
        // The mixer's own controls and preset belong beside a DEDU-D input.
        if (t.contains(QLatin1String("DEDU-D")))
            dedu_frame->show();
    }
}

bool chooseaudioio::selectionComplete() const
{
    if (m_store.selection().matrixMode) {
        // The number of selected cells must equal the number of columns: with Left and Right, two
        // cells on each side. The test for zero columns is needed because an empty matrix would
        // otherwise pass as 0 equals 0.
        return InputMatrix->columnCount() > 0 && OutputMatrix->columnCount() > 0
            && selectedCells(InputMatrix) == InputMatrix->columnCount()
            && selectedCells(OutputMatrix) == OutputMatrix->columnCount();
    }
    return AudioInput->currentItem() && AudioOutput->currentItem();
}

void chooseaudioio::updateOkButton()
{
    // While the cue test runs, OK stays off; ending the test calls this again.
    OK->setEnabled(selectionComplete() && !checkCue->isChecked());
}

void chooseaudioio::checkSampleRates()
{
    label_input_fs->hide();
    label_output_fs->hide();
    // Only the shared mode needs equal rates; for other drivers the labels just stay hidden.
    if (!currentDriver().contains(QLatin1String("Wasapi Shared")))
        return;
    // The first rate of the first entry stands for the device, with 0 for unknown.
    const int in = m_inputEntries.isEmpty() ? 0 : m_inputEntries[0].sampleRates.value(0, 0);
    const int out = m_outputEntries.isEmpty() ? 0 : m_outputEntries[0].sampleRates.value(0, 0);
    if (in > 0)
        label_input_fs->setText(tr("! Input FS = %1 Hz").arg(in));
    if (out > 0)
        label_output_fs->setText(tr("! Output FS = %1 Hz").arg(out));
    // An unknown rate does not block the choice. Input at 44100 and output at 48000, however,
    // passes this line and switches both buttons off.
    if (in <= 0 || out <= 0 || in == out)
        return;
    OK->setEnabled(false);
    checkCue->setEnabled(false);
    label_input_fs->show();
    label_output_fs->show();
    // One box at a time: a refresh while it is open keeps it.
    if (m_rateBox && m_rateBox->isVisible())
        return;
    auto* box = new QMessageBox(QMessageBox::Critical, tr("Samplerates not Equal"),
        tr("For Wasapi Shared, samplerates of input and output have to be the same !"), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    messageBoxPrepare(box);
    m_rateBox = box;
    // open returns at once, so the refresh that led here finishes while the box is still on the
    // screen.
    box->open();
}

// ---- apply, OK and Cancel ---------------------------------------------------------------------

void chooseaudioio::applySelection()
{
    // Copies the widgets into the selection, then saves and hands it over. OK and the start of a
    // cue test both come through here, so a test already changes the stored settings.
    AudioSelection& sel = m_store.selection();
    sel.GeneratorType = sine_100hz->isChecked() ? Generator100Hz
        : sine_1kHz->isChecked()                ? Generator1kHz
                                                : GeneratorOff;
    sel.driver = currentDriver();
    // These numbers are the positions that prepareShow uses to check the buttons again; change
    // both together.
    sel.MonoInput = mono->isChecked() ? 0 : left->isChecked() ? 1 : right->isChecked() ? 2 : 3;
    sel.MonoOutput = both_out->isChecked() ? 0 : left_out->isChecked() ? 1 : 2;
    // With the matrix shown, its cells decide the output channels, so the separate choice goes
    // back to Both.
    if (sel.matrixMode && !OutputMatrix->isHidden())
        sel.MonoOutput = 0;

    const auto take = [&](bool output) {
        QTreeWidget* devices = output ? outputdevices : inputdevices;
        QComboBox* modes = output ? UseOutputsModes : UseInputsModes;
        matrixSelection* matrix = output ? OutputMatrix : InputMatrix;
        QTreeWidget* list = output ? AudioOutput : AudioInput;
        const QList<QiraAudioDevice>& entries = output ? m_outputEntries : m_inputEntries;
        QiraAudioDevice& device = output ? sel.Output : sel.Input;
        if (sel.matrixMode) {
            if (const QList<QTreeWidgetItem*> chosen = devices->selectedItems(); !chosen.isEmpty())
                device.name = chosen.first()->text(0);
            // The channels are rebuilt from scratch, one for each matrix column.
            device.channels.clear();
            device.device = entries.isEmpty() ? QAudioDevice() : entries[0].device;
            (output ? sel.UseOutputsMode : sel.UseInputsMode) = modes->currentIndex();
            // Without entries there is no first entry to fall back on, and the channel list stays
            // empty.
            if (entries.isEmpty())
                return;
            const auto channelOf = [&](int r) { return entries.value(r, entries[0]).channels.value(0); };
            // First a default for each column: column c takes row c, or the first row when there
            // are too few. Four columns over two rows start as rows 0, 1, 0, 0.
            for (int c = 0; c < matrix->columnCount(); ++c)
                device.channels << channelOf(c);
            // Then the user's own cells replace the defaults; a column without a selected row
            // keeps its default.
            for (int c = 0; c < matrix->columnCount(); ++c) {
                if (const int r = matrix->selectedRow(c); r >= 0 && r < entries.size())
                    device.channels[c] = channelOf(r);
            }
            return;
        }
        // Moves the mark from the earlier device to the one taken now. If nothing valid is
        // current, the stored device stays but no row is marked.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setIcon(0, m_blankIcon);
        QTreeWidgetItem* current = list->currentItem();
        const int i = itemIndex(current);
        if (i >= 0 && i < entries.size()) {
            current->setIcon(0, m_selectedIcon);
            device = entries[i];
        }
    };
    take(false);
    take(true);
    const int latency = valueLatency->text().toInt();
    // Default stores the value as negative: 10 becomes -10, which prepareShow reads back as
    // Default with 10 in the field.
    sel.wlatency = radioButtonDefault->isChecked() ? -latency : latency;
    m_store.saveSettings();
    m_store.handOver();
}

void chooseaudioio::on_OK_clicked()
{
    applySelection();
    emit hideme();
}

void chooseaudioio::on_Cancel_clicked()
{
    // Saving and handing over is needed even if OK was never pressed, because a cue test may
    // already have applied another selection.
    m_store.selection() = m_snapshot;
    m_store.saveSettings();
    m_store.handOver();
    emit hideme();
}

void chooseaudioio::on_RadioButtonToggled(bool checked)
{
    // A running test uses the settings from before the click, so it ends here.
    if (checked)
        refreshCueTest();
    // Runs for the mono buttons too, where it just confirms the state. With Default chosen, the
    // field is locked and set back to 10.
    valueLatency->setEnabled(!radioButtonDefault->isChecked());
    if (radioButtonDefault->isChecked())
        valueLatency->setText(QString::number(kMaxLatencyMs));
}

void chooseaudioio::on_valueLatency_editingFinished()
{
    refreshCueTest();
}

// ---- the cue test -----------------------------------------------------------------------------

void chooseaudioio::on_checkCue_toggled(bool checked)
{
    if (checked) {
        // The test is heard with the stored selection, so the choice on the screen must be applied
        // first.
        applySelection();
        // The signal returns the receiver's answer. With no receiver connected the answer is
        // false, and the test counts as not started.
        if (!emit live_cue(true)) {
            // The button is released silently; otherwise the toggled slot would report the end of
            // a test that never began.
            const QSignalBlocker quiet(checkCue);
            checkCue->setChecked(false);
            return;
        }
        updateOkButton();
        // Cancel is off during the test and comes back when the button is released.
        Cancel->setEnabled(false);
        return;
    }
    emit live_cue(false);
    updateOkButton();
    Cancel->setEnabled(true);
}

void chooseaudioio::refreshCueTest()
{
    // Ending the test comes first: its slot switches OK on again if the selection is complete.
    // Copying the state of OK before that would find it off because of the test and disable the
    // cue button.
    if (checkCue->isChecked())
        checkCue->setChecked(false);
    checkCue->setEnabled(OK->isEnabled());
}

// ---- forced and reloaded selections -----------------------------------------------------------

void chooseaudioio::ForceAudioIO(const QString& driver, const QiraAudioDevice& Input, const QiraAudioDevice& Output,
    int MonoInput, int MonoOutput, int wlatency)
{
    m_store.ForceAudioIO(driver, Input, Output, MonoInput, MonoOutput, wlatency);
}

void chooseaudioio::forceNdi(const QString& input, const QString& output)
{
    QiraAudioDevice in(true), out(true);
    in.name = input;
    out.name = output;
    // The two zeros choose the defaults for mono input and output, and the positive 5 is a custom
    // latency in the sign rule of prepareShow.
    ForceAudioIO(QStringLiteral("NDI"), in, out, 0, 0, 5);
}

void chooseaudioio::ReloadFromIniSettings()
{
    m_store.ReloadFromIniSettings();
}

// ---- device notifications and the mixer -------------------------------------------------------

void chooseaudioio::DeviceChanged(const QString&, const QString& name, unsigned int state)
{
    // Kept until the next updatedevices passes it to the library, even if the dialog is hidden
    // now.
    m_devicesChanged = true;
    // A mixer that came or went is linked again.
    if (m_lib)
        m_lib->OpenDeduMidi(m_lib->deduIntegration());
    // A visible dialog just lists its devices again; the warnings below are for a change while it
    // is hidden.
    if (isVisible()) {
        m_refresh.start();
        return;
    }
    const AudioSelection& sel = m_store.selection();
    const bool wasapi = sel.driver.contains(QLatin1String("Wasapi"));
    // Other drivers get neither a restart nor a warning.
    if (!wasapi && sel.driver != kStandard)
        return;
    if (state == 1) {
        // Of the two driver kinds that get this far, only kStandard restarts here, and only if the
        // microphone is on and the chosen input is the device that returned.
        if (!wasapi && m_lib && m_lib->micOn() && name == sel.Input.name) {
            // The capture starts again on the device that came back.
            emit m_lib->UpdateCall(QString(), 23);
            // Lets pending work run before the wait starts, but keeps clicks and keys out, so that
            // the user cannot start something in between.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // The library may be gone when the timer fires, and the guarded pointer turns null
            // then. With the dialog as context, the timer's function is also dropped if the dialog
            // is destroyed first.
            QPointer<CLiveLib> lib(m_lib);
            QTimer::singleShot(m_micRestartMs, this, [lib] {
                if (lib)
                    emit lib->UpdateCall(QString(), 22);
            });
        }
        return;
    }
    const QString word = state == 2 ? tr("disabled")
        : state == 4                ? tr("removed")
        : state == 8                ? tr("unplugged")
                                    : QString();
    // One box is made at the first warning and used again. Its parent is the dialog's parent,
    // because the dialog itself is hidden at this point.
    if (!m_deviceBox) {
        m_deviceBox
            = new QMessageBox(QMessageBox::Critical, tr("Error"), QString(), QMessageBox::NoButton, parentWidget());
        m_deviceBox->setTextFormat(Qt::PlainText); // device names come from the system
    }
    QString kind, device;
    // While the box is open, a further notice replaces its text with one that names both chosen
    // devices, without comparing the name. Otherwise only the chosen input or output leads to a
    // warning, and the input is tested first.
    if (m_deviceBox->isVisible()) {
        kind = tr("device");
        device = sel.Input.name + QLatin1Char('\n') + sel.Output.name;
    } else if (name == sel.Input.name) {
        kind = tr("input");
        device = name;
    } else if (name == sel.Output.name) {
        kind = tr("output");
        device = name;
    }
    if (kind.isEmpty())
        return;
    // All three texts go in with one arg call, so a device name that contains something like %2 is
    // not filled in again.
    m_deviceBox->setText(tr("Your currently selected audio %1 is %2:\n%3").arg(kind, word, device));
    messageBoxPrepare(m_deviceBox);
    if (!m_deviceBox->isVisible())
        m_deviceBox->open();
}

void chooseaudioio::DefaultDeviceChanged(const QString&, const QString&)
{
    // Only marks the list as outdated; no device is opened or switched here.
    if (m_lib && m_store.selection().driver.contains(QLatin1String("Wasapi")))
        m_lib->MarkWasapiListStale();
}

void chooseaudioio::presetChanged()
{
    if (m_lib) {
        const DeduMidi& m = m_lib->deduMidi();
        showPreset(m.presetName, m.firstRate, m.secondRate);
    }
}

void chooseaudioio::showPreset(const QString& name, int inputRateCode, int outputRateCode)
{
    // The text is kept in a field because a preset can arrive before the form exists; prepareShow
    // then puts it into the label.
    m_presetText = mixerPresetText(name, inputRateCode, outputRateCode);
    if (m_formBuilt)
        MIKIpreset->setText(m_presetText);
}

void chooseaudioio::on_pushButtonUMI_clicked()
{
    startController(umiControllerApp(), m_umiProcess);
}

void chooseaudioio::on_pushButtonMIKID_clicked()
{
    startController(deduControllerApp(), m_deduProcess);
}

void chooseaudioio::startController(const MixerControllerApp& app, std::unique_ptr<QProcess>& process)
{
    // A command in the settings overrides the default one.
    const QString command
        = m_settings.value(QLatin1String(app.settingsKey), QLatin1String(app.defaultCommand)).toString();
    QString program;
    // An absolute path must be an executable file, while a bare name is looked up in the system's
    // search path. In both cases an empty result means not found and leads to the maker's page.
    if (QFileInfo(command).isAbsolute())
        program = QFileInfo(command).isExecutable() ? command : QString();
    else if (!command.isEmpty())
        program = QStandardPaths::findExecutable(command);
    // The process object belongs to the dialog and is kept between clicks, so a second click can
    // see whether the program is still open.
    if (!process)
        process = std::make_unique<QProcess>();
    if (process->state() != QProcess::NotRunning)
        return; // it is open already
    bool started = false;
    if (!program.isEmpty()) {
        // No shell: the program gets its one argument as it stands.
        process->start(program, { QStringLiteral("qira") });
        // Blocks until the program has started or failed, at the longest for kControllerStartMs,
        // so a missing program is noticed without the full wait.
        started = process->waitForStarted(kControllerStartMs);
    }
    if (started)
        return;
    log_printf(1, "|Audio| the mixer controller \"%s\" is not installed or did not start; opening its maker's page",
        command.toUtf8().constData());
    QDesktopServices::openUrl(QUrl(QLatin1String(app.makerPage)));
}
