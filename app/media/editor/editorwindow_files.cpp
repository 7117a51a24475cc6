// The editor's file actions, publishing and playlist bookkeeping: open and import, rename and
// delete (with the playlists and the companion video), new playlists, render, share and the
// upload actions. Every name typed by the user passes the name prompt's rules and stays in its
// folder (media/editor/editorfiles.h).

#include "app/media/editor/editorpublish.h"
#include "app/media/editor/editorwidgets.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "app/services/xplatform.h"
#include "media/editor/editorfiles.h"
#include "media/editor/envelopepoints.h"
#include "media/editor/levelscan.h"
#include "media/editor/playlistmodel.h"
#include "media/namepattern.h"
#include "media/playlistfile.h"
#include "video/mp4file.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSlider>
#include <QStandardItem>
#include <QToolButton>
#include <QTreeView>
#include <QtDebug>

namespace
{

EditorHooks& hooks()
{
    static EditorHooks h;
    return h;
}

bool isSuffix(const QString& path, const char* suffix)
{
    return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

} // namespace

void setEditorHooks(EditorHooks h)
{
    hooks() = std::move(h);
}

const EditorHooks& editorHooks()
{
    return hooks();
}

namespace
{

int channelsOf(const PlaylistItem* items, int count)
{
    if (hooks().askChannels)
        return hooks().askChannels(items, count);
    int most = 0;
    for (int i = 0; i < count; ++i)
        most = std::max(most, int(items[i].channels));
    return most;
}

} // namespace

void Edit::on_OpenAction()
{
    emit ChooseNewFile();
}

void Edit::on_AddAction()
{
    const QString start = m_settings
        ? m_settings
              ->value(QStringLiteral("Options/MusicDir"), xplatform::instance().GetPath(xplatform::Music, QString()))
              .toString()
        : QString();
    QFileDialog dialog(this, tr("Import file"), start,
        tr("All supported files (*.wav *.mp2 *.mp3 *.mus *.bwf *.lpl);;Audio files (*.wav *.mp2 *.mp3 *.mus "
           "*.bwf);;Playlist (*.lpl)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    if (m_settings)
        m_settings->setValue(QStringLiteral("Options/MusicDir"), dialog.directory().absolutePath());
    emit importFile(dialog.selectedFiles().first());
}

void Edit::on_RenameAction()
{
    if (m_mode == 1) {
        const QModelIndex row = m_playlistView->currentIndex();
        emit ChooseName(this, "1onNameRenamed(QString,QString)", m_actions.rename->text(), tr("New Name"),
            tr("Rename the playlist item"), row.data().toString(), QString());
        return;
    }
    emit ChooseName(this, "1onfileRenamed(QString,QString)", m_actions.rename->text(), tr("New Name"),
        tr("Rename the file"), QFileInfo(m_currentFile).completeBaseName(), QString());
}

void Edit::onfileRenamed(QString name, QString)
{
    if (name.isEmpty())
        return;
    const QString target = editorfiles::renameTarget(m_currentFile, name);
    if (target.isEmpty()) {
        qWarning("Rename refused: %s", qPrintable(name));
        return;
    }
    const QFileInfo old(m_currentFile);
    if (target == old.absoluteFilePath())
        return;
    if (QFile::rename(old.absoluteFilePath(), target))
        fileRenamed(old.absolutePath(), old.fileName(), QFileInfo(target).fileName());
}

void Edit::fileRenamed(QString path, QString oldName, QString newName)
{
    const QString oldPath = path + QLatin1Char('/') + oldName;
    const QString newPath = path + QLatin1Char('/') + newName;
    if (m_currentFile == oldPath)
        emit NewPlayFile(newPath);
    if (isSuffix(oldName, ".wav")) {
        editorfiles::followRename(QFileInfo(m_currentFile).absolutePath(), oldPath, newPath);
        const QString oldVideo = editorfiles::companionVideoPath(oldPath);
        if (m_hasVideo && QFileInfo::exists(oldVideo))
            QFile::rename(oldVideo, editorfiles::companionVideoPath(newPath));
    }
    m_fileView->setFocus();
}

void Edit::onNameRenamed(QString name, QString)
{
    const QModelIndex row = m_playlistView->currentIndex();
    if (name.isEmpty() || !row.isValid())
        return;
    m_playlistModel->setData(row, name, Qt::DisplayRole);
}

void Edit::on_Playlistview_clicked(QModelIndex)
{
    m_mode = 1;
}

void Edit::on_TrashcanAction()
{
    if (m_mode == 1) {
        if (m_playlistModel->rowCount() <= 1)
            return; // the last row is never removed
        QScopedValueRollback<bool> removing(m_removingRows, true);
        QModelIndexList selected = m_playlistView->selectionModel()->selectedRows();
        if (selected.isEmpty())
            return;
        std::sort(selected.begin(), selected.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        if (selected.size() == m_playlistModel->rowCount())
            selected.removeLast(); // one row stays
        int r = selected.last().row();
        for (auto it = selected.crbegin(); it != selected.crend(); ++it)
            m_playlistModel->removeRow(it->row());
        PlaylistChanged();
        emit NewPlayFile(QString());
        r = std::min(r, m_playlistModel->rowCount() - 1);
        m_currentIndex = r;
        m_playlistView->setCurrentIndex(m_playlistModel->index(r, 0));
        m_playlistView->setFocus();
        return;
    }
    if (!m_fileModel)
        return;
    for (const QModelIndex& index : m_fileView->selectionModel()->selectedRows(0)) {
        const QString path = m_fileModel->filePath(index);
        if (!QFileInfo(path).isFile())
            continue;
        const QString folder = QFileInfo(path).absolutePath();
        if (isSuffix(path, ".wav")) {
            const QStringList lists = editorfiles::playlistsListing(folder, path);
            if (!lists.isEmpty()) {
                QMessageBox box(QMessageBox::Question, tr("File referral"),
                    lists.size() == 1
                        ? tr("This file is referred to by 1 other file.\nDelete both files ?")
                        : tr("This file is referred to by %1 other files.\nDelete all files ?").arg(lists.size()),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
                if (runBox(box) != QMessageBox::Ok)
                    continue;
                for (const QString& l : lists) {
                    QFile::remove(l);
                    QApplication::processEvents();
                }
            }
        }
        const QString video = editorfiles::companionVideoPath(path);
        if (QFileInfo::exists(video))
            QFile::remove(video);
        QFile::remove(path);
    }
    m_fileView->setFocus();
}

void Edit::on_CreateplaylistAction()
{
    if (isSuffix(m_currentFile, ".lpl"))
        return;
    const QString base = QFileInfo(m_currentFile).completeBaseName();
    emit ChooseName(this, "1newPlaylistname(QString,QString)", m_actions.createPlaylist->text(), tr("Name"),
        tr("Create a new playlist starting with ") + base, base, QString());
}

void Edit::newPlaylistname(QString name, QString)
{
    if (name.isEmpty())
        return;
    QString path = namepattern::pathInFolder(m_folder, name, QStringLiteral(".lpl"));
    if (path.isEmpty()) {
        qWarning("Playlist name refused: %s", qPrintable(name));
        return;
    }
    if (QFileInfo::exists(path)) {
        const QString candidate
            = editorfiles::freeName(m_folder, namepattern::safeFileName(name), QStringLiteral(".lpl"));
        QMessageBox box(QMessageBox::Question, tr("File exists"),
            tr("Use ") + QFileInfo(candidate).fileName() + tr(" instead ?"), QMessageBox::Ok | QMessageBox::Cancel,
            this);
        if (runBox(box) != QMessageBox::Ok)
            return;
        path = candidate;
    }
    m_currentFile = path;
    {
        QFile created(path);
        if (!created.open(QIODevice::WriteOnly)) {
            qWarning("Can not create file %s", qPrintable(path));
            return;
        }
    }
    if (m_fileModel) {
        FreeItems();
        for (const QModelIndex& index : m_fileView->selectionModel()->selectedRows(0)) {
            const QString file = m_fileModel->filePath(index);
            PlaylistItem item;
            item.set_path(QFile::encodeName(file).constData());
            PlaylistFile::SetFriendlyName(item, QFileInfo(file).fileName());
            m_items.push_back(item);
        }
    }
    levelscan::probeItems(items(), itemCount());
    m_playlistFile = std::make_unique<PlaylistFile>();
    if (itemCount() > 0) {
        if (m_fileModel)
            m_pendingLoad = true;
        else
            emit NewPlayFile(path);
    }
    m_playlistFile->SaveAs(path, itemCount(), items());
}

void Edit::PlaylistChanged()
{
    std::vector<editorfiles::PlaylistRow> rows;
    for (int r = 0; r < m_playlistModel->rowCount(); ++r) {
        const QModelIndex i = m_playlistModel->index(r, 0);
        rows.push_back({ i.data().toString(), i.data(PlaylistModel::PathRole).toString() });
    }
    std::vector<PlaylistItem> rebuilt = editorfiles::rebuildItems(m_items, rows);
    m_items = std::move(rebuilt);
    m_currentItem = nullptr;
    if (m_currentIndex >= itemCount())
        m_currentIndex = std::max(0, itemCount() - 1);
    if (itemCount() > 0)
        m_currentItem = &m_items[size_t(m_currentIndex)];
    // Headers only: the levels of files that store none come from the scan, away from this
    // thread, and now rather than when the engine hands the list back.
    levelscan::probeItems(items(), itemCount());
    if (m_playlistFile)
        m_playlistFile->SetItems(items(), itemCount());
    // The waveform held the replaced items.
    ShowCurrentItem();
    startLevelScan();
}

void Edit::PlayListItemChanged(QStandardItem* item)
{
    if (!item || item->row() >= itemCount())
        return;
    PlaylistItem& held = m_items[size_t(item->row())];
    if (item->data(PlaylistModel::PathRole).toString() != QFile::decodeName(held.path))
        return; // moved, not renamed
    PlaylistFile::SetFriendlyName(held, item->text());
    if (m_playlistFile && item->row() < m_playlistFile->Count()) {
        PlaylistFile::SetFriendlyName(m_playlistFile->Items()[item->row()], item->text());
        m_playlistFile->Save();
    }
    emit NewPlayFile(QString());
}

void Edit::PlaylistselectionChanged(QItemSelection, QItemSelection)
{
    if (m_playing)
        return;
    const QModelIndexList rows = m_playlistView->selectionModel()->selectedRows();
    if (rows.size() == 1) {
        m_currentIndex = rows.first().row();
        SelectItem(m_currentIndex);
        emit NewPlaylistStart(m_currentIndex);
        return;
    }
    m_env->SetSelectedRows(rows);
}

void Edit::PlayListFileNrUpdated(int index)
{
    if (index < itemCount())
        m_playlistView->setCurrentIndex(m_playlistModel->index(index, 0));
}

void Edit::on_SaveAction()
{
    if (!CheckLevelApplied())
        return;
    emit ChooseName(this, "1saveAsname(QString,QString)", m_actions.saveAs->text(), tr("Name"),
        tr("Save the edited file to new file."), QFileInfo(m_currentFile).completeBaseName() + QStringLiteral("_copy"),
        QString());
}

void Edit::on_RenderAction()
{
    if (!CheckLevelApplied())
        return;
    const QString comment = itemCount() > 1 ? tr("Save the whole playlist to a new uncompressed wave file.")
        : m_hasVideo                        ? tr("Save the selected area to a new combined audio + video file.")
                                            : tr("Save the selected area to a new uncompressed wave file.");
    emit ChooseName(this, "1newRendername(QString,QString)", m_actions.render->text(), tr("Name"), comment,
        QFileInfo(m_currentFile).completeBaseName() + QStringLiteral("_final"), QString());
}

namespace
{

// The render's progress in the overview bar, with pending events run after each block.
RenderProgress barProgress(slideback* bar)
{
    return [bar](int64_t done, int64_t total) {
        bar->progressTotal = int32_t(std::min<int64_t>(total, INT32_MAX));
        bar->progressDone = int32_t(std::min<int64_t>(done, INT32_MAX));
        bar->repaint();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
}

} // namespace

// Renders the items (AAC) and combines them with the companion video into target's ".mp4".
static QString renderWithVideo(Edit* edit, const QString& target, const QString& sourceVideo, slideback* bar)
{
    PlaylistItem* item = edit->currentItem();
    if (!item || item->sample_rate == 0)
        return {};
    const QFileInfo t(target);
    const QString base = t.absolutePath() + QLatin1Char('/') + t.completeBaseName();
    const int channels = channelsOf(edit->items(), edit->itemCount());
    if (channels <= 0)
        return {};
    QString error;
    const QString audio
        = editorfiles::renderWithCodec(base, 3, edit->items(), edit->itemCount(), channels, &error, barProgress(bar));
    bar->progressTotal = bar->progressDone = 0;
    if (audio.isEmpty())
        return {};
    Mp4File mp4;
    if (item->part_count == 1 && item->parts
        && (item->parts[0].start != 0 || item->parts[0].end != item->total || item->parts[0].end < 0))
        mp4.setCutRange(int64_t(item->parts[0].start) * 1000 / item->sample_rate,
            int64_t(item->parts[0].end) * 1000 / item->sample_rate);
    const QString out = base + QStringLiteral(".mp4");
    const bool ok = mp4.buildFromH264(out, sourceVideo, audio);
    QFile::remove(audio);
    return ok ? out : QString();
}

void Edit::newRendername(QString nfn, QString)
{
    if (nfn.isEmpty() || itemCount() <= 0)
        return;
    const int channels = channelsOf(items(), itemCount());
    if (channels <= 0)
        return;
    QString target = namepattern::pathInFolder(m_folder, nfn, QStringLiteral(".wav"));
    if (target.isEmpty()) {
        qWarning("Render name refused: %s", qPrintable(nfn));
        return;
    }
    if (QFileInfo::exists(target)) {
        const QString candidate = editorfiles::freeName(m_folder, namepattern::safeFileName(nfn), ".wav");
        QMessageBox box(QMessageBox::Question, tr("File exists"),
            tr("Use ") + QFileInfo(candidate).fileName() + tr(" instead ?"), QMessageBox::Ok | QMessageBox::Cancel,
            this);
        if (runBox(box) != QMessageBox::Ok)
            return;
        target = candidate;
    }
    PublishParams params;
    params.output_mode = 0;
    params.codec = -1;
    params.bit_rate = 64000;
    params.input_rate = int32_t(m_items[0].sample_rate);
    params.output_rate = int32_t(m_items[0].sample_rate);
    params.channels = channels;
    params.first_item = -1;
    params.start_offset = -1;
    params.item_count = itemCount();
    params.items = items();
    RenderOptions options;
    options.progress = barProgress(m_sliderback);
    QString error;
    bool ok = false;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        setEnabled(false);
        ok = RenderToFile(target, params, options, &error);
        setEnabled(true);
        QGuiApplication::restoreOverrideCursor();
        repaint();
    }
    if (!ok) {
        qWarning("Can not create the file to transfer: %s", qPrintable(error));
        QMessageBox box(QMessageBox::Critical, tr("File error"), tr("File cannot be saved"), QMessageBox::Ok, this);
        runBox(box);
        return;
    }
    if (m_hasVideo) {
        const QString video
            = renderWithVideo(this, target, editorfiles::companionVideoPath(m_currentFile), m_sliderback);
        if (video.isEmpty())
            qWarning("The combined video could not be made: %s", qPrintable(target));
    }
}

void Edit::on_ShareAction()
{
    if (!CheckLevelApplied())
        return;
    const QString stem = editorfiles::shareStem(QFileInfo(m_currentFile).completeBaseName());
    if (stem.isEmpty() || itemCount() <= 0)
        return;
    const int channels = channelsOf(items(), itemCount());
    if (channels <= 0)
        return;
    QDir().mkpath(scratchFolder());
    const QString target = editorfiles::shareTarget(scratchFolder(), stem, QDateTime::currentDateTime());
    if (m_hasVideo) {
        const QString video
            = renderWithVideo(this, target, editorfiles::companionVideoPath(m_currentFile), m_sliderback);
        if (hooks().share)
            hooks().share(video.isEmpty() ? target : video, video.isEmpty() ? "audio/wav" : "video/mp4");
        return;
    }
    QString error;
    const QString path
        = editorfiles::renderWithCodec(target, -1, items(), itemCount(), channels, &error, barProgress(m_sliderback));
    m_sliderback->progressTotal = m_sliderback->progressDone = 0;
    if (path.isEmpty()) {
        qWarning("Can not create the file to transfer: %s", qPrintable(error));
        return;
    }
    if (hooks().share)
        hooks().share(path, QStringLiteral("audio/wav"));
}

void Edit::on_UploadFTPAction()
{
    if (CheckLevelApplied())
        emit OpenFTP(m_currentFile, 0);
}

void Edit::on_UploadAFTAction()
{
    if (CheckLevelApplied())
        emit OpenAFT(m_currentFile, 0);
}

void Edit::on_sliderAdjustLevel_valueChanged(int value)
{
    if (hooks().previewLevel)
        hooks().previewLevel(value);
    m_sliderAdjustLevel->setToolTip(tr("Adjust level\n%1 dB").arg(double(value), 3, 'f', 0));
    if (value != 0)
        m_labelAdjustLevel->setText(tr("Level<br><a href=\"level=0\"><span style=\" text-decoration: none; "
                                       "color:#0000ff;\">%1 dB</span></a>")
                                        .arg(double(value), 0, 'g'));
    else
        m_labelAdjustLevel->setText(tr("Level\n%1 dB").arg(double(value), 0, 'g'));
    const bool clips = m_env->SetLevel(value);
    m_toolApplyLevel->setEnabled(value != 0 && !clips);
}
