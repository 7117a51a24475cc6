/*
 * Draws the rows of a log view along one horizontal time scale: level graphs, log texts and the
 * time axis itself. setup() starts a load only when the content changes; a new scale alone just
 * repaints. Files are read on the thread pool, and the results are handed back to the GUI thread,
 * where they are merged into the LogViewShared object that the rows have in common. Rows can
 * finish in either order, so both sides of the merge check for a graph beginning and a log event
 * that mean the same moment.
 */
#include "app/tools/logrows.h"

#include "app/tools/graphcursor.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QToolTip>

namespace
{

const QColor kBlue(0x01, 0x9f, 0xc9);
const QColor kGrid(0x88, 0x8c, 0xff);

struct Levels {
    QColor green { Qt::darkGreen }, orange { 255, 148, 0 }, red { Qt::red };
    explicit Levels(int themeStyle)
    {
        // Odd theme styles get colours 50 percent brighter.
        if (themeStyle % 2 != 0) {
            green = green.lighter(150);
            orange = orange.lighter(150);
            red = red.lighter(150);
        }
    }
};

// Runs work on the pool and hands its result to done on the GUI thread, while target lives.
template <class Target, class Work, class Done> void runAside(Target* target, Work work, Done done)
{
    // The widget may be deleted while the work runs. The pointer is therefore tested only on the
    // GUI thread, right before use, and the application object, not the widget, receives the call.
    QPointer<Target> self(target);
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result = std::move(result), done = std::move(done)]() mutable {
                if (self)
                    done(self.data(), std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace

paintLogGraph::paintLogGraph(LogViewShared* shared, LogRowHost* host, QWidget* parent)
    : QWidget(parent)
    , m_shared(shared)
    , m_host(host)
{
}

paintLogGraph::~paintLogGraph()
{
    if (m_cancel)
        m_cancel->store(true);
}

void paintLogGraph::setup(int id, const QString& title, QDate date, int msPerPixel, bool force)
{
    // The scale is a divisor throughout the painting, so it must not be 0.
    m_msPerPixel = std::max(msPerPixel, 1);
    if (force || title != m_title || date != m_date) {
        m_title = title;
        m_date = date;
        m_themeStyle = m_host ? m_host->themeStyle() : 1;
        // The range is read only when the content is reloaded, so a changed range needs force. 0
        // selects the summing display in paintEvent.
        m_range = m_host ? m_host->graphRange(id) : 0;
        loadData();
        setMouseTracking(true);
        setCursor(graphCursor());
    }
    update();
}

void paintLogGraph::loadData()
{
    // One load per widget at a time. A request during a load is only noted, and the finished load
    // starts the next one.
    if (m_loading) {
        m_again = true;
        return;
    }
    m_loading = true;
    m_scale = m_range;
    m_resolution = 0;
    struct Job {
        CegLoad load;
        QString name;
        QDate date;
    };
    // Copied into locals because the work runs on another thread and must not touch the widget.
    const QString folder = m_shared->folder;
    const QDate date = m_date;
    // Spaces become dashes for the file lookup: "Studio A" is loaded as "Studio-A".
    const QString name = QString(m_title).replace(QLatin1Char(' '), QLatin1Char('-'));
    runAside(
        this,
        [folder, date, name] {
            return Job { loadCegFiles(folder, date, name), name, date };
        },
        [](paintLogGraph* self, Job job) {
            self->m_loading = false;
            // The title or date may have changed during the load. The job carries the dashed name,
            // so the title is converted again for the comparison.
            const bool stale = job.date != self->m_date
                || job.name != QString(self->m_title).replace(QLatin1Char(' '), QLatin1Char('-'));
            if (stale || self->m_again) {
                // Cleared before the restart, or the next result would be thrown away as well.
                self->m_again = false;
                self->loadData();
                return;
            }
            self->apply(job.load);
        });
}

void paintLogGraph::apply(const CegLoad& load)
{
    m_points = load.points;
    m_resolution = load.resolution;
    m_timeFormat = m_resolution == 60000 ? QStringLiteral("hh:mm")
        : m_resolution == 1000           ? QStringLiteral("hh:mm:ss")
                                         : QStringLiteral("hh:mm:ss.zzz");
    // A beginning is added only if no event is known at the same time or one or two seconds later:
    // 10:00:00 is dropped when 10:00:02 is there. Those added are also noted in beginnings, so
    // that a log loaded later can replace them.
    for (const QTime& t : load.beginnings) {
        bool taken = false;
        for (int s = 0; s <= 2 && !taken; ++s)
            taken = m_shared->events.contains(t.addSecs(s));
        if (!taken) {
            m_shared->events.insert(t, tr("Begin transmission"));
            m_shared->beginnings.insert(t);
        }
    }
    // Only ever extended here, so the axis reaches as far as the longest graph. Relies on the
    // points being in time order.
    if (!m_points.isEmpty() && m_points.last().time > m_shared->timeExtent)
        m_shared->timeExtent = m_points.last().time;
    update();
    emit loaded();
}

void paintLogGraph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Grid spacing follows the scale: 10 seconds and 1 minute by default, 1 and 10 minutes from
    // 5000 ms per pixel, 10 minutes and 1 hour from 60000.
    qint64 minor = 10000, major = 60000;
    if (m_msPerPixel >= 60000) {
        minor = 600000;
        major = 3600000;
    } else if (m_msPerPixel >= 5000) {
        minor = 60000;
        major = 600000;
    }
    const int sumThreshold = m_resolution == 60000 ? 30 : 1;
    const int h = height() - 1;
    const int labelLine = QFontMetrics(font()).boundingRect(m_timeFormat).height();
    const Levels levels(m_themeStyle);
    p.setPen(Qt::darkGray);
    // Places the captions at the start of the view, so they do not stay behind at time 0.
    const int startX = int(m_shared->viewStart / m_msPerPixel);
    if (m_points.isEmpty()) {
        p.drawText(startX, labelLine, tr("CEG not available for this day"));
        return;
    }
    p.drawText(startX, labelLine, QStringLiteral("^%1").arg(m_scale));
    const bool sum = m_range == 0;
    qint64 running = 0;
    int prevX = 0, prevY = h;
    qint64 prevT = 0;
    QColor prevColour = kBlue;
    bool first = true;
    for (const GraphPoint& pt : m_points) {
        const int x = int(pt.time / m_msPerPixel);
        // When summing, one unit is one pixel. Otherwise the range fills the height: with h 100
        // and range 2000, a value of 500 gives y 75. The 64-bit product avoids overflow.
        const int y = sum ? h - pt.value : h - int(qint64(pt.value) * h / m_range);
        int fromX = prevX, fromY = prevY;
        // A gap of more than 5 pixels closes a run of points and writes its sum or maximum. With
        // points at x 10, 13 and 20, the first two form one run and the third starts another.
        if (!first && x > prevX + 5) {
            if (running != 0) {
                p.setPen(prevColour);
                p.drawText(prevX, labelLine, QString::fromLatin1(sum ? "Sum=%1" : "Max=%1").arg(running));
            }
            running = 0;
            fromX = x; // a step: the line starts straight below the point
        }
        if (!first) {
            const qint64 t = pt.time;
            // A grid line is drawn at the first point past a boundary, not on the boundary itself.
            // From 59 to 61 seconds crosses both the 10-second and the 1-minute boundary, so that
            // line is solid.
            if (t / minor != prevT / minor) {
                const bool newMajor = t / major != prevT / major;
                p.setPen(QPen(kGrid, 1, newMajor ? Qt::SolidLine : Qt::DotLine));
                p.drawLine(x, 0, x, h);
                p.setPen(QPen(kGrid, 1));
                p.drawLine(x - 1, 0, x + 1, 0);
                p.drawLine(x - 1, h, x + 1, h);
            }
        }
        QColor c;
        if (sum) {
            // The colour follows the sum of the run so far, so a run turns red at the point that
            // passes the threshold.
            running += pt.value;
            c = running > sumThreshold ? levels.red : kBlue;
        } else {
            running = std::max<qint64>(running, pt.value);
            // With a range of 2000, 1000 is still green, 1001 is orange and 2001 is red.
            c = pt.value > m_range ? levels.red : pt.value > m_range / 2 ? levels.orange : levels.green;
        }
        p.setPen(QPen(c, 1));
        if (first)
            p.drawPoint(x, y);
        else
            p.drawLine(fromX, fromY, x, y);
        prevX = x;
        prevT = pt.time;
        prevY = y;
        prevColour = c;
        first = false;
    }
    // No gap follows the last run, so its figure is written here, at the bottom edge.
    if (running != 0) {
        p.setPen(prevColour);
        p.drawText(prevX, h, QString::fromLatin1(sum ? "Sum=%1" : "Max=%1").arg(running));
    }
}

void paintLogGraph::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    if (m_points.size() < 2)
        return;
    // Reverses the x calculation of paintEvent, then looks for the two neighbouring points around
    // that time and shows the larger value. Before the first point and from the last one on there
    // is no tooltip.
    const qint64 t = qint64(event->position().x()) * m_msPerPixel;
    for (qsizetype i = 0; i + 1 < m_points.size(); ++i) {
        if (m_points[i].time <= t && m_points[i + 1].time > t) {
            const int v = std::max(m_points[i].value, m_points[i + 1].value);
            QToolTip::showText(event->globalPosition().toPoint() + QPoint(6, -48), QString::number(v), this);
            return;
        }
    }
}

paintLogText::paintLogText(LogViewShared* shared, LogRowHost* host, QWidget* parent)
    : QWidget(parent)
    , m_shared(shared)
    , m_host(host)
{
}

paintLogText::~paintLogText()
{
    // The running job holds its own reference to the flag, so the flag outlives this widget.
    if (m_cancel)
        m_cancel->store(true);
}

void paintLogText::setup(int mode, const QString& title, QDate date, int msPerPixel, bool force)
{
    m_msPerPixel = std::max(msPerPixel, 1);
    if (force || title != m_title || date != m_date || mode != m_mode) {
        m_mode = mode;
        m_title = title;
        m_date = date;
        m_themeStyle = m_host ? m_host->themeStyle() : 1;
        loadData();
    }
    update();
}

void paintLogText::loadData()
{
    // The axis has nothing to load. If a load from another mode is still running, its result no
    // longer matches the mode and leads back here.
    if (m_mode == TimeAxis) {
        m_entries.clear();
        return;
    }
    if (m_loading) {
        m_again = true;
        return;
    }
    m_loading = true;
    setCursor(Qt::BusyCursor);
    struct Job {
        LogTextReader::Result result;
        QDate date;
        int mode;
    };
    const QString folder = m_shared->folder;
    const int days = m_host ? m_host->loggingDays() : 0;
    const QDate date = m_date;
    const int mode = m_mode;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    auto reader = m_reader;
    auto cancel = m_cancel;
    runAside(
        this,
        [reader, cancel, folder, days, date, mode] {
            return Job { reader->read(folder, days, date, mode, cancel.get()), date, mode };
        },
        [](paintLogText* self, Job job) {
            self->m_loading = false;
            self->unsetCursor();
            // A result for another date or mode is dropped and the load repeated with the current
            // values.
            if (job.date != self->m_date || job.mode != self->m_mode || self->m_again) {
                self->m_again = false;
                self->loadData();
                return;
            }
            self->m_entries = job.result.entries;
            for (auto it = job.result.days.cbegin(); it != job.result.days.cend(); ++it)
                self->m_shared->days.insert(it.key(), it.value());
            LogViewShared& shared = *self->m_shared;
            for (auto it = job.result.events.cbegin(); it != job.result.events.cend(); ++it) {
                // A graph's beginning up to two seconds before a log event gives way to it.
                const QTime whole = QTime::fromMSecsSinceStartOfDay(it.key().msecsSinceStartOfDay() / 1000 * 1000);
                for (int s = 0; s <= 2; ++s) {
                    const QTime b = whole.addSecs(-s);
                    // Subtracting near midnight wraps to the end of the day: 00:00:01 less two
                    // seconds is 23:59:59, which the comparison rejects. Only times noted in
                    // beginnings are removed, so other events stay.
                    if (b <= whole && shared.beginnings.remove(b))
                        shared.events.remove(b);
                }
                if (!shared.events.contains(it.key()))
                    shared.events.insert(it.key(), it.value());
            }
            self->update();
            emit self->loaded();
        });
}

void paintLogText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFontMetrics fm(font());
    m_margin = fm.leading();
    const QColor text = m_themeStyle % 2 != 0 ? QColor(Qt::darkGray) : kBlue;
    const int h = height() - 1;
    if (m_mode == TimeAxis) {
        // The step grows with the scale to keep the labels apart: 1000 ms per pixel gives a mark
        // every 60 pixels, and so does 60000 with hourly marks.
        qint64 step = 3600000;
        if (m_msPerPixel < 2000)
            step = 60000;
        else if (m_msPerPixel < 5000)
            step = 300000;
        else if (m_msPerPixel < 30000)
            step = 600000;
        else if (m_msPerPixel < 60000)
            step = 1800000;
        for (qint64 t = 0; t < m_shared->timeExtent; t += step) {
            const int x = m_margin + int(t / m_msPerPixel);
            p.setPen(QPen(kGrid, 1));
            p.drawLine(x, 0, x, h);
            p.drawLine(x - 2, 0, x + 2, 0);
            p.drawLine(x - 2, h, x + 2, h);
            p.setPen(text);
            // The remainder keeps the time within one day, so an axis longer than 24 hours starts
            // again at 00:00.
            const QString label = QTime::fromMSecsSinceStartOfDay(int(t % 86400000)).toString(QStringLiteral(" hh:mm"));
            p.drawText(QRect(x, 0, fm.horizontalAdvance(label) + 4, height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        }
        return;
    }
    p.setPen(text);
    if (m_entries.isEmpty()) {
        p.drawText(int(m_shared->viewStart / m_msPerPixel), fm.ascent(), tr("Log not available for this day"));
        return;
    }
    QRect placed; // union of the boxes placed so far
    for (const LogEntry& e : m_entries) {
        QString s = e.text;
        // The coarser the scale, the shorter the text. Above 2000 ms per pixel "Connected: studio"
        // becomes "Connected", and above 5000 only "Co".
        if (m_msPerPixel > 2000) {
            const qsizetype colon = s.indexOf(QLatin1Char(':'));
            if (colon >= 0)
                s = s.left(colon);
            else if (m_mode == Sip)
                s = s.trimmed().section(QLatin1Char(' '), 0, 0);
            else
                s = s.left(8);
        }
        if (m_msPerPixel > 5000)
            s = s.left(2);
        QRect box = fm.boundingRect(s);
        box.moveTopLeft(QPoint(m_margin + int(e.time / m_msPerPixel), 0));
        // A box that overlaps those before it goes below them: with boxes 15 pixels high the
        // second starts at y 15. If it would pass the bottom, it returns to the top and a new
        // group begins, so texts may then overlap. A box that is clear of the group also starts a
        // new one at the top.
        if (!placed.isNull() && box.intersects(placed)) {
            box.moveTop(placed.bottom() + 1);
            if (box.bottom() > h) {
                box.moveTop(0);
                placed = QRect();
            }
        } else {
            placed = QRect();
        }
        p.setPen(kGrid);
        // The line down from the left edge marks the time of the entry, however low its text was
        // moved.
        p.drawLine(box.left(), box.bottom(), box.left(), h);
        p.drawLine(box.left(), box.bottom(), box.left() + 3, box.bottom() - 3);
        p.setPen(text);
        // Text is drawn from its baseline, which lies above the bottom of the box by the descent.
        p.drawText(box.bottomLeft() - QPoint(0, fm.descent()), s);
        placed = placed.isNull() ? box : placed.united(box);
    }
}
