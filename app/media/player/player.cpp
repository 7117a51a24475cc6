#include "app/media/player/player.h"

#include "app/media/player/playerwidget.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"
#include "engine/soundfile/playlist.h"
#include "media/player/fileduration.h"
#include "media/player/playerstore.h"
#include "media/player/soundfolder.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace
{

Player::FolderChooser g_folderChooser;

QSettings* settings()
{
    return xplatform::instance().settings();
}

PlayerStore store()
{
    return PlayerStore(settings());
}

const char* const kFileTableStyle
    = "QLabel { min-height: 1.0em; margin: 0;}"
      "QAbstractItemView:item { color: transparent; }"
      "QAbstractItemView:item::selected { color: transparent; background-color: #66b4f0; }"
      "QLineEdit { min-height: 1.0em; }";

const char* const kControlsStyle
    = "QPushButton { border-image: url(:/player/pushbuttongray) 6 6 6 6; border-width: 6px; color: white; "
      "font-weight: bold; }"
      "QPushButton:disabled { border-image: url(:/player/pushbuttonoffgray) 6 6 6 6; color: rgba(255,255,255,128); }"
      "QPushButton:checked { border-image: url(:/player/pushbuttonsel) 6 6 6 6; }"
      "QPushButton:pressed { border-image: url(:/player/pushbuttonselh) 6 6 6 6; }"
      "QSlider::groove:vertical { border-image: url(:/player/SliderGroove); }"
      "QSlider::handle:vertical { image: url(:/player/SliderKnob); width: 24px; height: 36px; margin: 0 -20px; }"
      "QSlider::handle:vertical:disabled { image: none; }";

// The icon of a container: that of the nearest folder upwards named after music or a drive,
// else that of the drive's root.
QIcon containerIcon(const QString& folder)
{
    QFileIconProvider provider;
    QDir d(folder);
    for (;;) {
        const QString base = QFileInfo(d.absolutePath()).baseName();
        if (base.contains(QLatin1String("Music")) || base.contains(QLatin1String("Drive")))
            return provider.icon(QFileInfo(d.absolutePath()));
        if (!d.cdUp())
            break;
    }
    return provider.icon(QFileInfo(QDir::rootPath()));
}

QList<QTableWidgetItem*> rowsOf(QTableWidget* table)
{
    QList<QTableWidgetItem*> out;
    for (int r = 0; r < table->rowCount(); ++r)
        if (QTableWidgetItem* item = table->item(r, 0))
            out << item;
    return out;
}

void clearCurrent(QTableWidget* table)
{
    const QSignalBlocker block(table);
    table->setCurrentItem(nullptr);
    table->clearSelection();
}

} // namespace

void Player::setFolderChooser(FolderChooser chooser)
{
    g_folderChooser = std::move(chooser);
}

QString Player::rowFile(QTableWidgetItem* item)
{
    playerWidget* w = rowWidget(item);
    return w ? w->filePath() : QString();
}

Player::Player(CLiveLib* lib, QWidget* parent, const QString& greetingsFolder)
    : QDialog(parent)
    , m_lib(lib)
    , m_greetingsFolder(QDir::cleanPath(greetingsFolder.isEmpty()
              ? xplatform::instance().GetPath(xplatform::Data, QStringLiteral("Greetings"))
              : greetingsFolder))
{
    Q_INIT_RESOURCE(player);
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_levelLabel = new QLabel(this);
    m_levelLabel->setObjectName(QStringLiteral("levelPopup"));
    m_levelLabel->setGeometry(0, 0, 50, 28);
    m_levelLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_levelLabel->hide();
    m_popupTimer = new QTimer(this);
    m_popupTimer->setSingleShot(true);
    m_popupTimer->setInterval(1500);
    connect(m_popupTimer, &QTimer::timeout, m_levelLabel, &QWidget::hide);

    buildActions();
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &Player::on_dirContentsChanged);

    m_playerTable->setStyleSheet(QString::fromLatin1(kFileTableStyle));
    m_splitterV->setHandleWidth(10);
    m_splitterH->setHandleWidth(10);
    m_splitterV->setChildrenCollapsible(false);
    m_splitterV->setCollapsible(1, true);
    m_splitterH->setChildrenCollapsible(false);
    m_splitterV->setSizes({ 1000, 1 });
    m_splitterH->setSizes({ 10, 1000 });
    m_pinnedTable->hide();
    m_pinnedTable->setStyleSheet(QString::fromLatin1(kFileTableStyle));

    Retranslate();
    store().migrateLegacyKeys();
    restoreSettings();
    m_playing = false;
    m_positionMs = -1;
    if (m_containerTable->rowCount() == 0 && m_lib) {
        const QString file = m_lib->playFile();
        const QString folder = file.left(file.lastIndexOf(QLatin1Char('/')));
        addContainer(folder.isEmpty() || !QFileInfo(file).isFile() ? m_lib->recordFolder() : folder);
    }

    for (QTableWidget* t : { m_playerTable, m_pinnedTable }) {
        connect(t, &QTableWidget::currentItemChanged, this, &Player::on_currentPlayerItemChanged);
        connect(t, &QTableWidget::itemPressed, this, &Player::on_itemPlayerPressed);
        connect(t, &QTableWidget::itemDoubleClicked, this, &Player::on_itemPlayerDoublePressed);
        connect(t->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &Player::on_ItemNameChanged);
    }
    m_connected = true;

    const int side = 2 * std::max(8, QFontInfo(QApplication::font()).pixelSize());
    const auto pointer = [side](const char* image) {
        const QPixmap p
            = QPixmap(QString::fromLatin1(image)).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return new QCursor(p, 0, 0);
    };
    m_playPointer = pointer(":/player/PlayPointer");
    m_stopPointer = pointer(":/player/StopPointer");
    m_containerTable->horizontalHeader()->setFont(QApplication::font());
    m_playerTable->horizontalHeader()->setFont(QApplication::font());
    for (QMenu* m : { m_sortMenu, m_playMenu, m_rowMenu })
        m->setFont(QApplication::font());
    setPlayMode(m_playMode);
    on_ContainerTable_currentItemChanged();
    cleanFileSettings();
}

Player::~Player()
{
    saveSettings();
    if (playerWidget::rowContextMenu() == m_rowMenu)
        playerWidget::setRowContextMenu(nullptr);
    delete m_playPointer;
    delete m_stopPointer;
}

// ---- form -------------------------------------------------------------------------------

void Player::buildForm()
{
    setObjectName(QStringLiteral("Player"));
    resize(603, 478);
    setSizeGripEnabled(true);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    const QMargins m = outer->contentsMargins();
    outer->setContentsMargins(m.left(), 0, m.right(), 0);

    m_splitterV = new QSplitter(Qt::Vertical, this);
    m_splitterV->setObjectName(QStringLiteral("splitterV"));
    m_splitterH = new QSplitter(Qt::Horizontal, m_splitterV);
    m_splitterH->setObjectName(QStringLiteral("splitterH"));

    const auto table = [](QWidget* parent, const char* name) {
        auto* t = new QTableWidget(0, 1, parent);
        t->setObjectName(QString::fromLatin1(name));
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setTabKeyNavigation(false);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->verticalHeader()->hide();
        t->horizontalHeader()->setStretchLastSection(true);
        t->horizontalHeader()->setHighlightSections(false);
        return t;
    };
    const auto tool = [](QWidget* parent, const char* name) {
        auto* b = new QToolButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    const auto boldLabel = [](QWidget* parent, const char* name) {
        auto* l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        QFont f = l->font();
        f.setWeight(QFont::Bold);
        l->setFont(f);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };

    // Containers.
    auto* containerPane = new QWidget(m_splitterH);
    containerPane->setObjectName(QStringLiteral("layoutContainers"));
    auto* cv = new QVBoxLayout(containerPane);
    cv->setContentsMargins(0, 0, 0, 0);
    auto* ch = new QHBoxLayout();
    m_toolAddContainer = tool(containerPane, "toolAddContainer");
    ch->addWidget(m_toolAddContainer);
    m_labelFavorite = boldLabel(containerPane, "labelFavorite");
    ch->addWidget(m_labelFavorite, 1);
    m_toolRemoveContainer = tool(containerPane, "toolRemoveContainer");
    ch->addWidget(m_toolRemoveContainer);
    cv->addLayout(ch);
    m_containerTable = table(containerPane, "ContainerTable");
    cv->addWidget(m_containerTable);

    // Files.
    auto* filePane = new QWidget(m_splitterH);
    filePane->setObjectName(QStringLiteral("layoutFiles"));
    auto* fv = new QVBoxLayout(filePane);
    fv->setContentsMargins(0, 0, 0, 0);
    auto* fh = new QHBoxLayout();
    m_toolSort = tool(filePane, "toolSort");
    m_toolSort->setPopupMode(QToolButton::InstantPopup);
    m_toolSort->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fh->addWidget(m_toolSort);
    m_toolPlay = tool(filePane, "toolPlay");
    m_toolPlay->setPopupMode(QToolButton::InstantPopup);
    m_toolPlay->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fh->addWidget(m_toolPlay);
    fh->addStretch();
    fv->addLayout(fh);
    m_playerTable = table(filePane, "PlayerTable");
    m_playerTable->setAlternatingRowColors(true);
    fv->addWidget(m_playerTable);
    m_playProblem = new QLabel(filePane);
    m_playProblem->setObjectName(QStringLiteral("playProblem"));
    m_playProblem->setTextFormat(Qt::PlainText);
    m_playProblem->setWordWrap(true);
    m_playProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_playProblem->setStyleSheet(QStringLiteral("color: #d02020;"));
    m_playProblem->hide();
    fv->addWidget(m_playProblem);

    // Pinned files.
    m_framePinned = new QFrame(m_splitterV);
    m_framePinned->setObjectName(QStringLiteral("framePinned"));
    auto* pv = new QVBoxLayout(m_framePinned);
    pv->setContentsMargins(0, 0, 0, 0);
    auto* ph = new QHBoxLayout();
    m_toolAddPinned = tool(m_framePinned, "toolAddPinned");
    ph->addWidget(m_toolAddPinned);
    m_labelPinned = boldLabel(m_framePinned, "labelPinned");
    ph->addWidget(m_labelPinned, 1);
    m_toolRemovePinned = tool(m_framePinned, "toolRemovePinned");
    ph->addWidget(m_toolRemovePinned);
    pv->addLayout(ph);
    m_pinnedTable = table(m_framePinned, "PinnedTable");
    m_pinnedTable->horizontalHeader()->hide();
    pv->addWidget(m_pinnedTable);
    outer->addWidget(m_splitterV, 1);

    // Controls.
    m_frameControls = new QFrame(this);
    m_frameControls->setObjectName(QStringLiteral("frameControls"));
    m_frameControls->setStyleSheet(QString::fromLatin1(kControlsStyle));
    auto* v = new QVBoxLayout(m_frameControls);
    v->addStretch();
    m_soloButton = new QCheckBox(m_frameControls);
    m_soloButton->setObjectName(QStringLiteral("SoloButton"));
    v->addWidget(m_soloButton);
    m_monitorButton = new QCheckBox(m_frameControls);
    m_monitorButton->setObjectName(QStringLiteral("MonitorButton"));
    v->addWidget(m_monitorButton);
    m_playLevel = new QSlider(Qt::Vertical, m_frameControls);
    m_playLevel->setObjectName(QStringLiteral("PlayLevel"));
    m_playLevel->setRange(-20, 20);
    m_playLevel->setPageStep(1);
    m_playLevel->setFixedSize(44, 198);
    m_playLevel->setFocusPolicy(Qt::TabFocus);
    m_playLevel->setTickPosition(QSlider::NoTicks);
    m_playLevel->setTickInterval(4);
    v->addWidget(m_playLevel, 0, Qt::AlignHCenter);
    m_playcounter = new QLabel(QStringLiteral("00:00"), m_frameControls);
    m_playcounter->setObjectName(QStringLiteral("playcounter"));
    m_playcounter->setAlignment(Qt::AlignCenter);
    m_playcounter->setFont(QApplication::font());
    // Regular weight: weight 100 is drawn thin by a family that has a thin face (Noto Sans Mono).
    m_playcounter->setStyleSheet(QStringLiteral("font-weight: normal; font-family: \"%1\";")
                                     .arg(xplatform::fixedPitchFamily(QStringLiteral("Courier"))));
    v->addWidget(m_playcounter);
    auto* transport = new QHBoxLayout();
    m_stopButton = new QPushButton(m_frameControls);
    m_stopButton->setObjectName(QStringLiteral("StopButton"));
    m_stopButton->setFixedSize(40, 40);
    m_stopButton->setStyleSheet(QStringLiteral("QPushButton { image: url(:/player/EditStop); }"));
    m_stopButton->setAutoDefault(false);
    transport->addWidget(m_stopButton);
    m_playButton = new QPushButton(m_frameControls);
    m_playButton->setObjectName(QStringLiteral("PlayButton"));
    m_playButton->setFixedSize(40, 40);
    m_playButton->setCheckable(true);
    m_playButton->setStyleSheet(QStringLiteral("QPushButton { image: url(:/player/EditPlay); }"));
    m_playButton->setAutoDefault(false);
    transport->addWidget(m_playButton);
    v->addLayout(transport);
    v->addStretch();
    outer->addWidget(m_frameControls);

    setTabOrder(m_playLevel, m_soloButton);
    setTabOrder(m_soloButton, m_monitorButton);
    setTabOrder(m_monitorButton, m_stopButton);
    setTabOrder(m_stopButton, m_playButton);
    setTabOrder(m_playButton, m_toolAddContainer);
    setTabOrder(m_toolAddContainer, m_toolRemoveContainer);
    setTabOrder(m_toolRemoveContainer, m_containerTable);
    setTabOrder(m_containerTable, m_toolSort);
    setTabOrder(m_toolSort, m_toolPlay);
    setTabOrder(m_toolPlay, m_playerTable);
    setTabOrder(m_playerTable, m_toolAddPinned);
    setTabOrder(m_toolAddPinned, m_toolRemovePinned);
    setTabOrder(m_toolRemovePinned, m_pinnedTable);

    connect(m_containerTable, &QTableWidget::currentItemChanged, this, &Player::on_ContainerTable_currentItemChanged);
    connect(m_containerTable, &QTableWidget::itemDoubleClicked, this, &Player::on_ContainerTable_itemDoubleClicked);
    connect(m_playButton, &QPushButton::pressed, this, &Player::on_PlayButton_pressed);
    // The release toggles the button: it shows what plays, also when the press started nothing.
    connect(m_playButton, &QPushButton::clicked, this, [this] { showPlayState(true); });
    connect(m_stopButton, &QPushButton::pressed, this, &Player::on_StopButton_pressed);
    connect(m_playLevel, &QSlider::valueChanged, this, &Player::on_PlayLevel_valueChanged);
    connect(m_soloButton, &QCheckBox::stateChanged, this, &Player::on_SoloButton_stateChanged);
}

QAction* Player::makeColourAction(const QString& text, const QString& colour)
{
    QPixmap square(16, 16);
    square.fill(Qt::transparent);
    {
        QPainter p(&square);
        const QColor c(colour.trimmed());
        p.setPen(c);
        p.setBrush(c);
        p.drawRect(0, 0, 15, 15);
    }
    auto* a = new QAction(QIcon(square), text, this);
    a->setCheckable(true);
    a->setData(colour);
    return a;
}

void Player::buildActions()
{
    m_addContainer = new QAction(QIcon(QStringLiteral(":/player/Plus")), QString(), this);
    connect(m_addContainer, &QAction::triggered, this, &Player::on_AddContainer);
    m_toolAddContainer->setDefaultAction(m_addContainer);
    m_removeContainer = new QAction(QIcon(QStringLiteral(":/player/Minus")), QString(), this);
    m_removeContainer->setEnabled(false);
    connect(m_removeContainer, &QAction::triggered, this, &Player::on_RemoveContainer);
    m_toolRemoveContainer->setDefaultAction(m_removeContainer);

    m_sortTime = new QAction(this);
    m_sortTime->setCheckable(true);
    connect(m_sortTime, &QAction::triggered, this, &Player::selectSortTime);
    m_sortSize = new QAction(this);
    m_sortSize->setCheckable(true);
    connect(m_sortSize, &QAction::triggered, this, &Player::selectSortSize);
    m_sortReversed = new QAction(this);
    m_sortReversed->setCheckable(true);
    connect(m_sortReversed, &QAction::triggered, this, &Player::selectSortReversed);
    m_sortMenu = new QMenu(this);
    m_sortMenu->addActions({ m_sortTime, m_sortSize, m_sortReversed });
    m_toolSort->setMenu(m_sortMenu);

    m_modeGroup = new QActionGroup(this);
    m_modeGroup->setExclusive(true);
    m_playMenu = new QMenu(this);
    for (int i = 0; i < 4; ++i) {
        m_modes[i] = new QAction(this);
        m_modes[i]->setCheckable(true);
        m_modes[i]->setData(i);
        m_modeGroup->addAction(m_modes[i]);
        m_playMenu->addAction(m_modes[i]);
    }
    connect(m_modeGroup, &QActionGroup::triggered, this, &Player::selectPlayMode);
    m_toolPlay->setMenu(m_playMenu);

    m_addPinned = new QAction(QIcon(QStringLiteral(":/player/Plus")), QString(), this);
    connect(m_addPinned, &QAction::triggered, this, &Player::on_AddPinned);
    m_toolAddPinned->setDefaultAction(m_addPinned);
    m_removePinned = new QAction(QIcon(QStringLiteral(":/player/Minus")), QString(), this);
    connect(m_removePinned, &QAction::triggered, this, &Player::on_RemovePinned);
    m_toolRemovePinned->setDefaultAction(m_removePinned);

    m_rowMenu = new QMenu(this);
    m_rowTitle = m_rowMenu->addAction(QString());
    m_rowTitle->setEnabled(false);
    m_rowMenu->addSeparator();
    auto* colours = new QActionGroup(this);
    colours->setExclusive(true);
    m_rowNone = new QAction(QString(), this);
    m_rowNone->setCheckable(true);
    m_rowNone->setData(QStringLiteral("transparent"));
    colours->addAction(m_rowNone);
    m_rowMenu->addAction(m_rowNone);
    const std::pair<const char*, const char*> entries[]
        = { { "Khaki", "DarkKhaki" }, { "Sienna", "Sienna" }, { "Indianred", "indianred" }, { "DarkRed", "DarkRed" },
              { "Olive", "DarkOliveGreen " }, { "Teal", "Teal" }, { "SteelBlue", "SteelBlue" } };
    for (const auto& [text, colour] : entries) {
        QAction* a = makeColourAction(QString::fromLatin1(text), QString::fromLatin1(colour));
        colours->addAction(a);
        m_rowMenu->addAction(a);
    }
    m_rowMenu->addSeparator();
    m_rowAlias = m_rowMenu->addAction(QString());
    m_rowAlias->setData(0);
    m_rowShortkey = m_rowMenu->addAction(QString());
    m_rowShortkey->setData(1);
    playerWidget::setRowContextMenu(m_rowMenu);
}

QAction* Player::sortAction(int bit) const
{
    return bit == SortByDate  ? m_sortTime
        : bit == SortBySize   ? m_sortSize
        : bit == SortReversed ? m_sortReversed
                              : nullptr;
}

QAction* Player::playModeAction(int mode) const
{
    return mode >= 0 && mode < 4 ? m_modes[mode] : nullptr;
}

void Player::Retranslate()
{
    setWindowTitle(tr("Sound File Player"));
    m_sortMenu->setTitle(tr("Sort List.."));
    m_playMenu->setTitle(tr("Play Mode.."));
    m_sortSize->setText(tr("by Size"));
    m_sortTime->setText(tr("by Date"));
    m_sortReversed->setText(tr("Reversed"));
    m_modes[0]->setText(tr("Double click"));
    m_modes[1]->setText(tr("Play - Stop"));
    m_modes[2]->setText(tr("Play on Hit"));
    m_modes[3]->setText(tr("Loop - Stop"));
    m_rowTitle->setText(tr("Set:"));
    m_rowAlias->setText(tr("Set Alias"));
    m_rowShortkey->setText(tr("Set Shortkey"));
    m_rowNone->setText(tr("None"));

    m_addContainer->setToolTip(tr("Add Folder, Drive or Cloud"));
    m_toolAddContainer->setAccessibleName(tr("Add Folder, Drive or Cloud"));
    m_removeContainer->setToolTip(tr("Remove Container"));
    m_toolRemoveContainer->setAccessibleName(tr("Remove Container"));
    m_labelFavorite->setText(tr("Favorite"));
    m_containerTable->setHorizontalHeaderLabels({ tr("Containers") });
    m_containerTable->setAccessibleName(tr("Favorite Containers list"));
    m_toolSort->setText(tr("Sort List ..."));
    m_toolSort->setToolTip(tr("Sorting options"));
    m_toolPlay->setText(tr("Play mode ..."));
    m_toolPlay->setToolTip(tr("File playing options"));
    m_playerTable->setHorizontalHeaderLabels({ tr("Sound Files") });
    m_playerTable->setAccessibleName(tr("Sound File list"));
    m_addPinned->setToolTip(tr("Add to Pinned list"));
    m_toolAddPinned->setAccessibleName(tr("Add to Pinned list"));
    m_labelPinned->setText(tr("Pinned Files"));
    m_removePinned->setToolTip(tr("Remove from Pinned list"));
    m_toolRemovePinned->setAccessibleName(tr("Remove from Pinned list"));
    m_pinnedTable->setAccessibleName(tr("Pinned File list"));

    m_soloButton->setText(tr("Mic Mute"));
    m_soloButton->setToolTip(tr("Switch Mic Mute On/Off : Only the file is heard"));
    m_soloButton->setAccessibleName(tr("Switch Mic Mute On Off"));
    m_monitorButton->setText(tr("Monitor"));
    m_monitorButton->setToolTip(tr("Switch Monitor On/Off"));
    m_playLevel->setAccessibleName(tr("Play level"));
    if (m_playLevel->toolTip().isEmpty())
        m_playLevel->setToolTip(tr("Play level"));
    m_stopButton->setToolTip(tr("Stop"));
    m_stopButton->setAccessibleName(tr("Stop"));
    m_playButton->setToolTip(tr("Play"));
    m_playButton->setAccessibleName(tr("Play"));
}

// ---- settings -------------------------------------------------------------------------------

void Player::restoreSettings()
{
    QRect fallback(QPoint(0, 0), size());
    if (QWidget* p = parentWidget())
        fallback.moveTopLeft(QPoint(p->geometry().x() + p->geometry().width() + 5, p->geometry().top()));
    QSettings* s = settings();
    QRect r = s ? s->value(QStringLiteral("Geometry/Player"), fallback).toRect() : fallback;
    // A rectangle on no screen of this desktop comes back on the nearest one.
    if (!QGuiApplication::screenAt(r.center()))
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            r.setSize(r.size().boundedTo(area.size()));
            r.moveCenter(area.center());
        }
    setGeometry(r);
    if (s) {
        const QByteArray v = s->value(QStringLiteral("Player/SplitterV")).toByteArray();
        if (!v.isEmpty())
            m_splitterV->restoreState(v);
        const QByteArray h = s->value(QStringLiteral("Player/SplitterH")).toByteArray();
        if (!h.isEmpty())
            m_splitterH->restoreState(h);
        m_sortFlags = s->value(QStringLiteral("Player/SortFiles"), 0).toInt();
        m_playMode = s->value(QStringLiteral("Player/Playmode"), 0).toInt();
    }
    m_sortSize->setChecked(m_sortFlags & SortBySize);
    m_sortTime->setChecked(m_sortFlags & SortByDate);
    m_sortReversed->setChecked(m_sortFlags & SortReversed);
    if (m_playMode < PlayStop || m_playMode > LoopStop)
        m_playMode = DoubleClick;
    m_modes[m_playMode]->setChecked(true);
    setPlayMode(m_playMode);
    if (m_lib) {
        {
            const QSignalBlocker block(m_soloButton);
            m_soloButton->setChecked(m_lib->gains().playerRouting == 1);
        }
        m_playLevel->setValue(static_cast<int>(m_lib->gains().player));
    }
    m_monitorButton->hide();
    loadContainers();
    loadPinned();
}

void Player::saveSettings()
{
    QSettings* s = settings();
    if (!s)
        return;
    s->setValue(QStringLiteral("Geometry/Player"), geometry());
    s->setValue(QStringLiteral("Player/SplitterH"), m_splitterH->saveState());
    s->setValue(QStringLiteral("Player/SplitterV"), m_splitterV->saveState());
    s->setValue(QStringLiteral("Player/SortFiles"), m_sortFlags);
    s->setValue(QStringLiteral("Player/Playmode"), m_playMode);
    if (m_lib) {
        s->setValue(QStringLiteral("Buttons/PlayLevel"), m_lib->gains().player);
        s->setValue(QStringLiteral("Buttons/playHpMode"), m_lib->gains().playerRouting);
    }
}

void Player::closeWindow()
{
    saveSettings();
    emit hideme();
}

void Player::closeEvent(QCloseEvent* event)
{
    saveSettings();
    emit hideme();
    event->accept();
}

// ---- containers -----------------------------------------------------------------------------

void Player::loadContainers()
{
    const QSignalBlocker block(m_containerTable);
    PlayerStore st = store();
    for (const QString& path : st.containers())
        if (!addContainer(path))
            forgetContainer(path);
}

void Player::forgetContainer(const QString& folder)
{
    store().forgetContainer(folder);
}

QTableWidgetItem* Player::addContainer(const QString& folder)
{
    if (folder.isEmpty())
        return nullptr;
    for (QTableWidgetItem* item : rowsOf(m_containerTable))
        if (item->data(Qt::UserRole).toString() == folder) {
            m_containerTable->setCurrentItem(item);
            return item;
        }
    const QString clean = QDir::cleanPath(folder);
    if (!QFileInfo(folder).isDir() || clean == m_greetingsFolder || pathIsUnder(clean, m_greetingsFolder))
        return nullptr;
    auto* item = new QTableWidgetItem(QFileInfo(clean).fileName().isEmpty() ? clean : QFileInfo(clean).fileName());
    item->setData(Qt::UserRole, folder);
    item->setIcon(containerIcon(folder));
    item->setToolTip(QDir::toNativeSeparators(folder));
    const int row = m_containerTable->rowCount();
    m_containerTable->setRowCount(row + 1);
    m_containerTable->setItem(row, 0, item);
    m_containerTable->setCurrentItem(item);
    m_removeContainer->setEnabled(m_containerTable->rowCount() > 1);
    store().addContainer(folder);
    m_currentContainerKey = PlayerStore::containersGroup() + QLatin1Char('/') + playerPathKey(folder);
    return item;
}

QString Player::currentContainerPath() const
{
    QTableWidgetItem* item = m_containerTable->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void Player::on_AddContainer()
{
    const QString caption = tr("Add a wav file container");
    const QString folder = g_folderChooser
        ? g_folderChooser(this, caption)
        : QFileDialog::getExistingDirectory(this, caption, QString(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        addContainer(QDir::fromNativeSeparators(folder));
}

void Player::removeCurrentContainer()
{
    QTableWidgetItem* item = m_containerTable->currentItem();
    if (!item)
        return;
    forgetContainer(item->data(Qt::UserRole).toString());
    m_containerTable->removeRow(item->row());
    m_removeContainer->setEnabled(m_containerTable->rowCount() > 1);
    if (m_containerTable->rowCount() == 0) {
        const QSignalBlocker block(m_playerTable);
        m_playerTable->setRowCount(0);
        m_currentContainerKey.clear();
    }
}

void Player::on_RemoveContainer()
{
    removeCurrentContainer();
}

void Player::on_ContainerTable_currentItemChanged(QTableWidgetItem* current, QTableWidgetItem*)
{
    if (!current)
        current = m_containerTable->currentItem();
    if (!current)
        return;
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    const QString folder = current->data(Qt::UserRole).toString();
    loadFileTable(folder);
    if (QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
}

void Player::on_ContainerTable_itemDoubleClicked(QTableWidgetItem* current)
{
    if (current)
        QDesktopServices::openUrl(QUrl(QStringLiteral("file:///%1").arg(current->data(Qt::UserRole).toString())));
}

void Player::on_dirContentsChanged(const QString& path)
{
    if (path != currentContainerPath())
        return;
    if (QFileInfo(path).isDir()) {
        refreshFileTable();
        return;
    }
    for (QTableWidgetItem* item : rowsOf(m_containerTable))
        if (item->data(Qt::UserRole).toString() == path) {
            m_containerTable->setCurrentItem(item);
            removeCurrentContainer();
        }
}

void Player::cleanFileSettings()
{
    store().cleanFileSettings();
}

// ---- file tables ----------------------------------------------------------------------------

void Player::loadFileTable(const QString& folder)
{
    const QSignalBlocker block(m_playerTable);
    m_playerTable->setRowCount(0);
    m_currentContainerKey = PlayerStore::containersGroup() + QLatin1Char('/') + playerPathKey(folder);
    if (!QFileInfo(folder).isDir())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const PlayerStore st = store();
    for (const QFileInfo& f : listSoundFiles(folder, m_sortFlags)) {
        if (!f.exists() || f.size() == 0 || st.isPinned(f.absoluteFilePath()))
            continue;
        appendTableRow(m_playerTable, new playerWidgetItem(f, true), f.absoluteFilePath() == m_playFile);
    }
    if (!(m_sortFlags & (SortByDate | SortBySize))) {
        m_playerTable->sortItems(0, (m_sortFlags & SortReversed) ? Qt::DescendingOrder : Qt::AscendingOrder);
        if (QTableWidgetItem* current = m_playerTable->currentItem())
            m_playerTable->scrollToItem(current);
    }
    QGuiApplication::restoreOverrideCursor();
}

void Player::addFileRow(const QFileInfo& f)
{
    if (!f.exists() || f.size() == 0 || store().isPinned(f.absoluteFilePath()))
        return;
    appendTableRow(m_playerTable, new playerWidgetItem(f, true), f.absoluteFilePath() == m_playFile);
}

void Player::refreshFileTable()
{
    const QString folder = currentContainerPath();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QSignalBlocker blockFiles(m_playerTable);
    const QSignalBlocker blockPinned(m_pinnedTable);
    const QFileInfoList listed = listSoundFiles(folder, m_sortFlags);
    QList<ShownFile> shown;
    for (QTableWidget* t : { m_playerTable, m_pinnedTable })
        for (QTableWidgetItem* item : rowsOf(t))
            if (playerWidget* w = rowWidget(item))
                shown.append({ w->filePath(), w->fileModified() });
    const FolderChanges changes = compareFolder(folder, shown, listed);
    for (QTableWidget* t : { m_playerTable, m_pinnedTable })
        for (QTableWidgetItem* item : rowsOf(t))
            if (playerWidget* w = rowWidget(item); w && changes.changed.contains(w->filePath()))
                w->refreshRow();
    for (QTableWidget* t : { m_playerTable, m_pinnedTable })
        for (int r = t->rowCount() - 1; r >= 0; --r) {
            const QString file = rowFile(t->item(r, 0));
            if (!changes.vanished.contains(file))
                continue;
            // A pinned file is dropped only once it no longer exists (compareFolder).
            if (t == m_pinnedTable)
                store().unpin(file);
            t->removeRow(r);
        }
    for (const QString& file : changes.added)
        addFileRow(QFileInfo(file));
    // A row left current by a removal is not the loaded file: nothing is chosen then.
    for (QTableWidget* t : { m_playerTable, m_pinnedTable })
        if (t->currentItem() && rowFile(t->currentItem()) != m_playFile)
            clearCurrent(t);
    if (!(m_sortFlags & (SortByDate | SortBySize))) {
        m_playerTable->sortItems(0, (m_sortFlags & SortReversed) ? Qt::DescendingOrder : Qt::AscendingOrder);
        if (QTableWidgetItem* current = m_playerTable->currentItem())
            m_playerTable->scrollToItem(current);
    }
    showPinned();
    QGuiApplication::restoreOverrideCursor();
}

bool Player::sortByName()
{
    if (m_sortFlags & (SortByDate | SortBySize))
        return false;
    m_playerTable->sortItems(0, (m_sortFlags & SortReversed) ? Qt::DescendingOrder : Qt::AscendingOrder);
    if (QTableWidgetItem* current = m_playerTable->currentItem())
        m_playerTable->scrollToItem(current);
    return true;
}

void Player::selectSortTime(bool on)
{
    m_sortFlags = on ? m_sortFlags | SortByDate : m_sortFlags & ~SortByDate;
    if (!sortByName())
        on_ContainerTable_currentItemChanged();
}

void Player::selectSortSize(bool on)
{
    m_sortFlags = on ? m_sortFlags | SortBySize : m_sortFlags & ~SortBySize;
    if (!sortByName())
        on_ContainerTable_currentItemChanged();
}

void Player::selectSortReversed(bool on)
{
    m_sortFlags = on ? m_sortFlags | SortReversed : m_sortFlags & ~SortReversed;
    if (!sortByName())
        on_ContainerTable_currentItemChanged();
}

void Player::on_ItemNameChanged(int, Qt::SortOrder)
{
    QObject* from = sender();
    if (from == m_pinnedTable->horizontalHeader()) {
        m_pinnedTable->sortItems(0, Qt::AscendingOrder);
        if (QTableWidgetItem* current = m_pinnedTable->currentItem())
            m_pinnedTable->scrollToItem(current);
    } else if (from == m_playerTable->horizontalHeader()) {
        sortByName();
    }
}

void Player::showPinned()
{
    m_pinnedTable->setVisible(m_pinnedTable->rowCount() > 0);
}

void Player::loadPinned()
{
    m_pinnedTable->setRowCount(0);
    PlayerStore st = store();
    for (const QString& file : st.pinned()) {
        const QFileInfo f(file);
        if (f.isFile())
            appendTableRow(m_pinnedTable, new playerWidgetItem(f, true), f.absoluteFilePath() == m_playFile);
        else
            st.unpin(file);
    }
    showPinned();
    m_pinnedTable->sortItems(0, Qt::AscendingOrder);
    if (QTableWidgetItem* current = m_pinnedTable->currentItem())
        m_pinnedTable->scrollToItem(current);
}

void Player::moveRow(QTableWidget* from, QTableWidget* to)
{
    QTableWidgetItem* item = from->currentItem();
    playerWidget* w = rowWidget(item);
    if (!w)
        return;
    const QString file = w->filePath();
    {
        const QSignalBlocker block(from);
        from->setCurrentItem(nullptr);
        from->removeRow(item->row());
    }
    m_playFile.clear();
    m_lengthMs = 0;
    appendTableRow(to, new playerWidgetItem(QFileInfo(file), true), true);
}

void Player::on_AddPinned()
{
    QTableWidgetItem* item = m_playerTable->currentItem();
    if (!rowWidget(item))
        return;
    store().pin(rowFile(item));
    moveRow(m_playerTable, m_pinnedTable);
    showPinned();
    m_pinnedTable->sortItems(0, Qt::AscendingOrder);
    if (QTableWidgetItem* current = m_pinnedTable->currentItem())
        m_pinnedTable->scrollToItem(current);
}

void Player::on_RemovePinned()
{
    QTableWidgetItem* item = m_pinnedTable->currentItem();
    if (!rowWidget(item))
        return;
    store().unpin(rowFile(item));
    moveRow(m_pinnedTable, m_playerTable);
    showPinned();
    if (!sortByName())
        on_ContainerTable_currentItemChanged();
}

// ---- choosing a file ------------------------------------------------------------------------

void Player::on_currentPlayerItemChanged(QTableWidgetItem* current, QTableWidgetItem*)
{
    playerWidget* w = rowWidget(current);
    if (w && w->filePath() != m_playFile) {
        if (m_playing)
            emit PlayerStop();
        m_playing = false;
        rewind();
        showPlayState(true);
        emit NewPlayFile(w->filePath());
    }
    emit NewPlayFile(QString());
}

qint64 Player::controllerLengthMs() const
{
    return m_lib ? m_lib->playItemLengthMs() : 0;
}

bool Player::findAndSelectRow(const QString& file)
{
    for (QTableWidget* t : { m_pinnedTable, m_playerTable })
        for (QTableWidgetItem* item : rowsOf(t))
            if (rowFile(item) == file) {
                {
                    // The file is already the controller's: nothing to load again.
                    const QSignalBlocker block(t);
                    t->setCurrentItem(item);
                }
                t->scrollToItem(item);
                if (playerWidget* w = rowWidget(item); w && m_lengthMs > 0)
                    w->setDuration(quint64(m_lengthMs), true);
                return true;
            }
    return false;
}

void Player::newfileselected(QString nf, int)
{
    if (nf == m_playFile)
        return;
    m_playFile.clear();
    m_lengthMs = 0;
    clearCurrent(m_playerTable);
    clearCurrent(m_pinnedTable);
    const QFileInfo info(nf);
    if (!info.isFile())
        return;
    m_playFile = info.absoluteFilePath();
    m_lengthMs = controllerLengthMs();
    const bool found = findAndSelectRow(m_playFile);
    const bool inPinned = found && m_pinnedTable->currentItem();
    if (!inPinned) {
        addContainer(info.absolutePath());
        if (!findAndSelectRow(m_playFile)) {
            if (m_playerTable->rowCount() > 0)
                refreshFileTable();
            else
                on_ContainerTable_currentItemChanged();
            findAndSelectRow(m_playFile);
        }
    } else if (m_playerTable->rowCount() == 0) {
        on_ContainerTable_currentItemChanged();
    }
}

// ---- transport ------------------------------------------------------------------------------

void Player::toggle()
{
    if (m_playing) {
        m_playing = false;
        emit PlayerStop();
    } else {
        m_playing = true;
        emit PlayerPlay(m_positionMs);
    }
}

void Player::showPlayState(bool syncChecked)
{
    m_playButton->setStyleSheet(m_playing ? QStringLiteral("image: url(:/player/EditPause);")
                                          : QStringLiteral("image: url(:/player/EditPlay);"));
    if (syncChecked && m_playButton->isChecked() != m_playing) {
        const QSignalBlocker block(m_playButton);
        m_playButton->setChecked(m_playing);
    }
}

void Player::PlayCurrent(int mode)
{
    switch (mode) {
    case PlayStop:
    case LoopStop:
        rewind();
        toggle();
        break;
    case Toggle:
        toggle();
        break;
    case PlayOnHit:
        m_playing = true;
        rewind();
        emit PlayerPlay(m_positionMs);
        break;
    default:
        break;
    }
    const QObject* from = sender();
    showPlayState(from && from != m_playButton);
}

void Player::on_itemPlayerPressed(QTableWidgetItem*)
{
    PlayCurrent(m_playMode);
    setPlayMode(m_playMode);
}

void Player::actAsDoubleClick(QTableWidgetItem*)
{
    switch (m_playMode) {
    case PlayOnHit:
        PlayCurrent(PlayOnHit);
        break;
    default:
        // Double click, Play - Stop and Loop - Stop: rewind, then toggle.
        PlayCurrent(PlayStop);
        break;
    }
    showPlayState(true);
    setPlayMode(m_playMode);
}

void Player::on_itemPlayerDoublePressed(QTableWidgetItem* item)
{
    actAsDoubleClick(item);
}

void Player::on_PlayButton_pressed()
{
    toggle();
    const QObject* from = sender();
    showPlayState(from && from != m_playButton);
    setPlayMode(m_playMode);
}

void Player::on_StopButton_pressed()
{
    if (m_playing) {
        rewind();
        toggle();
        showPlayState(true);
    }
    rewind();
    setPlayMode(m_playMode);
}

void Player::PlayNotStarted(const QString& why)
{
    m_playing = false;
    rewind();
    showPlayState(true);
    setPlayMode(m_playMode);
    m_playProblem->setText(why);
    m_playProblem->show();
}

void Player::PlayerStarted()
{
    m_playProblem->hide();
    if (!m_playing) {
        m_playButton->setStyleSheet(QStringLiteral("image: url(:/player/EditPause);"));
        const QSignalBlocker block(m_playButton);
        m_playButton->setChecked(true);
        m_playing = true;
    }
    setPlayMode(m_playMode);
}

void Player::PlayerStopped()
{
    if (m_playing) {
        rewind();
        m_playButton->setStyleSheet(QStringLiteral("image: url(:/player/EditPlay);"));
        {
            const QSignalBlocker block(m_playButton);
            m_playButton->setChecked(false);
        }
        m_playing = false;
        // Only a file that ended by itself loops: a stop asked for here cleared playing first.
        if (m_playMode == LoopStop && isVisible())
            PlayCurrent(LoopStop);
    }
    setPlayMode(m_playMode);
}

void Player::newPlayingSample(int ms)
{
    if (m_playing || m_positionMs >= 0)
        m_positionMs = ms;
    redrawPlay();
}

void Player::redrawPlay()
{
    m_playcounter->setText(playCounterText(m_positionMs));
}

void Player::setPlayMode(int mode)
{
    m_playMode = mode;
    for (QTableWidget* t : { m_playerTable, m_pinnedTable }) {
        if (mode == DoubleClick || !m_playPointer)
            t->viewport()->unsetCursor();
        else
            t->viewport()->setCursor(m_playing && mode != PlayOnHit ? *m_stopPointer : *m_playPointer);
    }
}

void Player::selectPlayMode(QAction* sel)
{
    setPlayMode(sel ? sel->data().toInt() : m_playMode);
}

// ---- level and Solo -------------------------------------------------------------------------

void Player::on_PlayLevel_valueChanged(int value)
{
    if (m_lib)
        m_lib->SetPlayerGain(double(value), m_soloButton->isChecked() ? 1 : 0);
    m_playLevel->setToolTip(tr("Play level\n%1 dB").arg(double(value), 3, 'f', 0));
    showLevelPopup(m_playLevel, m_levelLabel, double(value));
}

void Player::on_SoloButton_stateChanged(int)
{
    on_PlayLevel_valueChanged(m_playLevel->value());
}

void Player::showLevelPopup(QSlider* s, QLabel* l, double dB)
{
    l->setText(dB == std::floor(dB) ? tr("%1 dB").arg(dB, 0, 'f', 0) : tr("%1 dB").arg(dB, 0, 'f', 1));
    const QPoint origin = s->mapToGlobal(QPoint(0, 0));
    int x = origin.x() + (s->width() - l->width()) / 2;
    int y = origin.y() + (s->height() - l->height()) / 2;
    const int span = s->maximum() - s->minimum();
    if (span > 0)
        y -= (s->value() - s->minimum() - span / 2) * int(s->height() * 0.82) / span;
    y -= int(l->height() * 1.4);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setStyleSheet(QStringLiteral("color: black; font-size: %1px; background-color:none; border: none; ")
                         .arg(int(l->height() * 0.4))
        + QStringLiteral("image: url(:/player/sliderValueUp);"));
    if (y < 0) {
        y = 0;
        x -= l->width();
    }
    l->move(l->parentWidget()->mapFromGlobal(QPoint(x, y)));
    if (isVisible()) {
        l->raise();
        l->show();
        m_popupTimer->start();
    }
}

// ---- keys -----------------------------------------------------------------------------------

int Player::KeyCommand(int command, QKeyEvent* event)
{
    if (auto* edit = qobject_cast<QLineEdit*>(focusWidget()); edit && !edit->isHidden())
        return -1;
    switch (command) {
    case 2:
    case 3:
        on_PlayButton_pressed();
        return 1;
    case 4:
        on_StopButton_pressed();
        return 1;
    case 12:
    case 13:
        m_playLevel->setValue(m_playLevel->value() + (command == 12 ? 1 : -1));
        return 1;
    case 14:
    case 15: {
        QTableWidget* t = !m_playerTable->selectedItems().isEmpty() ? m_playerTable
            : !m_pinnedTable->selectedItems().isEmpty()             ? m_pinnedTable
                                                                    : nullptr;
        if (t) {
            const int row = t->currentRow() + (command == 15 ? 1 : -1);
            if (row >= 0 && row < t->rowCount())
                t->setCurrentCell(row, 0);
        }
        return 1;
    }
    default:
        break;
    }
    if (!event)
        return 0;
    // The key with Ctrl, Alt or Shift as the row's field took it; the keypad is no other key.
    const QKeySequence key(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())));
    for (QTableWidget* t : { m_playerTable, m_pinnedTable })
        for (QTableWidgetItem* item : rowsOf(t))
            if (playerWidget* w = rowWidget(item);
                w && !w->shortcut()->key().isEmpty() && w->shortcut()->key() == key) {
                w->on_iconButton();
                return 1;
            }
    return 0;
}

void Player::keyPressEvent(QKeyEvent* event)
{
    // Escape neither closes the window nor reaches a row editor before its release.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void Player::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        if (auto* edit = qobject_cast<QLineEdit*>(focusWidget()); edit && !edit->isHidden()) {
            edit->undo();
            emit edit->editingFinished();
            return;
        }
    QDialog::keyReleaseEvent(event);
}
