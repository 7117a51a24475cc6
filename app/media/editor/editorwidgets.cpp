/*
 * Paints the overview bar, tells drops from outside apart from moves of the list's own rows, and
 * shows file names without their suffix. The three drag handlers share one flag: entering works it
 * out from the dragged names, moving reads it and dropping clears it. The file model decides on
 * its video icon through companionVideoPath, so model and callers agree on where a video lies.
 */
#include "app/media/editor/editorwidgets.h"

#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>

slideback::slideback(QWidget* parent)
    : QWidget(parent)
{
}

void slideback::paintEvent(QPaintEvent*)
{
    // Without a selection nothing is painted, the play position and the progress included.
    if (selectionWidth == 0)
        return;
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), QColor(158, 152, 128, 255));
    // The product is taken in 64 bits so that it cannot overflow. In a bar 800 pixels wide, a
    // start of 250 and a width of 500 fill 400 pixels from x = 200.
    p.fillRect(QRect(int(int64_t(w) * selectionStart / 1000), 0, int(int64_t(w) * selectionWidth / 1000), h),
        QColor(255, 255, 255, 40));
    const int x = int(int64_t(w) * playPosition / 1000);
    if (x >= 0) {
        p.setPen(QColor(232, 52, 35));
        p.drawLine(x, 0, x, h);
    }
    if (progressTotal != 0)
        p.fillRect(QRect(0, 0, int(int64_t(w) * progressDone / progressTotal), h), QColor(49, 122, 255, 180));
}

DropList::DropList(QWidget* parent)
    : QListView(parent)
{
}

void DropList::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag can leave without a drop, which would keep the flag of that earlier drag.
    m_external = false;
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(QStringLiteral("text/uri-list")) && data->hasUrls())
        for (const QUrl& u : data->urls()) {
            const QString s = u.toString();
            // One matching name is enough to accept the whole drag.
            if (s.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)
                || s.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive))
                m_external = true;
        }
    if (m_external) {
        event->acceptProposedAction();
        return;
    }
    QListView::dragEnterEvent(event);
}

void DropList::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_external) {
        event->acceptProposedAction();
        return;
    }
    QListView::dragMoveEvent(event);
}

void DropList::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls())
        emit filesdropped(event->mimeData()->urls());
    if (m_external) {
        event->acceptProposedAction();
        m_external = false;
        return;
    }
    QListView::dropEvent(event);
}

QString companionVideoPath(const QString& file)
{
    const QFileInfo f(file);
    return f.absolutePath() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral(".mp4");
}

fileview::fileview(QObject* parent)
    : QFileSystemModel(parent)
{
    m_videoIcon = QFileIconProvider().icon(QFileInfo(QStringLiteral("video.mp4")));
    if (m_videoIcon.isNull())
        m_videoIcon = QIcon(QStringLiteral(":/mime_video"));
}

QVariant fileview::data(const QModelIndex& index, int role) const
{
    if (index.column() == 0) {
        if (role == Qt::EditRole)
            return fileInfo(index).completeBaseName();
        if (role == Qt::DecorationRole && QFileInfo::exists(companionVideoPath(filePath(index))))
            return m_videoIcon;
    }
    return QFileSystemModel::data(index, role);
}

bool fileview::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role == Qt::EditRole && index.column() == 0) {
        // The suffix comes from the file, not from the typed text: take1.wav edited to "take2" is
        // renamed to take2.wav.
        const QString suffix = fileInfo(index).suffix();
        const QString name = value.toString() + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        return QFileSystemModel::setData(index, name, role);
    }
    return QFileSystemModel::setData(index, value, role);
}
