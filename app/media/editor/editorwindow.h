#pragma once
// The audio editor: a non-modal dialog that edits recordings in place with undo, trims and
// arranges playlists and publishes the results. It plays nothing itself: it asks the live
// window to load (NewPlayFile), play (EditPlay) and stop (EditStop), and shows what the
// controller reports as loaded (newfileselected) and playing (newPlayingSample).
//
// Files: editorwindow.cpp (form, actions, menus, loading, leaving), editorwindow_transport.cpp
// (transport, selection, displays), editorwindow_edit.cpp (the edit operations with undo) and
// editorwindow_files.cpp (playlists, file actions and publishing). The main window makes it on demand and deletes it
// when it hides (app/main/mainwindow_editor.cpp).
//
// Each editor works in a scratch folder of its own (ScratchFolder), so two program instances
// never touch each other's undo files. The edit history (undo, redo, copy and temp stacks) is
// installed by the edit operations through setHistory.

#include "engine/soundfile/playlist.h"
#include "media/editor/edithistory.h"
#include "media/editor/scratchfolder.h"

#include <QDialog>
#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QRect>
#include <QSet>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class DropList;
class Envelope;
class LevelScanner;
class PlaylistFile;
class PlaylistModel;
class PreviewWindow;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollBar;
class QSettings;
class QSlider;
class QSplitter;
class QStandardItem;
class QTimer;
class QToolButton;
class QTreeView;
class fileview;
class slideback;

// The editor's actions, in the order of the window's members. The ten edit actions run from
// applyLevel to redo.
struct EditActions {
    QAction* setStart = nullptr;
    QAction* setEnd = nullptr;
    QAction* previous = nullptr;
    QAction* next = nullptr;
    QAction* kickForward = nullptr;
    QAction* kickBack = nullptr;
    QAction* fastForward = nullptr;
    QAction* rewind = nullptr;
    QAction* stop = nullptr;
    QAction* playStop = nullptr;
    QAction* zoomIn = nullptr;
    QAction* zoomOut = nullptr;
    QMenu* fileMenu = nullptr;
    QAction* open = nullptr;
    QAction* rename = nullptr;
    QAction* import = nullptr;
    QAction* createPlaylist = nullptr;
    QAction* deleteFile = nullptr;
    QAction* done = nullptr;
    QAction* revert = nullptr;
    QMenu* editMenu = nullptr;
    QAction* applyLevel = nullptr;
    QAction* fadeIn = nullptr;
    QAction* fadeOut = nullptr;
    QAction* cut = nullptr;
    QAction* copy = nullptr;
    QAction* del = nullptr;
    QAction* crop = nullptr;
    QAction* insert = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QMenu* publishMenu = nullptr;
    QAction* render = nullptr;
    QAction* saveAs = nullptr;
    QAction* ftp = nullptr;
    QAction* aft = nullptr;
    QAction* share = nullptr;
};

class Edit : public QDialog
{
    Q_OBJECT
public:
    // scratchBase: where the per-editor scratch folders go; empty takes "QiraShared" in the
    // data folder.
    explicit Edit(QWidget* parent = nullptr, QSettings* settings = nullptr, const QString& scratchBase = QString());
    ~Edit() override;

    // Every box of this window runs through here (default: modal); the main window prepares
    // it, tests answer it.
    using BoxRunner = std::function<int(QMessageBox&)>;
    static void setBoxRunner(BoxRunner runner);

    // For the main window.
    void Retranslate();
    void RetranslateMenus();
    void SetFtpVisible(bool visible);
    void SetAftVisible(bool visible);
    void SetFolder(const QString& path);
    void setFadeCurve(int curve) { m_fadeCurve = curve; }
    // Run first when the editor goes, while its preview still exists: whoever handed the
    // preview's view to a video receiver takes it back there.
    void setPreviewRelease(std::function<void()> release) { m_previewRelease = std::move(release); }
    int KeyCommand(int command);

    // The edit history; the window owns it.
    void setHistory(std::unique_ptr<EditHistory> history);
    EditHistory* history() const { return m_history.get(); }

    // What the edit operations and the tests read.
    const QString& currentFile() const { return m_currentFile; }
    const QString& folder() const { return m_folder; }
    const QString& scratchFolder() const { return m_scratch.path(); }
    int mode() const { return m_mode; }
    int itemCount() const { return int(m_items.size()); }
    PlaylistItem* items() { return m_items.empty() ? nullptr : m_items.data(); }
    PlaylistItem* currentItem() const { return m_currentItem; }
    int currentIndex() const { return m_currentIndex; }
    PlaylistFile* playlistFile() const { return m_playlistFile.get(); }
    bool isPlaying() const { return m_playing; }
    bool hasVideo() const { return m_hasVideo; }
    int savedCursor() const { return m_savedCursor; }
    int scanDirection() const { return m_scanDirection; }
    int fadeCurve() const { return m_fadeCurve; }
    // The level scan of the items' files runs (the waveform fills in as it goes).
    bool scanningLevels() const;
    const EditActions& actions() const { return m_actions; }
    Envelope* envelope() const { return m_env; }
    slideback* overviewBar() const { return m_sliderback; }
    QScrollBar* scrollBar() const { return m_envslider; }
    QTreeView* fileView() const { return m_fileView; }
    fileview* fileModel() const { return m_fileModel; }
    DropList* playlistView() const { return m_playlistView; }
    PlaylistModel* playlistModel() const { return m_playlistModel; }
    QSlider* levelSlider() const { return m_sliderAdjustLevel; }
    QLabel* cursorTimeLabel() const { return m_cursorTime; }
    QLabel* lengthTimeLabel() const { return m_lengthTime; }
    QLabel* fileNameLabel() const { return m_filename; }
    QPushButton* playButton() const { return m_play; }
    PreviewWindow* preview() const { return m_preview; }

    // Helpers of the edit operations.
    void UpdateActions();
    void ReloadAfterChange();
    void ShowCurrentItem();
    bool CheckLevelApplied();
    bool askRevertChanges();
    // Every change undone, as the user chose on leaving; a refusal is shown, and the copy of the
    // file as opened is kept for a later write-back, since the history goes next.
    void revertAllChanges();
    // Writes back the kept originals of recordings in folder (keptoriginals.h) and says what
    // came of them; those still waiting only when tellWaiting.
    void writeBackKeptOriginals(const QString& folder, bool tellWaiting);
    // An edit, undo, redo or revert that was refused: the box says why.
    void TellNotDone(const QString& title, const QString& why);
    void SetControlsDisabled(bool d);

signals:
    void EditPlay(qlonglong ms);
    void EditShow(qlonglong ms);
    void EditStop();
    void NewPlayFile(QString Path);
    void OpenFTP(QString, int);
    void OpenAFT(QString, int);
    void ChooseNewFile();
    void NewPlaylistStart(int);
    void EnableMenu(bool enable);
    void importFile(QString filename);
    void ChooseName(const QObject* receiver, const char* member, QString title, QString label, QString comment,
        QString Name, QString format);
    void hideme();

public slots:
    void newfileselected(QString path, int index);
    void NewPlaylistFile(QString file);
    void reloadTheme(int);
    void on_fileView_clicked(QModelIndex index);
    void on_OpenAction();
    void on_CreateplaylistAction();
    void fileRenamed(QString path, QString oldName, QString newName);
    void rowsRemoved(QModelIndex parent, int first, int last);
    void rowsInserted(QModelIndex parent, int first, int last);
    void toBeRemoved(QModelIndex mi, int first, int last);
    void rowsMoved(QModelIndex, int, int, QModelIndex, int);
    void PlaylistrowsInserted(QModelIndex, int, int);
    void newRendername(QString nfn, QString format);
    void saveAsname(QString nfn, QString format);
    void newPlaylistname(QString name, QString format);
    void CheckKickColor();
    void on_TrashcanAction();
    void on_fileView_doubleClicked(QModelIndex index);
    void on_Playlistview_clicked(QModelIndex index);
    void PlaylistChanged();
    void PlaylistLayoutChanged(QList<QPersistentModelIndex>);
    void indexesMoved(QModelIndexList);
    void Envelope_clicked(qlonglong newtime);
    void Envelope_NewTime();
    void Envelope_NewLength(qlonglong ms);
    void NewZoomDisplay(int x, int totalw, int displayw);
    void PlayListItemChanged(QStandardItem* item);
    void PlayListdataChanged(QModelIndex, QModelIndex);
    void PlaylistselectionChanged(QItemSelection selected, QItemSelection deselected);
    void filesdropped(QList<QUrl> urls);
    void on_SetStart_clicked();
    void on_SetEnd_clicked();
    void on_KickBack_clicked();
    void on_KickFwd_clicked();
    void on_Previous_clicked();
    void on_Rew_clicked();
    void on_FFwd_clicked();
    void on_Next_clicked();
    void on_envslider_sliderMoved(int position);
    void on_envslider_valueChanged(int value);
    void on_envslider_actionTriggered(int action);
    void newPlayingSample(int ms);
    void EditStopped();
    void DisableEditWindow();
    void myfasttimer();
    void on_Stop_pressed();
    void on_Play_pressed();
    void on_PlayStopAction();
    void on_ZoomIn_pressed();
    void on_ZoomOut_pressed();
    void on_DoneAction();
    void on_RenderAction();
    void on_ShareAction();
    void on_UploadAFTAction();
    void on_UploadFTPAction();
    void PlayListFileNrUpdated(int index);
    void on_AddAction();
    void on_Play_released();
    void on_ApplyLevelAction();
    void on_FadeInAction();
    void on_FadeOutAction();
    void on_CancelAction();
    void on_SaveAction();
    void on_CutAction();
    void on_CopyAction();
    void on_InsertAction();
    void on_DelAction();
    void on_CropAction();
    void on_UndoAction();
    void on_RedoAction();
    void on_RenameAction();
    void onfileRenamed(QString, QString);
    void onNameRenamed(QString, QString);
    void on_sliderAdjustLevel_valueChanged(int value);
    void resetAdjustLevel();
    void scrollToPath();
    void on_AVsplitter_splitterMoved(int, int);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Esc is the Edit menu's Revert; it never closes the window past leaving (Done does).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildForm();
    void CreateActions();
    void CreateMenus();
    void SetupFileView();
    void Leave();
    void FreeItems();
    void SelectItem(int index);
    void levelsArrived(int scan, int item, const QByteArray& level, bool complete);
    void startLevelScan();
    // The playlist view at 5/4 of the width its names need.
    void fitPlaylistWidth();
    int runBox(QMessageBox& box);
    // The edit operations' own wiring, after the form (editorwindow_operations.cpp).
    void connectOperations();

    QSettings* m_settings;
    // form
    QFrame* m_controlbuttons = nullptr;
    QToolButton* m_doneEdit = nullptr;
    QToolButton* m_toolFile = nullptr;
    QToolButton* m_toolPublish = nullptr;
    QToolButton* m_toolEdit = nullptr;
    QSplitter* m_csplitter = nullptr;
    QTreeView* m_fileView = nullptr;
    DropList* m_playlistView = nullptr;
    QSplitter* m_avsplitter = nullptr;
    Envelope* m_env = nullptr;
    QToolButton* m_toolApplyLevel = nullptr;
    QSlider* m_sliderAdjustLevel = nullptr;
    QLabel* m_labelAdjustLevel = nullptr;
    QPushButton* m_zoomOut = nullptr;
    slideback* m_sliderback = nullptr;
    QScrollBar* m_envslider = nullptr;
    QPushButton* m_zoomIn = nullptr;
    QLabel* m_filename = nullptr;
    QLabel* m_cursorTime = nullptr;
    QLabel* m_lengthTime = nullptr;
    QPushButton* m_rew = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_ffwd = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_kickFwd = nullptr;
    QPushButton* m_setStart = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_kickBack = nullptr;
    QPushButton* m_setEnd = nullptr;

    PlaylistModel* m_playlistModel = nullptr; // owned
    fileview* m_fileModel = nullptr; // owned
    QRect m_windowRect;
    QString m_currentFile = QStringLiteral(".");
    QString m_folder;
    QString m_itemFile;
    std::vector<PlaylistItem> m_items;
    PlaylistItem* m_currentItem = nullptr;
    int m_mode = -1;
    QTimer* m_scanTimer = nullptr;
    int m_scanDirection = 0;
    std::unique_ptr<PlaylistFile> m_playlistFile;
    ScratchFolder m_scratch;
    int m_currentIndex = 0;
    bool m_pendingLoad = false;
    bool m_removingRows = false;
    bool m_hasVideo = false;
    PreviewWindow* m_preview = nullptr;
    int m_savedCursor = 0; // [ms]
    bool m_playing = false;
    int m_fadeCurve = 0;
    EditActions m_actions;
    std::unique_ptr<EditHistory> m_history;
    LevelScanner* m_levelScanner = nullptr;
    int m_levelScan = 0; // the scan whose levels fill the current items
    QList<QByteArray> m_levelScanPaths; // its files, by item
    QSet<QByteArray> m_partialLevels; // files whose items hold levels of an unfinished scan
    QString m_scrollPath; // scrollToPath goes here
    bool m_showingItems = false; // the waveform's range is a display update, not an edit
    std::function<void()> m_previewRelease;
};
