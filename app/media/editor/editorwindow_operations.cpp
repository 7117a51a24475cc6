// The editor's edit operations, playlists and file actions: the slots the window's actions and
// views are wired to. Until their own code arrives they do nothing, so the window, its
// transport and its displays work on their own.

#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"

#include <QSlider>

void Edit::connectOperations()
{
}

void Edit::on_OpenAction()
{
}
void Edit::on_CreateplaylistAction()
{
}
void Edit::fileRenamed(QString, QString, QString)
{
}
void Edit::newRendername(QString, QString)
{
}
void Edit::newPlaylistname(QString, QString)
{
}
void Edit::on_TrashcanAction()
{
}
void Edit::on_Playlistview_clicked(QModelIndex)
{
}
void Edit::PlaylistChanged()
{
}
void Edit::PlayListItemChanged(QStandardItem*)
{
}
void Edit::PlaylistselectionChanged(QItemSelection, QItemSelection)
{
}
void Edit::on_RenderAction()
{
}
void Edit::on_ShareAction()
{
}
void Edit::on_UploadAFTAction()
{
}
void Edit::on_UploadFTPAction()
{
}
void Edit::PlayListFileNrUpdated(int)
{
}
void Edit::on_AddAction()
{
}
void Edit::on_ApplyLevelAction()
{
}
void Edit::on_FadeInAction()
{
}
void Edit::on_FadeOutAction()
{
}
void Edit::on_CancelAction()
{
}
void Edit::on_SaveAction()
{
}
void Edit::on_CutAction()
{
}
void Edit::on_CopyAction()
{
}
void Edit::on_InsertAction()
{
}
void Edit::on_DelAction()
{
}
void Edit::on_CropAction()
{
}
void Edit::on_UndoAction()
{
}
void Edit::on_RedoAction()
{
}
void Edit::on_RenameAction()
{
}
void Edit::onfileRenamed(QString, QString)
{
}
void Edit::onNameRenamed(QString, QString)
{
}

void Edit::on_sliderAdjustLevel_valueChanged(int value)
{
    m_env->SetLevel(value);
}
