/*
 * Collects a statistics value over time, draws it as a scrolling graph and, if asked, logs it as
 * CSV rows. The entry point is graphWidgetItem::setValue: while a call runs it feeds addSample,
 * which merges the value into the newest sample or starts another, and writeSample mirrors that
 * step in the file. Painting and the value tip read the same list, newest first. A call start goes
 * through reset, which closes the log before it clears the figures that decide whether the file is
 * kept.
 */
#include "app/tools/statisticsgraph.h"

#include "app/tools/graphcursor.h"
#include "app/tools/statisticssource.h"
#include "logging/filelogthread.h"

#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QToolTip>
#include <QUrl>

#include <cstdlib>

namespace
{

QMenu* g_menu = nullptr;
QFont* g_tableFont = nullptr;

struct MenuEntry {
    const char* text;
    int data;
    int group; // 0 none, 1 periods, 2 log modes
};
// The data value is the code of the choice: 0 and above is a period in ms, below 0 a log mode or
// the open command. Values must stay distinct, since retranslateMenu and applyMenuChoice tell
// entries apart by nothing else.
constexpr MenuEntry kMenuEntries[] = {
    { QT_TRANSLATE_NOOP("Info", "Off"), paintWidget::Off, 1 },
    { QT_TRANSLATE_NOOP("Info", "Real Time"), paintWidget::RealTime, 1 },
    { QT_TRANSLATE_NOOP("Info", "per 1 s"), 1000, 1 },
    { QT_TRANSLATE_NOOP("Info", "per 10 s"), 10000, 1 },
    { QT_TRANSLATE_NOOP("Info", "per 60 s"), 60000, 1 },
    { QT_TRANSLATE_NOOP("Info", "Log Off"), paintWidget::LogOff, 2 },
    { QT_TRANSLATE_NOOP("Info", "Log On"), paintWidget::LogOn, 2 },
    { QT_TRANSLATE_NOOP("Info", "Log only Issues"), paintWidget::LogIssues, 2 },
    { QT_TRANSLATE_NOOP("Info", "Open Log File"), paintWidget::kOpenLogFile, 0 },
};

QString replaceBlanks(QString text)
{
    return text.replace(QLatin1Char(' '), QLatin1Char('-'));
}

struct GridIntervals {
    qint64 minor, major; // [ms]
};

// At one pixel per sample, a 10 s period puts minor lines about 6 pixels apart and major ones 60;
// a 60 s period gives 10 and 60. Real time and 1 s share the last pair.
GridIntervals gridFor(int period)
{
    if (period == 10000)
        return { 60000, 600000 };
    if (period == 60000)
        return { 600000, 3600000 };
    return { 10000, 60000 };
}

} // namespace

QMenu* paintWidget::graphMenu()
{
    if (g_menu)
        return g_menu;
    g_menu = new QMenu;
    g_menu->setFont(QApplication::font());
    QObject::connect(qApp, &QObject::destroyed, [] {
        delete g_menu;
        g_menu = nullptr;
    });
    auto* title = g_menu->addAction(QString());
    title->setObjectName(QStringLiteral("title"));
    title->setEnabled(false);
    g_menu->addSeparator();
    auto* periods = new QActionGroup(g_menu);
    auto* modes = new QActionGroup(g_menu);
    // Starts at the first entry's group because the title is already followed by a separator; the
    // loop then adds one where group 1 turns to 2 and one where 2 turns to 0.
    int lastGroup = 1;
    for (const MenuEntry& e : kMenuEntries) {
        if (e.group != lastGroup)
            g_menu->addSeparator();
        lastGroup = e.group;
        QAction* a = g_menu->addAction(QString());
        a->setData(e.data);
        if (e.group != 0) {
            a->setCheckable(true);
            (e.group == 1 ? periods : modes)->addAction(a);
        }
    }
    // The actions were added without text and get it here; the same method can run again after a
    // language change.
    retranslateMenu();
    return g_menu;
}

void paintWidget::retranslateMenu()
{
    if (!g_menu)
        return;
    const QList<QAction*> actions = g_menu->actions();
    for (QAction* a : actions) {
        if (a->objectName() == QLatin1String("title")) {
            a->setText(QCoreApplication::translate("Info", "Connection Event Graph"));
            continue;
        }
        // An action without data converts to 0, the value of Off, so a separator passing this
        // point would be given that entry's text.
        if (a->isSeparator())
            continue;
        for (const MenuEntry& e : kMenuEntries)
            if (a->data().toInt() == e.data)
                a->setText(QCoreApplication::translate("Info", e.text));
    }
}

QFont paintWidget::tableFont()
{
    return g_tableFont ? *g_tableFont : QApplication::font();
}

// A graph reads this font only in resizeEvent, so its left margin follows a new font at the next
// resize.
void paintWidget::setTableFont(const QFont& font)
{
    if (!g_tableFont)
        g_tableFont = new QFont(font);
    else
        *g_tableFont = font;
}

paintWidget::paintWidget(StatisticsSource* source, QSettings* settings, QString cegFolder, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_settings(settings)
    , m_cegFolder(std::move(cegFolder))
    , m_writer(std::make_unique<FileLogInThread>())
{
    m_writer->setObjectName(QStringLiteral("InfoFileLogInThread"));
}

paintWidget::~paintWidget()
{
    closeLog();
}

QString paintWidget::fileName() const
{
    return m_writer->fileName();
}

// A sample has to exceed this value, not just reach it, to count as an issue. With a full scale
// the limit is that scale; for deltas it depends on the period, so 6 events within 10 s still pass
// and 7 do not.
int paintWidget::issueThreshold() const
{
    if (m_fullScale != 0)
        return m_fullScale;
    switch (m_period) {
    case 1000:
        return 2;
    case 10000:
        return 6;
    case 60000:
        return 30;
    default:
        return 1;
    }
}

void paintWidget::setLabel(const QString& text)
{
    // The first label becomes the settings key for good. Later labels only change m_label, and
    // with it the log file name, so the stored period and log mode stay attached to the row.
    if (m_settingsName.isEmpty()) {
        m_label = replaceBlanks(text);
        m_settingsName = m_label;
        if (m_settings) {
            m_period = m_settings->value(QStringLiteral("Options/InfoWindow-%1-Grid").arg(m_settingsName), 0).toInt();
            // Stored values below 1000 other than 0, negative ones included, become real time: 500
            // turns into 200.
            if (m_period != 0 && m_period < 1000)
                m_period = RealTime;
            m_logMode = m_settings->value(QStringLiteral("Options/InfoWindow-%1-Log").arg(m_settingsName), -1).toInt();
            if (m_logMode != LogOn && m_logMode != LogIssues)
                m_logMode = LogOff;
        }
        applyCursor();
        return;
    }
    // Compared before the blanks are replaced: a label with blanks resets the graph every time.
    if (text != m_label) {
        m_label = replaceBlanks(text);
        reset(false);
    }
}

void paintWidget::applyCursor()
{
    if (m_period != 0) {
        // Without tracking, Qt reports mouse moves only while a button is held, and the value tip
        // would not follow a hovering pointer.
        setMouseTracking(true);
        setCursor(graphCursor());
    } else {
        unsetCursor();
        setMouseTracking(false);
    }
}

void paintWidget::reset(bool keepLastRaw)
{
    // Has to come first: closeLog weighs m_largest against the threshold, and both that figure and
    // m_fullScale are zeroed below.
    closeLog();
    m_samples.clear();
    m_nextSampleTime = 0;
    if (!keepLastRaw)
        m_lastRaw = 0;
    m_largest = 0;
    m_fullScale = 0;
    m_reference = QDateTime();
    m_themeStyle = m_settings ? m_settings->value(QStringLiteral("Options/ThemeStyle"), 1).toInt() : 1;
    applyCursor();
    update();
}

void paintWidget::closeLog()
{
    if (m_writer->fileName().isEmpty())
        return;
    // After a switch to LogOff neither of the first two conditions holds, so just a file that
    // existed beforehand is kept.
    const bool keep = m_logMode == LogOn
        || (m_logMode == LogIssues && m_largest > issueThreshold())
        // A file that was there before this graph opened it holds rows of another run.
        || !m_fileMadeHere;
    m_writer->closeFile(keep);
    m_fileDay = QDate();
}

void paintWidget::addSample(int value, int fullScale)
{
    if (m_period == Off)
        return;
    // Counters never go below 0; a negative text would make the rewritten line shorter.
    value = std::max(value, 0);
    m_fullScale = fullScale;
    // The vertical scale starts at the full scale, so small values stay low in the graph, and
    // m_largest passes m_fullScale only once a sample does.
    m_largest = std::max(m_largest, fullScale);
    const qint64 t = m_source ? m_source->connectionTimeMs() : 0;
    const bool delta = m_fullScale == 0;
    // A period runs from the moment its first value arrived, not from a round clock time. With a
    // period of 1000, a sample begun at 5300 takes in values up to 6299.
    if (t < m_nextSampleTime && !m_samples.isEmpty()) {
        GraphSample& s = m_samples.first();
        if (delta) {
            // Adds up movement in both directions: raw values 5, 8, 6 within one sample add 3 and
            // then 2, so ups and downs do not cancel out.
            s.value += std::abs(m_lastRaw - value);
            m_lastRaw = value;
        } else {
            s.value = std::max(s.value, value);
        }
        m_largest = std::max(m_largest, s.value);
        writeSample(false);
    } else {
        if (isVisible())
            update();
        GraphSample s;
        if (delta) {
            s.value = std::abs(m_lastRaw - value);
            m_lastRaw = value;
        } else {
            s.value = value;
        }
        s.time = t;
        m_samples.prepend(s);
        m_nextSampleTime = t + m_period;
        m_largest = std::max(m_largest, s.value);
        writeSample(true);
    }
    // Hidden, the widget may never have had a width: keep a day's worth of real-time samples.
    const int limit = width() > 1 ? width() : 4096;
    // One call adds at most one sample, so removing one is enough to hold the list below the
    // widget's width. The newest sample is never dropped, because the merge above and writeSample
    // use first().
    if (m_samples.size() >= limit && m_samples.size() > 1)
        m_samples.removeLast();
    // A new sample shifts the graph by one pixel, and a merge changes the newest value, so an open
    // tip is refreshed although the mouse did not move.
    if (QToolTip::isVisible() && underMouse() && m_mouse.x() > m_leftMargin)
        showValueTip();
}

// Needs at least one sample and a source, which writeSample has checked. Returns true only if
// another file was opened; on failure m_reference stays as it was.
bool paintWidget::openFile()
{
    const GraphSample& s = m_samples.first();
    const QDateTime when = m_reference.isValid() ? m_reference.addMSecs(s.time) : m_source->now();
    m_timeFormat = m_period == RealTime ? QStringLiteral("hh:mm:ss.zzz")
        : m_period == 60000             ? QStringLiteral("hh:mm")
                                        : QStringLiteral("hh:mm:ss");
    const QString name
        = QStringLiteral("%1/%2-%3.csv").arg(m_cegFolder, when.toString(QStringLiteral("yyyyMMdd-hhmmss")), m_label);
    m_fileDay = when.date();
    if (name == m_writer->fileName())
        return false;
    // The file of the day before stays whatever the log mode.
    m_writer->closeFile(true);
    QDir().mkpath(m_cegFolder);
    // Must be asked before the open, which can create the file; closeLog relies on the answer.
    const bool existed = QFile::exists(name);
    // Not for appending: the last line is rewritten in place while its period lasts.
    if (!m_writer->openFile(name, QIODevice::ReadWrite | QIODevice::Text))
        return false;
    m_fileMadeHere = !existed;
    const QByteArray header
        = m_fullScale != 0 ? QByteArrayLiteral("\"Time\",\"Maximum\"\n") : QByteArrayLiteral("\"Time\",\"Delta\"\n");
    m_writer->writeAt(-1, header.constData(), header.size());
    // Ties connection time to the wall clock once: a first sample at 5000 ms logged at 12:00:05
    // gives 12:00:00. Later row times and file names are computed from it, so they do not drift
    // against the samples.
    if (!m_reference.isValid())
        m_reference = m_source->now().addMSecs(-s.time);
    return true;
}

// With withTime a new row is begun and the offset behind its comma remembered; without it only the
// value at that offset is overwritten.
void paintWidget::writeSample(bool withTime)
{
    if (m_logMode == LogOff || m_samples.isEmpty() || !m_source)
        return;
    const GraphSample& s = m_samples.first();
    if (withTime) {
        const QDateTime when = m_reference.isValid() ? m_reference.addMSecs(s.time) : m_source->now();
        // A new file at the first sample of a new day: the rows of one sample never part.
        const bool newDay = m_fileDay.isValid() && when.date() != m_fileDay;
        if (m_writer->fileName().isEmpty() || newDay)
            openFile();
        // Evaluated again after openFile, which may just have set m_reference and also chooses
        // m_timeFormat.
        const QByteArray time
            = (m_reference.isValid() ? m_reference.addMSecs(s.time) : when).toString(m_timeFormat).toLatin1() + ',';
        m_writer->writeAt(-1, time.constData(), time.size());
        m_valuePosition = m_writer->position();
    }
    // Within a sample the value only grows, as a maximum or a sum of absolute differences, so its
    // text never gets shorter and an overwrite leaves no old digits behind: 9 may become 12, not
    // the reverse.
    const QByteArray value = QByteArray::number(s.value) + '\n';
    m_writer->writeAt(m_valuePosition, value.constData(), value.size());
}

// The menu is shared by all graphs, so its checks and enabled states are set from this graph
// before each display. Separators and the title are passed over because their missing data would
// read as period 0.
void paintWidget::on_customContextMenuRequested(QPoint pos)
{
    QMenu* menu = graphMenu();
    const QList<QAction*> actions = menu->actions();
    for (QAction* a : actions) {
        if (a->isSeparator() || a->objectName() == QLatin1String("title"))
            continue;
        const int d = a->data().toInt();
        if (d >= 0) {
            a->setChecked(d == m_period);
        } else if (d == kOpenLogFile) {
            a->setEnabled(m_period != 0 && m_logMode != LogOff);
        } else {
            a->setChecked(d == m_logMode);
            a->setEnabled(m_period != 0);
        }
    }
    // exec() returns null when the menu is dismissed, and then nothing changes.
    if (QAction* chosen = menu->exec(mapToGlobal(pos)))
        applyMenuChoice(chosen->data().toInt());
}

void paintWidget::applyMenuChoice(int data)
{
    if (data == kOpenLogFile) {
        const QString file = m_writer->fileName();
        if (file.isEmpty())
            return;
        // Pushes out pending rows so that the program opening the file finds them there.
        m_writer->flush();
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        return;
    }
    if (data == LogOff || data == LogOn || data == LogIssues) {
        // Switching logging on opens no file here; writeSample does so when the next sample
        // begins.
        m_logMode = data;
        if (data == LogOff)
            closeLog();
        if (m_settings)
            m_settings->setValue(QStringLiteral("Options/InfoWindow-%1-Log").arg(m_settingsName), m_logMode);
        return;
    }
    if (data < 0 || data == m_period)
        return;
    m_period = data;
    // Samples of different lengths cannot share one graph, so the list is emptied. The last raw
    // value is kept: with a counter at 5000, the next delta is taken from 5000 and not from 0.
    reset(true);
    if (m_settings)
        m_settings->setValue(QStringLiteral("Options/InfoWindow-%1-Grid").arg(m_settingsName), m_period);
}

void paintWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_leftMargin = 4 * QFontMetrics(tableFont()).averageCharWidth();
}

void paintWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int ymax = height() - 1;
    QColor green(Qt::darkGreen), orange(255, 148, 0), red(Qt::red);
    const QColor blue(QStringLiteral("#019fc9")), grid(QStringLiteral("#888cff"));
    if (m_themeStyle % 2 != 0) {
        green = green.lighter(150);
        orange = orange.lighter(150);
        red = red.lighter(150);
    }
    const GridIntervals g = gridFor(m_period);
    const bool delta = m_fullScale == 0;
    const int threshold = issueThreshold();
    int prevY = 0;
    for (int i = 0; i < m_samples.size(); ++i) {
        const GraphSample& s = m_samples[i];
        const int x = m_leftMargin + i;
        // Widened to 64 bits before multiplying, as value times height may exceed an int. With
        // ymax 40 and m_largest 10, a value of 5 gives h = 20. If m_largest is 0 there is nothing
        // to divide by.
        const int h = m_largest != 0 ? int(qint64(s.value) * ymax / m_largest) : s.value;
        const int y = ymax - h;
        // A line is due where a sample and its newer left neighbour fall into different intervals.
        // With a 10 s grid, 10200 and 9200 give 1 and 0, a dotted line; 60100 and 59100 also
        // differ in the minute, so the line is solid.
        if (i >= 1 && s.time / g.minor != m_samples[i - 1].time / g.minor) {
            const bool sameMajor = s.time / g.major == m_samples[i - 1].time / g.major;
            p.setPen(QPen(grid, 1, sameMajor ? Qt::DotLine : Qt::SolidLine));
            p.drawLine(x, 0, x, ymax);
            p.setPen(QPen(grid, 1, Qt::SolidLine));
            p.drawLine(x - 1, 0, x + 1, 0);
            p.drawPoint(x, 1);
            p.drawPoint(x, ymax - 1);
            p.drawLine(x - 1, ymax, x + 1, ymax);
        }
        // The half is an integer division: with a full scale of 5, values up to 2 are green, 3 to
        // 5 orange and 6 upwards red.
        QColor c;
        if (delta)
            c = s.value > threshold ? red : blue;
        else
            c = s.value > m_fullScale ? red : s.value > m_fullScale / 2 ? orange : green;
        p.setPen(QPen(c, 1));
        if (i == 0)
            p.drawPoint(x, y);
        else
            p.drawLine(x - 1, prevY, x, y);
        prevY = y;
    }
    if (m_largest != 0) {
        p.setPen(Qt::darkGray);
        p.drawText(rect(), Qt::AlignRight | Qt::AlignTop, QStringLiteral("^ %1").arg(m_largest));
    }
}

void paintWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_mouse = event->position();
    showValueTip();
    QWidget::mouseMoveEvent(event);
}

// The pixel distance from the left margin is the list index, because paintEvent draws one sample
// per pixel.
void paintWidget::showValueTip()
{
    const int index = int(m_mouse.x()) - m_leftMargin;
    if (index < 0 || index >= m_samples.size())
        return;
    const QPoint at = mapToGlobal(m_mouse.toPoint()) + QPoint(6, -48);
    // QToolTip does not move a tip whose text is unchanged; showing blanks first makes the second
    // call a change, so the tip follows the pointer even over equal values.
    QToolTip::showText(at, QStringLiteral("  "), this, QRect(), 1000);
    QToolTip::showText(at, QString::number(m_samples[index].value), this, QRect(), 1000);
}

graphWidgetItem::graphWidgetItem(
    const QString& text, int type, StatisticsSource* source, QSettings* settings, const QString& cegFolder)
    : QTableWidgetItem(text, type)
    , m_source(source)
{
    if (type == kGraphType) {
        m_graph = new paintWidget(source, settings, cegFolder);
        setFlags(flags() | Qt::ItemIsUserTristate);
    }
}

graphWidgetItem::~graphWidgetItem()
{
    // The QPointer is null if a table has already deleted the widget, and deleting null does
    // nothing.
    delete m_graph.data();
}

void graphWidgetItem::setValue(const QString& text, int fullScale)
{
    if (!m_graph) {
        setText(text);
        return;
    }
    // The change of running against m_active marks the edges of a call: the start clears the
    // graph, the end writes the text one last time, and afterwards text and graph stay until the
    // next start.
    const bool running = m_source && m_source->callRunning();
    if (running && !m_active)
        m_graph->reset(false);
    if (running) {
        setText(text);
        m_graph->addSample(text.toInt(), fullScale);
    } else if (m_active) {
        setText(text); // the final value
    }
    m_active = running;
    // The check box reports the graph's state: unchecked for no graph, partly checked for a graph
    // without log, checked for both.
    const Qt::CheckState state = m_graph->period() == 0 ? Qt::Unchecked
        : m_graph->logMode() == paintWidget::LogOff     ? Qt::PartiallyChecked
                                                        : Qt::Checked;
    if (checkState() != state)
        setCheckState(state);
}
