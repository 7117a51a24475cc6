#include "app/live/qualitywidget.h"

#include "app/services/xplatform.h"
#include "controller/clivelib.h"

#include <QActionGroup>
#include <QBitmap>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <cmath>

namespace
{

struct PeriodRow {
    int period, interval;
    const char* label;
    const char* menuText;
};
constexpr PeriodRow kPeriods[] = {
    { 60000, 200, QT_TRANSLATE_NOOP("QualityWidget", "1 m"), QT_TRANSLATE_NOOP("QualityWidget", "1 Minute") },
    { 720000, 1000, QT_TRANSLATE_NOOP("QualityWidget", "12 m"), QT_TRANSLATE_NOOP("QualityWidget", "12 Minutes") },
    { 3600000, 10000, QT_TRANSLATE_NOOP("QualityWidget", "1 h"), QT_TRANSLATE_NOOP("QualityWidget", "1 Hour") },
    { 43200000, 60000, QT_TRANSLATE_NOOP("QualityWidget", "12 h"), QT_TRANSLATE_NOOP("QualityWidget", "12 Hours") },
};
const QColor kGrid(136, 140, 255, 128);

} // namespace

QualityWidget::QualityWidget(QWidget* parent)
    : QWidget(parent)
    , m_scaleImage(QStringLiteral(":/qualityscale"))
    , m_pointerImage(QStringLiteral(":/progressmask"))
{
    setObjectName(QStringLiteral("qualityEye"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &QualityWidget::on_customContextMenuRequested);
    m_labelFont = font();
    const int px = font().pixelSize() > 0 ? font().pixelSize() : QFontMetrics(font()).height();
    m_labelFont.setPixelSize(std::max(1, px * 4 / 5));
    applyPeriod(m_period);
}

void QualityWidget::applyPeriod(int periodMs)
{
    m_period = periodMs;
    m_periodLabel.clear();
    for (const PeriodRow& r : kPeriods) {
        if (r.period == periodMs) {
            m_sampleInterval = r.interval;
            m_periodLabel = tr(r.label);
        }
    }
}

QMenu* QualityWidget::menu()
{
    if (m_menu)
        return m_menu;
    m_menu = new QMenu(this);
    m_title = m_menu->addAction(QString());
    m_title->setEnabled(false);
    m_menu->addSeparator();
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    for (const PeriodRow& r : kPeriods) {
        QAction* a = m_menu->addAction(QString());
        a->setCheckable(true);
        a->setData(r.period);
        group->addAction(a);
    }
    retranslate();
    return m_menu;
}

void QualityWidget::retranslate()
{
    if (!m_menu)
        return;
    m_title->setText(tr("Full Circle Period"));
    const QList<QAction*> actions = m_menu->actions();
    int i = 0;
    for (QAction* a : actions) {
        if (!a->data().isValid())
            continue;
        a->setText(tr(kPeriods[i].menuText));
        a->setChecked(kPeriods[i].period == m_period);
        ++i;
    }
    applyPeriod(m_period);
}

void QualityWidget::loadPeriod()
{
    if (QSettings* s = xplatform::instance().settings())
        applyPeriod(s->value(QStringLiteral("Options/QualityPeriod"), m_period).toInt());
    menu();
    retranslate();
}

void QualityWidget::reset()
{
    m_samples.clear();
    m_nextSampleTime = 0;
    m_maxValue = 0;
    update();
}

void QualityWidget::selectPeriod(QAction* action)
{
    if (!action)
        return;
    applyPeriod(action->data().toInt());
    if (QSettings* s = xplatform::instance().settings())
        s->setValue(QStringLiteral("Options/QualityPeriod"), m_period);
    reset();
}

void QualityWidget::on_customContextMenuRequested(QPoint pos)
{
    retranslate();
    selectPeriod(menu()->exec(mapToGlobal(pos)));
}

void QualityWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        on_customContextMenuRequested(event->position().toPoint());
}

void QualityWidget::addSample(int value, int fullScale)
{
    if (m_sampleInterval == 0)
        return;
    m_maxValue = std::max(m_maxValue, fullScale);
    const qint64 t = m_lib ? m_lib->connectionTimeMs() : 0;
    if (t < m_nextSampleTime && !m_samples.isEmpty()) {
        Sample& newest = m_samples.first();
        newest.value = std::max(newest.value, value);
        m_maxValue = std::max(m_maxValue, newest.value);
    } else {
        if (isVisible())
            update();
        m_samples.prepend({ value, t });
        m_nextSampleTime = t + m_sampleInterval;
        m_maxValue = std::max(m_maxValue, value);
    }
    if (m_samples.size() >= m_period / m_sampleInterval)
        m_samples.removeLast();
}

void QualityWidget::paintEvent(QPaintEvent*)
{
    if (m_sampleInterval == 0)
        return;
    const int h = height();
    const int c = (h - 1) & ~1;
    if (c <= 0)
        return;
    const int r = c / 2;
    const int e = (h - 1) / 2;
    const int f = c / 8;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    if (!m_samples.isEmpty()) {
        QPainterPath path(QPointF(r, r));
        const qsizetype oldest = std::min<qsizetype>(m_samples.size() - 1, m_period / m_sampleInterval);
        for (qsizetype i = oldest; i >= 0; --i) {
            const Sample& s = m_samples[i];
            const double v = m_maxValue ? double(s.value) * c / m_maxValue : 0.0;
            const double a = double(s.time) * 2 * M_PI / m_period;
            const double radius = f + (r - f) * v / c;
            path.lineTo(int(r + std::sin(a) * radius), int(r - std::cos(a) * radius));
        }
        path.closeSubpath();
        path.setFillRule(Qt::WindingFill);
        QPainterPath inner;
        inner.addEllipse(QPointF(r, r), f, f);
        p.save();
        p.setClipPath(path.subtracted(inner));
        p.drawImage(QRect(0, 0, c, c), m_scaleImage);
        p.restore();

        p.save();
        p.translate(e, e);
        p.rotate(double(m_samples.first().time) * 360.0 / m_period);
        p.drawImage(QRect(-r, -r, c, c), m_pointerImage);
        p.restore();
    }

    p.setPen(kGrid);
    p.setBrush(Qt::NoBrush);
    for (int radius : { r, 3 * f, c / 4, f })
        p.drawEllipse(QPoint(r, r), radius, radius);
    for (int deg = 0; deg < 360; deg += 30) {
        const double a = deg * M_PI / 180;
        const double from = (h - 1) / 8.0, to = e;
        p.drawLine(QPointF(r + std::sin(a) * from, r - std::cos(a) * from),
            QPointF(r + std::sin(a) * to, r - std::cos(a) * to));
    }
    if (!m_periodLabel.isEmpty() && c > 100) {
        QColor solid = kGrid;
        solid.setAlpha(255);
        p.setPen(solid);
        p.setFont(m_labelFont);
        const QRect box = QFontMetrics(m_labelFont).boundingRect(m_periodLabel);
        p.drawText(QRect(width() - box.width() - 2, height() - box.height(), box.width() + 2, box.height()),
            Qt::AlignRight | Qt::AlignTop, m_periodLabel);
    }
}
