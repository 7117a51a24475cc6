#include "video/previewwindow.h"

#include "video/videoview.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace
{

const QString kGeometryKey = QStringLiteral("Geometry/VideoPreview");

// Keeps a remembered rectangle on a screen that exists now.
QRect fitToScreen(QRect r)
{
    QScreen* screen = QGuiApplication::screenAt(r.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return r;
    const QRect area = screen->availableGeometry();
    r.setSize(r.size().boundedTo(area.size()));
    if (!area.contains(r))
        r.moveTopLeft(QPoint(std::clamp(r.left(), area.left(), area.right() - r.width() + 1),
            std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1)));
    return r;
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent, QSettings* settings)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowFlags(Qt::WindowFlags(int(windowFlags()) & 0xFF) | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new VideoView(this, 0);
    layout->addWidget(m_view);
    QRect def(0, 0, 640, 480);
    if (parent)
        def.moveTopLeft(parent->geometry().topRight() + QPoint(20, 0));
    m_rect = m_settings ? m_settings->value(kGeometryKey, def).toRect() : def;
    connect(m_view, &VideoView::signalSetVideoSize, this, &PreviewWindow::SetVideoSize);
    setStyleSheet(QStringLiteral("QGraphicsView{ background-color: black;}"));
}

void PreviewWindow::showPreview(bool on)
{
    m_view->setVideoVisible(true, false);
    setVisible(on);
}

void PreviewWindow::SetVideoSize(QSize s, bool mirror, bool upsidedwn)
{
    if (!s.isValid())
        return;
    m_view->setVideoSize(s, mirror, upsidedwn);
    if (isSizeGripEnabled())
        setMaximumSize(m_view->videoSize());
}

void PreviewWindow::nativeSizeChanged(QSizeF s)
{
    m_view->setFrameSize(int(s.width()), int(s.height()));
}

void PreviewWindow::showEvent(QShowEvent* event)
{
    if (isSizeGripEnabled()) {
        if (windowState() != Qt::WindowMaximized)
            setGeometry(fitToScreen(m_rect));
        if (m_view->videoSize().isValid())
            setMaximumSize(m_view->videoSize());
    }
    QDialog::showEvent(event);
}

void PreviewWindow::hideEvent(QHideEvent* event)
{
    if (isSizeGripEnabled()) {
        if (windowState() != Qt::WindowMaximized)
            m_rect = geometry();
        if (m_settings)
            m_settings->setValue(kGeometryKey, m_rect);
    }
    QDialog::hideEvent(event);
}

void PreviewWindow::resizeEvent(QResizeEvent*)
{
    // The dialog's own handling only moves the size grip; the view follows the layout.
}
