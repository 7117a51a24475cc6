#include "app/media/editor/envelope.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace envelope;

namespace
{

const QColor kItemColour(158, 152, 128);
const QColor kCurveColour(78, 76, 63);
const QColor kCursorColour(232, 52, 35);

} // namespace

Envelope::Envelope(QWidget* parent)
    : QFrame(parent)
    , m_repaint(new QTimer(this))
{
    m_repaint->setSingleShot(true);
    connect(m_repaint, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
}

PlaylistItem* Envelope::shownItem() const
{
    return hasItems() ? &m_items[m_points.shownFirst] : nullptr;
}

int Envelope::itemPoints() const
{
    return m_points.itemStarts.size() >= 2 ? m_points.itemStarts[1] - m_points.itemStarts[0] : 0;
}

void Envelope::ShowItems(PlaylistItem* items, int count, int index)
{
    m_gain = 1.0;
    m_clip = false;
    m_cursor = 0;
    m_items = items;
    m_count = items ? count : 0;
    m_points = buildPoints(items, m_count, index);
    emit NewLength(qlonglong(m_points.rangeStart - m_points.rangeEnd) * kPointMs);
    m_visible = m_points.total;
    m_firstVisible = 0;
    emit NewZoomDisplay(0, m_points.total, m_points.total);
    update();
}

void Envelope::UpdateLevels()
{
    refillValues(m_points, m_items);
    update();
}

void Envelope::SetSelectedRows(const QModelIndexList& rows)
{
    m_selectedRows.clear();
    for (const QModelIndex& i : rows)
        m_selectedRows << i.row();
    update();
}

// The range edges go into the shown item's first part; an edge on the file's end keeps the
// whole last point, so a whole-file range plays to the last frame.
void Envelope::writePart(bool start, int point)
{
    if (m_points.shownCount != 1)
        return;
    PlaylistItem* it = shownItem();
    if (!it || it->part_count <= 0 || !it->parts)
        return;
    const int64_t frames = (!start && point >= itemPoints()) ? it->total : pointToFrames(point, it->sample_rate);
    (start ? it->parts[0].start : it->parts[0].end) = int32_t(frames);
}

void Envelope::MoveEdge(int k)
{
    if (k == 0) {
        emit NewTime();
        return;
    }
    int& start = m_points.rangeStart;
    int& end = m_points.rangeEnd;
    const int total = m_points.total;
    bool movedStart;
    if (m_cursor == start) {
        start = std::clamp(start + k, 0, total);
        end = std::max(end, start);
        movedStart = true;
    } else if (m_cursor != end) {
        m_cursor = std::clamp(m_cursor + k, 0, total);
        emit NewTime();
        update();
        return;
    } else {
        end = std::clamp(end + k, 0, total);
        start = std::min(start, end);
        movedStart = false;
    }
    m_cursor = movedStart ? start : end;
    writePart(true, start);
    writePart(false, end);
    emit NewLength(qlonglong(end - start) * kPointMs);
    emit NewTime();
    update();
}

void Envelope::JumpToMark(int d)
{
    const int start = m_points.rangeStart, end = m_points.rangeEnd;
    int target;
    if (d > 0)
        target = m_cursor < start ? start : (m_cursor < end ? end : m_points.total);
    else if (d < 0)
        target = end < m_cursor ? end : (start < m_cursor ? start : 0);
    else
        target = start;
    m_cursor = target;
    ScrollToCursor();
    emit NewTime();
    update();
}

void Envelope::SetPlayPosition(qlonglong ms)
{
    const int point = int(std::clamp<qlonglong>(ms / kPointMs, 0, m_points.total));
    if (point == m_cursor)
        return;
    const int old = m_cursor;
    m_cursor = point;
    if (isHidden())
        return;
    if (point < m_firstVisible || point > m_firstVisible + m_visible) {
        ScrollToCursor();
        update();
        return;
    }
    const int a = XOfPoint(std::min(old, point)) + 5, b = XOfPoint(std::max(old, point)) + 7;
    update(a, 0, b - a + 1, height());
}

void Envelope::SetCursorMs(qlonglong ms)
{
    const int point = int(std::clamp<qlonglong>(ms / kPointMs, 0, m_points.total));
    if (point == m_cursor)
        return;
    m_cursor = point;
    if (isHidden())
        return;
    if (point < m_firstVisible || point > m_firstVisible + m_visible)
        ScrollToCursor();
    update();
}

void Envelope::startAt(int point)
{
    PlaylistItem* it = shownItem();
    if (!it)
        return;
    m_points.rangeStart = point;
    const int n = itemPoints();
    if (n - 25 < point) {
        // Within the last 500 ms: the whole item.
        m_points.rangeStart = 0;
        m_points.rangeEnd = n;
        writePart(false, n);
    } else if (point >= m_points.rangeEnd) {
        m_points.rangeEnd = n;
        writePart(false, n);
    }
    update();
    writePart(true, m_points.rangeStart);
    emit NewLength(qlonglong(m_points.rangeEnd - m_points.rangeStart) * kPointMs);
}

void Envelope::endAt(int point)
{
    PlaylistItem* it = shownItem();
    if (!it)
        return;
    m_points.rangeEnd = point;
    if (point < 25) {
        // Within the first 500 ms: the whole item.
        m_points.rangeEnd = itemPoints();
        m_points.rangeStart = 0;
        writePart(true, 0);
    } else if (m_points.rangeStart >= point) {
        m_points.rangeStart = 0;
        writePart(true, 0);
    }
    update();
    writePart(false, m_points.rangeEnd);
    emit NewLength(qlonglong(m_points.rangeEnd - m_points.rangeStart) * kPointMs);
}

void Envelope::SetStartAtCursor()
{
    startAt(m_cursor);
}

void Envelope::SetEndAtCursor()
{
    endAt(m_cursor);
}

void Envelope::Zoom(int d)
{
    const int w = width() - 2 * kInset;
    if (m_points.total == 0 || (d > 0 && w / 4 >= m_visible))
        return;
    const int x = XOfPoint(m_cursor) + kInset;
    m_visible = std::max(d <= 0 ? m_visible * 2 : m_visible / 2, std::max(1, w / 8));
    m_firstVisible = std::max(0, m_firstVisible + m_cursor - PointAtX(x));
    if (m_firstVisible + m_visible > m_points.total) {
        m_firstVisible = m_points.total - m_visible;
        if (m_firstVisible < 0) {
            m_firstVisible = 0;
            m_visible = m_points.total;
        }
    }
    ScrollToCursor();
    update();
}

void Envelope::SetView(int firstVisible, int visible)
{
    if (m_points.total == 0 || visible <= 0)
        return;
    m_visible = std::min(visible, m_points.total);
    m_firstVisible = std::clamp(firstVisible, 0, m_points.total - m_visible);
    emit NewZoomDisplay(m_firstVisible, m_points.total, m_visible);
    update();
}

void Envelope::SetFirstVisible(int point)
{
    m_firstVisible = point;
    if (!m_repaint->isActive())
        m_repaint->start(20);
}

void Envelope::ScrollToCursor()
{
    if (m_cursor < m_firstVisible)
        m_firstVisible = m_cursor - m_visible / 2;
    else if (m_cursor > m_firstVisible + m_visible)
        m_firstVisible = m_cursor - m_visible / 4;
    m_firstVisible = std::max(0, std::min(m_firstVisible, m_points.total - m_visible));
    emit NewZoomDisplay(m_firstVisible, m_points.total, m_visible);
}

int Envelope::PointAtX(int x) const
{
    const int w = width() - 2 * kInset;
    if (m_points.total == 0 || m_visible <= 0 || x <= kInset || w <= 0)
        return 0;
    return int(std::min<int64_t>(int64_t(x - kInset) * m_visible / w + m_firstVisible, m_points.total));
}

int Envelope::XOfPoint(int p) const
{
    const int w = width() - 2 * kInset;
    if (p < m_firstVisible || m_visible <= 0)
        return 0;
    if (p > m_firstVisible + m_visible)
        return w;
    return int(int64_t(w) * (p - m_firstVisible) / m_visible);
}

bool Envelope::SetLevel(double db)
{
    m_clip = false;
    if (db != 0) {
        m_gain = std::pow(10.0, db / 20.0);
        for (int i = std::max(0, m_points.rangeStart); i < m_points.rangeEnd && i < m_points.total; ++i)
            if (levelTenths(int(m_points.values[size_t(i)] * m_gain)) >= -1) {
                m_clip = true;
                break;
            }
    } else {
        m_gain = 1.0;
    }
    update();
    return m_clip;
}

void Envelope::mousePressEvent(QMouseEvent* event)
{
    m_press = event->position().toPoint();
    m_cursor = PointAtX(m_press.x());
    emit Clicked(qlonglong(m_cursor) * kPointMs);
    update();
    m_dragArmed = true;
}

void Envelope::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->position().toPoint();
    if (m_dragArmed) {
        if (std::abs(at.x() - m_press.x()) < 3)
            return;
        startAt(PointAtX(m_press.x()));
        m_dragArmed = false;
    }
    m_cursor = PointAtX(at.x());
    if (hasItems())
        endAt(m_cursor);
}

void Envelope::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    const int w = width() - 2 * kInset, h = height() - 2 * kInset;
    if (w <= 0 || h <= 0)
        return;
    p.translate(kInset, kInset);
    p.setClipRect(0, 0, w, h);
    if (m_visible <= 0)
        return;

    for (int i = 0; i < m_points.shownCount; ++i) {
        const int64_t from = m_points.itemStarts[size_t(i)] - m_firstVisible;
        const int64_t n = m_points.itemStarts[size_t(i) + 1] - m_points.itemStarts[size_t(i)];
        p.fillRect(QRectF(double(w) * from / m_visible, 0, double(w) * n / m_visible + 1, h), kItemColour);
    }

    const auto height = [&](int index) {
        const int v = m_points.values[size_t(index)];
        int level = levelTenths(v);
        if (index > m_points.rangeStart && index < m_points.rangeEnd)
            level = std::min(0, levelTenths(int(v * m_gain)));
        return double(h) * level / kBottomTenths;
    };
    m_path = QPainterPath();
    if (!m_points.values.empty()) {
        const int first = std::clamp(m_firstVisible, 0, m_points.total - 1);
        const int last = std::min(m_points.total, first + m_visible); // exclusive
        if (last - first > w) {
            for (int j = 0; j <= w; ++j) {
                const int a = first + int(int64_t(j) * (last - first) / w);
                const int b = std::max(a + 1, first + int(int64_t(j + 1) * (last - first) / w));
                double y = h;
                for (int i = a; i < b && i < last; ++i)
                    y = std::min(y, height(i));
                if (j == 0)
                    m_path.moveTo(j, y);
                else
                    m_path.lineTo(j, y);
            }
        } else {
            for (int i = first; i < last; ++i) {
                const double x = double(w) * (i - first) / m_visible;
                if (i == first)
                    m_path.moveTo(x, height(i));
                else
                    m_path.lineTo(x, height(i));
            }
        }
        // The last value holds to the right edge, then the shape closes along the bottom.
        m_path.lineTo(w, m_path.currentPosition().y());
        m_path.lineTo(w, h);
        m_path.lineTo(0, h);
        m_path.closeSubpath();
        p.setPen(kCurveColour);
        p.setBrush(kCurveColour);
        p.drawPath(m_path);
    }

    const int a = XOfPoint(m_points.rangeStart), b = XOfPoint(m_points.rangeEnd);
    p.fillRect(QRect(a, 0, std::max(1, b - a), h), m_clip ? QColor(255, 0, 0, 40) : QColor(255, 255, 255, 40));
    const int c = std::min(XOfPoint(m_cursor), w - 1);
    if (c >= 0) {
        p.setPen(kCursorColour);
        p.drawLine(c, 0, c, h);
    }
}
