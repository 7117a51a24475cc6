#include "video/videoview.h"

#include "logging/log.h"

#include <QGraphicsSceneMouseEvent>
#include <QGraphicsVideoItem>
#include <QMetaObject>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace
{

// BT.601 limited range in fixed point with 10 fractional bits; one RGB32 pixel.
inline uint32_t rgb(int y, int ur, int ug, int ub)
{
    const int yt = y >= 16 ? (y - 16) * 1192 : 0;
    const int r = std::clamp(yt + ur, 0, 262143) >> 10;
    const int g = std::clamp(yt - ug, 0, 262143) >> 10;
    const int b = std::clamp(yt + ub, 0, 262143) >> 10;
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

struct Chroma {
    int r = 0, g = 0, b = 0;
    void set(int u, int v)
    {
        r = (v - 128) * 1634;
        g = (u - 128) * 400 + (v - 128) * 833;
        b = (u - 128) * 2066;
    }
};

} // namespace

void VideoItem::setItemSize(QSizeF size)
{
    setRect(0, 0, size.width(), size.height());
    setTransformOriginPoint(rect().center());
    if (displayFlags & ScaleDownToItem)
        setScaleDownToSize(int(rect().width()), int(rect().height()));
}

void VideoItem::setScaleDownToSize(int targetWidth, int targetHeight)
{
    if (targetWidth == 0 || targetHeight == 0) {
        log_printf(2, "|setScaleDownToSize : Item has no size");
        return;
    }
    QMutexLocker g(&m_mutex);
    int f = 1;
    const int sw = m_sourceSize.width(), sh = m_sourceSize.height();
    if (targetWidth < sw && targetHeight < sh) {
        f = std::max(sw / targetWidth, sh / targetHeight);
        while (f > 0 && sw % f != 0)
            --f;
        f = std::max(f, 1);
    }
    m_scaleDown = f;
}

void VideoItem::applyScaleMode()
{
    if (displayFlags & ScaleDownTo320x240)
        setScaleDownToSize(320, 240);
    if (displayFlags & ScaleDownToItem)
        setScaleDownToSize(int(rect().width()), int(rect().height()));
    if (displayFlags & ScaleItemToFit) {
        QMutexLocker g(&m_mutex);
        if (m_sourceSize.width() > 0 && m_sourceSize.height() > 0)
            setScale(std::min(float(m_scaleDown * rect().width()) / float(m_sourceSize.width()),
                float(m_scaleDown * rect().height()) / float(m_sourceSize.height())));
    }
}

void VideoItem::prepare(int width, int height)
{
    const int w = width / m_scaleDown, h = height / m_scaleDown;
    if (m_image.width() != w || m_image.height() != h || m_image.format() != QImage::Format_RGB32)
        m_image = QImage(w, h, QImage::Format_RGB32);
}

void VideoItem::copyBitsNV(
    const uint8_t* luma, const uint8_t* chroma, int width, int height, int bytesPerLine, bool uFirst)
{
    if (width > bytesPerLine) {
        log_printf(2, "|copyBitsNV bytesPerLine < w %d", bytesPerLine);
        return;
    }
    QMutexLocker g(&m_mutex);
    const int f = m_scaleDown;
    prepare(width, height);
    if (m_image.isNull())
        return;
    const int wOut = width / f, hOut = height / f;
    const int ui = uFirst ? 0 : 1, vi = 1 - ui;
    Chroma c;
    for (int k = 0; k < hOut; ++k) {
        const int r = k * f;
        const uint8_t* y = luma + size_t(r) * size_t(bytesPerLine);
        const uint8_t* uv = chroma + size_t(r / 2) * size_t(bytesPerLine);
        auto* out = reinterpret_cast<uint32_t*>(m_image.scanLine(displayFlags & UpsideDown ? hOut - 1 - k : k));
        for (int i = 0; i < wOut; ++i) {
            const int col = i * f;
            if (f > 1 || (col & 1) == 0) {
                const int pair = col & ~1;
                c.set(uv[pair + ui], uv[pair + vi]);
            }
            out[i] = rgb(y[col], c.r, c.g, c.b);
        }
    }
}

void VideoItem::copyBitsY420P(const uint8_t* data, int width, int height, int bytesPerLine, bool uFirst)
{
    if (width > bytesPerLine) {
        log_printf(2, "|copyBitsY420P bytesPerLine < w %d", bytesPerLine);
        return;
    }
    QMutexLocker g(&m_mutex);
    const int f = m_scaleDown;
    prepare(width, height);
    if (m_image.isNull())
        return;
    // Tightly packed planes: luma, then two chroma planes of half width and half height.
    const int cw = (bytesPerLine + 1) / 2;
    const uint8_t* first = data + size_t(height) * size_t(bytesPerLine);
    const uint8_t* second = first + size_t(cw) * size_t((height + 1) / 2);
    const uint8_t* up = uFirst ? first : second;
    const uint8_t* vp = uFirst ? second : first;
    const int wOut = width / f, hOut = height / f;
    Chroma c;
    for (int k = 0; k < hOut; ++k) {
        const int r = k * f;
        const uint8_t* y = data + size_t(r) * size_t(bytesPerLine);
        const size_t crow = size_t(r / 2) * size_t(cw);
        auto* out = reinterpret_cast<uint32_t*>(m_image.scanLine(displayFlags & UpsideDown ? hOut - 1 - k : k));
        for (int i = 0; i < wOut; ++i) {
            const int col = i * f;
            if (f > 1 || (col & 1) == 0)
                c.set(up[crow + size_t(col / 2)], vp[crow + size_t(col / 2)]);
            out[i] = rgb(y[col], c.r, c.g, c.b);
        }
    }
}

void VideoItem::copyBitsYUV(const uint8_t* data, int width, int height, int bytesPerLine, bool chromaFirst)
{
    if (2 * width != bytesPerLine)
        log_printf(2, "|copyBitsYUV bytesPerLine != 2*w");
    if (2 * width > bytesPerLine)
        return; // a row would be read past its end
    QMutexLocker g(&m_mutex);
    const int f = m_scaleDown;
    prepare(width, height);
    if (m_image.isNull())
        return;
    const int wOut = width / f, hOut = height / f;
    const int yo = chromaFirst ? 1 : 0, co = chromaFirst ? 0 : 1;
    Chroma c;
    for (int k = 0; k < hOut; ++k) {
        const uint8_t* row = data + size_t(k * f) * size_t(bytesPerLine);
        auto* out = reinterpret_cast<uint32_t*>(m_image.scanLine(displayFlags & UpsideDown ? hOut - 1 - k : k));
        for (int i = 0; i < wOut; ++i) {
            const int col = i * f;
            const int pair = (col & ~1) * 2;
            if (f > 1 || (col & 1) == 0)
                c.set(row[pair + co], row[pair + co + 2]);
            out[i] = rgb(row[col * 2 + yo], c.r, c.g, c.b);
        }
    }
}

void VideoItem::copyFrame(const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat)
{
    if (!data || width <= 0 || height <= 0)
        return;
    QImage::Format direct = QImage::Format_Invalid;
    switch (pixelFormat) {
    case Argb32:
        direct = QImage::Format_ARGB32;
        break;
    case Argb32Premultiplied:
        direct = QImage::Format_ARGB32_Premultiplied;
        break;
    case Rgb32:
        direct = QImage::Format_RGB32;
        break;
    case Rgb24:
        direct = QImage::Format_RGB888;
        break;
    case Rgb565:
        direct = QImage::Format_RGB16;
        break;
    default:
        break;
    }
    if (direct != QImage::Format_Invalid) {
        QMutexLocker g(&m_mutex);
        if (m_image.width() != width || m_image.height() != height || m_image.format() != direct)
            m_image = QImage(width, height, direct);
        const int line = int(m_image.bytesPerLine());
        const int src = bytesPerLine > 0 ? bytesPerLine : line;
        const int copy = std::min(line, src);
        for (int r = 0; r < height; ++r)
            std::memcpy(m_image.scanLine(displayFlags & UpsideDown ? height - 1 - r : r),
                data + size_t(r) * size_t(src), size_t(copy));
        return;
    }
    if (QSize(width, height) != sourceSize()) {
        setSourceSize(QSize(width, height));
        applyScaleMode();
    }
    switch (pixelFormat) {
    case Yuv420P:
        copyBitsY420P(data, width, height, bytesPerLine, true);
        break;
    case Yv12:
        copyBitsY420P(data, width, height, bytesPerLine, false);
        break;
    case Uyvy:
        copyBitsYUV(data, width, height, bytesPerLine, true);
        break;
    case Yuyv:
        copyBitsYUV(data, width, height, bytesPerLine, false);
        break;
    case Nv12:
        copyBitsNV(data, data + size_t(height) * size_t(bytesPerLine), width, height, bytesPerLine, true);
        break;
    case Nv21:
        copyBitsNV(data, data + size_t(height) * size_t(bytesPerLine), width, height, bytesPerLine, false);
        break;
    default:
        break;
    }
}

void VideoItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    QMutexLocker g(&m_mutex);
    if (m_image.isNull())
        return;
    const QRectF r = rect();
    QImage img = (displayFlags & Mirror) ? m_image.mirrored(true, false) : m_image;
    g.unlock();
    const float rw = float(img.width()) / float(r.width());
    const float rh = float(img.height()) / float(r.height());
    if (!(displayFlags & ScaleItemToFit) && rh > rw) {
        const QImage s = img.scaledToHeight(int(r.height()), Qt::FastTransformation);
        painter->drawImage(QPointF(int(r.width() - s.width()) / 2, 0), s);
    } else if (!(displayFlags & ScaleItemToFit) && rw > rh) {
        const QImage s = img.scaledToWidth(int(r.width()), Qt::FastTransformation);
        painter->drawImage(QPointF(0, int(r.height() - s.height()) / 2), s);
    } else {
        painter->drawImage(QPointF(int(r.width() - img.width()) / 2, int(r.height() - img.height()) / 2), img);
    }
}

QImage VideoItem::image() const
{
    QMutexLocker g(&m_mutex);
    return m_image.copy();
}

int VideoItem::scaleDown() const
{
    QMutexLocker g(&m_mutex);
    return m_scaleDown;
}

QSize VideoItem::sourceSize() const
{
    QMutexLocker g(&m_mutex);
    return m_sourceSize;
}

void VideoItem::setSourceSize(QSize size)
{
    QMutexLocker g(&m_mutex);
    m_sourceSize = size;
}

void VideoScene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (!mouseGrabberItem())
        emit clicked();
    QGraphicsScene::mouseReleaseEvent(event);
}

VideoView::VideoView(QWidget* parent, int mode)
    : QGraphicsView(parent)
    , m_mode(mode)
{
    m_scene = new VideoScene(this);
    connect(m_scene, &VideoScene::clicked, this, &VideoView::SceneClicked);
    setScene(m_scene);
    setFrameStyle(QFrame::NoFrame);
    setBackgroundBrush(QBrush(Qt::transparent));
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setInteractive(true);
    setFocusPolicy(Qt::ClickFocus);
    m_item = new VideoItem;
    m_item->setZValue(-10);
    m_scene->addItem(m_item);
    m_item->setItemSize(QSizeF(640, 480));
    m_item->hide();
    m_viewfinder = new QGraphicsVideoItem;
    m_viewfinder->setZValue(-10);
    m_scene->addItem(m_viewfinder);
    m_viewfinder->hide();
    m_item->displayFlags = ScaleDownToItem;
}

QSize VideoView::pictureSize() const
{
    const uint64_t v = m_pictureSize.load();
    return v ? QSize(int(v >> 32), int(v & 0xFFFFFFFF)) : QSize();
}

void VideoView::setFrameSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    m_pictureSize.store(uint64_t(uint32_t(width)) << 32 | uint32_t(height));
    emit signalSetVideoSize(QSize(width, height), false, false);
    if (m_sizeObserver)
        m_sizeObserver(width, height);
}

void VideoView::setFrameSizeObserver(std::function<void(int, int)> observer)
{
    m_sizeObserver = std::move(observer);
}

bool VideoView::skip(int64_t timestamp)
{
    if (timestamp < skipUntil.load())
        return true;
    skipUntil.store(-1);
    return false;
}

bool VideoView::drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp)
{
    if (skip(timestamp))
        return true;
    const QSize s = pictureSize();
    if (s.isEmpty() || !y)
        return false;
    if (uv)
        m_item->copyBitsNV(y, uv, s.width(), s.height(), bytesPerLine, true);
    else
        m_item->copyFrame(y, s.width(), s.height(), bytesPerLine, VideoItem::Yuyv);
    QMetaObject::invokeMethod(
        m_scene, [scene = m_scene] { scene->update(); }, Qt::QueuedConnection);
    return true;
}

bool VideoView::drawFrame(
    const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp)
{
    if (skip(timestamp))
        return true;
    if (pictureSize().isEmpty())
        return false;
    m_item->copyFrame(data, width, height, bytesPerLine, pixelFormat);
    QMetaObject::invokeMethod(
        m_scene, [scene = m_scene] { scene->update(); }, Qt::QueuedConnection);
    return true;
}

QGraphicsVideoItem* VideoView::videoItem()
{
    return m_mode == 1 ? m_viewfinder : nullptr;
}

void VideoView::setVideoVisible(bool on, bool viewfinder)
{
    if (on && viewfinder && m_mode == 1) {
        m_viewfinder->show();
        m_item->hide();
        return;
    }
    m_viewfinder->hide();
    if (on) {
        m_item->show();
    } else {
        m_item->hide();
        setBackgroundBrush(QBrush(Qt::black));
        setBackgroundBrush(QBrush(Qt::transparent));
    }
}

void VideoView::setVideoSize(QSize videosize, bool mirror, bool upsidedwn)
{
    if (videosize.isValid())
        m_pictureSize.store(uint64_t(uint32_t(videosize.width())) << 32 | uint32_t(videosize.height()));
    if (!videosize.isEmpty()) {
        m_item->setSourceSize(videosize);
        m_item->applyScaleMode();
        m_item->update();
    }
    m_item->displayFlags
        = (m_item->displayFlags & ~(UpsideDown | Mirror)) | (upsidedwn ? UpsideDown : 0) | (mirror ? Mirror : 0);
    fitToView();
}

void VideoView::fitToView()
{
    const QSize s = size();
    if (s.width() < 1 || s.height() < 1)
        return;
    m_item->setItemSize(QSizeF(s));
    m_viewfinder->setSize(QSizeF(s));
    setSceneRect(0, 0, s.width(), s.height());
}

QSize VideoView::videoSize() const
{
    return pictureSize();
}

void VideoView::SceneClicked()
{
    emit sceneclicked();
}

void VideoView::resizeEvent(QResizeEvent*)
{
    fitToView();
}
