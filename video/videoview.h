#pragma once
// The frame sink that shows pictures: the decoder's YUV is converted to RGB32 on the decoder's
// thread (BT.601 limited range, integer, sampled down to near the on-screen size first) and
// the GUI thread only scales and paints the image.

#include "video/decoderpreviewif.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMutex>
#include <QSize>

#include <atomic>
#include <functional>

class QGraphicsVideoItem;

enum VideoItemFlags {
    ScaleDownTo320x240 = 1,
    ScaleDownToItem = 2,
    ScaleItemToFit = 4,
    UpsideDown = 8,
    Mirror = 16,
};

class VideoItem : public QGraphicsRectItem
{
public:
    // Pixel-format codes of copyFrame.
    enum Format {
        Argb32 = 1,
        Argb32Premultiplied = 2,
        Rgb32 = 3,
        Rgb24 = 4,
        Rgb565 = 5,
        Yuv420P = 13,
        Yv12 = 15,
        Uyvy = 16,
        Yuyv = 17,
        Nv12 = 18,
        Nv21 = 19
    };

    void setItemSize(QSizeF size);
    void copyFrame(const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat);
    void copyBitsNV(const uint8_t* luma, const uint8_t* chroma, int width, int height, int bytesPerLine, bool uFirst);
    void copyBitsY420P(const uint8_t* data, int width, int height, int bytesPerLine, bool uFirst);
    void copyBitsYUV(const uint8_t* data, int width, int height, int bytesPerLine, bool chromaFirst);
    void setScaleDownToSize(int targetWidth, int targetHeight);
    void applyScaleMode();
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // A copy of the last converted picture (tests, screenshots).
    QImage image() const;
    int scaleDown() const;
    QSize sourceSize() const;
    void setSourceSize(QSize size);

    std::atomic<int> displayFlags { 0 }; // VideoItemFlags; read by the decoder's thread

private:
    // Makes the image for a picture of width x height at the current factor; mutex held.
    void prepare(int width, int height);

    QImage m_image;
    QSize m_sourceSize;
    int m_scaleDown = 1;
    mutable QMutex m_mutex;
};

class VideoScene : public QGraphicsScene
{
    Q_OBJECT
public:
    using QGraphicsScene::QGraphicsScene;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
};

class VideoView : public QGraphicsView, public DecoderPreviewIF
{
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr, int mode = 0);

    void setFrameSize(int width, int height) override;
    // Told every picture size the view learns, on the decoder's thread; set it before the view
    // is handed to a receiver.
    void setFrameSizeObserver(std::function<void(int width, int height)> observer);
    bool drawFrame(
        const uint8_t* data, int width, int height, int bytesPerLine, int pixelFormat, int64_t timestamp) override;
    bool drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp) override;
    QGraphicsVideoItem* videoItem() override;

    virtual void fitToView();
    virtual QSize videoSize() const;
    VideoItem* item() const { return m_item; }

signals:
    void sceneclicked();
    void signalSetVideoSize(QSize size, bool mirror, bool upsideDown);

public slots:
    void setVideoVisible(bool on, bool viewfinder);
    void setVideoSize(QSize videosize, bool mirror, bool upsidedwn);
    void SceneClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool skip(int64_t timestamp);
    QSize pictureSize() const;

    int m_mode = 0;
    VideoScene* m_scene = nullptr;
    VideoItem* m_item = nullptr;
    QGraphicsVideoItem* m_viewfinder = nullptr;
    std::atomic<uint64_t> m_pictureSize { 0 }; // width << 32 | height; 0: none yet
    std::function<void(int, int)> m_sizeObserver;
};
