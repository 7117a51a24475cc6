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

const QString choosevideoio::kNdiDriver = QStringLiteral("NDI\u00AE");

namespace
{

const QString kDriverKey = QStringLiteral("Video/OutputDriver");
const QString kGeometryKey = QStringLiteral("Geometry/ChooseVideoIO");

} // namespace

choosevideoio::choosevideoio(QSettings* settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("choosevideoio"));
    resize(454, 387);

    m_driverFrame = new QFrame(this);
    m_driverFrame->setObjectName(QStringLiteral("driver_o_frame"));
    m_driverLabel = new QLabel(m_driverFrame);
    m_driverLabel->setObjectName(QStringLiteral("label_o_driver"));
    m_outputDriver = new QComboBox(m_driverFrame);
    m_outputDriver->setObjectName(QStringLiteral("outputdriver"));
    auto* driverRow = new QHBoxLayout(m_driverFrame);
    driverRow->setContentsMargins(0, 0, 0, 0);
    driverRow->addWidget(m_driverLabel);
    driverRow->addWidget(m_outputDriver, 1);

    m_videoOutput = new QTreeWidget(this);
    m_videoOutput->setObjectName(QStringLiteral("VideoOutput"));
    m_videoOutput->setColumnCount(1);
    m_videoOutput->setRootIsDecorated(false);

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
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &choosevideoio::on_OK_clicked);
    connect(m_cancel, &QPushButton::clicked, this, &choosevideoio::on_Cancel_clicked);
    connect(m_outputDriver, &QComboBox::currentTextChanged, this, &choosevideoio::on_outputdriver_currentTextChanged);

    retranslate();
    m_rect = m_settings ? m_settings->value(kGeometryKey, geometry()).toRect() : geometry();
}

void choosevideoio::retranslate()
{
    setWindowTitle(tr("Choose Video"));
    m_driverLabel->setText(tr("Output Driver"));
    m_outputDriver->setAccessibleName(tr("Output Driver"));
    m_videoOutput->setAccessibleName(tr("video output list"));
    m_videoOutput->setHeaderLabels({ tr("Output") });
    m_ok->setText(tr("Ok"));
    m_cancel->setText(tr("Cancel"));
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
    m_videoOutput->sortItems(0, Qt::AscendingOrder);
    QDialog::showEvent(event);
}

void choosevideoio::hideEvent(QHideEvent* event)
{
    m_rect = geometry();
    if (m_settings)
        m_settings->setValue(kGeometryKey, m_rect);
    QDialog::hideEvent(event);
}

void choosevideoio::reject()
{
    emit hideme();
}

void choosevideoio::fillDriverList()
{
    {
        const QSignalBlocker block(m_outputDriver);
        m_outputDriver->clear();
        m_driver = m_settings ? m_settings->value(kDriverKey, kNdiDriver).toString() : kNdiDriver;
        m_outputDriver->addItem(kNdiDriver);
        const int index = m_outputDriver->findText(m_driver);
        if (index < 0) {
            // A driver this program does not offer (DeckLink, stored elsewhere): the first one
            // offered is shown and is what OK stores, so the user is never left without a choice.
            log_printf(4, "video output driver %s not available here", m_driver.toUtf8().constData());
            m_driver = m_outputDriver->itemText(0);
        }
        m_outputDriver->setCurrentIndex(std::max(index, 0));
    }
    fillOutputList();
}

void choosevideoio::fillOutputList()
{
    m_videoOutput->clear();
    if (m_driver == kNdiDriver) {
        if (m_ndiAvailable && !m_ndiAvailable()) {
            // Nothing to choose: a line that says why, which OK does not store.
            auto* item = new QTreeWidgetItem(m_videoOutput, QStringList { tr("NDI not available") }, 0);
            item->setFlags(Qt::NoItemFlags);
            return;
        }
        auto* item = new QTreeWidgetItem(m_videoOutput, QStringList { tr("Local NDI (Bridge)") }, 0);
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

void choosevideoio::saveSelection()
{
    if (!m_videoOutput->currentItem())
        return;
    m_driver = m_outputDriver->currentText();
    if (m_settings)
        m_settings->setValue(kDriverKey, m_driver);
    // The NDI output has no device or display mode to store.
}

void choosevideoio::on_OK_clicked()
{
    saveSelection();
    emit hideme();
}

void choosevideoio::on_Cancel_clicked()
{
    emit hideme();
}
