/*
 * Lets the user choose a video output driver, an output of that driver and, for Blackmagic, a
 * display mode, and keeps the choice in the settings. Each show reads the stored driver and
 * refills the lists from the top down: the driver decides the outputs, and the output made current
 * decides the formats through the tree's signal. Picking another driver or output runs the same
 * chain from that point. Only OK writes the choice, while Cancel and Escape just emit hideme.
 * Without a settings object the defaults apply and the choice lasts only in memory.
 */
#include "app/options/choosevideoio.h"

#include "app/main/windowhelpers.h"
#include "logging/log.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

// These texts are the combo box entries, the stored setting and the value the code compares with,
// so they are not translated. A stored driver that no longer matches either text falls back to NDI
// in fillDriverList.
const QString choosevideoio::kNdiDriver = QStringLiteral("NDI\u00AE");
const QString choosevideoio::kDeckLinkDriver = QStringLiteral("Blackmagic");

namespace
{

const QString kDriverKey = QStringLiteral("Video/OutputDriver");
const QString kOutputKey = QStringLiteral("Video/Output");
const QString kFormatKey = QStringLiteral("Video/outputBMformat");
const QString kGeometryKey = QStringLiteral("Geometry/ChooseVideoIO");
const QString kSystemDefault = QStringLiteral("System default");

// Packs four characters into one number, the first in the top byte: "ntsc" gives 0x6E747363. The
// parameter takes exactly four characters and the terminator, so a shorter code needs its padding,
// as the space in "pal ".
constexpr int fourcc(const char (&s)[5])
{
    return int(uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8
        | uint32_t(uint8_t(s[3])));
}

// The display modes offered, not translated; a card's other modes are not.
const struct {
    // Compared with the card's reported mode and stored in the settings as a plain number, so
    // changing a value here loses the stored formats that use it.
    int mode;
    const char* text;
} kModes[] = {
    { fourcc("23ps"), "1080p23.98" },
    { fourcc("24ps"), "1080p24" },
    { fourcc("Hi50"), "1080i50" },
    { fourcc("Hi59"), "1080i59.94" },
    { fourcc("Hi60"), "1080i60" },
    { fourcc("Hp25"), "1080p25" },
    { fourcc("Hp29"), "1080p29.97" },
    { fourcc("Hp30"), "1080p30" },
    { fourcc("Hp50"), "1080p50" },
    { fourcc("Hp59"), "1080p59.94" },
    { fourcc("Hp60"), "1080p60" },
    { fourcc("hp50"), "720p50" },
    { fourcc("hp59"), "720p59.94" },
    { fourcc("hp60"), "720p60" },
    { fourcc("nt23"), "525p23.98 NTSC" },
    { fourcc("ntsc"), "525i59.94 NTSC" },
    { fourcc("ntsp"), "525p59.94 NTSC" },
    { fourcc("pal "), "625i50 PAL" },
    { fourcc("palp"), "625p50 PAL" },
};

} // namespace

choosevideoio::choosevideoio(QSettings* settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("choosevideoio"));
    resize(454, 387);

    // A frame holding a label and its combo box in one row.
    auto labelledCombo = [this](const char* frameName, const char* labelName, const char* comboName, QFrame*& frame,
                             QLabel*& label, QComboBox*& combo) {
        // The frame, label and combo are references to the member pointers, so creating the
        // widgets here also sets the members.
        frame = new QFrame(this);
        frame->setObjectName(QLatin1String(frameName));
        label = new QLabel(frame);
        label->setObjectName(QLatin1String(labelName));
        combo = new QComboBox(frame);
        combo->setObjectName(QLatin1String(comboName));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(label);
        row->addWidget(combo, 1);
    };
    labelledCombo("driver_o_frame", "label_o_driver", "outputdriver", m_driverFrame, m_driverLabel, m_outputDriver);

    m_videoOutput = new QTreeWidget(this);
    m_videoOutput->setObjectName(QStringLiteral("VideoOutput"));
    m_videoOutput->setColumnCount(1);
    m_videoOutput->setRootIsDecorated(false);

    labelledCombo("driver_bm_frame", "label_bm_format", "outputBMformat", m_bmFrame, m_bmLabel, m_bmFormatList);

    m_ok = new QPushButton(this);
    m_ok->setObjectName(QStringLiteral("OK"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton* b : { m_ok, m_cancel })
        b->setAutoDefault(false);
    // Enter takes the choice from the output list.
    m_ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_driverFrame);
    layout->addWidget(m_videoOutput, 1);
    layout->addWidget(m_bmFrame);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &choosevideoio::on_OK_clicked);
    connect(m_cancel, &QPushButton::clicked, this, &choosevideoio::on_Cancel_clicked);
    connect(m_outputDriver, &QComboBox::currentTextChanged, this, &choosevideoio::on_outputdriver_currentTextChanged);
    connect(m_videoOutput, &QTreeWidget::currentItemChanged, this, &choosevideoio::on_VideoOutput_currentItemChanged);

    retranslate();
    // Only remembered here; showEvent applies it. Without a stored value the size set above is the
    // default.
    m_rect = m_settings ? m_settings->value(kGeometryKey, geometry()).toRect() : geometry();
    m_output = m_settings ? m_settings->value(kOutputKey, kSystemDefault).toString() : kSystemDefault;
    // Format 0 stands for "Match Input", the first entry of the format list.
    m_bmFormat = m_settings ? m_settings->value(kFormatKey, 0).toInt() : 0;
    m_bmFrame->hide();
}

void choosevideoio::retranslate()
{
    setWindowTitle(tr("Choose Video"));
    m_driverLabel->setText(tr("Output Driver"));
    m_outputDriver->setAccessibleName(tr("Output Driver"));
    m_videoOutput->setAccessibleName(tr("video output list"));
    m_bmLabel->setText(tr("Format"));
    m_bmFormatList->setAccessibleName(tr("Format"));
    m_videoOutput->setHeaderLabels({ tr("Output") });
    m_ok->setText(tr("Ok"));
    m_cancel->setText(tr("Cancel"));
    // Texts such as "Match Input" and the lines for a missing driver are translated when the lists
    // are filled, so a visible dialog has to fill them again. A hidden one gets them at its next
    // show.
    if (isVisible())
        fillDriverList();
}

void choosevideoio::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void choosevideoio::showEvent(QShowEvent* event)
{
    fitRectToScreen(this, m_rect);
    fillDriverList();
    // Sorting may move the rows away from the order of the listing. The choice still finds its
    // device, because each item carries its listing index as its type.
    m_videoOutput->sortItems(0, Qt::AscendingOrder);
    QDialog::showEvent(event);
}

void choosevideoio::hideEvent(QHideEvent* event)
{
    // Kept in the member as well, so the next show returns to the same place even without
    // settings.
    m_rect = geometry();
    if (m_settings)
        m_settings->setValue(kGeometryKey, m_rect);
    QDialog::hideEvent(event);
}

// Replaces QDialog's own handling, so Escape takes the same way out as Cancel and leaves the
// hiding to the receiver of the signal.
void choosevideoio::reject()
{
    emit hideme();
}

void choosevideoio::fillDriverList()
{
    {
        // The first item added to an empty combo becomes current and would signal a driver change,
        // listing the outputs of a driver nobody chose. With the signals blocked, the outputs are
        // filled once, below, for the final driver.
        const QSignalBlocker block(m_outputDriver);
        m_outputDriver->clear();
        m_outputDriver->addItem(kDeckLinkDriver);
        m_outputDriver->addItem(kNdiDriver);
        // Read again at each fill, which drops a driver that was picked earlier but not confirmed
        // with OK.
        m_driver = m_settings ? m_settings->value(kDriverKey, kNdiDriver).toString() : kNdiDriver;
        int index = m_outputDriver->findText(m_driver);
        if (index < 0) {
            // A driver this program does not offer: the NDI output is shown, as for none stored,
            // and is what OK stores, so the user is never left without a choice.
            log_printf(4, "video output driver %s not available here", m_driver.toUtf8().constData());
            m_driver = kNdiDriver;
            index = m_outputDriver->findText(m_driver);
        }
        m_outputDriver->setCurrentIndex(index);
    }
    fillOutputList();
}

void choosevideoio::fillOutputList()
{
    m_videoOutput->clear();
    if (m_driver == kDeckLinkDriver) {
        bool runtimeFound = true;
        // Kept as a member because saveSelection looks up the chosen item's type in this same
        // listing.
        m_devices = enumerateVideoDevices(&runtimeFound);
        if (!runtimeFound) {
            // Nothing to choose: a line that says why, which OK does not store.
            m_bmFrame->hide();
            auto* item
                = new QTreeWidgetItem(m_videoOutput, QStringList { tr("Blackmagic Desktop Video not available") }, 0);
            item->setFlags(Qt::NoItemFlags);
            return;
        }
        m_bmFrame->show();
        for (int i = 0; i < m_devices.size(); ++i) {
            // The item's type is the device's place in the listing.
            auto* item = new QTreeWidgetItem(m_videoOutput, QStringList { m_devices[i].displayName }, i);
            // The stored output is recognised by its display name; if two cards share it, the
            // later one ends up current. Making an item current also fills the format list through
            // on_VideoOutput_currentItemChanged, which needs m_driver to be set already.
            if (m_devices[i].displayName == m_output) {
                m_outputModel = m_devices[i].modelName;
                m_outputModes = m_devices[i].modes;
                m_videoOutput->setCurrentItem(item);
            }
        }
        // None stored: the first card, so that its formats show before anything is clicked.
        if (!m_videoOutput->currentItem() && m_videoOutput->topLevelItemCount() > 0)
            m_videoOutput->setCurrentItem(m_videoOutput->topLevelItem(0));
        return;
    }
    m_bmFrame->hide();
    if (m_driver == kNdiDriver) {
        // The availability check is optional: when none is set, NDI counts as available.
        if (m_ndiAvailable && !m_ndiAvailable()) {
            // Nothing to choose: a line that says why, which OK does not store.
            auto* item = new QTreeWidgetItem(m_videoOutput, QStringList { tr("NDI not available") }, 0);
            item->setFlags(Qt::NoItemFlags);
            return;
        }
        auto* item = new QTreeWidgetItem(m_videoOutput, QStringList { tr("Local NDI (Bridge)") }, 0);
        // The only entry is made current at once, since saveSelection stores nothing, not even the
        // driver, without a current item.
        m_videoOutput->setCurrentItem(item);
    }
}

void choosevideoio::on_outputdriver_currentTextChanged(const QString& text)
{
    if (text == m_driver)
        return;
    m_driver = text;
    fillOutputList();
}

void choosevideoio::on_VideoOutput_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    // The current item can be null while the list is emptied, and NDI has no formats to list.
    if (!current || current == previous || m_driver != kDeckLinkDriver)
        return;
    const int index = current->type();
    m_bmFormatList->clear();
    // As the first entry it becomes current by itself, so it stays chosen when the card does not
    // offer the stored format; OK then stores 0.
    m_bmFormatList->addItem(tr("Match Input"), 0);
    if (m_bmFormat == 0)
        m_bmFormatList->setCurrentIndex(0);
    const QList<VideoDeviceInfo> devices = enumerateVideoDevices();
    // The devices were listed anew just above, so the index may lie past the end; then "Match
    // Input" remains the only format.
    if (index < 0 || index >= devices.size())
        return;
    for (const VideoModeInfo& mode : devices[index].modes) {
        // A mode the card cannot show in the output's pixel format would give no picture at all.
        if (!mode.pixelFormats.contains(kDeckLinkOutputPixelFormat))
            continue;
        // The list follows the card's order of modes, and an entry without a row in kModes is left
        // out. The codes in kModes are all different, so one entry adds at most one line.
        for (const DisplayModeEntry& entry : mode.entries)
            for (const auto& m : kModes) {
                if (m.mode != entry.displayMode)
                    continue;
                m_bmFormatList->addItem(QString::fromLatin1(m.text), m.mode);
                // The entry just added is the last one: for the card's first offered mode the
                // count is 2 and the index 1, after "Match Input" at 0.
                if (m.mode == m_bmFormat)
                    m_bmFormatList->setCurrentIndex(m_bmFormatList->count() - 1);
            }
    }
}

void choosevideoio::saveSelection()
{
    QTreeWidgetItem* current = m_videoOutput->currentItem();
    if (!current)
        return;
    const int index = current->type();
    m_driver = m_outputDriver->currentText();
    if (m_settings)
        m_settings->setValue(kDriverKey, m_driver);
    if (m_driver != kDeckLinkDriver)
        return; // the NDI output has no device or display mode to store
    // With no matching device the selection in memory becomes the system default, while the stored
    // output and format stay as they were; only the driver has been written.
    if (index < 0 || index >= m_devices.size()) {
        m_output = m_outputModel = kSystemDefault;
        return;
    }
    m_output = m_devices[index].displayName;
    m_outputModel = m_devices[index].modelName;
    // The entry's data is the mode code, not its text, and 0 for "Match Input".
    m_bmFormat = m_bmFormatList->currentData().toInt();
    if (m_settings) {
        m_settings->setValue(kOutputKey, m_output);
        m_settings->setValue(kFormatKey, m_bmFormat);
    }
}

void choosevideoio::on_OK_clicked()
{
    // Saved before the signal, so that its receiver already finds the new selection.
    saveSelection();
    emit hideme();
}

void choosevideoio::on_Cancel_clicked()
{
    // No setting needs undoing, since the driver, output and format are written only in
    // saveSelection, and the driver picked meanwhile is replaced by the stored one at the next
    // show.
    emit hideme();
}
