/*
 * Builds the editor's form and runs its file side: which file is loaded, which item the waveform
 * shows, and whether edits stay when a file is left. The window asks for a file by emitting
 * NewPlayFile; newfileselected is the entry that loads one, rebuilding m_items and the playlist
 * rows, showing the current item and starting the level scan. ShowCurrentItem settles the edits of
 * the previous file before the history is bound to the next. The waveform works on m_items
 * directly, so it lets go of them before they change. m_removingRows marks removals made by the
 * code, which rowsRemoved must not take for the user's.
 */
#include "app/media/editor/editorwindow.h"

#include "app/media/editor/editorwidgets.h"
#include "app/media/editor/envelope.h"
#include "app/services/xplatform.h"
#include "media/editor/editorfiles.h"
#include "media/editor/keptoriginals.h"
#include "media/editor/levelscan.h"
#include "media/editor/playlistmodel.h"
#include "media/playlistfile.h"
#include "video/previewwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSizeGrip>
#include <QSlider>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// The runner is one static for the whole program, so a replacement answers the boxes of every Edit
// object, not just of one window. The default simply executes the box and returns the button
// pressed.
Edit::BoxRunner& boxRunner()
{
    static Edit::BoxRunner runner = [](QMessageBox& box) { return box.exec(); };
    return runner;
}

// The rest of the class checks m_settings before each use and falls back to built-in defaults, so
// a null result here costs the stored options but breaks nothing.
QSettings* settingsOr(QSettings* given)
{
    return given ? given : xplatform::instance().settings();
}

// The base holds the scratch folder and also the originals kept after a failed discard. Those are
// looked up again under the same base, so a different base would not find what an earlier one
// kept.
QString scratchBaseOr(const QString& given)
{
    return given.isEmpty() ? xplatform::instance().GetPath(xplatform::Data, QStringLiteral("QiraShared")) : given;
}

// The comparison ignores case, so TAKE.WAV matches ".wav". Callers pass the dot too, which keeps a
// name that merely ends in the letters "wav" from matching.
bool endsWithAny(const QString& path, std::initializer_list<const char*> suffixes)
{
    for (const char* s : suffixes)
        if (path.endsWith(QLatin1String(s), Qt::CaseInsensitive))
            return true;
    return false;
}

// The kick buttons have no green of their own here: green says that a kick moves the range edge
// under the cursor (CheckKickColor).
const char* const kButtonStyle = "QPushButton { background: transparent; }"
                                 "QPushButton:enabled { border-image: url(:/pushbuttongray) 6 6 6 6 stretch; "
                                 "border-width: 6px; color: white; font-weight: bold; }"
                                 "QPushButton:disabled { border-image: url(:/pushbuttonoffgray) 6 6 6 6 stretch; "
                                 "border-width: 6px; color: rgba(255, 255, 255, 128); }"
                                 "QPushButton:checked { border-image: url(:/pushbuttonsel) 6 6 6 6 stretch; }"
                                 "QPushButton:pressed { border-image: url(:/pushbuttonselh) 6 6 6 6 stretch; }"
                                 "QPushButton:focus { border: 1px solid #f58427; border-radius: 0px; }";

// The same look as kButtonStyle but without the focus frame.
const char* const kSliderFrameStyle = "QPushButton { background: transparent; }"
                                      "QPushButton:enabled { border-image: url(:/pushbuttongray) 6 6 6 6 stretch; "
                                      "border-width: 6px; color: white; font-weight: bold; }"
                                      "QPushButton:disabled { border-image: url(:/pushbuttonoffgray) 6 6 6 6 stretch; "
                                      "border-width: 6px; color: rgba(255, 255, 255, 128); }"
                                      "QPushButton:checked { border-image: url(:/pushbuttonsel) 6 6 6 6 stretch; }"
                                      "QPushButton:pressed { border-image: url(:/pushbuttonselh) 6 6 6 6 stretch; }";

// The bar lies on top of slideback and covers it, so its background and page areas are
// transparent: the selection, play position and progress painted below must show through.
const char* const kScrollStyle
    = "QScrollBar:horizontal { background: transparent; height: 15px; margin: 0px; }"
      "QScrollBar::handle:horizontal { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
      "stop:0 #b8b8b8, stop:1 #7a7a7a); border: 1px solid grey; min-width: 12px; }"
      "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
      "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }";

const char* const kToolStyle = "QToolButton {\n    padding-right: 10px;\n}\n";

// The button's own sheet sets just its picture. The frame and the state colours come from the
// sheet of the parent, so a button made with another parent takes the look of that parent.
QPushButton* transportButton(QWidget* parent, const char* name, const char* image)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    b->setMinimumSize(44, 36);
    b->setStyleSheet(QStringLiteral("image: url(:/%1);").arg(QLatin1String(image)));
    return b;
}

QToolButton* toolButton(QWidget* parent, const char* name)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

} // namespace

// The runner must hold a callable: an empty std::function throws at the next message box. It stays
// in force until it is replaced again.
void Edit::setBoxRunner(BoxRunner runner)
{
    boxRunner() = std::move(runner);
}

int Edit::runBox(QMessageBox& box)
{
    return boxRunner()(box);
}

// The order of the steps matters. The form makes the buttons, CreateActions hangs actions on them,
// CreateMenus puts these actions into menus, and Retranslate comes last because it writes texts
// into all of them. No history exists yet; setHistory brings it later, and the methods here allow
// for its absence.
Edit::Edit(QWidget* parent, QSettings* settings, const QString& scratchBase)
    : QDialog(parent)
    , m_settings(settingsOr(settings))
    , m_scratch(scratchBaseOr(scratchBase))
{
    // Made while there is room: a discard that fails on a full disk keeps its original there.
    QDir().mkpath(keptoriginals::folderOf(m_scratch.base()));
    // Resources linked from a static library are not registered by themselves, and the pictures of
    // the buttons come from them.
    Q_INIT_RESOURCE(editor);
    // A search path that the program has set already is respected. It must exist for the slider's
    // sheet below, which names its pictures through the "theme:" prefix.
    if (QDir::searchPaths(QStringLiteral("theme")).isEmpty())
        QDir::setSearchPaths(QStringLiteral("theme"), { QStringLiteral(":/theme") });
    buildForm();
    setWindowFlags(windowFlags() | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    m_sliderAdjustLevel->setStyleSheet(
        QStringLiteral("QSlider::groove:vertical { border-image:url(theme:SliderGroove); }QSlider::handle:vertical { "
                       "border: 0; height: %1px; image:url(theme:SliderKnob); }")
            .arg(36));
    // Used when there are no settings or no stored geometry; showEvent applies the rectangle and
    // moves it if its centre is on no screen.
    const QRect fallback(QPoint(0, 20), QPoint(800, 600));
    m_windowRect = m_settings ? m_settings->value(QStringLiteral("Geometry/Editor"), fallback).toRect() : fallback;

    CreateActions();
    CreateMenus();

    m_playlistModel = new PlaylistModel(this);
    SetupFileView();
    m_fileView->setColumnWidth(0, 200);
    // In QFileSystemModel columns 1 and 2 are size and type, so the name and the date stay
    // visible.
    m_fileView->setColumnHidden(1, true);
    m_fileView->setColumnHidden(2, true);

    // setModel gives the view a new selection model, so it has to come before the connection to
    // selectionModel() below; that connection would otherwise belong to the model that was
    // replaced.
    m_playlistView->setModel(m_playlistModel);
    connect(m_playlistView, &QListView::indexesMoved, this, &Edit::indexesMoved);
    connect(m_playlistModel, &QAbstractItemModel::rowsRemoved, this, &Edit::rowsRemoved);
    connect(m_playlistModel, &QAbstractItemModel::rowsMoved, this, &Edit::rowsMoved);
    connect(m_playlistModel, &QAbstractItemModel::rowsInserted, this, &Edit::PlaylistrowsInserted);
    connect(m_playlistModel, &QStandardItemModel::itemChanged, this, &Edit::PlayListItemChanged);
    connect(m_playlistModel, &QAbstractItemModel::dataChanged, this, &Edit::PlayListdataChanged);
    connect(m_playlistView, &DropList::filesdropped, this, &Edit::filesdropped);
    connect(m_playlistView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &Edit::PlaylistselectionChanged);
    connect(m_playlistView, &QAbstractItemView::clicked, this, &Edit::on_Playlistview_clicked);

    connect(m_env, &Envelope::Clicked, this, &Edit::Envelope_clicked);
    connect(m_env, &Envelope::NewTime, this, &Edit::Envelope_NewTime);
    connect(m_env, &Envelope::NewLength, this, &Edit::Envelope_NewLength);
    connect(m_env, &Envelope::NewZoomDisplay, this, &Edit::NewZoomDisplay);
    connect(m_labelAdjustLevel, &QLabel::linkActivated, this, &Edit::resetAdjustLevel);

    // The timer is made here but not started; with a direction of 0 no scan is under way.
    m_scanTimer = new QTimer(this);
    connect(m_scanTimer, &QTimer::timeout, this, &Edit::myfasttimer);
    m_scanDirection = 0;

    if (m_settings)
        m_csplitter->restoreState(m_settings->value(QStringLiteral("Geometry/CSplitter6")).toByteArray());

    m_preview = new PreviewWindow(this);
    // These flags hold no window type, so the preview becomes an ordinary child that the splitter
    // can lay out instead of a window of its own.
    m_preview->setWindowFlags(Qt::FramelessWindowHint);
    m_preview->setSizeGripEnabled(false);
    m_avsplitter->insertWidget(0, m_preview);
    // Restored after the preview was inserted, because the stored state describes two panes. A
    // missing or unreadable state gives the two panes the sizes 200 and 100.
    const QVariant av = m_settings ? m_settings->value(QStringLiteral("Geometry/AVSplitter6")) : QVariant();
    if (!av.isValid() || !m_avsplitter->restoreState(av.toByteArray()))
        m_avsplitter->setSizes({ 200, 100 });
    // Hidden until newfileselected finds a companion video for a single audio file.
    m_preview->hide();

    // The level data of files that store none comes from a scan of their samples, away from
    // this thread; the waveform fills in as it arrives.
    m_levelScanner = new LevelScanner(this);
    // Queued, so that the slot runs on this thread, where it may touch m_items and the waveform. A
    // result can therefore still be waiting when a newer scan has begun, which is why
    // levelsArrived compares the scan number.
    connect(m_levelScanner, &LevelScanner::levels, this, &Edit::levelsArrived, Qt::QueuedConnection);

    connectOperations();
    Retranslate();
}

// Things go in the reverse order of their dependence: the scan first, then the waveform's hold on
// the items, then the items, and the history last. Swapping the middle two would leave the
// waveform with pointers into freed memory.
Edit::~Edit()
{
    if (m_previewRelease)
        m_previewRelease();
    // The scan reads the items' files: it ends before they go.
    m_levelScanner->stop();
    // SetupFileView reads these two values back when it gives the view a model.
    if (m_settings && m_fileView->header()) {
        m_settings->setValue(QStringLiteral("Editor/sortColumn"), m_fileView->header()->sortIndicatorSection());
        m_settings->setValue(QStringLiteral("Editor/sortOrder"), int(m_fileView->header()->sortIndicatorOrder()));
    }
    {
        // The signals of the waveform lead to slots of this window, which must not run while its
        // parts are being taken down.
        const QSignalBlocker quiet(m_env);
        m_env->ShowItems(nullptr, 0, 0);
    }
    m_playlistFile.reset();
    FreeItems();
    if (m_history) {
        m_history->clearUndo();
        m_history->clearRedo();
        m_history->clearTemp();
    }
    m_history.reset();
    // The scratch folder goes with m_scratch.
}

// A row of tool buttons lies above a splitter with three panes: the file list, the playlist and
// the editing area. The editing area is a grid: waveform and level slider in row 0, zoom and
// scroll bar in row 1, name and times in row 2, transport buttons in row 3. No texts are set here,
// as Retranslate does that.
void Edit::buildForm()
{
    setObjectName(QStringLiteral("Edit"));
    resize(915, 516);
    setSizeGripEnabled(true);
    setCursor(Qt::ArrowCursor);

    auto* verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(3);
    verticalLayout_2->setContentsMargins(9, 3, 9, 3);

    m_controlbuttons = new QFrame(this);
    m_controlbuttons->setObjectName(QStringLiteral("controlbuttons"));
    auto* horizontalLayout = new QHBoxLayout(m_controlbuttons);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(12);
    m_doneEdit = toolButton(m_controlbuttons, "DoneEdit");
    m_toolFile = toolButton(m_controlbuttons, "toolFile");
    m_toolPublish = toolButton(m_controlbuttons, "toolPublish");
    m_toolEdit = toolButton(m_controlbuttons, "toolEdit");
    // These three buttons exist for their menus, so a press opens the menu at once; CreateMenus
    // attaches it.
    for (QToolButton* b : { m_toolFile, m_toolPublish, m_toolEdit }) {
        b->setPopupMode(QToolButton::InstantPopup);
        b->setStyleSheet(QLatin1String(kToolStyle));
    }
    m_toolEdit->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toolEdit->setAutoRaise(false);
    m_toolEdit->setArrowType(Qt::NoArrow);
    horizontalLayout->addWidget(m_doneEdit);
    horizontalLayout->addWidget(m_toolFile);
    horizontalLayout->addStretch(1);
    horizontalLayout->addWidget(m_toolPublish);
    horizontalLayout->addWidget(m_toolEdit);
    verticalLayout_2->addWidget(m_controlbuttons);

    m_csplitter = new QSplitter(Qt::Horizontal, this);
    m_csplitter->setObjectName(QStringLiteral("Csplitter"));
    m_csplitter->setHandleWidth(10);
    // No pane can be dragged down to nothing, so a user cannot lose the list or the waveform
    // behind a handle.
    m_csplitter->setChildrenCollapsible(false);
    verticalLayout_2->addWidget(m_csplitter, 1);

    m_fileView = new QTreeView(m_csplitter);
    m_fileView->setObjectName(QStringLiteral("fileView"));
    m_fileView->setMinimumWidth(100);
    QSizePolicy fp(QSizePolicy::Preferred, QSizePolicy::Expanding);
    fp.setHorizontalStretch(1);
    m_fileView->setSizePolicy(fp);
    m_fileView->setAutoScroll(true);
    m_fileView->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_fileView->setDropIndicatorShown(false);
    m_fileView->setDragEnabled(true);
    m_fileView->setDragDropMode(QAbstractItemView::DragDrop);
    // Dragging a file to the playlist copies the reference and leaves the file in its folder; the
    // playlist itself uses a move, which rearranges its rows.
    m_fileView->setDefaultDropAction(Qt::CopyAction);
    m_fileView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_fileView->setIndentation(2);
    m_fileView->setSortingEnabled(true);
    m_fileView->setAnimated(true);

    m_playlistView = new DropList(m_csplitter);
    m_playlistView->setObjectName(QStringLiteral("Playlistview"));
    m_playlistView->setMinimumWidth(100);
    m_playlistView->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_playlistView->setDragEnabled(true);
    m_playlistView->setDragDropMode(QAbstractItemView::DragDrop);
    // A drop goes between rows instead of overwriting the row under the cursor.
    m_playlistView->setDragDropOverwriteMode(false);
    m_playlistView->setDefaultDropAction(Qt::MoveAction);
    m_playlistView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_playlistView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_playlistView->setMovement(QListView::Snap);
    m_playlistView->setResizeMode(QListView::Adjust);
    m_playlistView->setSelectionRectVisible(true);
    m_playlistView->setAlternatingRowColors(false);
    m_playlistView->hide();

    auto* layoutWidget = new QWidget(m_csplitter);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    auto* gridLayout_2 = new QGridLayout(layoutWidget);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setContentsMargins(0, 0, 0, 0);

    m_avsplitter = new QSplitter(Qt::Vertical, layoutWidget);
    m_avsplitter->setObjectName(QStringLiteral("AVsplitter"));
    m_avsplitter->setHandleWidth(10);
    m_avsplitter->setChildrenCollapsible(false);
    m_env = new Envelope(m_avsplitter);
    m_env->setObjectName(QStringLiteral("env"));
    m_env->setCursor(Qt::ArrowCursor);
    m_env->setStyleSheet(QStringLiteral("border: 1px solid black;"));
    m_env->setMinimumHeight(80);
    gridLayout_2->addWidget(m_avsplitter, 0, 0);

    auto* frameAdjustLevel = new QFrame(layoutWidget);
    frameAdjustLevel->setObjectName(QStringLiteral("frameAdjustLevel"));
    frameAdjustLevel->setFrameShape(QFrame::StyledPanel);
    frameAdjustLevel->setMidLineWidth(2);
    auto* verticalLayout_6 = new QVBoxLayout(frameAdjustLevel);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    verticalLayout_6->setSpacing(2);
    verticalLayout_6->setContentsMargins(4, 4, 4, 4);
    verticalLayout_6->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_toolApplyLevel = new QToolButton(frameAdjustLevel);
    m_toolApplyLevel->setObjectName(QStringLiteral("toolApplyLevel"));
    verticalLayout_6->addWidget(m_toolApplyLevel, 0, Qt::AlignHCenter);
    m_sliderAdjustLevel = new QSlider(Qt::Vertical, frameAdjustLevel);
    m_sliderAdjustLevel->setObjectName(QStringLiteral("sliderAdjustLevel"));
    // The value is a level change in dB, and 0 means no change. Anything else counts as a change
    // not yet applied, which CheckLevelApplied reports.
    m_sliderAdjustLevel->setRange(-20, 20);
    m_sliderAdjustLevel->setPageStep(1);
    m_sliderAdjustLevel->setValue(0);
    m_sliderAdjustLevel->setTickInterval(4);
    m_sliderAdjustLevel->setTickPosition(QSlider::TicksBothSides);
    m_sliderAdjustLevel->setMinimumSize(44, 198);
    verticalLayout_6->addWidget(m_sliderAdjustLevel, 0, Qt::AlignHCenter);
    m_labelAdjustLevel = new QLabel(frameAdjustLevel);
    m_labelAdjustLevel->setObjectName(QStringLiteral("labelAdjustLevel"));
    m_labelAdjustLevel->setWordWrap(true);
    m_labelAdjustLevel->setAlignment(Qt::AlignCenter);
    QFont normal = m_labelAdjustLevel->font();
    normal.setBold(false);
    m_labelAdjustLevel->setFont(normal);
    verticalLayout_6->addWidget(m_labelAdjustLevel);
    gridLayout_2->addWidget(frameAdjustLevel, 0, 1);

    auto* sliderframe = new QWidget(layoutWidget);
    sliderframe->setObjectName(QStringLiteral("sliderframe"));
    sliderframe->setStyleSheet(QLatin1String(kSliderFrameStyle));
    auto* horizontalLayout_4 = new QHBoxLayout(sliderframe);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 3, 0, 3);
    m_zoomOut = new QPushButton(sliderframe);
    m_zoomOut->setObjectName(QStringLiteral("ZoomOut"));
    m_zoomOut->setFlat(true);
    m_zoomOut->setMinimumSize(40, 40);
    m_zoomOut->setStyleSheet(QStringLiteral("image: url(:/EditZoomOut);\n"));
    horizontalLayout_4->addWidget(m_zoomOut);
    m_sliderback = new slideback(sliderframe);
    m_sliderback->setObjectName(QStringLiteral("sliderback"));
    auto* horizontalLayout_2 = new QHBoxLayout(m_sliderback);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    // The scroll bar is a child of the overview bar and fills it without margins, so both share
    // one width and the painted per mille positions line up with the scroll area.
    m_envslider = new QScrollBar(Qt::Horizontal, m_sliderback);
    m_envslider->setObjectName(QStringLiteral("envslider"));
    m_envslider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_envslider->setMinimumHeight(40);
    m_envslider->setStyleSheet(QLatin1String(kScrollStyle));
    horizontalLayout_2->addWidget(m_envslider);
    horizontalLayout_4->addWidget(m_sliderback, 1);
    m_zoomIn = new QPushButton(sliderframe);
    m_zoomIn->setObjectName(QStringLiteral("ZoomIn"));
    m_zoomIn->setFlat(true);
    m_zoomIn->setMinimumSize(40, 40);
    m_zoomIn->setStyleSheet(QStringLiteral("image: url(:/EditZoomIn);"));
    horizontalLayout_4->addWidget(m_zoomIn);
    gridLayout_2->addWidget(sliderframe, 1, 0);

    auto* counterframe = new QWidget(layoutWidget);
    counterframe->setObjectName(QStringLiteral("counterframe"));
    auto* horizontalLayout_3 = new QHBoxLayout(counterframe);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setContentsMargins(0, 3, 0, 3);
    m_filename = new QLabel(counterframe);
    m_filename->setObjectName(QStringLiteral("filename"));
    m_cursorTime = new QLabel(counterframe);
    m_cursorTime->setObjectName(QStringLiteral("CursorTime"));
    m_cursorTime->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lengthTime = new QLabel(counterframe);
    m_lengthTime->setObjectName(QStringLiteral("LengthTime"));
    m_lengthTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout_3->addWidget(m_filename, 2);
    horizontalLayout_3->addWidget(m_cursorTime, 1);
    horizontalLayout_3->addWidget(m_lengthTime, 1);
    gridLayout_2->addWidget(counterframe, 2, 0);

    auto* transportframe = new QWidget(layoutWidget);
    transportframe->setObjectName(QStringLiteral("transportframe"));
    transportframe->setStyleSheet(QLatin1String(kButtonStyle));
    auto* gridLayout = new QGridLayout(transportframe);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(8);
    gridLayout->setContentsMargins(0, 3, 0, 3);
    m_setStart = transportButton(transportframe, "SetStart", "EditSetStart");
    m_kickBack = transportButton(transportframe, "KickBack", "EditKickBack");
    m_kickFwd = transportButton(transportframe, "KickFwd", "EditKickFwd");
    m_setEnd = transportButton(transportframe, "SetEnd", "EditSetEnd");
    m_previous = transportButton(transportframe, "Previous", "EditPrevious");
    m_rew = transportButton(transportframe, "Rew", "EditRew");
    m_stop = transportButton(transportframe, "Stop", "EditStop");
    m_play = transportButton(transportframe, "Play", "EditPlay");
    m_ffwd = transportButton(transportframe, "FFwd", "EditFFwd");
    m_next = transportButton(transportframe, "Next", "EditNext");
    m_play->setCheckable(true);
    // Holding a kick button repeats its click after 200 ms, and each click triggers the action
    // once more.
    for (QPushButton* k : { m_kickBack, m_kickFwd }) {
        k->setAutoRepeat(true);
        k->setAutoRepeatDelay(200);
    }
    gridLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    gridLayout->addWidget(m_setStart, 0, 1);
    gridLayout->addWidget(m_kickBack, 0, 3);
    gridLayout->addWidget(m_kickFwd, 0, 4);
    gridLayout->addWidget(m_setEnd, 0, 6);
    gridLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 7);
    gridLayout->addWidget(m_previous, 1, 1);
    gridLayout->addWidget(m_rew, 1, 2);
    gridLayout->addWidget(m_stop, 1, 3);
    gridLayout->addWidget(m_play, 1, 4);
    gridLayout->addWidget(m_ffwd, 1, 5);
    gridLayout->addWidget(m_next, 1, 6);
    gridLayout_2->addWidget(transportframe, 3, 0);

    // Adding a widget that the splitter already holds moves it to the end, so these three calls
    // fix the order. fitPlaylistWidth depends on it: index 1 is the playlist and index 2 the
    // editing area, which also gets the stretch.
    m_csplitter->addWidget(m_fileView);
    m_csplitter->addWidget(m_playlistView);
    m_csplitter->addWidget(layoutWidget);
    m_csplitter->setStretchFactor(2, 3);

    // setTabOrder links one pair at a time, so the loop chains neighbours in the list. A new
    // control must be put into this list to get a fixed place in the order.
    const QList<QWidget*> order { m_fileView, m_playlistView, m_setStart, m_kickBack, m_kickFwd, m_setEnd, m_previous,
        m_rew, m_stop, m_play, m_ffwd, m_next, m_toolApplyLevel, m_sliderAdjustLevel, m_labelAdjustLevel, m_zoomOut,
        m_zoomIn, m_doneEdit, m_toolFile, m_toolPublish, m_toolEdit };
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // The widgets' own signals to the slots named after them.
    connect(m_fileView, &QTreeView::clicked, this, &Edit::on_fileView_clicked);
    connect(m_fileView, &QTreeView::doubleClicked, this, &Edit::on_fileView_doubleClicked);
    connect(m_envslider, &QScrollBar::sliderMoved, this, &Edit::on_envslider_sliderMoved);
    connect(m_envslider, &QScrollBar::valueChanged, this, &Edit::on_envslider_valueChanged);
    connect(m_envslider, &QScrollBar::actionTriggered, this, &Edit::on_envslider_actionTriggered);
    connect(m_stop, &QPushButton::pressed, this, &Edit::on_Stop_pressed);
    connect(m_play, &QPushButton::pressed, this, &Edit::on_Play_pressed);
    connect(m_play, &QPushButton::released, this, &Edit::on_Play_released);
    connect(m_zoomIn, &QPushButton::pressed, this, &Edit::on_ZoomIn_pressed);
    connect(m_zoomOut, &QPushButton::pressed, this, &Edit::on_ZoomOut_pressed);
    connect(m_sliderAdjustLevel, &QSlider::valueChanged, this, &Edit::on_sliderAdjustLevel_valueChanged);
    connect(m_avsplitter, &QSplitter::splitterMoved, this, &Edit::on_AVsplitter_splitterMoved);
}

// An action carries the name, the key and the slot of one command, and buttons and menus then
// share it. Enabling, hiding or renaming the action thus changes the places that show it.
void Edit::CreateActions()
{
    auto make = [this](QAction*& a, const char* slotName, auto slot, QKeySequence key = QKeySequence()) {
        a = new QAction(this);
        a->setObjectName(QLatin1String(slotName));
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // An action on a button: the button triggers it, its tool tip is the key.
    auto onButton = [this](QAction* a, QPushButton* b) {
        // A shortcut works only when its action belongs to a widget, so the action is added to the
        // dialog as well.
        addAction(a);
        b->setToolTip(a->shortcut().toString(QKeySequence::PortableText));
        // The action is the context of the connection, so the connection ends with it and the
        // lambda cannot use a deleted action.
        connect(b, &QPushButton::clicked, a, [a] { a->trigger(); });
    };
    EditActions& x = m_actions;
    make(x.setStart, "setStart", &Edit::on_SetStart_clicked, QKeySequence(Qt::Key_Home));
    make(x.setEnd, "setEnd", &Edit::on_SetEnd_clicked, QKeySequence(Qt::Key_End));
    make(x.previous, "previous", &Edit::on_Previous_clicked, QKeySequence(Qt::Key_BracketLeft));
    make(x.next, "next", &Edit::on_Next_clicked, QKeySequence(Qt::Key_BracketRight));
    make(x.kickForward, "kickForward", &Edit::on_KickFwd_clicked, QKeySequence(Qt::Key_Right));
    make(x.kickBack, "kickBack", &Edit::on_KickBack_clicked, QKeySequence(Qt::Key_Left));
    make(x.fastForward, "fastForward", &Edit::on_FFwd_clicked, QKeySequence(Qt::Key_F));
    make(x.rewind, "rewind", &Edit::on_Rew_clicked, QKeySequence(Qt::Key_R));
    // Stop and play/stop get no key here, so their tool tips below are empty at this point.
    // KeyCommand reaches the same slots by number.
    make(x.stop, "stop", &Edit::on_Stop_pressed);
    make(x.playStop, "playStop", &Edit::on_PlayStopAction);
    make(x.zoomIn, "zoomIn", &Edit::on_ZoomIn_pressed, QKeySequence(QKeySequence::ZoomIn));
    make(x.zoomOut, "zoomOut", &Edit::on_ZoomOut_pressed, QKeySequence(QKeySequence::ZoomOut));
    onButton(x.setStart, m_setStart);
    onButton(x.setEnd, m_setEnd);
    onButton(x.previous, m_previous);
    onButton(x.next, m_next);
    onButton(x.kickForward, m_kickFwd);
    onButton(x.kickBack, m_kickBack);
    onButton(x.fastForward, m_ffwd);
    onButton(x.rewind, m_rew);
    // Stop, Play and the zoom buttons act on press (their slots are theirs); their actions
    // carry the keys.
    for (QAction* a : { x.stop, x.playStop, x.zoomIn, x.zoomOut })
        addAction(a);
    m_stop->setToolTip(x.stop->shortcut().toString(QKeySequence::PortableText));
    m_play->setToolTip(x.playStop->shortcut().toString(QKeySequence::PortableText));
    m_zoomIn->setToolTip(x.zoomIn->shortcut().toString(QKeySequence::PortableText));
    m_zoomOut->setToolTip(x.zoomOut->shortcut().toString(QKeySequence::PortableText));

    make(x.open, "open", &Edit::on_OpenAction);
    make(x.rename, "rename", &Edit::on_RenameAction);
    make(x.import, "import", &Edit::on_AddAction);
    make(x.saveAs, "saveAs", &Edit::on_SaveAction);
    make(x.createPlaylist, "createPlaylist", &Edit::on_CreateplaylistAction);
    make(x.deleteFile, "deleteFile", &Edit::on_TrashcanAction);
    make(x.done, "done", &Edit::on_DoneAction);
    // The button shows the text of its default action, so UpdateActions can rename it between
    // Done, Save and Revert by renaming the action.
    m_doneEdit->setDefaultAction(x.done);
    make(x.applyLevel, "applyLevel", &Edit::on_ApplyLevelAction);
    m_toolApplyLevel->setDefaultAction(x.applyLevel);
    make(x.fadeIn, "fadeIn", &Edit::on_FadeInAction, QKeySequence(Qt::Key_F1));
    make(x.fadeOut, "fadeOut", &Edit::on_FadeOutAction, QKeySequence(Qt::Key_F4));
    make(x.cut, "cut", &Edit::on_CutAction, QKeySequence(QKeySequence::Cut));
    make(x.copy, "copy", &Edit::on_CopyAction, QKeySequence(QKeySequence::Copy));
    make(x.insert, "insert", &Edit::on_InsertAction, QKeySequence(QKeySequence::Paste));
    make(x.del, "delete", &Edit::on_DelAction, QKeySequence(QKeySequence::Delete));
    make(x.crop, "crop", &Edit::on_CropAction, QKeySequence(Qt::CTRL | Qt::Key_Delete));
    make(x.undo, "undo", &Edit::on_UndoAction, QKeySequence(QKeySequence::Undo));
    make(x.redo, "redo", &Edit::on_RedoAction, QKeySequence(QKeySequence::Redo));
    // The cancel key is Esc, which a dialog would otherwise take as a wish to close; keyPressEvent
    // deals with the presses that this action does not take.
    make(x.revert, "revert", &Edit::on_CancelAction, QKeySequence(QKeySequence::Cancel));
    make(x.render, "render", &Edit::on_RenderAction);
    make(x.ftp, "ftp", &Edit::on_UploadFTPAction);
    make(x.aft, "aft", &Edit::on_UploadAFTAction);
    make(x.share, "share", &Edit::on_ShareAction);
    // Hidden at first; SetFtpVisible and SetAftVisible show the first two.
    x.ftp->setVisible(false);
    x.aft->setVisible(false);
    x.share->setVisible(false);
    // These actions sit in menus or on a tool button. Adding them to the dialog makes their keys
    // work while the menu is closed.
    for (QAction* a :
        { x.applyLevel, x.fadeIn, x.fadeOut, x.cut, x.copy, x.insert, x.del, x.crop, x.undo, x.redo, x.revert }) {
        a->setShortcutVisibleInContextMenu(true);
        addAction(a);
    }
}

// Runs after CreateActions, as it places the actions made there, and before RetranslateMenus,
// which writes the titles of these menus.
void Edit::CreateMenus()
{
    EditActions& x = m_actions;
    auto menu = [this](QToolButton* button) {
        auto* m = new QMenu(this);
        // A QMenu shows no tool tips unless told to, and the edit actions explain themselves
        // through small drawings in their tips.
        m->setToolTipsVisible(true);
        m->setFont(QApplication::font());
        button->setMenu(m);
        return m;
    };
    x.fileMenu = menu(m_toolFile);
    x.fileMenu->addAction(x.open);
    x.fileMenu->addAction(x.import);
    x.fileMenu->addSeparator();
    x.fileMenu->addAction(x.saveAs);
    x.fileMenu->addSeparator();
    x.fileMenu->addAction(x.createPlaylist);
    x.fileMenu->addSeparator();
    x.fileMenu->addAction(x.rename);
    x.fileMenu->addAction(x.deleteFile);

    x.editMenu = menu(m_toolEdit);
    x.editMenu->addAction(x.undo);
    x.editMenu->addAction(x.redo);
    x.editMenu->addSeparator();
    x.editMenu->addActions({ x.crop, x.del, x.cut, x.copy, x.insert });
    x.editMenu->addSeparator();
    x.editMenu->addActions({ x.fadeIn, x.fadeOut });
    x.editMenu->addSeparator();
    x.editMenu->addAction(x.revert);

    x.publishMenu = menu(m_toolPublish);
    x.publishMenu->addActions({ x.ftp, x.aft });
    x.publishMenu->addSeparator();
    x.publishMenu->addActions({ x.share, x.render });
    x.publishMenu->addSeparator();
}

// Can run again after a change of language. It needs the form, the actions and the menus to exist.
void Edit::Retranslate()
{
    setWindowTitle(tr("QIRA EDIT"));
    m_doneEdit->setText(tr("Done"));
    m_toolApplyLevel->setText(tr("Accept"));
    m_sliderAdjustLevel->setToolTip(tr("Adjust level in dB"));
    m_sliderAdjustLevel->setAccessibleName(tr("Adjust level in dB"));
    // The word Level is a link; a click on it reaches resetAdjustLevel through linkActivated.
    m_labelAdjustLevel->setText(
        tr("<html><head/><body><p><a href=\"level=0\"><span style=\" text-decoration: underline; "
           "color:#0000ff;\">Level</span></a></p><p>0 dB</p></body></html>"));
    // Placeholders are written only while no file is loaded; otherwise the labels hold the name
    // and times of the file and must not be overwritten.
    if (m_mode < 0) {
        m_filename->setText(tr("TextLabel"));
        m_cursorTime->setText(tr("22m:23s.75"));
        m_lengthTime->setText(tr("1h:22m:23s.75"));
    }
    m_fileView->setAccessibleName(tr("file list"));
    m_playlistView->setAccessibleName(tr("file list"));
    const std::pair<QWidget*, QString> names[] = { { m_zoomOut, tr("zoom less") }, { m_zoomIn, tr("zoom more") },
        { m_rew, tr("rewind") }, { m_stop, tr("stop") }, { m_play, tr("play") }, { m_ffwd, tr("fast forward") },
        { m_next, tr("next") }, { m_kickFwd, tr("kick forward") }, { m_setStart, tr("set start") },
        { m_previous, tr("previous") }, { m_kickBack, tr("kick back") }, { m_setEnd, tr("set end") } };
    for (const auto& [w, name] : names)
        w->setAccessibleName(name);
    RetranslateMenus();
}

// Also called on every show of the window, so that texts are current when it appears. It ends in
// UpdateActions because the texts of Undo, Redo and Done depend on the history and the options.
void Edit::RetranslateMenus()
{
    EditActions& x = m_actions;
    x.fileMenu->setTitle(tr("File ..."));
    x.editMenu->setTitle(tr("Edit ..."));
    x.publishMenu->setTitle(tr("Publish ..."));
    // The tool buttons repeat the titles of their menus, so these lines have to follow the titles.
    m_toolFile->setText(x.fileMenu->title());
    m_toolEdit->setText(x.editMenu->title());
    m_toolPublish->setText(x.publishMenu->title());
    x.open->setText(tr("Open"));
    x.import->setText(tr("Import"));
    x.saveAs->setText(tr("Save as.."));
    x.createPlaylist->setText(tr("Create playlist"));
    x.rename->setText(tr("Rename"));
    x.deleteFile->setText(tr("Delete file"));
    x.applyLevel->setText(tr("Accept"));
    x.applyLevel->setToolTip(QStringLiteral("[---]"));
    x.crop->setText(tr("Crop"));
    x.crop->setToolTip(QStringLiteral("x[..]x"));
    x.del->setText(tr("Delete"));
    x.del->setToolTip(QStringLiteral("..[x].."));
    x.cut->setText(tr("Cut"));
    x.cut->setToolTip(QStringLiteral("..[x].. -> C"));
    x.copy->setText(tr("Copy"));
    x.copy->setToolTip(QStringLiteral("[..] -> C"));
    x.insert->setText(tr("Insert"));
    x.insert->setToolTip(QStringLiteral("..|C.."));
    x.fadeIn->setText(tr("Fade In"));
    x.fadeIn->setToolTip(QStringLiteral("x[/].."));
    x.fadeOut->setText(tr("Fade Out"));
    x.fadeOut->setToolTip(QStringLiteral("..[\\]x"));
    x.revert->setText(tr("Revert"));
    x.revert->setToolTip(tr("to original file"));
    x.ftp->setText(tr("FTP"));
    x.aft->setText(QStringLiteral("RedoRavazaz"));
    x.share->setText(tr("Share"));
    x.render->setText(tr("Render"));
    UpdateActions();
}

void Edit::SetFtpVisible(bool visible)
{
    m_actions.ftp->setVisible(visible);
}

void Edit::SetAftVisible(bool visible)
{
    m_actions.aft->setVisible(visible);
}

// Takes ownership and drops the previous history. If an item is already shown, the new history is
// bound to its file at once; otherwise ShowCurrentItem does it with the first item. A null pointer
// is allowed and leaves the editor without undo.
void Edit::setHistory(std::unique_ptr<EditHistory> history)
{
    m_history = std::move(history);
    if (m_history && !m_itemFile.isEmpty())
        m_history->bind(m_itemFile);
    UpdateActions();
}

// Brings the actions in line with the history and the options. It has to be called after whatever
// changes an undo, redo or copy depth, because nothing here listens to the history.
void Edit::UpdateActions()
{
    EditActions& x = m_actions;
    const int undo = m_history ? m_history->undoDepth() : 0;
    const int redo = m_history ? m_history->redoDepth() : 0;
    const int copy = m_history ? m_history->copyDepth() : 0;
    // With a companion video none of the edits is offered, undo and redo included.
    for (QAction* a : { x.applyLevel, x.fadeIn, x.fadeOut, x.cut, x.copy, x.del, x.crop, x.insert, x.undo, x.redo })
        a->setEnabled(!m_hasVideo);
    // The first entry of the undo stack belongs to Revert and is not counted as a step to undo. A
    // depth of 1 shows Revert alone, and a depth of 3 shows Revert and "Undo (2)".
    x.revert->setVisible(undo != 0);
    x.undo->setText(tr("Undo (%1)").arg(undo - 1));
    x.undo->setVisible(undo > 1);
    x.redo->setText(tr("Redo (%1)").arg(redo));
    x.redo->setVisible(redo != 0);
    x.insert->setVisible(copy != 0);
    // 0 discards the edits on leaving, 1 keeps them, and 2, the default, asks. The button names
    // what it is going to do.
    const int leaving = m_settings ? m_settings->value(QStringLiteral("Options/onLeavingEditor"), 2).toInt() : 2;
    x.done->setText(leaving == 0 ? tr("Revert") : leaving == 1 ? tr("Save") : tr("Done"));
}

// Called after the file has changed on disk. The cursor is counted in waveform points and kept in
// milliseconds; ShowCurrentItem puts it back when the same file comes in again. The slider returns
// to 0 so that its level change does not stay pending.
void Edit::ReloadAfterChange()
{
    m_savedCursor = m_env->cursor() * envelope::kPointMs;
    resetAdjustLevel();
    emit NewPlayFile(m_currentFile);
}

// Returns true when the slider is at 0. Otherwise it tells the user and returns false, and the
// caller should stop there; the box has a single button, so its answer does not matter.
bool Edit::CheckLevelApplied()
{
    if (m_sliderAdjustLevel->value() == 0)
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Action needed"), tr("You have not applied the level-change yet"),
        QMessageBox::Cancel, this);
    runBox(box);
    return false;
}

// Returns true if the edits are to be discarded. It only decides: revertAllChanges does the work.
// Without a history or without edits there is no question and the answer is false.
bool Edit::askRevertChanges()
{
    if (!m_history || m_history->undoDepth() == 0)
        return false;
    int leaving = m_settings ? m_settings->value(QStringLiteral("Options/onLeavingEditor"), 2).toInt() : 2;
    // Closing the box in another way leaves the value at 2, which is not 0, so the edits are kept
    // rather than discarded.
    if (leaving == 2) {
        QMessageBox box(QMessageBox::Question, tr("Closing Editor"), tr("Save the changes on closing the Editor?"),
            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll, this);
        const int answer = runBox(box);
        if (answer == QMessageBox::Yes || answer == QMessageBox::YesToAll)
            leaving = 1;
        else if (answer == QMessageBox::No || answer == QMessageBox::NoToAll)
            leaving = 0;
        // The two "to all" answers store the choice, so later calls skip the question and
        // UpdateActions names the Done button after it.
        if ((answer == QMessageBox::YesToAll || answer == QMessageBox::NoToAll) && m_settings)
            m_settings->setValue(QStringLiteral("Options/onLeavingEditor"), leaving);
    }
    return leaving == 0;
}

// Needs a history; callers check for it. On success the redo stack goes too, as its steps belong
// to edits that no longer exist. On failure the original is put aside under the scratch base and
// the user learns where.
void Edit::revertAllChanges()
{
    if (m_history->revertAll()) {
        m_history->clearRedo();
        UpdateActions();
        return;
    }
    // Taken before keepOriginal runs, which can set an error of its own. If that fails as well,
    // the message shows both reasons.
    const QString why = m_history->lastError();
    if (why.isEmpty())
        return;
    // The history goes after this: the copy that can still bring the original back must not go
    // with it.
    const QString take = m_history->editedFile();
    const QString kept = m_history->keepOriginal(m_scratch.base());
    UpdateActions();
    if (kept.isEmpty()) {
        TellNotDone(tr("Revert not done"), why + QLatin1Char('\n') + m_history->lastError());
        return;
    }
    TellNotDone(tr("Revert not done"),
        tr("%1\n\nThe recording as it was opened is kept as\n%2\nIt is written back over %3 once there is room, at "
           "the latest when the editor next opens that folder.")
            .arg(why, QDir::toNativeSeparators(kept), QDir::toNativeSeparators(take)));
}

// Tries to put back the originals kept for a folder and reports the results in one box. Restored
// files and files left beside a newer one are reported in either case; those still waiting only if
// tellWaiting is set. SetFolder sets it and newfileselected does not, so loading one file after
// another does not repeat the same notice.
void Edit::writeBackKeptOriginals(const QString& folder, bool tellWaiting)
{
    QStringList lines;
    for (const keptoriginals::Outcome& o : keptoriginals::restore(m_scratch.base(), folder)) {
        const QString take = QDir::toNativeSeparators(o.take), copy = QDir::toNativeSeparators(o.copy);
        if (o.what == keptoriginals::Outcome::Restored)
            lines << tr("The discarded changes of %1 are now undone: it is the recording as it was opened.").arg(take);
        else if (o.what == keptoriginals::Outcome::KeptBeside)
            lines << tr("%1 was written again or removed after its changes were discarded, so it is left as it is; "
                        "the recording as it was opened is %2.")
                         .arg(take, copy);
        else if (tellWaiting)
            lines << tr("The recording as it was opened of %1 is still kept as %2 (%3).").arg(take, copy, o.why);
    }
    if (lines.isEmpty())
        return;
    QMessageBox box(
        QMessageBox::Information, tr("Discarded changes"), lines.join(QStringLiteral("\n\n")), QMessageBox::Ok, this);
    // Paths may hold characters such as < or &, which automatic rich text could swallow.
    box.setTextFormat(Qt::PlainText);
    runBox(box);
}

// Returns 1 if the command was carried out and 0 if the number is not known here. While a line
// edit has the focus, such as during a rename in the list, it returns -1 and does nothing, so that
// typing does not start playback.
int Edit::KeyCommand(int command)
{
    if (qobject_cast<QLineEdit*>(QApplication::focusWidget()))
        return -1;
    switch (command) {
    case 1:
        on_Play_pressed();
        return 1;
    case 2:
        on_PlayStopAction();
        return 1;
    case 4:
        on_Stop_pressed();
        return 1;
    default:
        return 0;
    }
}

// Each call builds a new model for m_folder with its own connections. The old one is deleted after
// the view has taken the new one, so the view is not left with a deleted model.
void Edit::SetupFileView()
{
    auto* model = new fileview(this);
    // A QFileSystemModel is read-only by default, which would block renaming in the list.
    model->setReadOnly(false);
    model->setNameFilters({ QStringLiteral("*.wav"), QStringLiteral("*.bwf"), QStringLiteral("*.lpl") });
    // Files that do not match are hidden; by default the model would show them greyed out.
    model->setNameFilterDisables(false);
    model->setFilter(QDir::Files);
    model->setRootPath(m_folder);
    m_fileView->setModel(model);
    m_fileView->setRootIndex(model->index(m_folder));
    // Column 3 is the date and order 1 is descending, so without stored values the newest file is
    // at the top.
    const int column = m_settings ? m_settings->value(QStringLiteral("Editor/sortColumn"), 3).toInt() : 3;
    const int order = m_settings ? m_settings->value(QStringLiteral("Editor/sortOrder"), 1).toInt() : 1;
    m_fileView->sortByColumn(column, Qt::SortOrder(order));
    delete m_fileModel;
    m_fileModel = model;
    connect(model, &QFileSystemModel::fileRenamed, this, &Edit::fileRenamed);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &Edit::toBeRemoved);
    connect(model, &QAbstractItemModel::rowsInserted, this, &Edit::rowsInserted);
}

// Takes a folder or a file, told apart by the suffix. A file sets its own folder and is then
// selected and loaded; an empty path means the user's music folder.
void Edit::SetFolder(const QString& given)
{
    QString path = given.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::MusicLocation) : given;
    const QFileInfo info(path);
    // Originals of discards that could not be carried out go back before anything is loaded.
    writeBackKeptOriginals(info.suffix().isEmpty() ? path : info.absolutePath(), true);
    if (!info.suffix().isEmpty()) {
        m_folder = info.absolutePath();
        SetupFileView();
        const QModelIndex i = m_fileModel->index(info.absoluteFilePath());
        m_fileView->setCurrentIndex(i);
        m_fileView->scrollTo(i);
        // This check ends the mutual call with newfileselected, which sets m_currentFile before it
        // calls SetFolder: on the way back the paths are equal and nothing is loaded twice.
        if (info.absoluteFilePath() != m_currentFile)
            newfileselected(info.absoluteFilePath(), 0);
        return;
    }
    m_folder = QDir::cleanPath(path);
    SetupFileView();
    if (!m_currentFile.contains(m_folder)) {
        m_scrollPath = m_folder;
    } else {
        const QModelIndex i = m_fileModel->index(m_currentFile);
        m_fileView->setCurrentIndex(i);
        m_fileView->scrollTo(i);
    }
}

// Leaves no item and no pointer to one. It can be called again on an empty list, as
// newfileselected does after having emptied the waveform itself.
void Edit::FreeItems()
{
    // The waveform writes the selection into the items it shows: it lets go of them first.
    {
        const QSignalBlocker quiet(m_env);
        m_env->ShowItems(nullptr, 0, 0);
    }
    // Points into m_items, so it is cleared before the vector.
    m_currentItem = nullptr;
    m_items.clear();
}

// Loads a .lpl list or a single .wav or .bwf file and shows the item at index; an empty, missing
// or unreadable path leaves the editor empty with m_mode at -1. The stages depend on each other:
// stop the scan, detach the waveform, replace the items, select one, then scan again. The mode is
// 1 for a playlist and 0 for a single file.
void Edit::newfileselected(QString path, int index)
{
    m_levelScanner->stop();
    // Another try for what waits to be written back there (the disk may have room by now).
    if (!path.isEmpty())
        writeBackKeptOriginals(QFileInfo(path).absolutePath(), false);
    // The same file again (after an edit, or with a new range): the view stays where it was.
    const bool sameFile = !path.isEmpty() && path == m_currentFile && m_env->total() > 0;
    // Read before ShowItems empties the waveform below, since these values describe what is shown
    // now.
    const int firstVisible = m_env->firstVisible(), visible = m_env->visiblePoints();
    // The waveform lets go of the items before they are replaced.
    {
        const QSignalBlocker quiet(m_env);
        m_env->ShowItems(nullptr, 0, 0);
    }
    m_sliderAdjustLevel->setValue(0);
    m_hasVideo = false;
    m_currentIndex = index;
    m_currentFile = path;
    const QFileInfo info(path);
    const bool exists = !path.isEmpty() && info.isFile();
    // m_currentFile is already set at this point, which keeps SetFolder from calling back in here.
    if (m_folder.isEmpty() || (exists && info.absolutePath() != QFileInfo(m_folder).absoluteFilePath()))
        SetFolder(path);
    m_playlistFile.reset();
    FreeItems();

    bool loaded = false;
    if (exists && endsWithAny(path, { ".lpl" })) {
        m_actions.createPlaylist->setVisible(false);
        m_actions.createPlaylist->setEnabled(false);
        m_filename->setText(info.completeBaseName());
        m_playlistView->show();
        // Without the flag rowsRemoved would treat the clearing as a deletion by the user: it
        // would rebuild the items from the rows and ask for an empty file in the middle of this
        // load.
        m_removingRows = true;
        m_playlistModel->removeRows(0, m_playlistModel->rowCount());
        m_removingRows = false;
        m_playlistFile = std::make_unique<PlaylistFile>();
        // A count of 0 or less means nothing usable was read; the list is dropped and the branch
        // for an unloaded file below takes over.
        const int count = m_playlistFile->Load(path, false);
        if (count > 0) {
            m_items.assign(m_playlistFile->Items(), m_playlistFile->Items() + count);
            levelscan::probeItems(m_items.data(), count);
            m_removingRows = true;
            // Rows are added in the order of m_items, so row n of the view stands for item n,
            // which the selection of m_currentIndex below relies on. An item without a friendly
            // name shows its file name.
            for (const PlaylistItem& it : m_items) {
                QString name = PlaylistFile::FriendlyName(it);
                const QString file = QString::fromLocal8Bit(it.path);
                if (name.isEmpty())
                    name = QFileInfo(file).fileName();
                m_playlistModel->appendRow(PlaylistModel::makeRow(name, file));
            }
            m_removingRows = false;
            m_mode = 1;
            loaded = true;
            fitPlaylistWidth();
        } else {
            m_playlistFile.reset();
            m_playlistView->hide();
        }
    } else if (exists && endsWithAny(path, { ".wav", ".bwf" })) {
        m_actions.createPlaylist->setVisible(true);
        m_actions.createPlaylist->setEnabled(true);
        m_filename->setText(info.completeBaseName());
        // A single file is treated as a list of one item, so that selection, waveform and scan
        // need no separate path for it.
        m_items.resize(1);
        m_items[0].set_path(path.toLocal8Bit().constData());
        m_playlistView->hide();
        m_removingRows = true;
        m_playlistModel->removeRows(0, m_playlistModel->rowCount());
        m_removingRows = false;
        levelscan::probeItems(m_items.data(), 1);
        m_mode = 0;
        m_hasVideo = QFileInfo::exists(companionVideoPath(path));
        loaded = true;
    }
    // Switches off what needs a file and empties the name, the playlist and the selection in the
    // file list.
    if (!loaded) {
        m_actions.createPlaylist->setVisible(true);
        m_actions.createPlaylist->setEnabled(false);
        for (QAction* a : { m_actions.render, m_actions.saveAs, m_actions.rename, m_actions.ftp, m_actions.aft,
                 m_actions.deleteFile })
            a->setEnabled(false);
        m_filename->clear();
        m_items.clear();
        m_playlistView->hide();
        m_removingRows = true;
        m_playlistModel->removeRows(0, m_playlistModel->rowCount());
        m_removingRows = false;
        m_fileView->setCurrentIndex(QModelIndex());
        m_mode = -1;
    }

    // Waiting events run here, while m_items is already new but nothing has been selected. Slots
    // that run now must cope with m_currentItem being null.
    QCoreApplication::processEvents();
    if (loaded) {
        for (QAction* a : { m_actions.render, m_actions.rename, m_actions.saveAs, m_actions.ftp, m_actions.aft,
                 m_actions.deleteFile })
            a->setEnabled(true);
        const QModelIndex i = m_fileModel ? m_fileModel->index(path) : QModelIndex();
        if (i.isValid()) {
            m_fileView->setCurrentIndex(i);
            m_scrollPath = path;
            // QFileSystemModel reads a folder in the background, so the place of the row may still
            // change. A second later it has usually settled; scrollToPath then checks that the
            // path still exists.
            QTimer::singleShot(1000, this, &Edit::scrollToPath);
        }
    }
    // Index 7 in a list of 5 becomes 4. An empty list gives -1, which ShowCurrentItem handles.
    if (m_currentIndex >= itemCount())
        m_currentIndex = itemCount() - 1;
    m_preview->setVisible(m_hasVideo);
    SelectItem(m_currentIndex);
    // Has to follow SelectItem, which shows the items anew; zoom and scroll position then return
    // to what they were before the reload.
    if (sameFile)
        m_env->SetView(firstVisible, visible);
    // The items are new, so marks for half-scanned levels no longer apply to them.
    m_partialLevels.clear();
    startLevelScan();
    m_playing = false;
    CheckKickColor();
    // Done from the event loop, once this load has finished. By then another file may be loaded,
    // so the mode and the row are tested again.
    if (m_mode == 1)
        QTimer::singleShot(0, this, [this] {
            if (m_mode == 1 && m_currentIndex >= 0 && m_currentIndex < m_playlistModel->rowCount())
                m_playlistView->setCurrentIndex(m_playlistModel->index(m_currentIndex, 0));
        });
}

void Edit::SelectItem(int index)
{
    m_currentIndex = index;
    ShowCurrentItem();
}

// Puts m_items into the waveform with the current one marked, and moves the history to its file. A
// different file ends the old history, after the user's choice on its edits; the same file keeps
// undo, redo and the cursor.
void Edit::ShowCurrentItem()
{
    // An index out of range, the -1 of an empty list included, becomes 0; the line below still
    // gives null when there are no items.
    if (m_currentIndex < 0 || m_currentIndex >= itemCount())
        m_currentIndex = 0;
    m_currentItem = itemCount() > 0 ? &m_items[size_t(m_currentIndex)] : nullptr;
    // Showing items reports their range as a display update; an empty range would otherwise
    // read as an edit, be written back and reload the file, over and over.
    const QScopedValueRollback<bool> showing(m_showingItems, true);
    // m_itemFile and the binding of the history stay as they are here, so edits of the last file
    // are still settled when a different file is shown or the editor is left.
    if (!m_currentItem) {
        m_env->ShowItems(nullptr, 0, 0);
        Envelope_NewTime();
        UpdateActions();
        return;
    }
    const QString path = QString::fromLocal8Bit(m_currentItem->path);
    // After an edit the same path comes in again and this is false, which is what keeps the undo
    // steps across the reload.
    const bool changed = path != m_itemFile;
    m_itemFile = path;
    m_env->ShowItems(m_items.data(), itemCount(), m_currentIndex);
    m_env->JumpToMark(0);
    if (changed) {
        m_savedCursor = m_env->cursor() * envelope::kPointMs;
        if (m_history) {
            // The history is still bound to the previous file here, so a revert restores that one.
            // Binding the new path earlier would aim it at the wrong file.
            if (askRevertChanges())
                revertAllChanges();
            m_history->clearUndo();
        }
    } else {
        m_env->SetCursorMs(m_savedCursor);
    }
    if (m_history) {
        if (changed) {
            m_history->clearRedo();
            m_history->clearTemp();
        }
        // Comes last, after the steps of the previous file are gone.
        m_history->bind(path);
    }
    UpdateActions();
}

// The path list has one entry for each item, skipped ones included, because levelsArrived uses the
// position in it as the item number.
void Edit::startLevelScan()
{
    QList<QByteArray> paths;
    bool any = false;
    for (const PlaylistItem& it : m_items) {
        // Items with stored or fully scanned level data (or no readable file) need no scan: an
        // empty path skips.
        const bool scan = (!it.level || m_partialLevels.contains(QByteArray(it.path))) && it.sample_rate >= 50;
        paths << (scan ? QByteArray(it.path) : QByteArray());
        any = any || scan;
    }
    // With nothing to scan the number is -1.
    m_levelScan = any ? m_levelScanner->start(paths) : -1;
    m_levelScanPaths = paths;
}

bool Edit::scanningLevels() const
{
    return m_levelScanner->running();
}

// Takes the levels found so far for one item, possibly several times as a scan proceeds, and
// redraws. Results of an earlier scan and numbers outside the current list are dropped.
void Edit::levelsArrived(int scan, int item, const QByteArray& level, bool complete)
{
    if (scan != m_levelScan || item < 0 || item >= itemCount() || item >= m_levelScanPaths.size())
        return;
    PlaylistItem& it = m_items[size_t(item)];
    // The rows may have been rearranged since the scan began: levels go only to their own file.
    if (m_levelScanPaths[item] != QByteArray(it.path))
        return;
    it.set_level(reinterpret_cast<const uint8_t*>(level.constData()), int(level.size()));
    // A rebuild of the items before the end scans the file again rather than keep half of it.
    if (complete)
        m_partialLevels.remove(m_levelScanPaths[item]);
    else
        m_partialLevels.insert(m_levelScanPaths[item]);
    m_env->UpdateLevels();
}

// Runs before the window is hidden or closed: stores the layout, stops playback and settles the
// edits. If they are discarded, the file is reverted and requested again; if they stay, the undo
// and redo steps are dropped, so they cannot be undone on return.
void Edit::Leave()
{
    // A maximized window is not stored, which keeps its last normal size for the next show.
    if (!isMaximized()) {
        m_windowRect = geometry();
        if (m_settings) {
            m_settings->setValue(QStringLiteral("Geometry/Editor"), m_windowRect);
            m_settings->setValue(QStringLiteral("Geometry/CSplitter6"), m_csplitter->saveState());
            m_settings->setValue(QStringLiteral("Geometry/AVSplitter6"), m_avsplitter->saveState());
        }
    }
    // Comes before the revert, which writes to the file that is playing.
    if (m_playing)
        on_Stop_pressed();
    emit EditShow(-1);
    if (askRevertChanges()) {
        revertAllChanges();
        ReloadAfterChange();
        QCoreApplication::processEvents();
    } else if (m_history && m_history->undoDepth() > 1) {
        m_history->clearUndo();
        m_history->clearRedo();
    }
}

// A visible editor is not closed: the event is refused and hideme asks the owner to hide it, so
// the object lives on for the next use. When it is already hidden the close goes through. Edits
// are settled in both cases.
void Edit::closeEvent(QCloseEvent* event)
{
    Leave();
    if (isVisible()) {
        event->ignore();
        emit hideme();
        return;
    }
    event->accept();
}

void Edit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The key reaches here when its action did not take it (nothing to revert, or a widget
        // that keeps shortcuts to itself): the dialog's own Esc would hide the editor unasked.
        if (m_actions.revert->isVisible() && m_actions.revert->isEnabled())
            m_actions.revert->trigger();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Edit::on_DoneAction()
{
    Leave();
    emit hideme();
}

void Edit::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    RetranslateMenus();
    // On the screen it was left on, or centred on the first one when that screen is gone.
    QRect r = m_windowRect;
    // The centre decides whether the old place is still usable. A rectangle of 1200 x 900 on a
    // screen with 1024 x 768 free is cut to that size and centred.
    if (!QGuiApplication::screenAt(r.center())) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect area = s->availableGeometry();
            r.setSize(r.size().boundedTo(area.size()));
            r.moveCenter(area.center());
        }
    }
    setGeometry(r);
    QTimer::singleShot(100, this, &Edit::Envelope_NewTime);
    // A load still expected from an earlier save-as is forgotten when the window appears.
    m_pendingLoad = false;
    resetAdjustLevel();
    m_fileView->setFocus();
}

// During playback a single click just moves the selection; a double click loads the file even
// then. The choice also cancels a load that a save-as was waiting for.
void Edit::on_fileView_clicked(QModelIndex index)
{
    m_mode = 0;
    m_pendingLoad = false;
    if (!m_playing && m_fileModel)
        emit NewPlayFile(m_fileModel->filePath(index));
}

void Edit::on_fileView_doubleClicked(QModelIndex index)
{
    m_mode = 0;
    if (m_fileModel)
        emit NewPlayFile(m_fileModel->filePath(index));
}

// Finishes a save-as to a new name: the copy is loaded when the model lists it, so that its row
// exists and can be selected. Other insertions change nothing but the flag.
void Edit::rowsInserted(QModelIndex parent, int first, int)
{
    const QString path = m_fileModel ? m_fileModel->filePath(m_fileModel->index(first, 0, parent)) : QString();
    if (m_pendingLoad)
        emit NewPlayFile(path);
    m_pendingLoad = false;
}

// Runs before the rows go, while their paths can still be read from the model. If the loaded file
// is among them, an empty path asks for the editor to be emptied.
void Edit::toBeRemoved(QModelIndex mi, int first, int last)
{
    for (int r = first; r <= last && m_fileModel; ++r)
        if (m_fileModel->filePath(m_fileModel->index(r, 0, mi)) == m_currentFile) {
            // The loop ends here, because the signal may lead to a change of the model it walks
            // through.
            emit NewPlayFile(QString());
            break;
        }
    m_fileView->setFocus();
}

// Handles rows deleted by the user; removals made by the code return at the flag. The items are
// rebuilt first, and the current index is then cut to the last one left, or to -1 when the list is
// empty, in which case no row is selected.
void Edit::rowsRemoved(QModelIndex, int, int)
{
    if (m_removingRows)
        return;
    PlaylistChanged();
    emit NewPlayFile(QString());
    if (m_currentIndex > itemCount() - 1)
        m_currentIndex = itemCount() - 1;
    if (m_currentIndex >= 0)
        m_playlistView->setCurrentIndex(m_playlistModel->index(m_currentIndex, 0));
}

// Called from a timer, so the model, the path or the file may have changed since it was set.
void Edit::scrollToPath()
{
    if (!m_fileModel || m_scrollPath.isEmpty() || !QFileInfo::exists(m_scrollPath))
        return;
    m_fileView->scrollTo(m_fileModel->index(m_scrollPath));
}

// Entries without a local path, such as web addresses, are skipped, and if none is left the list
// stays untouched. The rows are worked out from the present texts and the new paths, appended, and
// the items are rebuilt from them.
void Edit::filesdropped(QList<QUrl> urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        if (const QString p = url.toLocalFile(); !p.isEmpty())
            paths << p;
    if (paths.isEmpty())
        return;
    // All rows at once: one insertion for the view and one rebuild of the items.
    QList<QStandardItem*> rows;
    for (const editorfiles::PlaylistRow& row : editorfiles::rowsForDrop(m_playlistModel->texts(), paths))
        rows << PlaylistModel::makeRow(row.text, row.path);
    m_playlistModel->invisibleRootItem()->appendRows(rows);
    PlaylistChanged();
    fitPlaylistWidth();
    emit NewPlayFile(QString());
}

// The list gets a quarter more than its widest row, but not less than its minimum: a hint of 160
// gives 200, and a hint of 60 gives the minimum of 100.
void Edit::fitPlaylistWidth()
{
    const int widest = std::max(m_playlistView->minimumWidth(), m_playlistView->sizeHintForColumn(0) * 5 / 4);
    m_playlistView->setMaximumWidth(widest);
    // What the list cannot take goes to the waveform rather than to an empty gap (the splitter
    // leaves it where the list's pane was).
    QList<int> sizes = m_csplitter->sizes();
    if (sizes.size() == 3) {
        // Three panes have two handles between them. With a width of 900 and handles of 10 there
        // are 880 to share; 150 for the files and 200 for the list leave 530 for the waveform.
        const int room = m_csplitter->width() - 2 * m_csplitter->handleWidth();
        sizes[1] = widest;
        sizes[2] = std::max(1, room - sizes[0] - widest);
        m_csplitter->setSizes(sizes);
    }
}

// Adds a file in the same way as a drop, so both lead to the same rows and the same rebuild.
void Edit::NewPlaylistFile(QString file)
{
    if (!file.isEmpty())
        filesdropped({ QUrl::fromLocalFile(file) });
}

// Saves the edited file under a new name in the same folder, together with its video if it has
// one. The edits then live in the copy and the source is reverted. Saving under its own name
// copies nothing: it accepts the edits.
void Edit::saveAsname(QString nfn, QString)
{
    const QFileInfo source(m_currentFile);
    const QString target = source.absolutePath() + QLatin1Char('/') + nfn + QLatin1Char('.') + source.completeSuffix();
    const QString sourceVideo = companionVideoPath(source.absoluteFilePath());
    const QString targetVideo = companionVideoPath(target);
    auto overwrite = [this] {
        QMessageBox box(QMessageBox::Question, tr("File exists"), tr("File Exists, Overwrite ?"),
            QMessageBox::Ok | QMessageBox::Cancel, this);
        return runBox(box) == QMessageBox::Ok;
    };
    if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath()) {
        if (!overwrite())
            return;
        // The edits become permanent once the steps are dropped; the reload then shows the file as
        // it now is.
        if (m_history) {
            m_history->clearUndo();
            m_history->clearRedo();
            m_history->clearTemp();
        }
        ReloadAfterChange();
        return;
    }
    // Noted before the old file is removed, because it decides at the end how the new one gets
    // loaded.
    const bool existed = QFileInfo::exists(target);
    if (existed) {
        if (!overwrite())
            return;
        m_removingRows = true;
        // QFile::copy refuses to overwrite, so an existing target has to go first.
        QFile::remove(target);
        if (m_hasVideo)
            QFile::remove(targetVideo);
        m_removingRows = false;
    }
    // The video is copied only after the audio succeeded. If either fails, the method ends before
    // the revert, so the edits stay in the source with their history.
    if (!QFile::copy(source.absoluteFilePath(), target) || (m_hasVideo && !QFile::copy(sourceVideo, targetVideo))) {
        QMessageBox box(QMessageBox::Critical, tr("File error"), tr("File cannot be saved"), QMessageBox::Ok, this);
        runBox(box);
        return;
    }
    // The edits went to the new file; the source goes back to how it was before them.
    if (m_history)
        revertAllChanges();
    // A new name adds a row to the file model, and rowsInserted loads it then. An overwritten file
    // may bring no new row, so it is requested at once.
    if (!existed && m_fileModel)
        m_pendingLoad = true;
    else
        emit NewPlayFile(target);
}

void Edit::reloadTheme(int)
{
}
void Edit::rowsMoved(QModelIndex, int, int, QModelIndex, int)
{
}
// Nothing to do here, since the code that adds rows also sees to the items: filesdropped rebuilds
// them afterwards, and newfileselected fills m_items before it adds the rows.
void Edit::PlaylistrowsInserted(QModelIndex, int, int)
{
}
void Edit::PlaylistLayoutChanged(QList<QPersistentModelIndex>)
{
}
void Edit::indexesMoved(QModelIndexList)
{
}
void Edit::PlayListdataChanged(QModelIndex, QModelIndex)
{
}
// Dragging the handle also changes the value of the bar, and on_envslider_valueChanged gets that.
void Edit::on_envslider_sliderMoved(int)
{
}
void Edit::on_AVsplitter_splitterMoved(int, int)
{
}

// setValue emits nothing when the slider is already at 0, so the slot is called directly to bring
// what depends on it up to date. From another value the slot runs twice with 0.
void Edit::resetAdjustLevel()
{
    m_sliderAdjustLevel->setValue(0);
    on_sliderAdjustLevel_valueChanged(0);
}
