#pragma once
// The window that shows received or played-back video: one VideoView, whose frame-sink side
// the main window hands to the receiver. As a top-level window it keeps its geometry in the
// settings and never grows beyond the picture's own size.

#include <QDialog>
#include <QRect>

class QSettings;
class VideoView;

class PreviewWindow : public QDialog
{
    Q_OBJECT
public:
    // settings: where "Geometry/VideoPreview" is kept (null: nowhere).
    explicit PreviewWindow(QWidget* parent = nullptr, QSettings* settings = nullptr);

    VideoView* view() const { return m_view; }
    void showPreview(bool on);

public slots:
    void SetVideoSize(QSize s, bool mirror, bool upsidedwn);
    void nativeSizeChanged(QSizeF s);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoView* m_view = nullptr;
    QSettings* m_settings = nullptr;
    QRect m_rect;
};
