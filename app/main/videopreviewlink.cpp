#include "app/main/videopreviewlink.h"

#include "audio/ndibase.h"
#include "controller/clivelib.h"
#include "settings/optioncatalogue.h"
#include "video/previewwindow.h"
#include "video/videoview.h"

#include <QAction>
#include <QSettings>
#include <QWidget>

VideoPreviewLink::VideoPreviewLink(QWidget* parent, CLiveLib* lib, QSettings* settings, QAction* action)
    : QObject(parent)
    , m_parent(parent)
    , m_lib(lib)
    , m_settings(settings)
    , m_action(action)
{
    m_action->setCheckable(true);
    m_action->setEnabled(true);
    m_action->setChecked(!m_settings || m_settings->value(QStringLiteral("Video/OutputPreview"), true).toBool());
    connect(m_action, &QAction::toggled, this, [this](bool on) {
        if (m_settings)
            m_settings->setValue(QStringLiteral("Video/OutputPreview"), on);
    });
    connect(m_lib, &CLiveLib::ShowVideoPlayWindow, this, &VideoPreviewLink::ShowVideoPlayWindow);
}

VideoPreviewLink::~VideoPreviewLink()
{
    closeWindow();
}

void VideoPreviewLink::ShowVideoPlayWindow(bool on)
{
    // The NDI sender goes by the instance's name and the connection it shows.
    if (on && m_lib)
        if (NDIbase* ndi = m_lib->ndiBase())
            ndi->setSenderIdentity(QStringLiteral("BRENVA"), QStringLiteral(BRENVA_VERSION),
                m_settings ? readOption("Options/Ember/Name", *m_settings).toString() : QString(),
                m_lib->ConnectionText());
    if (PreviewWindow* editor = m_editorPreview ? m_editorPreview() : nullptr) {
        if (on && m_lib && m_lib->videoReceiver()) {
            editor->showPreview(true);
            attach(editor->view());
        } else {
            release(m_attached);
        }
        return;
    }
    if (!on || !m_lib || !m_action->isChecked() || !m_lib->videoReceiver()) {
        closeWindow();
        return;
    }
    if (!m_window) {
        m_window = new PreviewWindow(m_parent, m_settings);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        // Closed by the user: the pictures stop before the window goes.
        connect(m_window, &QDialog::finished, this, [this] {
            if (m_window)
                release(m_window->view());
        });
    }
    m_window->showPreview(true);
    attach(m_window->view());
    m_window->raise();
    m_window->activateWindow();
}

void VideoPreviewLink::attach(VideoView* view)
{
    if (!m_lib)
        return;
    // Set while the view is no sink: the decoder thread calls it.
    if (view != m_attached) {
        release(m_attached);
        view->setFrameSizeObserver([lib = m_lib](int w, int h) {
            if (lib)
                lib->NoteVideoSize(w, h);
        });
    }
    m_lib->SetVideoPreview(view);
    m_attached = view;
}

void VideoPreviewLink::release(VideoView* view)
{
    if (!view || view != m_attached)
        return;
    // The receiver's setPreview waits for a picture being drawn.
    if (m_lib)
        m_lib->SetVideoPreview(nullptr);
    m_attached = nullptr;
}

void VideoPreviewLink::closeWindow()
{
    if (!m_window)
        return;
    // The receiver must stop drawing into the view before it goes.
    release(m_window->view());
    m_window->showPreview(false);
    delete m_window.data();
}
