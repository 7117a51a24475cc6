#pragma once
// The sound-file player: the operator's folders (containers) with their sound files, a list
// of pinned files, and the transport that plays the chosen file into the connection.
//
// The window loads and plays nothing itself: it asks the live window to load a file
// (NewPlayFile), to start at a position (PlayerPlay) or to stop (PlayerStop) and follows what
// the live window and the controller report back. The main window makes it on the first show,
// wires it (app/main/mainwindow_player.cpp) and afterwards only hides and shows it.

#include <QDialog>
#include <QRect>
#include <QString>

#include <functional>

class CLiveLib;
class QAction;
class QActionGroup;
class QCheckBox;
class QFileInfo;
class QFileSystemWatcher;
class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QToolButton;
class playerWidget;

class Player : public QDialog
{
    Q_OBJECT
public:
    // What a press on a row does (the values of "Player/Playmode"; Toggle only internally).
    enum e_playmode { DoubleClick = 0, PlayStop = 1, PlayOnHit = 2, LoopStop = 3, Toggle = 4 };

    // greetingsFolder: empty takes the program's ("Greetings" in the data folder).
    explicit Player(CLiveLib* lib, QWidget* parent = nullptr, const QString& greetingsFolder = QString());
    ~Player() override;

    // The folder choice of the add-container button (default: a folder dialog); tests answer it.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption)>;
    static void setFolderChooser(FolderChooser chooser);

    // The key dispatch: -1 a line edit of the window has the focus, 0 not handled, 1 handled.
    int KeyCommand(int command, QKeyEvent* event);
    void Retranslate();

    const QString& playFile() const { return m_playFile; }
    qint64 lengthMs() const { return m_lengthMs; }
    qint64 positionMs() const { return m_positionMs; }
    bool isPlaying() const { return m_playing; }
    int playMode() const { return m_playMode; }
    int sortFlags() const { return m_sortFlags; }
    QTableWidget* containerTable() const { return m_containerTable; }
    QTableWidget* playerTable() const { return m_playerTable; }
    QTableWidget* pinnedTable() const { return m_pinnedTable; }
    QPushButton* playButton() const { return m_playButton; }
    QPushButton* stopButton() const { return m_stopButton; }
    QSlider* playLevel() const { return m_playLevel; }
    QLabel* playCounter() const { return m_playcounter; }
    QLabel* levelPopup() const { return m_levelLabel; }
    QAction* removeContainerAction() const { return m_removeContainer; }
    QAction* sortAction(int bit) const;
    QAction* playModeAction(int mode) const;
    QMenu* rowMenu() const { return m_rowMenu; }
    // The row file of a table item; empty when none.
    static QString rowFile(QTableWidgetItem* item);

    // The container of folder (made current); null when refused.
    QTableWidgetItem* addContainer(const QString& folder);
    void setPlayMode(int mode);

signals:
    void hideme();
    void NewPlayFile(QString path);
    void PlayerPlay(qlonglong ms);
    void PlayerStop();

public slots:
    void closeWindow();
    void newfileselected(QString nf, int index);
    void newPlayingSample(int ms);
    void PlayerStarted();
    void PlayerStopped();
    // The controller could not start playout: the window says why and shows nothing playing.
    void PlayNotStarted(const QString& why);
    void redrawPlay();

    void on_AddContainer();
    void on_RemoveContainer();
    void on_ContainerTable_currentItemChanged(
        QTableWidgetItem* current = nullptr, QTableWidgetItem* previous = nullptr);
    void on_ContainerTable_itemDoubleClicked(QTableWidgetItem* current);
    void on_dirContentsChanged(const QString& path);
    void selectSortSize(bool on);
    void selectSortTime(bool on);
    void selectSortReversed(bool on);
    void selectPlayMode(QAction* sel);
    void on_PlayButton_pressed();
    void on_StopButton_pressed();
    void PlayCurrent(int mode);
    void on_itemPlayerPressed(QTableWidgetItem* item);
    void on_itemPlayerDoublePressed(QTableWidgetItem* item);
    void on_currentPlayerItemChanged(QTableWidgetItem* current, QTableWidgetItem* previous);
    void on_AddPinned();
    void on_RemovePinned();
    void on_ItemNameChanged(int section, Qt::SortOrder order);
    void on_PlayLevel_valueChanged(int value);
    void on_SoloButton_stateChanged(int state);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void buildForm();
    void buildActions();
    void restoreSettings();
    void saveSettings();
    void loadContainers();
    void loadPinned();
    void forgetContainer(const QString& folder);
    void loadFileTable(const QString& folder);
    void refreshFileTable();
    bool sortByName();
    void addFileRow(const QFileInfo& file);
    void moveRow(QTableWidget* from, QTableWidget* to);
    bool findAndSelectRow(const QString& file);
    void showPinned();
    void removeCurrentContainer();
    void cleanFileSettings();
    void toggle();
    void showPlayState(bool fromButton);
    void rewind() { newPlayingSample(-1); }
    void showLevelPopup(QSlider* slider, QLabel* label, double dB);
    void actAsDoubleClick(QTableWidgetItem* item);
    qint64 controllerLengthMs() const;
    QString currentContainerPath() const;
    QAction* makeColourAction(const QString& text, const QString& colour);

    CLiveLib* m_lib;
    QString m_greetingsFolder;
    QString m_playFile;
    qint64 m_lengthMs = 0; // [ms]
    qint64 m_positionMs = -1; // [ms]; -1 from the beginning
    bool m_playing = false;
    int m_sortFlags = 0;
    int m_playMode = DoubleClick;
    QString m_currentContainerKey;
    QFileSystemWatcher* m_watcher = nullptr;
    QCursor* m_playPointer = nullptr;
    QCursor* m_stopPointer = nullptr;
    QTimer* m_popupTimer = nullptr;
    bool m_connected = false; // the table connections are made

    // form
    QSplitter* m_splitterV = nullptr;
    QSplitter* m_splitterH = nullptr;
    QToolButton* m_toolAddContainer = nullptr;
    QLabel* m_labelFavorite = nullptr;
    QToolButton* m_toolRemoveContainer = nullptr;
    QTableWidget* m_containerTable = nullptr;
    QToolButton* m_toolSort = nullptr;
    QToolButton* m_toolPlay = nullptr;
    QTableWidget* m_playerTable = nullptr;
    QFrame* m_framePinned = nullptr;
    QToolButton* m_toolAddPinned = nullptr;
    QLabel* m_labelPinned = nullptr;
    QToolButton* m_toolRemovePinned = nullptr;
    QTableWidget* m_pinnedTable = nullptr;
    QFrame* m_frameControls = nullptr;
    QCheckBox* m_soloButton = nullptr;
    QCheckBox* m_monitorButton = nullptr;
    QSlider* m_playLevel = nullptr;
    QLabel* m_playcounter = nullptr;
    QLabel* m_playProblem = nullptr; // why the last play did not start; hidden while none
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_playButton = nullptr;
    QLabel* m_levelLabel = nullptr;

    // actions and menus
    QAction* m_addContainer = nullptr;
    QAction* m_removeContainer = nullptr;
    QAction* m_sortTime = nullptr;
    QAction* m_sortSize = nullptr;
    QAction* m_sortReversed = nullptr;
    QActionGroup* m_modeGroup = nullptr;
    QAction* m_modes[4] = {};
    QAction* m_addPinned = nullptr;
    QAction* m_removePinned = nullptr;
    QMenu* m_sortMenu = nullptr;
    QMenu* m_playMenu = nullptr;
    QMenu* m_rowMenu = nullptr;
    QAction* m_rowTitle = nullptr;
    QAction* m_rowNone = nullptr;
    QAction* m_rowAlias = nullptr;
    QAction* m_rowShortkey = nullptr;
};
