#include "app/media/answering/answer.h"

#include "app/media/player/playerwidget.h"
#include "app/services/screenfit.h"
#include "app/services/xplatform.h"
#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "engine/soundfile/playlist.h"
#include "media/player/fileduration.h"
#include "media/recordingwriter.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace
{

constexpr int kRecordButtonCode = 151; // UpdateCall: the live window's record button
constexpr int kRecordStopped = 55;

Answer::BoxRunner g_boxRunner;
Answer::FileChooser g_fileChooser;

QSettings* settings()
{
    return xplatform::instance().settings();
}

QString folderOr(const QString& given, int kind, const QString& sub)
{
    return given.isEmpty() ? xplatform::instance().GetPath(kind, sub) : given;
}

// One timer for the whole program hides the level overlay.
QTimer& overlayTimer()
{
    static QTimer* t = [] {
        auto* timer = new QTimer(qApp);
        timer->setSingleShot(true);
        timer->setInterval(1500);
        return timer;
    }();
    return *t;
}

// A recording named after the file goes to the file itself (names the recorder would change,
// with "%" or leading dots, are not recorded over).
bool recordsOver(const QString& file)
{
    const QFileInfo info(file);
    const QString name = info.completeBaseName();
    const QString made
        = RecordingWriter::BuildFileName(info.absolutePath(), name, 1, name, QDateTime::currentDateTime());
    return QFileInfo(made).absoluteFilePath() == info.absoluteFilePath();
}

} // namespace

void Answer::setBoxRunner(BoxRunner runner)
{
    g_boxRunner = std::move(runner);
}

void Answer::setFileChooser(FileChooser chooser)
{
    g_fileChooser = std::move(chooser);
}

int Answer::runBox(QMessageBox& box)
{
    if (g_boxRunner)
        return g_boxRunner(box);
    return box.exec();
}

Answer::Answer(CLiveLib* lib, QWidget* parent, const QString& greetingsFolder, const QString& messagesFolder)
    : QDialog(parent)
    , m_lib(lib)
    , m_greetings(folderOr(greetingsFolder, xplatform::Data, QStringLiteral("Greetings")))
    , m_messagesFolder(folderOr(messagesFolder, xplatform::Music, QStringLiteral("/Messages")))
    , m_sequence(*this, [this](int role) { return m_greetings.path(role); })
{
    Q_INIT_RESOURCE(answering);
    if (QDir::searchPaths(QStringLiteral("theme")).isEmpty())
        QDir::setSearchPaths(QStringLiteral("theme"), { QStringLiteral(":/theme") });
    buildForm();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_levelLabel = new QLabel(this);
    m_levelLabel->setObjectName(QStringLiteral("levelLabel"));
    m_levelLabel->setGeometry(0, 0, 50, 28);
    m_levelLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_levelLabel->hide();
    connect(&overlayTimer(), &QTimer::timeout, m_levelLabel, &QWidget::hide);

    m_deleteAction = new QAction(QIcon(QStringLiteral(":/answer/Minus")), QString(), this);
    m_deleteAction->setEnabled(false);
    connect(m_deleteAction, &QAction::triggered, this, &Answer::on_RemoveMessage);
    m_toolRemoveMessage->setDefaultAction(m_deleteAction);
    m_defaultAction = new QAction(QIcon(QStringLiteral(":/answer/Reload")), QString(), this);
    connect(m_defaultAction, &QAction::triggered, this, &Answer::on_DefaultMessage);
    m_toolDefault->setDefaultAction(m_defaultAction);
    m_importAction = new QAction(QIcon(QStringLiteral(":/answer/Import")), QString(), this);
    m_importAction->setEnabled(false);
    connect(m_importAction, &QAction::triggered, this, &Answer::on_ImportMessage);
    m_toolImport->setDefaultAction(m_importAction);

    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &Answer::on_dirContentsChanged);

    Retranslate();
    restoreSettings();

    m_playing = false;
    m_position = -1;
    for (QTableWidget* t : { m_greetingsTable, m_messageTable }) {
        connect(t, &QTableWidget::currentItemChanged, this, &Answer::on_currentMessageItemChanged);
        connect(t, &QTableWidget::itemPressed, this, &Answer::on_itemMessagePressed);
        connect(t, &QTableWidget::itemDoubleClicked, this, &Answer::on_itemMessageDoublePressed);
    }

    loadGreetings();
    updateTable(m_messagesFolder, m_messageTable);
    m_watcher->addPath(m_greetings.folder());
    m_watcher->addPath(m_messagesFolder);
    m_sequence.setMessagesFolder(m_messagesFolder);
}

Answer::~Answer()
{
    // Hidden while still whole: the maximum time field, losing the focus, finishes its edit
    // into this window and not into what is left of it once QDialog's destructor hides it.
    hide();
    saveSettings();
}

void Answer::buildForm()
{
    setObjectName(QStringLiteral("Answer"));
    resize(569, 523);
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));

    // The controls on the right.
    auto* controls = new QFrame(this);
    controls->setObjectName(QStringLiteral("frameControls"));
    controls->setLineWidth(0);
    auto* v = new QVBoxLayout(controls);
    v->setObjectName(QStringLiteral("verticalLayout_2"));
    m_label = new QLabel(controls);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    v->addWidget(m_label);
    m_recButton = new QToolButton(controls);
    m_recButton->setObjectName(QStringLiteral("RecButton"));
    m_recButton->setCheckable(true);
    v->addWidget(m_recButton, 0, Qt::AlignHCenter);
    m_playLevel = new QSlider(Qt::Vertical, controls);
    m_playLevel->setObjectName(QStringLiteral("PlayLevel"));
    m_playLevel->setRange(-20, 20);
    m_playLevel->setPageStep(1);
    m_playLevel->setValue(0);
    m_playLevel->setTickPosition(QSlider::NoTicks);
    m_playLevel->setFixedSize(44, 198);
    v->addWidget(m_playLevel, 0, Qt::AlignHCenter);
    m_playcounter = new QLabel(QStringLiteral("00:00"), controls);
    m_playcounter->setObjectName(QStringLiteral("playcounter"));
    QFont mono(xplatform::fixedPitchFamily(QStringLiteral("Courier New")), 12);
    mono.setStyleHint(QFont::TypeWriter);
    m_playcounter->setFont(mono);
    m_playcounter->setStyleSheet(QStringLiteral("font: 100 \"Courier\";\n"));
    m_playcounter->setAlignment(Qt::AlignCenter);
    v->addWidget(m_playcounter);
    auto* transport = new QHBoxLayout();
    transport->setObjectName(QStringLiteral("horizontalLayout_4"));
    m_stopButton = new QPushButton(controls);
    m_stopButton->setObjectName(QStringLiteral("StopButton"));
    m_stopButton->setFixedSize(40, 40);
    m_stopButton->setStyleSheet(QStringLiteral("image: url(:/answer/EditStop);"));
    m_stopButton->setAutoDefault(false);
    transport->addWidget(m_stopButton);
    m_playButton = new QPushButton(controls);
    m_playButton->setObjectName(QStringLiteral("PlayButton"));
    m_playButton->setFixedSize(40, 40);
    m_playButton->setStyleSheet(QStringLiteral("image: url(:/answer/EditPlay);"));
    m_playButton->setCheckable(true);
    m_playButton->setAutoDefault(false);
    transport->addWidget(m_playButton);
    v->addLayout(transport);
    m_pushON = new QToolButton(controls);
    m_pushON->setObjectName(QStringLiteral("pushON"));
    m_pushON->setCheckable(true);
    v->addWidget(m_pushON, 0, Qt::AlignHCenter);
    v->addStretch();

    // The greetings.
    auto* greetingsFrame = new QFrame(this);
    greetingsFrame->setObjectName(QStringLiteral("frameGreetings"));
    greetingsFrame->setFrameShape(QFrame::NoFrame);
    auto* gv = new QVBoxLayout(greetingsFrame);
    gv->setContentsMargins(0, 0, 0, 0);
    gv->setSpacing(0);
    auto* gh = new QHBoxLayout();
    gh->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_toolDefault = new QToolButton(greetingsFrame);
    m_toolDefault->setObjectName(QStringLiteral("toolDefault"));
    gh->addWidget(m_toolDefault);
    m_greetingsLabel = new QLabel(greetingsFrame);
    m_greetingsLabel->setObjectName(QStringLiteral("label_4"));
    QFont bold = m_greetingsLabel->font();
    bold.setWeight(QFont::Bold);
    m_greetingsLabel->setFont(bold);
    m_greetingsLabel->setAlignment(Qt::AlignCenter);
    gh->addWidget(m_greetingsLabel, 1);
    m_toolImport = new QToolButton(greetingsFrame);
    m_toolImport->setObjectName(QStringLiteral("toolImport"));
    gh->addWidget(m_toolImport);
    gv->addLayout(gh);
    m_greetingsTable = new QTableWidget(0, 1, greetingsFrame);
    m_greetingsTable->setObjectName(QStringLiteral("GreetingsTable"));
    m_greetingsTable->setMinimumHeight(90);
    m_greetingsTable->setMaximumHeight(100);
    gv->addWidget(m_greetingsTable);

    // The messages.
    auto* messagesFrame = new QWidget(this);
    messagesFrame->setObjectName(QStringLiteral("frameMessages"));
    auto* mv = new QVBoxLayout(messagesFrame);
    mv->setContentsMargins(0, 0, 0, 0);
    mv->setSpacing(0);
    auto* mh = new QHBoxLayout();
    mh->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_messagesLabel = new QLabel(messagesFrame);
    m_messagesLabel->setObjectName(QStringLiteral("labelPinned"));
    m_messagesLabel->setAlignment(Qt::AlignCenter);
    mh->addWidget(m_messagesLabel, 1);
    m_toolRemoveMessage = new QToolButton(messagesFrame);
    m_toolRemoveMessage->setObjectName(QStringLiteral("toolRemoveMessage"));
    mh->addWidget(m_toolRemoveMessage);
    mv->addLayout(mh);
    m_messageTable = new QTableWidget(0, 1, messagesFrame);
    m_messageTable->setObjectName(QStringLiteral("MessageTable"));
    mv->addWidget(m_messageTable);

    for (QTableWidget* t : { m_greetingsTable, m_messageTable }) {
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setTabKeyNavigation(false);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->horizontalHeader()->setStretchLastSection(true);
        t->horizontalHeader()->hide();
        t->verticalHeader()->hide();
    }
    // The item texts are there for sorting; the row widgets show the files.
    m_greetingsTable->setStyleSheet(
        QStringLiteral("QLabel { min-height: 1.0em; margin: 0;}QAbstractItemView:item { color: transparent; }"
                       "QAbstractItemView:item::selected { color: transparent; background-color: #66b4f0; }"
                       "QLineEdit { min-height: 1.0em; font-size: 11px;}"));
    m_messageTable->setStyleSheet(m_greetingsTable->styleSheet());
    m_greetingsTable->setAlternatingRowColors(true);

    // The maximum message time.
    auto* bottom = new QHBoxLayout();
    bottom->setObjectName(QStringLiteral("horizontalLayout"));
    m_maxTimeLabel = new QLabel(this);
    m_maxTimeLabel->setObjectName(QStringLiteral("label_2"));
    bottom->addWidget(m_maxTimeLabel);
    m_editMaxTime = new QLineEdit(this);
    m_editMaxTime->setObjectName(QStringLiteral("editMaxTime"));
    m_editMaxTime->setMaximumWidth(90);
    // Whole seconds from 0: a negative time is not even typed.
    m_editMaxTime->setValidator(new QIntValidator(0, AnswerSequence::kMaxMessageSeconds, m_editMaxTime));
    bottom->addWidget(m_editMaxTime);
    m_secLabel = new QLabel(this);
    m_secLabel->setObjectName(QStringLiteral("label_3"));
    bottom->addWidget(m_secLabel);
    bottom->addStretch();

    grid->addWidget(greetingsFrame, 0, 0);
    grid->addWidget(messagesFrame, 1, 0);
    grid->addLayout(bottom, 2, 0);
    grid->addWidget(controls, 0, 1, 3, 1);
    // The messages take what height there is; the greetings keep their few rows together.
    grid->setRowStretch(1, 1);

    for (QWidget* w : findChildren<QWidget*>())
        w->setFocusPolicy(w == m_editMaxTime ? Qt::StrongFocus : Qt::ClickFocus);
    setTabOrder(m_playLevel, m_editMaxTime);

    connect(m_recButton, &QToolButton::toggled, this, &Answer::on_RecButton_toggled);
    connect(m_playLevel, &QSlider::valueChanged, this, &Answer::on_PlayLevel_valueChanged);
    connect(m_stopButton, &QPushButton::pressed, this, &Answer::on_StopButton_pressed);
    connect(m_playButton, &QPushButton::pressed, this, &Answer::on_PlayButton_pressed);
    connect(m_playButton, &QPushButton::released, this, [this] { refreshPlayButton(); });
    connect(m_pushON, &QToolButton::clicked, this, &Answer::on_pushON_clicked);
    connect(m_editMaxTime, &QLineEdit::editingFinished, this, &Answer::on_editMaxTime_editingFinished);
}

void Answer::Retranslate()
{
    setWindowTitle(tr("Answering Machine"));
    m_label->setText(tr("Record\nGreeting"));
    m_recButton->setToolTip(tr("Record Greeting"));
    m_playLevel->setToolTip(tr("Play level"));
    m_stopButton->setToolTip(tr("Stop"));
    m_playButton->setToolTip(tr("Play Message"));
    m_pushON->setToolTip(tr("Switch Answering Machine On"));
    m_toolDefault->setToolTip(tr("Revert to Default"));
    m_greetingsLabel->setText(tr("Greetings Messages"));
    m_toolImport->setToolTip(tr("Import Wav Message"));
    m_greetingsTable->setHorizontalHeaderLabels({ tr("Greetings Files") });
    m_greetingsTable->setToolTip(tr("Greetings File list"));
    m_messagesLabel->setText(tr("Incoming Messages"));
    m_toolRemoveMessage->setToolTip(tr("Delete Message"));
    m_messageTable->setHorizontalHeaderLabels({ tr("Messages") });
    m_messageTable->setToolTip(tr("Message File list"));
    m_maxTimeLabel->setText(tr("Maximum Message Time:"));
    m_editMaxTime->setPlaceholderText(tr("in seconds"));
    m_editMaxTime->setToolTip(tr("Maximum Message Time"));
    m_secLabel->setText(tr("sec"));
    for (int r = 0; r < m_greetingsTable->rowCount(); ++r)
        nameGreetingRow(m_greetingsTable->item(r, 0));
    m_greetingsTable->sortItems(0, Qt::AscendingOrder);
    if (m_deleteAction) {
        m_deleteAction->setToolTip(tr("Delete Message"));
        m_defaultAction->setToolTip(tr("Revert to Default"));
        m_importAction->setToolTip(tr("Import Wav Message"));
    }
}

QString Answer::rowFile(const QTableWidgetItem* item)
{
    const playerWidget* w = rowWidget(item);
    return w ? w->filePath() : QString();
}

// ---- settings and showing -------------------------------------------------------------------

void Answer::restoreSettings()
{
    QRect fallback(QPoint(0, 0), size());
    if (QWidget* p = parentWidget())
        fallback.moveTopLeft(QPoint(p->geometry().right() + 5, p->geometry().top()));
    m_geometry = fallback;
    QSettings* s = settings();
    if (s)
        m_geometry = s->value(QStringLiteral("Geometry/Answer"), fallback).toRect();
    // A rectangle that no longer fits (another screen, a smaller one) is shrunk onto the screen
    // and centred on it.
    m_geometry = fitRectToItsScreen(m_geometry);
    setGeometry(m_geometry);

    int seconds = 60;
    if (s) {
        bool ok = false;
        const int stored = s->value(QStringLiteral("Answer/maxTime"), 60).toInt(&ok);
        if (ok && stored >= 0 && stored <= AnswerSequence::kMaxMessageSeconds)
            seconds = stored;
        else
            qWarning() << "Answer/maxTime is no time in seconds; 60 taken:"
                       << s->value(QStringLiteral("Answer/maxTime"));
    }
    m_sequence.setMaxTime(seconds);
    m_editMaxTime->setText(QString::number(seconds));
    if (m_lib)
        m_playLevel->setValue(static_cast<int>(m_lib->gains().player));
}

void Answer::saveSettings()
{
    m_geometry = geometry();
    if (QSettings* s = settings()) {
        s->setValue(QStringLiteral("Geometry/Answer"), m_geometry);
        s->setValue(QStringLiteral("Answer/maxTime"), m_sequence.maxTime());
        if (m_lib)
            s->setValue(QStringLiteral("Buttons/PlayLevel"), m_lib->gains().player);
    }
}

void Answer::PrepareShow()
{
    // While the machine is on, the controller holds the machine's own settings: what it puts
    // back when it goes off stays what the user had.
    if (m_lib && m_sequence.state() < AnswerSequence::Waiting) {
        SavedEngineState saved;
        saved.playFile = m_lib->playFile();
        saved.recordFolder = m_lib->recordFolder();
        saved.recordName = m_lib->recordBaseName();
        saved.recordPattern = m_lib->recordPattern();
        saved.recordCounter = m_lib->recordCounter();
        saved.recordMode = m_lib->options().recordMode;
        saved.playerMode = m_lib->gains().playerRouting;
        m_sequence.setSavedState(saved);
    }
    for (QToolButton* b : { m_recButton, m_pushON })
        b->setFixedSize(50, 50);
    m_recButton->setIconSize(QSize(18, 18));
    m_pushON->setIconSize(QSize(24, 24));
    // The themed look shows ON switched on (checked) apart from off. It is the buttons' border
    // image: a tool button with an icon draws no "image" of a style sheet, and states take one
    // colon (with two they would name sub-controls and never apply).
    const int theme = settings() ? settings()->value(QStringLiteral("Options/ThemeStyle"), 1).toInt() : 1;
    const QString look = theme == -1
        ? QString()
        : QStringLiteral("QToolButton{border-image: url(theme:ButtonOff); background-color: transparent; }"
                         "QToolButton:pressed{border-image: url(theme:ButtonTrying);}"
                         "QToolButton:checked{border-image: url(theme:ButtonOn);}");
    for (QToolButton* b : { m_recButton, m_pushON })
        b->setStyleSheet(look);
    m_recButton->setIcon(QIcon(QStringLiteral(":/answer/RecordButton")));
    m_pushON->setIcon(QIcon(QStringLiteral(":/answer/OnOffButton")));
}

void Answer::closeWindow()
{
    saveSettings();
    emit hideme();
}

void Answer::closeEvent(QCloseEvent* event)
{
    m_sequence.close();
    saveSettings();
    emit hideme();
    event->accept();
}

void Answer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaPause:
    case Qt::Key_MediaTogglePlayPause:
        on_PlayButton_pressed();
        break;
    case Qt::Key_MediaStop:
        on_StopButton_pressed();
        break;
    default:
        break;
    }
}

// ---- play transport -------------------------------------------------------------------------

void Answer::togglePlay(bool setChecked)
{
    if (m_playing) {
        m_playing = false;
        emit MessageStop();
    } else {
        m_playing = true;
        emit MessagerPlay(m_position);
    }
    refreshPlayButton(setChecked);
}

void Answer::refreshPlayButton(bool setChecked)
{
    m_playButton->setStyleSheet(m_playing ? QStringLiteral("image: url(:/answer/EditPause);")
                                          : QStringLiteral("image: url(:/answer/EditPlay);"));
    if (setChecked && m_playButton->isChecked() != m_playing)
        m_playButton->setChecked(m_playing);
}

void Answer::on_PlayButton_pressed()
{
    // A press of the button itself: the release that follows flips its check state, which
    // then matches (and the release puts it right should the press end off the button).
    togglePlay(sender() != m_playButton);
}

void Answer::on_StopButton_pressed()
{
    if (m_playing) {
        newPlayingSample(-1);
        togglePlay();
    }
    newPlayingSample(-1);
}

void Answer::on_itemMessageDoublePressed(QTableWidgetItem*)
{
    newPlayingSample(-1);
    togglePlay();
}

void Answer::on_itemMessagePressed(QTableWidgetItem*)
{
    refreshPlayButton();
}

void Answer::PlayCurrent(int mode)
{
    switch (mode) {
    case PlayToggleFromStart:
    case PlayToggleRewound:
        newPlayingSample(-1);
        togglePlay();
        break;
    case PlayFromStart:
        m_playing = true;
        newPlayingSample(-1);
        emit MessagerPlay(m_position);
        refreshPlayButton();
        break;
    case PlayToggle:
        togglePlay();
        break;
    default:
        refreshPlayButton();
        break;
    }
}

void Answer::PlayerStarted()
{
    if (m_playing)
        return;
    m_playing = true;
    refreshPlayButton();
}

void Answer::PlayerStopped()
{
    if (m_playing) {
        newPlayingSample(-1);
        m_playing = false;
        refreshPlayButton();
    }
    if (m_sequence.answering() && !m_stoppingForSequence)
        m_sequence.playbackEnded();
}

void Answer::newPlayingSample(int ms)
{
    if (m_playing || m_position >= 0 || ms < 0)
        m_position = ms;
    redrawPlay();
}

void Answer::redrawPlay()
{
    m_playcounter->setText(playCounterText(m_position));
}

// ---- play level and maximum time ------------------------------------------------------------

void Answer::on_PlayLevel_valueChanged(int value)
{
    if (m_lib)
        m_lib->SetPlayerGain(value, 1);
    m_playLevel->setToolTip(tr("Play level\n%1 dB").arg(double(value), 3, 'f', 0));
    showLevelLabel(value);
}

void Answer::showLevelLabel(int value)
{
    QSlider* s = m_playLevel;
    QLabel* l = m_levelLabel;
    l->setText(tr("%1 dB").arg(value));
    l->setStyleSheet(QStringLiteral("color: black; font-size: %1px; background-color:none; border: none; ")
                         .arg(int(l->height() * 0.4))
        + QStringLiteral("image: url(:/answer/sliderValueUp);"));
    const int span = s->maximum() - s->minimum();
    const QPoint origin = s->mapToGlobal(QPoint(0, 0));
    int x = origin.x() + (s->width() - l->width()) / 2;
    int y = origin.y() + (s->height() - l->height()) / 2
        - (s->value() - (s->minimum() + span / 2)) * int(s->height() * 0.82) / (span ? span : 1)
        - int(l->height() * 1.4);
    if (y < 0) {
        y = 0;
        x -= l->width();
    }
    l->move(l->parentWidget()->mapFromGlobal(QPoint(x, y)));
    if (isVisible()) {
        l->raise();
        l->show();
        overlayTimer().start();
    }
}

void Answer::on_editMaxTime_editingFinished()
{
    bool ok = false;
    const int seconds = m_editMaxTime->text().trimmed().toInt(&ok);
    // The validator keeps out what is not a time; what it lets through (an empty field) is
    // refused here and the field shows the time in force.
    if (!ok || !m_sequence.setMaxTime(seconds)) {
        m_editMaxTime->setText(QString::number(m_sequence.maxTime()));
        QToolTip::showText(m_editMaxTime->mapToGlobal(QPoint(0, m_editMaxTime->height())),
            tr("The maximum message time is a whole number of seconds, 0 or more."), m_editMaxTime);
        return;
    }
    m_editMaxTime->setText(QString::number(seconds));
}

// ---- the tables -----------------------------------------------------------------------------

void Answer::appendRow(QTableWidget* table, const QString& file, bool makeCurrent)
{
    // Rows without the menu: nothing stored per file and no probe; the length shows once the
    // controller has loaded the file.
    auto* item = new playerWidgetItem(QFileInfo(file), false);
    // Without the menu button the length would touch the table's edge.
    if (QLayout* row = item->widget()->layout())
        row->setContentsMargins(0, 0, 6, 0);
    appendTableRow(table, item, makeCurrent);
    if (table == m_greetingsTable)
        nameGreetingRow(item);
}

void Answer::nameGreetingRow(QTableWidgetItem* item)
{
    // The built-in sounds are named in the language; their files keep their one name, which
    // the row's tooltip gives.
    playerWidget* w = rowWidget(item);
    if (!w)
        return;
    for (int role = 0; role < GreetingFiles::kRoles; ++role)
        if (w->filePath() == QFileInfo(m_greetings.path(role)).absoluteFilePath()) {
            w->setAlias(tr(GreetingFiles::baseName(role)) + QStringLiteral(".wav"));
            return;
        }
}

void Answer::loadGreetings()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_greetingsTable->clearContents();
    m_greetingsTable->setRowCount(0);
    // Only what is missing is written again; nothing of the user's is removed.
    m_greetings.writeMissing();
    m_greetings.moveBackups();
    for (const QFileInfo& f : m_greetings.wavFiles())
        appendRow(m_greetingsTable, f.absoluteFilePath(), f.absoluteFilePath() == m_currentFile);
    m_greetingsTable->sortItems(0, Qt::AscendingOrder);
    if (QTableWidgetItem* current = m_greetingsTable->currentItem(); current && !recording()) {
        m_currentFile.clear();
        m_length = 0;
        if (m_playing)
            emit MessageStop();
        m_playing = false;
        newPlayingSample(-1);
        if (rowFile(current) != m_currentFile)
            emit NewPlayFile(rowFile(current));
        updateActions();
    }
    QGuiApplication::restoreOverrideCursor();
}

void Answer::updateTable(const QString& folder, QTableWidget* table)
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QDir().mkpath(folder);
    const QFileInfoList listed = QDir(folder).entryInfoList({ QStringLiteral("*.wav") }, QDir::Files, QDir::Name);
    QList<QFileInfo> shown;
    for (int r = 0; r < table->rowCount(); ++r)
        shown.append(QFileInfo(rowFile(table->item(r, 0))));
    for (int r = table->rowCount() - 1; r >= 0; --r)
        if (!listed.contains(QFileInfo(rowFile(table->item(r, 0)))))
            table->removeRow(r);
    for (const QFileInfo& f : listed)
        if (!shown.contains(f) && f.exists())
            appendRow(table, f.absoluteFilePath(), f.absoluteFilePath() == m_currentFile);
    table->sortItems(0, Qt::AscendingOrder);
    if (QTableWidgetItem* current = table->currentItem())
        table->scrollToItem(current);
    QGuiApplication::restoreOverrideCursor();
}

void Answer::on_dirContentsChanged(const QString& path)
{
    if (path == m_greetings.folder()) {
        // A greeting recorded over keeps its old sound beside it: that is no greeting.
        m_greetings.moveBackups();
        updateTable(path, m_greetingsTable);
    } else if (path == m_messagesFolder)
        updateTable(path, m_messageTable);
}

void Answer::clearCurrent(QTableWidget* table)
{
    if (table->currentItem())
        table->setCurrentItem(nullptr);
}

qint64 Answer::controllerLengthMs() const
{
    return m_lib ? m_lib->playItemLengthMs() : 0;
}

void Answer::newfileselected(QString nf, int)
{
    if (nf == m_currentFile)
        return;
    m_currentFile.clear();
    m_length = 0;
    clearCurrent(m_messageTable);
    clearCurrent(m_greetingsTable);
    if (!QFileInfo(nf).isFile()) {
        // The controller refused a file (or holds none): a sound the sequence waits for is
        // skipped, after the live window has finished with its refusal.
        if (m_sequence.answering())
            QTimer::singleShot(0, &m_sequence, &AnswerSequence::fileRefused);
        return;
    }
    m_currentFile = QFileInfo(nf).absoluteFilePath();
    m_length = controllerLengthMs();
    selectLoadedFile(m_currentFile);
    newPlayingSample(-1);
    if (m_sequence.answering())
        m_sequence.fileLoaded(m_currentFile);
}

void Answer::selectLoadedFile(const QString& path)
{
    // Made current without loading again: the file is already the controller's, whose length
    // the row then shows.
    auto select = [&](QTableWidget* table) {
        for (int r = 0; r < table->rowCount(); ++r) {
            QTableWidgetItem* item = table->item(r, 0);
            if (rowFile(item) != path)
                continue;
            {
                const QSignalBlocker block(table);
                table->setCurrentItem(item);
            }
            table->scrollToItem(item);
            if (playerWidget* w = rowWidget(item); w && m_length > 0)
                w->setDuration(quint64(m_length), true);
            updateActions();
            return true;
        }
        return false;
    };
    if (select(m_messageTable))
        return;
    clearCurrent(m_messageTable);
    if (!select(m_greetingsTable))
        clearCurrent(m_greetingsTable);
}

void Answer::on_currentMessageItemChanged(QTableWidgetItem* current, QTableWidgetItem*)
{
    if (m_playing)
        emit MessageStop();
    m_playing = false;
    refreshPlayButton();
    newPlayingSample(-1);
    // A row chosen in one table leaves the other without one.
    if (current) {
        QTableWidget* other = current->tableWidget() == m_greetingsTable ? m_messageTable : m_greetingsTable;
        const QSignalBlocker block(other);
        other->setCurrentItem(nullptr);
    }
    const QString file = rowFile(current);
    if (current && file != m_currentFile)
        emit NewPlayFile(file);
    updateActions();
}

void Answer::updateActions()
{
    // What the tables show chosen is what Delete and Import act on, however it was chosen.
    m_deleteAction->setEnabled(m_messageTable->currentItem() != nullptr);
    m_importAction->setEnabled(m_greetingsTable->currentItem() != nullptr);
}

// ---- file operations ------------------------------------------------------------------------

void Answer::on_RecButton_toggled(bool checked)
{
    if (!m_lib)
        return;
    if (checked) {
        QTableWidgetItem* current = m_greetingsTable->currentItem();
        QString error;
        if (!current || recording() || m_sequence.state() > AnswerSequence::Off || !recordsOver(rowFile(current)))
            error = QStringLiteral("refused");
        else
            error = m_lib->SetMicOn(true);
        if (!error.isEmpty()) {
            const QSignalBlocker block(m_recButton);
            m_recButton->setChecked(false);
            return;
        }
        m_lib->SetRecordMode(0); // the microphone alone
        // The greeting's own name as the whole pattern: a base name would lose its "_" and ".".
        const QString name = QFileInfo(rowFile(current)).completeBaseName();
        m_lib->SetRecordFile(m_greetings.folder(), name, 1, name);
        emit m_lib->RecordFileIncremented(1);
        emit m_lib->UpdateCall(QStringLiteral("On"), kRecordButtonCode);
        return;
    }
    if (recording()) {
        emit m_lib->UpdateCall(QStringLiteral("Off"), kRecordButtonCode);
        if (!connectionActive())
            m_lib->SetMicOn(false);
    }
}

void Answer::on_ImportMessage()
{
    QTableWidgetItem* current = m_greetingsTable->currentItem();
    if (m_playing || recording() || m_sequence.answering() || !current)
        return;
    // Named as the row shows it, which follows the language.
    const playerWidget* row = rowWidget(current);
    const QString caption = tr("Choose PCM WAV File for replacing %1")
                                .arg(QFileInfo(row ? row->alias() : rowFile(current)).completeBaseName());
    const QString music = xplatform::instance().GetPath(xplatform::Music);
    const QString file = g_fileChooser ? g_fileChooser(this, caption, music)
                                       : QFileDialog::getOpenFileName(this, caption, music, tr("pcm wav (*.wav)"));
    if (!file.isEmpty())
        importGreeting(file);
}

bool Answer::importGreeting(const QString& file)
{
    QTableWidgetItem* current = m_greetingsTable->currentItem();
    if (!current)
        return false;
    // The greeting's own file, whatever its name holds.
    const QString target = rowFile(current);
    const QString why = GreetingFiles::importFile(file, target);
    if (!why.isEmpty()) {
        qWarning().noquote() << "greeting import refused:" << file << why;
        QMessageBox box(QMessageBox::Warning, tr("Import refused"),
            tr("%1\ncannot be used as a greeting: %2").arg(QDir::toNativeSeparators(file), why), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("importrefused"));
        box.setTextFormat(Qt::PlainText);
        runBox(box);
        return false;
    }
    m_currentFile.clear();
    m_length = 0;
    on_currentMessageItemChanged(current, nullptr);
    return true;
}

void Answer::on_DefaultMessage()
{
    if (m_playing || recording() || m_sequence.answering())
        return;
    QMessageBox box(QMessageBox::Question, tr("Revert To Default Messages"),
        tr("This reverts to the Standard Messages\n\nAre you sure ?"), QMessageBox::Yes | QMessageBox::No, nullptr);
    box.setObjectName(QStringLiteral("reverttodefault"));
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (runBox(box) == QMessageBox::No)
        return;
    // The three sounds come back; other greetings in the folder stay.
    m_greetings.revertToBuiltIn();
    loadGreetings();
}

void Answer::on_RemoveMessage()
{
    QTableWidgetItem* current = m_messageTable->currentItem();
    if (!current || !m_lib)
        return;
    const QString file = rowFile(current);
    // What refuses a delete is read from the controller, not from flags of this window that a
    // call may have left set: only a message being recorded or answered over stays.
    if (m_sequence.answering() || messageInUse(file)) {
        qWarning().noquote() << "message in use, not deleted:" << file;
        return;
    }
    if (m_playing || m_lib->playing()) {
        if (m_playing)
            on_StopButton_pressed();
        else
            emit MessageStop();
    }
    const bool heldByPlayer = QFileInfo(m_lib->playFile()).absoluteFilePath() == QFileInfo(file).absoluteFilePath();
    if (!QFile::remove(file)) {
        qWarning().noquote() << "Cannot delete" << file;
        return;
    }
    m_lib->FreePlayItems();
    m_lib->UpdatePlayLength(0);
    m_currentFile.clear();
    m_length = 0;
    // The live window lets go of the file it named for playing.
    if (heldByPlayer)
        emit NewPlayFile(QString());
}

bool Answer::messageInUse(const QString& file) const
{
    if (!m_lib || !m_lib->recording())
        return false;
    for (int i = 0; i < 2; ++i)
        if (const RecordingWriter* w = m_lib->recorder(i);
            w && QFileInfo(w->FileName()).absoluteFilePath() == QFileInfo(file).absoluteFilePath())
            return true;
    return false;
}

// ---- the answering sequence -----------------------------------------------------------------

void Answer::on_pushON_clicked(bool checked)
{
    m_sequence.switchOn(checked);
}

void Answer::UpdateCall(QString name, int state)
{
    if (state == kRecordStopped && m_sequence.state() <= AnswerSequence::Waiting) {
        // The machine's recording of a caller stopped after the call was over (or the machine
        // went off): the user's recording target comes back.
        m_sequence.recordingStopped();
        if (m_sequence.state() == AnswerSequence::Waiting)
            return;
        // A greeting just recorded: its row loads it again. A caller's message the controller
        // has loaded meanwhile stays the chosen row.
        if (QTableWidgetItem* greeting = m_greetingsTable->currentItem()) {
            m_currentFile.clear();
            m_length = 0;
            on_currentMessageItemChanged(greeting, nullptr);
        }
        return;
    }
    m_sequence.callEvent(name, state);
}

void Answer::loadPlayFile(const QString& path)
{
    emit NewPlayFile(path);
}

void Answer::startPlaying()
{
    newPlayingSample(-1);
    if (!m_playing)
        togglePlay();
}

void Answer::stopPlaying()
{
    // The live window answers the stop with its "stopped", which would read as the sound's end
    // and start the next one, as after a caller has hung up.
    m_stoppingForSequence = true;
    on_StopButton_pressed();
    m_stoppingForSequence = false;
}

bool Answer::playerRunning() const
{
    return m_lib && m_lib->playing();
}

void Answer::setRecording(bool on)
{
    if (m_lib)
        emit m_lib->UpdateCall(on ? QStringLiteral("On") : QStringLiteral("Off"), kRecordButtonCode);
}

bool Answer::recording() const
{
    return m_lib && m_lib->recording();
}

void Answer::setRecordMode(int mode)
{
    if (m_lib)
        m_lib->SetRecordMode(mode);
}

void Answer::setRecordTarget(const QString& folder, const QString& baseName, int counter, const QString& pattern)
{
    if (m_lib && !folder.isEmpty())
        m_lib->SetRecordFile(folder, baseName, counter, pattern);
}

void Answer::announceRecordCounter(int counter)
{
    if (m_lib)
        emit m_lib->RecordFileIncremented(counter);
}

bool Answer::connectionActive() const
{
    return m_lib && m_lib->connectState() != ConnectIdle;
}

int Answer::connectState() const
{
    return m_lib ? m_lib->connectState() : ConnectIdle;
}

void Answer::connectStation(bool on)
{
    emit doConnect(on);
}

void Answer::muteMic(bool mute)
{
    emit doMicmute(mute);
}

void Answer::endCall()
{
    emit doMic(false);
}

void Answer::applyPlayerRouting(int mode)
{
    if (m_lib)
        m_lib->SetPlayerGain(m_lib->gains().player, mode);
}

void Answer::showOn(bool on)
{
    m_pushON->setChecked(on);
}

void Answer::showSound(int role)
{
    const QSignalBlocker block(m_greetingsTable);
    if (role < 0) {
        m_greetingsTable->setCurrentItem(nullptr);
        m_position = -1;
        redrawPlay();
        updateActions();
        return;
    }
    const QString file = QFileInfo(m_greetings.path(role)).absoluteFilePath();
    for (int r = 0; r < m_greetingsTable->rowCount(); ++r)
        if (rowFile(m_greetingsTable->item(r, 0)) == file) {
            // One chosen row in the two tables: the sound the machine plays.
            {
                const QSignalBlocker blockMessages(m_messageTable);
                m_messageTable->setCurrentItem(nullptr);
            }
            m_greetingsTable->setCurrentItem(m_greetingsTable->item(r, 0));
            updateActions();
            return;
        }
}
