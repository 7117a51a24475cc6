#pragma once
// The small widgets and the file model of the editor's form: the overview bar under the
// waveform, the playlist view that takes dropped files, and the folder model whose names are
// edited without their suffix.
// Threads: the GUI thread.

#include <QFileSystemModel>
#include <QIcon>
#include <QListView>
#include <QUrl>
#include <QWidget>

// The overview bar: the selection and the play position in per mille of the file, and the
// progress of a render.
class slideback : public QWidget
{
    Q_OBJECT
public:
    explicit slideback(QWidget* parent = nullptr);

    int32_t selectionStart = 0; // [per mille]
    int32_t selectionWidth = 0; // [per mille]
    int32_t playPosition = 0; // [per mille]
    int32_t progressTotal = 0; // 0: no progress shown
    int32_t progressDone = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The playlist view: reports dropped files; moves of its own rows are the list view's.
class DropList : public QListView
{
    Q_OBJECT
public:
    explicit DropList(QWidget* parent = nullptr);
    bool externalDrop() const { return m_external; }

signals:
    void filesdropped(QList<QUrl> urls);

public slots:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool m_external = false;
};

// The companion video of an audio file: same folder and complete base name, ".mp4".
QString companionVideoPath(const QString& file);

// The file view's model: the name column edits the complete base name and keeps the suffix on
// a rename; a file with a companion video shows the video icon.
class fileview : public QFileSystemModel
{
    Q_OBJECT
public:
    explicit fileview(QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QIcon m_videoIcon;
};
