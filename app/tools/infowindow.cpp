#include "app/tools/infowindow.h"

#include "app/tools/aboutwindow.h"
#include "app/tools/statisticsgraph.h"
#include "app/tools/statisticssource.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

namespace
{

struct RowSpec {
    int id;
    const char* label;
    bool graph;
    bool cpu;
};

constexpr RowSpec kRows[] = {
    { 0, QT_TRANSLATE_NOOP("Info", "Audio Input"), false, false },
    { 1, QT_TRANSLATE_NOOP("Info", "Outgoing Samplerate"), false, false },
    { 2, QT_TRANSLATE_NOOP("Info", "Outgoing codec"), false, false },
    { 3, QT_TRANSLATE_NOOP("Info", "Incoming codec"), false, false },
    { 4, QT_TRANSLATE_NOOP("Info", "Incoming Samplerate"), false, false },
    { 5, QT_TRANSLATE_NOOP("Info", "Audio Output"), false, false },
    { 16, QT_TRANSLATE_NOOP("Info", "Video bitrate(kbps)"), false, false },
    { 17, QT_TRANSLATE_NOOP("Info", "Skipped video frames"), false, false },
    { 12, QT_TRANSLATE_NOOP("Info", "Connection time"), false, false },
    { 13, QT_TRANSLATE_NOOP("Info", "Last connected to"), false, false },
    { 6, QT_TRANSLATE_NOOP("Info", "Estimated FPS"), false, false },
    { 7, QT_TRANSLATE_NOOP("Info", "Dropped packets"), true, false },
    { 8, QT_TRANSLATE_NOOP("Info", "Sequence errors"), true, false },
    { 9, QT_TRANSLATE_NOOP("Info", "Buffer underrun errors"), true, false },
    { 14, QT_TRANSLATE_NOOP("Info", "Buffer status"), true, false },
    { 15, QT_TRANSLATE_NOOP("Info", "Peak jitter"), true, false },
    // The process figure is measured over the interval the total one ends: total first.
    { 20, QT_TRANSLATE_NOOP("Info", "Total CPU usage"), true, true },
    { 21, QT_TRANSLATE_NOOP("Info", "Instance CPU usage"), true, true },
};

int g_processOverhead = INT_MIN; // fixed at the first update of the process

// Rows whose values are names of any length (devices, stations): cut rather than widening the
// window without end.
bool freeText(int id)
{
    return id == 0 || id == 5 || id == 13;
}

const char* const kFontKey = "Font/InfoWindowV";
const char* const kRowHeightKey = "Geometry/InfoWindowSz";
const char* const kColumn0Key = "Geometry/InfoWindowC0";
const char* const kColumn1Key = "Geometry/InfoWindowC1";

} // namespace

Info::Info(StatisticsSource* source, QSettings* settings, const QString& cegFolder, QWidget* parent)
    : QDialog(parent)
    , m_source(source)
    , m_settings(settings)
    , m_cegFolder(cegFolder)
{
    initToolResources();
    setObjectName(QStringLiteral("Info"));
    resize(241, 285);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAutoFillBackground(true);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("InfoTable"));
    m_table->setColumnCount(2);
    m_table->horizontalHeader()->setDefaultSectionSize(119);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setMinimumSectionSize(1);
    layout->addWidget(m_table);
    setStyleSheet(QStringLiteral("QTableWidget::indicator:unchecked { image: url(:/DisplayPlayOff); }"
                                 "QTableWidget::indicator:indeterminate { image: url(:/DisplayPlay); }"
                                 "QTableWidget::indicator:checked { image: url(:/DisplayRecord); }"));
    // A window of its own with a title bar and a close button; shown beside the main window
    // without taking the keyboard from it.
    setAttribute(Qt::WA_ShowWithoutActivating);

    m_fontAction = new QAction(this);
    connect(m_fontAction, &QAction::triggered, this, &Info::selectFont);
    m_logAction = new QAction(this);
    connect(m_logAction, &QAction::triggered, this, &Info::showLogViewer);
    m_table->addAction(m_fontAction);
    m_table->addAction(m_logAction);
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);

    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    connect(m_saveTimer, &QTimer::timeout, this, &Info::saveSettings);

    paintWidget::setTableFont(QApplication::font());
    m_table->setFont(paintWidget::tableFont());
    setRowHeight(QFontInfo(paintWidget::tableFont()).pixelSize() * 7 / 4);
    connect(m_table, &QTableWidget::cellClicked, this, &Info::onInfoTableCellClicked);
    paintWidget::graphMenu();

    fillRows(false);
    restoreLayout();
    m_overhead = -1;
    m_selfResizes = 0;
    fitLabelColumn();
}

void Info::setRowHeight(int height)
{
    m_rowHeight = std::max(height, 1);
    m_table->verticalHeader()->setDefaultSectionSize(m_rowHeight);
    for (int r = 0; r < m_table->rowCount(); ++r)
        m_table->setRowHeight(r, m_rowHeight);
}

void Info::fitHeight()
{
    resize(width(), m_rowHeight * m_table->rowCount() + m_table->horizontalHeader()->height() + 3);
    if (isVisible())
        ++m_selfResizes;
}

int Info::rowOf(int id) const
{
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem* it = m_table->item(r, 0); it && it->data(Qt::UserRole).toInt() == id)
            return r;
    return -1;
}

graphWidgetItem* Info::statusItem(int id) const
{
    const int r = rowOf(id);
    return r < 0 ? nullptr : dynamic_cast<graphWidgetItem*>(m_table->item(r, 1));
}

void Info::fillRows(bool clear)
{
    // Where a title shows (the task list, a screen reader), it names the window, not the program.
    setWindowTitle(tr("Statistics"));
    m_table->setHorizontalHeaderLabels({ tr("Type"), tr("Status") });
    m_fontAction->setText(tr("Choose Font"));
    m_logAction->setText(tr("Log Analyzer"));
    paintWidget::retranslateMenu();
    if (clear) {
        m_table->clearContents();
        m_table->setRowCount(0);
    }
    for (const RowSpec& spec : kRows) {
        if (spec.cpu && !m_showCpu)
            continue;
        const QString label = tr(spec.label);
        const int r = rowOf(spec.id);
        if (r >= 0) {
            m_table->item(r, 0)->setText(label);
            if (auto* item = dynamic_cast<graphWidgetItem*>(m_table->item(r, 1)); item && item->graph())
                item->graph()->setLabel(label);
        } else {
            const int row = m_table->rowCount();
            m_table->setRowCount(row + 1);
            m_table->setRowHeight(row, m_rowHeight);
            auto* type = new QTableWidgetItem(label);
            type->setData(Qt::UserRole, spec.id);
            m_table->setItem(row, 0, type);
            auto* status = new graphWidgetItem(QStringLiteral("-"),
                spec.graph ? graphWidgetItem::kGraphType : int(QTableWidgetItem::Type), m_source, m_settings,
                m_cegFolder);
            status->setData(Qt::UserRole, spec.id);
            m_table->setItem(row, 1, status);
            if (paintWidget* g = status->graph()) {
                m_table->setCellWidget(row, 1, g);
                g->setLabel(label);
            }
        }
        fitHeight();
    }
    fitLabelColumn();
}

void Info::fitLabelColumn()
{
    // Every row's name shows whole, in whichever language; the window grows with the column.
    int needed = 0;
    const QFontMetrics metrics(m_table->font());
    const int margins = 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 6;
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (const QTableWidgetItem* it = m_table->item(r, 0))
            needed = std::max(needed, metrics.horizontalAdvance(it->text()) + margins);
    const int grow = needed - m_table->columnWidth(0);
    if (grow <= 0)
        return;
    m_table->setColumnWidth(0, needed);
    if (isVisible())
        ++m_selfResizes;
    resize(width() + grow, height());
}

void Info::restoreLayout()
{
    if (m_settings && m_settings->contains(QLatin1String(kFontKey))) {
        QFont f;
        if (f.fromString(m_settings->value(QLatin1String(kFontKey)).toString()))
            applyFont(f);
    }
    updateInfo();
    if (!m_settings)
        return;
    const auto read = [&](const char* key, int current) {
        const int v = m_settings->value(QLatin1String(key), current).toInt();
        return v > 0 ? v : current; // a damaged value never hides a column
    };
    m_table->setColumnWidth(0, read(kColumn0Key, m_table->columnWidth(0)));
    m_table->setColumnWidth(1, read(kColumn1Key, m_table->columnWidth(1)));
    setRowHeight(read(kRowHeightKey, m_rowHeight));
}

void Info::applyFont(const QFont& font)
{
    paintWidget::setTableFont(font);
    m_table->setStyleSheet(QStringLiteral("font-family:\"%1\";").arg(font.family()));
    m_table->setFont(font);
    setRowHeight(QFontInfo(font).pixelSize() * 7 / 4);
    fitHeight();
}

void Info::selectFont(bool)
{
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, m_table->font(), this);
    applyFont(ok ? f : m_table->font());
}

void Info::setShowCpuUsage(bool on)
{
    if (on == m_showCpu)
        return;
    m_showCpu = on;
    fillRows(true);
}

void Info::updateInfo()
{
    const int c0 = m_table->columnWidth(0), c1 = m_table->columnWidth(1);
    if (g_processOverhead == INT_MIN)
        g_processOverhead = width() - c0 - c1;
    m_overhead = g_processOverhead;
    if (c0 + c1 + m_overhead != width())
        resize(c0 + c1 + m_overhead, height());
    if (!m_source)
        return;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        auto* item = dynamic_cast<graphWidgetItem*>(m_table->item(r, 1));
        if (!item || (!isVisible() && !item->graph()))
            continue;
        const int id = item->data(Qt::UserRole).toInt();
        const int scale = m_source->InfoGraphRange(id);
        item->setValue(m_source->InfoText(id), scale);
    }
    if (isVisible())
        fitStatusColumn();
}

void Info::fitStatusColumn()
{
    // A value of its own words and numbers ("AAC-LC 56kbps M", whichever the language of the
    // names beside it) shows whole; the window grows with the column.
    const QFontMetrics metrics(m_table->font());
    const int margins = 2 * (m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1) + 6;
    int needed = 0;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const auto* item = dynamic_cast<const graphWidgetItem*>(m_table->item(r, 1));
        if (item && !item->graph() && !freeText(item->data(Qt::UserRole).toInt()))
            needed = std::max(needed, metrics.horizontalAdvance(item->text()) + margins);
    }
    const int grow = needed - m_table->columnWidth(1);
    if (grow <= 0)
        return;
    m_table->setColumnWidth(1, needed);
    ++m_selfResizes;
    resize(width() + grow, height());
}

void Info::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_overhead == -1)
        return;
    const int rows = m_table->rowCount();
    if (m_selfResizes == 0 && rows > 0)
        setRowHeight((m_table->height() - m_table->horizontalHeader()->height() - 3) / rows);
    else if (m_selfResizes > 0)
        --m_selfResizes;
    const int c1 = width() - m_overhead - m_table->columnWidth(0);
    if (c1 != m_table->columnWidth(1) && c1 > 0)
        m_table->setColumnWidth(1, c1);
    m_saveTimer->start(1000);
}

void Info::saveSettings()
{
    if (!m_settings || !isVisible())
        return;
    m_settings->setValue(QLatin1String(kFontKey), paintWidget::tableFont().toString());
    m_settings->setValue(QLatin1String(kRowHeightKey), m_rowHeight);
    m_settings->setValue(QLatin1String(kColumn0Key), m_table->columnWidth(0));
    m_settings->setValue(QLatin1String(kColumn1Key), m_table->columnWidth(1));
}

void Info::onInfoTableCellClicked(int row, int column)
{
    if (column != 1)
        return;
    auto* item = dynamic_cast<graphWidgetItem*>(m_table->item(row, 1));
    if (item && item->graph())
        item->graph()->on_customContextMenuRequested(item->graph()->mapFromGlobal(QCursor::pos()));
}

void Info::placeBelowParent(QRect area)
{
    QWidget* p = parentWidget();
    if (!p)
        return;
    QPoint at = p->geometry().bottomLeft() + QPoint(0, 4);
    if (p->frameGeometry().bottom() + height() > area.bottom())
        at = p->frameGeometry().topLeft() - QPoint(0, height() + 4);
    if (at.x() + width() > area.right())
        at.setX(area.right() - width());
    move(at);
}
