/*
 * Shows one day of logs as table rows over a common time axis, where a horizontal pixel stands for
 * a fixed number of milliseconds. ReloadView drops what was read and calls UpdateView, which takes
 * the day from the calendar, adds or removes rows to match the check boxes and lets their painters
 * read. The painters report back through rowLoaded; once none is still reading, placeTime scrolls
 * to the wanted time. From then on the scroll bar, time field and event list follow one another,
 * with signals blocked where an update would echo back. The painters and the window share m_shared
 * for days, events and extent.
 */
#include "app/tools/logviewer.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyle>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Stands outside the unnamed namespace below because Q_INIT_RESOURCE declares an external function
// and does not work inside a namespace. The static local makes it run once, however many viewers
// are created.
static void initLogViewerResources()
{
    // A static library's resources register only when asked to.
    static const bool done = [] {
        Q_INIT_RESOURCE(logviewer);
        return true;
    }();
    (void)done;
}

namespace
{

// A day as the window shows it, in the language of the texts (the loader's own text is in the
// system's).
QString shownDay(QDate date)
{
    return QLocale().toString(date, QStringLiteral("d MMMM yyyy"));
}

// Larger than the ids of the other rows, so the ascending insertion in addOrRefresh keeps the axis
// at the bottom, where layoutRows expects it.
constexpr int kTimeAxis = 1000;
constexpr int kAxisHeight = 30; // [px]
const char* const kGeometryKey = "Geometry/LogViewer";
const char* const kZoomKey = "LogViewer/Zoomlevel";

} // namespace

// The order matters: buildForm creates the check boxes that m_rows points to, and zoom, boxes and
// date must be set before retranslate, whose UpdateView builds the first rows from them. The host
// may be null; then the boxes start checked and the folder empty.
LogViewer::LogViewer(LogViewerHost* host, QWidget* parent)
    : QDialog(parent)
    , m_host(host)
{
    initLogViewerResources();
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);
    // The ids carry meaning: rows are sorted by them, 0 and 1 are the Calls and Sip modes of
    // paintLogText, and UpdateView makes a graph of ids from 7 up. QT_TR_NOOP only marks the
    // titles for translation; tr() is applied on use, so a language change reaches them.
    m_rows = {
        { 0, m_checkCallLog, QT_TR_NOOP("Call Log"), "LogViewer/showCallLog" },
        { 1, m_checkSIP, QT_TR_NOOP("SIP Responses"), "LogViewer/showSIPLog" },
        { 7, m_checkDropped, QT_TR_NOOP("Dropped packets"), "LogViewer/showDropped" },
        { 8, m_checkSequence, QT_TR_NOOP("Sequence errors"), "LogViewer/showSequence" },
        { 9, m_checkUnderrun, QT_TR_NOOP("Buffer underrun errors"), "LogViewer/showUnderrun" },
        { 14, m_checkBuffer, QT_TR_NOOP("Buffer status"), "LogViewer/showBuffer" },
        { 15, m_checkPeak, QT_TR_NOOP("Peak jitter"), "LogViewer/showPeak" },
        { 20, m_checkCPUtotal, QT_TR_NOOP("Total CPU usage"), "LogViewer/showCPUtotal" },
        { 21, m_checkCPUinst, QT_TR_NOOP("Instance CPU usage"), "LogViewer/showCPUinst" },
    };
    // The released signal comes from the user's click and not from setChecked, so restoring the
    // boxes below starts no reload.
    for (const RowSpec& r : m_rows)
        connect(r.box, &QCheckBox::released, this, &LogViewer::ReloadView);
    m_table->horizontalScrollBar()->setTracking(true);
    connect(m_table->horizontalScrollBar(), &QScrollBar::valueChanged, this, &LogViewer::on_tableXchanged);

    QSettings* s = m_host ? m_host->settings() : nullptr;
    if (s) {
        // A stored value that is not a rectangle converts to a null one, which fails isValid and
        // leaves the size from buildForm.
        const QRect r = s->value(QLatin1String(kGeometryKey), geometry()).toRect();
        if (r.isValid() && m_host)
            m_host->fitToScreen(this, r);
        // A damaged value never selects a step that is not there.
        m_zoom = std::clamp(s->value(QLatin1String(kZoomKey), 7).toInt(), 0, 7);
        for (const RowSpec& r : m_rows)
            r.box->setChecked(s->value(QLatin1String(r.key), true).toBool());
    } else {
        for (const RowSpec& r : m_rows)
            r.box->setChecked(true);
    }
    m_date = QDate::currentDate();
    {
        // The calendar is already connected to its slot, so a changed selection would call
        // ReloadView before the window is set up.
        const QSignalBlocker block(m_calendar);
        m_calendar->setSelectedDate(m_date);
    }
    retranslate();
    setLogLocation(m_host ? m_host->logFolder() : QString());
}

// The body runs while the check boxes still exist, since child widgets are deleted later by the
// base class. The host is used here once more, so it must outlive the window.
LogViewer::~LogViewer()
{
    saveSettings();
}

// Creates and arranges the widgets. The object names are part of the wiring: a slot called
// on_zoomIn_clicked is connected to the widget named zoomIn, so renaming one without the other
// breaks the connection.
void LogViewer::buildForm()
{
    setObjectName(QStringLiteral("LogViewer"));
    // Comes before m_table exists, yet resizeEvent does not run into a null table: Qt holds back
    // the resize event of a hidden widget until it is shown.
    resize(931, 530);
    auto* h = new QHBoxLayout(this);
    h->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("logTable"));
    m_table->setColumnCount(1);
    m_table->setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("graph")));
    m_table->horizontalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Makes the scroll bar's value a pixel offset, which placeTime and on_tableXchanged convert to
    // and from time with msPerPixel.
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Stretching would override the sizes that layoutRows sets, and the column width has to match
    // the time scale exactly.
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->verticalHeader()->setStretchLastSection(false);
    // Lets layoutRows shrink rows down to one pixel when many share a low window.
    m_table->verticalHeader()->setMinimumSectionSize(1);
    m_table->setAccessibleName(QStringLiteral("events"));
    h->addWidget(m_table, 1);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("mainframe"));
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Raised);
    auto* v = new QVBoxLayout(frame);
    v->setObjectName(QStringLiteral("verticalLayout"));
    auto* loc = new QHBoxLayout;
    m_location = new QLineEdit(frame);
    m_location->setObjectName(QStringLiteral("logfilelocation"));
    m_location->setReadOnly(true);
    m_location->setAccessibleName(QStringLiteral("log file"));
    m_choose = new QPushButton(QStringLiteral("..."), frame);
    m_choose->setObjectName(QStringLiteral("ChooseLocation_Log"));
    m_choose->setAccessibleName(QStringLiteral("log file select"));
    loc->addWidget(m_location);
    loc->addWidget(m_choose);
    v->addLayout(loc);
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    const auto box = [&](const char* name, int row, int column) {
        auto* b = new QCheckBox(frame);
        b->setObjectName(QLatin1String(name));
        grid->addWidget(b, row, column);
        return b;
    };
    m_checkCallLog = box("checkCallLog", 0, 0);
    m_checkSIP = box("checkSIP", 0, 1);
    m_checkDropped = box("checkDropped", 2, 0);
    m_checkSequence = box("checkSequence", 2, 1);
    m_checkUnderrun = box("checkUnderrun", 4, 0);
    m_checkBuffer = box("checkBuffer", 4, 1);
    m_checkPeak = box("checkPeak", 6, 0);
    m_checkCPUtotal = box("checkCPUtotal", 7, 0);
    m_checkCPUinst = box("checkCPUinst", 7, 1);
    v->addLayout(grid);
    v->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_calendar = new QCalendarWidget(frame);
    m_calendar->setObjectName(QStringLiteral("calendarWidget"));
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setGridVisible(true);
    m_calendar->setAccessibleName(QStringLiteral("calendar"));
    // The style marks the month's menu with a small arrow at the foot of the button, which reads
    // as "December_ 2026"; the month opens its menu without it.
    if (auto* month = m_calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")))
        month->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    v->addWidget(m_calendar);
    m_days = new QComboBox(frame);
    m_days->setObjectName(QStringLiteral("comboDays"));
    m_days->setAccessibleName(QStringLiteral("Day select"));
    v->addWidget(m_days);
    m_events = new QComboBox(frame);
    m_events->setObjectName(QStringLiteral("comboEvents"));
    m_events->setAccessibleName(QStringLiteral("Event select"));
    v->addWidget(m_events);
    auto* nav = new QFrame(frame);
    nav->setObjectName(QStringLiteral("frame"));
    auto* n = new QHBoxLayout(nav);
    n->setObjectName(QStringLiteral("horizontalLayout"));
    const auto tool = [&](const char* name, const char* icon, const char* accessible) {
        auto* b = new QToolButton(nav);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(50, 50);
        b->setIconSize(QSize(32, 32));
        b->setIcon(QIcon(QLatin1String(icon)));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setAccessibleName(QLatin1String(accessible));
        return b;
    };
    m_zoomIn = tool("zoomIn", ":/EditZoomIn", "zoom in");
    m_previous = tool("Previous", ":/EditPrevious", "previous");
    m_time = new QTimeEdit(nav);
    m_time->setObjectName(QStringLiteral("timeEdit"));
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_time->setMinimumHeight(52);
    m_time->setMaximumHeight(60);
    m_time->setAccessibleName(QStringLiteral("display time"));
    m_next = tool("Next", ":/EditNext", "next");
    m_zoomOut = tool("zoomOut", ":/EditZoomOut", "zoom out");
    n->addWidget(m_zoomIn);
    n->addWidget(m_previous);
    n->addWidget(m_time);
    n->addWidget(m_next);
    n->addWidget(m_zoomOut);
    v->addWidget(nav);
    h->addWidget(frame);

    setTabOrder(m_table, m_location);
    setTabOrder(m_location, m_choose);
    setTabOrder(m_choose, m_checkCallLog);
    setTabOrder(m_checkCallLog, m_checkDropped);
    setTabOrder(m_checkDropped, m_checkUnderrun);
    setTabOrder(m_checkUnderrun, m_checkPeak);
    setTabOrder(m_checkPeak, m_calendar);
    setTabOrder(m_calendar, m_days);
    setTabOrder(m_days, m_events);
    setTabOrder(m_events, m_zoomIn);
    setTabOrder(m_zoomIn, m_previous);
    setTabOrder(m_previous, m_time);
    setTabOrder(m_time, m_next);
    setTabOrder(m_next, m_zoomOut);
    // Must follow the creation of the widgets, as it searches the existing children by name. The
    // table's scroll bar does not fit the naming scheme and is connected by hand in the
    // constructor.
    QMetaObject::connectSlotsByName(this);
}

// May be called again after a change of language. The texts set here are replaced directly; the
// row titles and the day names in the lists are renewed by the UpdateView at the end.
void LogViewer::retranslate()
{
    setWindowTitle(tr("Log Analyzer"));
    m_checkCallLog->setText(tr("Call Log"));
    m_checkSIP->setText(tr("SIP responses"));
    m_checkDropped->setText(tr("Dropped packets"));
    m_checkSequence->setText(tr("Sequence errors"));
    m_checkUnderrun->setText(tr("Buffer underrun errors"));
    m_checkBuffer->setText(tr("Buffer status"));
    m_checkPeak->setText(tr("Peak jitter"));
    m_checkCPUtotal->setText(tr("Total CPU usage"));
    m_checkCPUinst->setText(tr("Instance CPU usage"));
    m_zoomIn->setText(tr("Zoom In"));
    m_zoomOut->setText(tr("Zoom Out"));
    // Month and day names in the language of the texts.
    m_calendar->setLocale(QLocale());
    UpdateView();
}

QString LogViewer::titleOf(int id) const
{
    for (const RowSpec& r : m_rows)
        if (r.id == id)
            return tr(r.title);
    return shownDay(m_date);
}

// Shows a message without waiting for the answer. The box is allocated on the heap because it
// outlives this call, and it deletes itself when closed.
void LogViewer::information(const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("LogViewerInformation"));
    if (m_host)
        m_host->prepareMessageBox(box);
    // Our own texts with their line breaks and bold part; the preparation makes boxes plain.
    box->setTextFormat(Qt::RichText);
    box->open(); // the window goes on while the box is up
}

// Takes over a folder and collects the days that have graph files. Called again with the same
// folder it does little: the days are read anew only if the number of files differs from
// m_cegCount. It does not refresh the rows or lists; the caller does that.
void LogViewer::setLogLocation(const QString& folder)
{
    const bool changed = folder != m_shared.folder;
    if (changed) {
        m_shared.folder = folder;
        m_location->setText(folder);
        if (QDir(folder).entryList({ QStringLiteral("*.csv") }, QDir::Files).isEmpty()) {
            information(tr("No Call Log data available<br><br><b>For Connection Call Log Data, switch on Logging in "
                           "the Options window"));
            return;
        }
    }
    // Sorting by name puts files of one day next to each other, since their names start with the
    // date. The comparison with the previous day below relies on that to handle a day once.
    const QStringList ceg
        = QDir(folder + QStringLiteral("/CEG")).entryList({ QStringLiteral("*.csv") }, QDir::Files, QDir::Name);
    if (changed || ceg.size() != m_cegCount) {
        if (!ceg.isEmpty()) {
            m_shared.days.clear();
            QString previous;
            for (const QString& f : ceg) {
                // The part before the first hyphen, expected to be eight digits for year, month
                // and day. A name that does not parse as a date is skipped.
                const QString day = f.section(QLatin1Char('-'), 0, 0);
                if (day == previous)
                    continue;
                previous = day;
                const QDate d = QDate::fromString(day, QStringLiteral("yyyyMMdd"));
                if (d.isValid())
                    m_shared.days.insert(d, dayDisplayText(d));
            }
        } else {
            information(tr("No CEG data available<br><br><b>For Connection Event Graphs Data, switch on the desired "
                           "graph logging in the Info window"));
        }
        // Also remembers a count of zero, so a further call with the same empty folder does not
        // repeat the message.
        m_cegCount = int(ceg.size());
    }
}

// Starts afresh for the selected day. Setting m_position makes UpdateView force the rows to read
// again and placeTime choose a new time. Events and extent are cleared first, as they would
// otherwise carry over from the day shown before. The extent returns to 24 h * 3600 s * 1000 =
// 86400000 ms.
void LogViewer::ReloadView()
{
    m_position = true;
    m_shared.events.clear();
    m_shared.beginnings.clear();
    m_shared.timeExtent = 86400000;
    UpdateView();
}

// Accepts a day with data, or today even without any; otherwise it falls back to the nearest
// earlier day with data. With data on the 3rd and 8th, choosing the 6th finds the 8th by
// lowerBound and steps back to the 3rd. If there is no earlier day, the present m_date stays. The
// calendar is then set to the day really shown.
void LogViewer::chooseDate(QDate d)
{
    if (!m_shared.days.contains(d) && d == QDate::currentDate()) {
        // No count equals -1, so setLogLocation scans even in an unchanged folder and finds a file
        // begun today.
        m_cegCount = -1; // scan the folder again
        setLogLocation(m_shared.folder);
    }
    if (m_shared.days.contains(d) || d == QDate::currentDate()) {
        m_date = d;
        return;
    }
    auto it = m_shared.days.lowerBound(d);
    if (it != m_shared.days.begin()) {
        --it;
        m_date = it.key();
    } else if (!m_date.isValid()) {
        m_date = QDate::currentDate();
    }
    // This runs inside UpdateView; an unblocked selection would enter ReloadView again from here.
    const QSignalBlocker block(m_calendar);
    m_calendar->setSelectedDate(m_date);
    m_lastEvent = true;
}

// Finds a row by the id kept in its header item, or returns -1. Row numbers shift as rows come and
// go, so they are looked up anew and not stored.
int LogViewer::rowOf(int id) const
{
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem* h = m_table->verticalHeaderItem(r); h && h->data(Qt::UserRole).toInt() == id)
            return r;
    return -1;
}

// Null if the row is not shown. The table owns the widget and deletes it with its row, so the
// pointer should not be kept.
QWidget* LogViewer::rowPainter(int id) const
{
    const int r = rowOf(id);
    return r < 0 ? nullptr : m_table->cellWidget(r, 0);
}

// Creates the row if it is missing, then passes title, day and scale to its painter in either
// case.
void LogViewer::addOrRefresh(int id, const QString& title, bool graph)
{
    int r = rowOf(id);
    const bool fresh = r < 0;
    if (fresh) {
        r = 0;
        // Finds the place in ascending id order: with rows 0, 8 and 1000, id 7 stops at the 8 and
        // goes in at index 1. The loop reads header items without a null check, so a new row must
        // get its header at once, as below.
        while (r < m_table->rowCount() && m_table->verticalHeaderItem(r)->data(Qt::UserRole).toInt() < id)
            ++r;
        m_table->insertRow(r);
        auto* header = new QTableWidgetItem;
        header->setData(Qt::UserRole, id);
        m_table->setVerticalHeaderItem(r, header);
        auto* item = new logWidgetItem(graph ? logWidgetItem::kGraph : logWidgetItem::kText);
        item->setData(Qt::UserRole, id);
        m_table->setItem(r, 0, item);
        QWidget* painter = nullptr;
        if (graph) {
            auto* g = new paintLogGraph(&m_shared, m_host);
            connect(g, &paintLogGraph::loaded, this, &LogViewer::rowLoaded);
            painter = g;
        } else {
            auto* t = new paintLogText(&m_shared, m_host);
            connect(t, &paintLogText::loaded, this, &LogViewer::rowLoaded);
            painter = t;
        }
        // Hands the painter to the table, which becomes its parent and owner.
        m_table->setCellWidget(r, 0, painter);
    }
    m_table->verticalHeaderItem(r)->setText(title + QStringLiteral("   "));
    // A plain zoom or change of title passes false. While a reload is still under way m_position
    // remains set, so an UpdateView in between forces the rows too.
    const bool force = fresh || m_position;
    if (auto* g = qobject_cast<paintLogGraph*>(m_table->cellWidget(r, 0)))
        g->setup(id, title, m_date, msPerPixel(), force);
    else if (auto* t = qobject_cast<paintLogText*>(m_table->cellWidget(r, 0)))
        t->setup(id == kTimeAxis ? paintLogText::TimeAxis : id, title, m_date, msPerPixel(), force);
}

void LogViewer::removeRow(int id)
{
    const int r = rowOf(id);
    if (r >= 0)
        m_table->removeRow(r);
}

bool LogViewer::loading() const
{
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QWidget* w = m_table->cellWidget(r, 0);
        if (auto* g = qobject_cast<paintLogGraph*>(w); g && g->loading())
            return true;
        if (auto* t = qobject_cast<paintLogText*>(w); t && t->loading())
            return true;
    }
    return false;
}

// Brings rows, lists and layout into line with calendar, boxes and zoom without discarding what
// was read. The column width set by layoutRows bounds the scrolling, so placeTime comes after it.
// If a row is still reading, placing is left to rowLoaded.
void LogViewer::UpdateView()
{
    if (!m_date.isValid())
        m_date = QDate::currentDate();
    if (m_calendar->selectedDate() != m_date)
        chooseDate(m_calendar->selectedDate());
    for (const RowSpec& r : m_rows) {
        if (r.box->isChecked())
            addOrRefresh(r.id, tr(r.title), r.id >= 7);
        else
            removeRow(r.id);
    }
    addOrRefresh(kTimeAxis, shownDay(m_date), false);
    // Every row's title whole, in whichever language ("CPU-Auslastung gesamt" was cut).
    QHeaderView* titles = m_table->verticalHeader();
    const QFontMetrics metrics(titles->font());
    const int margin = 2 * titles->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, titles) + 4;
    int widest = 0;
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (const QTableWidgetItem* h = m_table->verticalHeaderItem(r))
            widest = std::max(widest, metrics.horizontalAdvance(h->text()) + margin);
    titles->setMinimumWidth(widest);
    fillLists();
    layoutRows();
    if (!loading())
        placeTime();
    // The timer is single-shot and its timeout leads back here through ReloadView, so the refresh
    // keeps itself going while today is shown. The wait equals ten pixels of time: 2 s at 200 ms
    // per pixel, 10 min at 60000.
    if (m_refresh) {
        if (m_date == QDate::currentDate())
            m_refresh->start(msPerPixel() * 10);
        else
            m_refresh->stop();
    }
}

// Runs after each painter's load. Lists and layout are renewed every time because a load can add
// events or extend the time range; moving the view waits for the last one, so it does not jump
// between partial results.
void LogViewer::rowLoaded()
{
    fillLists();
    layoutRows();
    for (int r = 0; r < m_table->rowCount(); ++r)
        m_table->cellWidget(r, 0)->update();
    if (!loading()) {
        placeTime();
        emit viewReady();
    }
}

// Rebuilds both lists from the shared maps. These iterate in key order, so the entries are
// chronological, which selectEventAt and the Previous and Next buttons depend on. A day without
// data is not found, and index -1 leaves the day list without a selection.
void LogViewer::fillLists()
{
    {
        const QSignalBlocker block(m_days);
        m_days->clear();
        for (auto it = m_shared.days.cbegin(); it != m_shared.days.cend(); ++it)
            m_days->addItem(shownDay(it.key()), it.key());
        m_days->setCurrentIndex(m_days->findData(m_date));
    }
    const QSignalBlocker block(m_events);
    m_events->clear();
    // The key goes first, as in "10:15:42 - text". Both arguments are filled in one pass, so a
    // percent sign in an event's text is not taken for a placeholder.
    for (auto it = m_shared.events.cbegin(); it != m_shared.events.cend(); ++it)
        m_events->addItem(
            QStringLiteral("%2 - %1").arg(it.value(), it.key().toString(QStringLiteral("hh:mm:ss"))), it.key());
}

// Scrolls to the time in the time field, after choosing a new one if m_position asks for it. Under
// automatic refresh of today the view stays put while the present is visible. Otherwise it goes to
// the first event of the day, to the last one for today or when m_lastEvent is set, or to the
// current time if there are no events.
void LogViewer::placeTime()
{
    const int ms = msPerPixel();
    if (m_position) {
        const bool today = m_date == QDate::currentDate();
        const QTime now = QTime::currentTime();
        QTime target = m_time->time();
        if (m_refresh && today) {
            const qint64 visible = qint64(ms) * m_table->viewport()->width();
            const qint64 shown = m_time->time().msecsSinceStartOfDay();
            const qint64 present = now.msecsSinceStartOfDay();
            // Puts the present in the middle of the view. At 200 ms per pixel and 900 pixels,
            // 180000 ms are visible, so the left edge goes 90 s before now. Shortly after midnight
            // that would be negative, hence the lower limit of 0.
            if (present < shown || present >= shown + visible)
                target = QTime::fromMSecsSinceStartOfDay(int(std::max<qint64>(0, present - visible / 2)));
        } else if (!m_shared.events.isEmpty()) {
            target = (m_lastEvent || today) ? m_shared.events.lastKey() : m_shared.events.firstKey();
        } else {
            target = now;
        }
        // Both requests are used up here, so a later zoom keeps the time instead of jumping to an
        // event.
        m_position = false;
        m_lastEvent = false;
        {
            const QSignalBlocker block(m_time);
            m_time->setTime(target);
        }
    }
    const qint64 at = m_time->time().msecsSinceStartOfDay();
    selectEventAt(at);
    // The division drops the part below one pixel. At 60000 ms per pixel, 10:15:42 gives pixel
    // 615, and on_tableXchanged then sets the field to 10:15:00.
    m_table->horizontalScrollBar()->setValue(int(at / ms));
}

// Selects the latest event at or before the given time. With events at 9:00 and 10:00, 9:30
// selects the first. A time before the first event selects that one too, and an empty list gives
// -1.
void LogViewer::selectEventAt(qint64 ms)
{
    int index = 0;
    for (int i = 0; i < m_events->count(); ++i)
        if (m_events->itemData(i).toTime().msecsSinceStartOfDay() <= ms)
            index = i;
    const QSignalBlocker block(m_events);
    m_events->setCurrentIndex(m_events->count() ? index : -1);
}

// Gives the last row, the time axis, its fixed height and shares the rest equally: 430 pixels and
// five rows make (430 - 30) / 4 = 100 each.
void LogViewer::layoutRows()
{
    const int n = m_table->rowCount();
    if (n == 0)
        return;
    // With the time axis alone there is nothing to share out. The viewport already leaves out
    // the scroll bar.
    if (n > 1) {
        const int each = std::max(1, (m_table->viewport()->height() - kAxisHeight) / (n - 1));
        for (int r = 0; r < n - 1; ++r)
            m_table->setRowHeight(r, each);
    }
    m_table->setRowHeight(n - 1, kAxisHeight);
    // A full day is 432000 pixels wide at 200 ms per pixel and 1440 at 60000.
    m_table->setColumnWidth(0, int(m_shared.timeExtent / msPerPixel()));
}

void LogViewer::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutRows();
}

// Step 7 is the finest, 200 ms per pixel. UpdateView is enough, since a new scale does not by
// itself call for reading the files again.
void LogViewer::on_zoomIn_clicked()
{
    if (m_zoom < 7) {
        ++m_zoom;
        UpdateView();
    }
}

void LogViewer::on_zoomOut_clicked()
{
    if (m_zoom > 0) {
        --m_zoom;
        UpdateView();
    }
}

// The new date is not passed on; UpdateView compares the calendar with m_date and picks it up.
void LogViewer::on_calendarWidget_selectionChanged()
{
    ReloadView();
}

// Turns the pixel at the left edge into a time for the painters, the time field and the event
// list.
void LogViewer::on_tableXchanged(int x)
{
    const qint64 start = qint64(x) * msPerPixel();
    m_shared.viewStart = start;
    // The extent can pass the end of the day, where QTime has no valid value, so the field stops
    // at 23:59:59.999 while viewStart keeps the real position.
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(std::min<qint64>(start, 86399999)));
    if (t != m_time->time()) {
        const QSignalBlocker block(m_time);
        m_time->setTime(t);
    }
    selectEventAt(start);
}

// Only moves the scroll bar; its valueChanged signal then updates viewStart and the selected
// event.
void LogViewer::on_timeEdit_timeChanged(QTime time)
{
    m_table->horizontalScrollBar()->setValue(int(time.msecsSinceStartOfDay() / msPerPixel()));
}

// Goes through the calendar, whose change of selection starts the reload. An index without an
// entry gives an invalid date and is ignored.
void LogViewer::on_comboDays_activated(int index)
{
    const QDate d = m_days->itemData(index).toDate();
    if (d.isValid())
        m_calendar->setSelectedDate(d);
}

// Leaves the time field unblocked on purpose: its timeChanged signal does the scrolling.
void LogViewer::on_comboEvents_activated(int index)
{
    const QTime t = m_events->itemData(index).toTime();
    if (t.isValid())
        m_time->setTime(t);
}

// Steps to the next event, and after the last one to the next day with data. Setting a combo box
// index from code does not emit activated, so the slot is called directly.
void LogViewer::on_Next_clicked()
{
    const int e = m_events->currentIndex();
    if (e >= 0 && e + 1 < m_events->count()) {
        m_events->setCurrentIndex(e + 1);
        on_comboEvents_activated(e + 1);
        return;
    }
    const int d = m_days->currentIndex();
    if (d >= 0 && d + 1 < m_days->count()) {
        m_days->setCurrentIndex(d + 1);
        on_comboDays_activated(d + 1);
    }
}

void LogViewer::on_Previous_clicked()
{
    const int e = m_events->currentIndex();
    if (e > 0) {
        m_events->setCurrentIndex(e - 1);
        on_comboEvents_activated(e - 1);
        return;
    }
    const int d = m_days->currentIndex();
    if (d > 0) {
        // Must be set before the day changes, because the reload started by that reads it. Going
        // backwards thus arrives at the last event of the earlier day.
        m_lastEvent = true;
        m_days->setCurrentIndex(d - 1);
        on_comboDays_activated(d - 1);
    }
}

void LogViewer::on_ChooseLocation_Log_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Choose Log files location Directory to Analyze"), m_location->text());
    if (folder.isEmpty() || folder == m_shared.folder)
        return;
    // This only fills the days; the rows read from the new folder through the ReloadView that
    // follows.
    setLogLocation(folder);
    ReloadView();
}

// Takes effect only while the window is visible, so it has to be called after showing it. The
// existence of m_refresh is itself the flag that UpdateView and placeTime test. For a day other
// than today the timer is created but not started; UpdateView starts it once today is chosen.
void LogViewer::setAutoRefresh(bool on)
{
    if (isVisible() && on) {
        if (!m_refresh) {
            m_refresh = new QTimer(this);
            m_refresh->setSingleShot(true);
            connect(m_refresh, &QTimer::timeout, this, &LogViewer::ReloadView);
            if (m_date == QDate::currentDate())
                m_refresh->start(5000);
        }
    } else {
        delete m_refresh;
        m_refresh = nullptr;
    }
}

// Today's logs may have grown while the window was hidden, so they are read again; for another day
// the ordinary update is enough.
void LogViewer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_date == QDate::currentDate())
        ReloadView();
    else
        UpdateView();
}

void LogViewer::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    emit hideme();
}

// Does nothing without settings. A maximized size is not stored, so the last normal geometry is
// kept for the next start.
void LogViewer::saveSettings()
{
    QSettings* s = m_host ? m_host->settings() : nullptr;
    if (!s)
        return;
    if (!isMaximized())
        s->setValue(QLatin1String(kGeometryKey), geometry());
    s->setValue(QLatin1String(kZoomKey), m_zoom);
    for (const RowSpec& r : m_rows)
        s->setValue(QLatin1String(r.key), r.box->isChecked());
}
