#include "app/live/levelmeter.h"

#include "controller/clivelib.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace
{

constexpr int kMarks[8] = { 4, 15, 24, 32, 40, 47, 53, 58 };
const char* const kMarkLabels[8] = { "-40", "-25", "-20", "-15", "-10", "-6", "-3", " 0" };
const QColor kGreen(20, 216, 20), kOrange(255, 148, 0), kRed(232, 52, 35);

int barOf(int level)
{
    return std::max(0, LevelMeter::kSegments - level * 7 / 8);
}

int markerOf(int peak)
{
    const int m = LevelMeter::kSegments - peak * 7 / 8;
    return m < 0 ? 0 : std::min(m, LevelMeter::kSegments);
}

int gaugeOf(int32_t value, int scale)
{
    return value < 0 ? 0 : std::min(5, value / scale + 1);
}

} // namespace

LevelMeter::LevelMeter(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("_LevelMeter"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_scaleFont.setFamily(QStringLiteral("Arial"));
    layoutRows(-1, -1);
}

void LevelMeter::StartLevelMeter(bool on)
{
    if (on) {
        if (!m_timer) {
            m_timer = new QTimer(this);
            m_timer->setTimerType(Qt::PreciseTimer);
            connect(m_timer, &QTimer::timeout, this, &LevelMeter::myTimer);
        }
        m_timer->start(30);
        return;
    }
    if (m_timer)
        m_timer->stop();
    myTimer();
    // Nothing flows once the meter stops, whatever the last levels said.
    if (m_audio) {
        m_audio = false;
        emit audioRunning(false);
    }
}

bool LevelMeter::running() const
{
    return m_timer && m_timer->isActive();
}

void LevelMeter::layoutRows(int sendCount, int receiveCount)
{
    const int counts[2] = { sendCount < 0 ? 2 : sendCount, receiveCount < 0 ? 2 : receiveCount };
    for (int g = 0; g < 2; ++g) {
        const int n = std::min(counts[g], kRows);
        m_rowHeight[g] = n > 0 ? m_barHeight / n : 0;
        for (int row = 0; row < kRows; ++row)
            for (int i = 0; i < kSegments + 2; ++i)
                m_rects[g][row][i] = QRect(i * m_step, row * m_rowHeight[g], m_segWidth, m_rowHeight[g]);
    }
}

bool LevelMeter::applyLevels(
    const MeterValueRecord& send, const MeterValueRecord& receive, const int32_t* stat1, const int32_t* stat2)
{
    const int counts[2] = { send.channels < 0 ? 2 : std::min(send.channels, kRows),
        receive.channels < 0 ? 2 : std::min(receive.channels, kRows) };
    bool changed = false;
    for (int g = 0; g < 2; ++g) {
        if (counts[g] != m_groups[g].channels) {
            m_groups[g].channels = counts[g];
            changed = true;
        }
    }
    if (changed) {
        m_fullRepaint = 4;
        layoutRows(counts[0], counts[1]);
    }
    m_groups[0].gauge = stat1 ? gaugeOf(stat1[0], 250) : 0;
    m_groups[1].gauge = stat2 ? gaugeOf(stat2[0], 25) : 0;

    Group& s = m_groups[0];
    for (int i = 0; i < s.channels; ++i) {
        s.clip[i] = (send.peak[i] & 0x10000) != 0;
        const int peak = send.peak[i] & 0xffff;
        s.bar[i] = barOf(send.level[i]);
        s.marker[i] = markerOf(peak);
        s.hold[i] = s.clip[i] ? 80 : std::max(s.hold[i], s.bar[i]);
    }
    Group& r = m_groups[1];
    for (int i = 0; i < r.channels; ++i) {
        r.bar[i] = barOf(receive.level[i]);
        r.marker[i] = markerOf(receive.peak[i]);
        r.hold[i] = std::max(r.hold[i], r.bar[i]);
    }
    return m_fullRepaint > 0;
}

LevelMeter::RemoteValues LevelMeter::remoteValues() const
{
    RemoteValues v;
    const Group& s = m_groups[0];
    const Group& r = m_groups[1];
    int sum = 0;
    for (int i = 0; i < r.channels; ++i)
        sum += r.marker[i];
    v.receiveMean = r.channels > 0 ? sum / r.channels : 0;
    sum = 0;
    for (int i = 0; i < s.channels; ++i)
        sum += s.clip[i] ? 80 : s.marker[i];
    v.sendMean = s.channels > 0 ? sum / s.channels : 0;
    v.receiveGauge = r.gauge * 16;
    v.sendGauge = s.gauge * 16;
    return v;
}

void LevelMeter::myTimer()
{
    if (!m_lib)
        return;
    MeterValueRecord send {}, receive {};
    const bool audio = m_lib->MeterLevels(send, receive);
    if (audio != m_audio) {
        m_audio = audio;
        emit audioRunning(audio);
    }
    int32_t stat1[9], stat2[9];
    std::fill(std::begin(stat1), std::end(stat1), -1);
    std::fill(std::begin(stat2), std::end(stat2), -1);
    m_lib->MeterStatus(stat1, stat2);
    m_showQuality = m_lib->options().statusTags;
    if (applyLevels(send, receive, stat1, stat2)) {
        update();
    } else {
        for (const Group& g : m_groups)
            update(0, g.top, width(), m_barHeight);
    }
    const RemoteValues v = remoteValues();
    m_lib->UpdateRemoteLevels(v.receiveMean, v.sendMean, v.receiveGauge, v.sendGauge);
    // The controller takes the holds and they start again.
    m_lib->UpdateRemoteChannelLevels(
        m_groups[1].channels, m_groups[1].hold.data(), m_groups[0].channels, m_groups[0].hold.data());
}

void LevelMeter::paintEvent(QPaintEvent* event)
{
    const int W = width(), H = height();
    m_c = ((H + 20) / 20) & ~1;
    const bool dual = m_groups[0].channels > 0 && m_groups[1].channels > 0;
    m_barHeight = (dual ? H / 3 : H / 2) & ~7;
    const int e = m_showQuality ? 5 : 0;
    m_step = std::max(1, W / (kSegments + e));
    m_segWidth = std::max(1, m_step - m_c / 2);
    m_gaugeX = W - m_step * e;
    m_gaugeWidth = m_step * e - m_c / 2;
    if (W != m_lastW || H != m_lastH) {
        m_scaleFont.setPixelSize(std::max(1, H - (m_c + m_barHeight) * 2));
        m_lastW = W;
        m_lastH = H;
        layoutRows(m_groups[0].channels, m_groups[1].channels);
    }
    if (dual) {
        m_groups[0].top = 0;
        m_groups[1].top = H - m_barHeight;
    } else {
        m_groups[0].top = m_groups[1].top = (H - m_barHeight) / 2 + m_c;
        if (m_groups[0].top + m_barHeight > H)
            m_groups[0].top = m_groups[1].top = (H - m_barHeight) / 2;
    }
    if (m_fullRepaint > 0)
        --m_fullRepaint;

    QPainter p(this);
    const QRect area = event->rect();
    p.fillRect(area, palette().color(QPalette::Window).darker(400));
    p.setPen(Qt::NoPen);
    const QColor text = palette().color(QPalette::Text);
    if (dual && area.intersects(QRect(0, m_barHeight, W, H - 2 * m_barHeight))) {
        p.setFont(m_scaleFont);
        p.setPen(text);
        const QFontMetrics fm(m_scaleFont);
        for (int i = 0; i < 8; ++i) {
            const QString label = QString::fromLatin1(kMarkLabels[i]);
            const int x = m_step * kMarks[i] + m_segWidth / 2 - fm.horizontalAdvance(label) / 2;
            p.drawText(QRect(x, H / 2 - fm.height() / 2, fm.horizontalAdvance(label) + 2, fm.height()),
                Qt::AlignLeft | Qt::AlignTop, label);
        }
        p.setPen(Qt::NoPen);
        for (int mark : kMarks) {
            const int x = m_step * mark + m_segWidth;
            p.fillRect(x, m_groups[0].top + m_barHeight, std::max(1, m_c / 2), m_c, text);
            p.fillRect(x, m_groups[1].top - m_c, std::max(1, m_c / 2), m_c, text);
        }
    }
    for (int g = 0; g < 2; ++g) {
        const Group& grp = m_groups[g];
        if (grp.channels <= 0 || !area.intersects(QRect(0, grp.top, W, m_barHeight)))
            continue;
        paintGroup(p, grp, g == 0);
    }
}

void LevelMeter::paintGroup(QPainter& p, const Group& g, bool send)
{
    const QColor bar = palette().color(QPalette::HighlightedText);
    const QColor unlit = palette().color(QPalette::Highlight);
    if (m_showQuality && g.gauge > 0) {
        const int P = m_barHeight / 5;
        const int bottom = g.top + m_barHeight;
        p.fillRect(m_gaugeX, g.top, m_gaugeWidth, m_barHeight, unlit.darker(150));
        const int green = std::min(g.gauge, 2) * P;
        p.fillRect(m_gaugeX, bottom - green, m_gaugeWidth, green, kGreen);
        if (g.gauge > 2) {
            const int orange = std::min(g.gauge, 4) * P;
            p.fillRect(m_gaugeX, bottom - orange, m_gaugeWidth, orange - green, kOrange);
        }
        if (g.gauge == 5)
            p.fillRect(m_gaugeX, g.top, m_gaugeWidth, m_barHeight - 4 * P, kRed);
    }
    const int gi = send ? 0 : 1;
    p.save();
    p.translate(0, g.top);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < g.channels; ++row) {
        const QRect* rects = m_rects[gi][row].data();
        const QColor off = g.channels > 2 && (row & 1) ? unlit.darker(125) : unlit;
        p.setBrush(off);
        if (g.bar[row] < kSegments)
            p.drawRects(rects + g.bar[row], kSegments - g.bar[row]);
        p.setBrush(bar);
        if (g.bar[row] > 0)
            p.drawRects(rects, g.bar[row]);
        if (g.marker[row] > 1) {
            QColor mark = bar;
            if (send && g.clip[row])
                mark = kRed;
            else if (send && g.marker[row] == kSegments)
                mark = kOrange;
            p.setBrush(mark);
            p.drawRects(rects + g.marker[row] - 2, 2);
        }
    }
    p.restore();
}
