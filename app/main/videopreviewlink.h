#pragma once
// The main window's video preview: shows received or played companion video in a
// PreviewWindow while the controller says video runs and the menu entry is checked, hands the
// window's view to the controller's receiver, and passes the picture size the view learns back
// to the controller (the recording's MP4 takes it).

#include <QObject>
#include <QPointer>

#include "controller/clivelib.h"
#include "video/previewwindow.h"

class QAction;
class QSettings;
class QWidget;

class VideoPreviewLink : public QObject
{
    Q_OBJECT
public:
    // action: the checkable menu entry, kept in "Video/OutputPreview" (default on).
    VideoPreviewLink(QWidget* parent, CLiveLib* lib, QSettings* settings, QAction* action);
    ~VideoPreviewLink() override;

    PreviewWindow* window() const { return m_window; }

public slots:
    void ShowVideoPlayWindow(bool on);

private:
    void closeWindow();

    QWidget* m_parent;
    QPointer<CLiveLib> m_lib; // may go before the main window's children
    QSettings* m_settings;
    QAction* m_action;
    QPointer<PreviewWindow> m_window;
};
