#pragma once
// The main window's video preview: shows received or played companion video in a
// PreviewWindow while the controller says video runs and the menu entry is checked, hands the
// window's view to the controller's receiver, and passes the picture size the view learns back
// to the controller (the recording's MP4 takes it). While the audio editor is visible its own
// embedded preview takes the pictures instead.

#include <QObject>
#include <QPointer>

#include <functional>

#include "controller/clivelib.h"
#include "video/previewwindow.h"

class QAction;
class QSettings;
class QWidget;
class VideoView;

class VideoPreviewLink : public QObject
{
    Q_OBJECT
public:
    // action: the checkable menu entry, kept in "Video/OutputPreview" (default on).
    VideoPreviewLink(QWidget* parent, CLiveLib* lib, QSettings* settings, QAction* action);
    ~VideoPreviewLink() override;

    PreviewWindow* window() const { return m_window; }
    // The embedded preview of the audio editor while the editor is visible, else null.
    void setEditorPreview(std::function<PreviewWindow*()> preview) { m_editorPreview = std::move(preview); }
    // The view the receiver draws into (null: none).
    VideoView* attached() const { return m_attached; }
    // Takes the pictures away from view when it has them; on return none reaches it any more.
    // Its owner calls this before the view goes.
    void release(VideoView* view);

public slots:
    void ShowVideoPlayWindow(bool on);

private:
    void attach(VideoView* view);
    void closeWindow();

    QWidget* m_parent;
    QPointer<CLiveLib> m_lib; // may go before the main window's children
    QSettings* m_settings;
    QAction* m_action;
    QPointer<PreviewWindow> m_window;
    std::function<PreviewWindow*()> m_editorPreview;
    VideoView* m_attached = nullptr;
};
