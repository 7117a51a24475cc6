/*
 * Shows one sound file as a table row with icon, name, shortkey, duration and menu button, and
 * keeps its alias, colour tag, shortkey and duration in the settings. A playerWidgetItem makes its
 * playerWidget, setupRow fills that from the file and the stored values, and appendTableRow puts
 * both into a table. Alias and shortkey are edited in one shared line edit, whose placeholder
 * tells which of the two is open. The row plays nothing itself: a click on the icon or the
 * shortkey becomes the table's double-click signal. The context menu and the editing flag are
 * shared by all rows.
 */
#include "app/media/player/playerwidget.h"

#include "app/services/xplatform.h"
#include "media/player/fileduration.h"
#include "media/player/playerstore.h"

#include <QAction>
#include <QCursor>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QToolButton>

namespace
{

QMenu* g_rowMenu = nullptr;
bool g_editing = false; // guards on_editfinished of every row against re-entry

PlayerStore store()
{
    return PlayerStore(xplatform::instance().settings());
}

} // namespace

// Only the pointer is kept and nothing here deletes the menu, so it must be replaced, by null if
// need be, before its owner destroys it. While it is null, the menu button does nothing.
void playerWidget::setRowContextMenu(QMenu* menu)
{
    g_rowMenu = menu;
}

QMenu* playerWidget::rowContextMenu()
{
    return g_rowMenu;
}

playerWidget::playerWidget(playerWidgetItem* owner)
    : m_owner(owner)
{
    // The icons live in the player's resources, which rows in other windows need as well.
    static const bool resources = [] {
        Q_INIT_RESOURCE(player);
        return true;
    }();
    Q_UNUSED(resources);
    // setTag's style sheet selects the frame by this name. Labels are QFrames too, but their names
    // differ, so the tag colours the row and not each label again.
    setObjectName(QStringLiteral("playeritem"));
    resize(217, 32);
    auto* h = new QHBoxLayout(this);
    h->setObjectName(QStringLiteral("horizontalLayout"));
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    m_iconButton = new QToolButton(this);
    m_iconButton->setObjectName(QStringLiteral("iconButton"));
    m_iconButton->setFocusPolicy(Qt::NoFocus);
    m_iconButton->setAutoRepeatDelay(0);
    m_iconButton->setAutoRaise(true);
    h->addWidget(m_iconButton);
    m_nameLabel = new QLabel(QStringLiteral("Some text"), this);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setMinimumWidth(20);
    // Ignored keeps a long name from widening the row: the label takes the width left over and
    // showElidedAlias cuts the text to it.
    m_nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(m_nameLabel, 1);
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    m_lineEdit->setClearButtonEnabled(true);
    m_lineEdit->setAccessibleName(tr("Alias"));
    h->addWidget(m_lineEdit, 1);
    m_keyLabel = new QLabel(this);
    m_keyLabel->setObjectName(QStringLiteral("keyLabel"));
    QFont bold = m_keyLabel->font();
    bold.setWeight(QFont::Bold);
    m_keyLabel->setFont(bold);
    m_keyLabel->setAlignment(Qt::AlignCenter);
    h->addWidget(m_keyLabel);
    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    m_sizeLabel->setTextFormat(Qt::PlainText);
    m_sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(m_sizeLabel);
    m_menuButton = new QPushButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setFocusPolicy(Qt::NoFocus);
    m_menuButton->setIcon(QIcon(QStringLiteral(":/player/Menu")));
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setAccessibleName(tr("settings"));
    m_menuButton->setFlat(true);
    h->addWidget(m_menuButton);

    // A shortcut does not fire while its parent widget is hidden, so the row's key rests while the
    // alias is edited in place of the name label.
    m_shortcut = new QShortcut(m_nameLabel);
    m_shortcut->setContext(Qt::WindowShortcut);
    connect(m_iconButton, &QToolButton::clicked, this, &playerWidget::on_iconButton);
    connect(m_menuButton, &QPushButton::clicked, this, &playerWidget::on_menuButton);
    connect(m_lineEdit, &QLineEdit::editingFinished, this, &playerWidget::on_editfinished);
    m_lineEdit->installEventFilter(this);
    connect(m_shortcut, &QShortcut::activated, this, &playerWidget::on_iconButton);
    // When several rows of a window carry the same key, Qt emits this signal instead of activated;
    // without the connection such a key would do nothing.
    connect(m_shortcut, &QShortcut::activatedAmbiguously, this, &playerWidget::on_iconButton);
    m_lineEdit->hide();
}

// isHidden asks for the button's own flag, not whether it is on screen. isVisible would be false
// while setupRow runs on a row not yet shown, and no settings would be loaded.
bool playerWidget::hasMenu() const
{
    return !m_menuButton->isHidden();
}

// The order matters: loadFileSettings needs the path, the problem text, the menu button's state
// and the file time, and it overrides the default tag and alias. The duration is measured only
// when it returns true, so an unchanged file with stored values is not measured again.
void playerWidget::setupRow(const QFileInfo& file, bool withMenu)
{
    m_filePath = file.absoluteFilePath();
    m_problem = fileDurationProblem(m_filePath);
    m_nameLabel->setToolTip(m_problem.isEmpty() ? m_filePath : m_filePath + QLatin1Char('\n') + m_problem);
    m_menuButton->setVisible(withMenu);

    QFileIconProvider provider;
    m_icon = provider.icon(file);
    // A video with the same base name beside the file lends its icon: for "talk.v2.wav" it is
    // "talk.v2.mp4", as completeBaseName drops only the last suffix.
    const QFileInfo video(file.absolutePath() + QLatin1Char('/') + file.completeBaseName() + QStringLiteral(".mp4"));
    if (video.exists()) {
        m_icon = provider.icon(video);
        if (m_icon.isNull())
            m_icon = QIcon(QStringLiteral(":/player/mime_video"));
    } else if (file.suffix().compare(QLatin1String("lpl"), Qt::CaseInsensitive) == 0) {
        m_icon = QIcon(QStringLiteral(":/player/mime_audio"));
    }
    if (m_icon.isNull())
        m_icon = QIcon(QStringLiteral(":/player/mime_audio"));
    m_iconButton->setIcon(m_icon);

    setTag(QString());
    setAlias(QString());
    m_fileModified = file.lastModified();
    if (loadFileSettings())
        setDuration(quint64(FileDurationMs(m_filePath)), true);
}

// An empty text falls back to the file name, so clearing the alias field restores it. The full
// text stays in m_alias and in the table item; only the label is shortened.
void playerWidget::setAlias(const QString& text)
{
    m_alias = text.isEmpty() ? QFileInfo(m_filePath).fileName() : text;
    showElidedAlias();
    if (!m_owner)
        return;
    m_owner->setText(m_alias);
    // A new item text does not make the header emit its sort signal, so it is emitted here for
    // whoever sorts the table by it. While setupRow runs in the item's constructor there is no
    // table yet and nothing is emitted.
    if (QTableWidget* table = m_owner->tableWidget())
        if (QHeaderView* header = table->horizontalHeader())
            emit header->sortIndicatorChanged(0, Qt::AscendingOrder);
}

void playerWidget::showElidedAlias()
{
    m_nameLabel->setText(m_nameLabel->fontMetrics().elidedText(m_alias, Qt::ElideRight, m_nameLabel->width()));
}

void playerWidget::setTag(const QString& colour)
{
    if (colour.isEmpty()) {
        m_colourTag = QStringLiteral("transparent");
        return;
    }
    if (colour == m_colourTag)
        return;
    m_colourTag = colour;
    // Stored tags may carry a trailing blank ("DarkOliveGreen "), which a colour name ignores.
    setStyleSheet(QStringLiteral("QFrame#playeritem { background-color: %1; }").arg(colour.trimmed()));
}

// Accepts exactly one key combination without the space key; anything else leaves the row without
// a shortkey. "Ctrl+K, Ctrl+C" has a count of 2 and is dropped. "Backspace" contains "space" and
// is dropped as well, so pressing Space or Backspace in the field clears the key.
void playerWidget::setShortkey(const QString& text)
{
    QKeySequence seq = QKeySequence::fromString(text, QKeySequence::NativeText);
    const QString portable = seq.toString(QKeySequence::PortableText);
    if (portable.isEmpty() || portable.contains(QLatin1String("space"), Qt::CaseInsensitive) || seq.count() != 1)
        seq = QKeySequence();
    m_shortkey = seq.toString(QKeySequence::PortableText);
    m_keyLabel->setText(m_shortkey);
    m_shortcut->setKey(seq);
}

QString playerWidget::rangeToolTip()
{
    return tr("Only the play range set in the editor is played");
}

// Only a value in milliseconds is checked against the whole length and saved; with inMs false just
// the shown text changes.
void playerWidget::setDuration(quint64 value, bool inMs)
{
    m_durationText = ::durationText(value, inMs);
    // A file that plays only its stored range says so: its length alone would mislead.
    const qint64 whole = inMs && m_problem.isEmpty() ? FileWholeDurationMs(m_filePath) : 0;
    if (whole > 0)
        m_durationText = tr("%1 of %2").arg(m_durationText, ::durationText(quint64(whole), true));
    m_sizeLabel->setToolTip(whole > 0 ? rangeToolTip() : QString());
    m_sizeLabel->setText(m_durationText);
    if (inMs)
        saveFileSettings();
}

// Called with true to open the field and with false to take its text over and save it. The empty
// placeholder marks the field as editing the alias.
void playerWidget::editAlias(bool start)
{
    if (start) {
        m_lineEdit->setPlaceholderText(QString());
        m_lineEdit->setText(m_alias);
        m_nameLabel->hide();
        m_lineEdit->show();
        m_lineEdit->setFocus();
        m_lineEdit->selectAll();
        return;
    }
    m_lineEdit->hide();
    m_nameLabel->show();
    setAlias(m_lineEdit->text());
    saveFileSettings();
}

void playerWidget::editShortkey(bool start)
{
    if (start) {
        // The single blank is the mark by which eventFilter and on_editfinished know that the
        // field holds a shortkey and not an alias.
        m_lineEdit->setPlaceholderText(QStringLiteral(" "));
        m_lineEdit->setText(m_shortkey);
        m_keyLabel->hide();
        m_lineEdit->show();
        m_lineEdit->setFocus();
        m_lineEdit->selectAll();
        return;
    }
    m_lineEdit->hide();
    m_keyLabel->show();
    setShortkey(m_lineEdit->text());
    saveFileSettings();
}

bool playerWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The shortkey field takes the key pressed, as the keyboard commands editor does: F5 is
    // pressed, not spelt. Escape is the field's way out, with the key it had: taken here as it is
    // pressed, before the table or the window sees it (the window's release handling never saw
    // it from a row's field: the field stayed open and took the next key).
    const bool shortkeyField
        = watched == m_lineEdit && !m_lineEdit->isHidden() && m_lineEdit->placeholderText() == QLatin1String(" ");
    // Accepting ShortcutOverride makes Qt deliver the key as a normal KeyPress instead of firing a
    // shortcut. The field closes only on that KeyPress; closing it on the override would let the
    // KeyPress go elsewhere.
    if (shortkeyField && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            // Closing the field takes its text over, so the old key is put back first.
            m_lineEdit->setText(m_shortkey);
            editShortkey(false);
        }
        return true;
    }
    if (!shortkeyField || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // A modifier alone is not yet a shortkey: for Ctrl+K the Ctrl press passes through and the
    // field waits for K.
    switch (key->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_unknown:
        return QFrame::eventFilter(watched, event);
    default:
        break;
    }
    // The key is the field's, not a shortcut's elsewhere in the window.
    event->accept();
    if (event->type() == QEvent::KeyPress) {
        // Without the keypad flag, 5 on the number pad and 5 on the main keys give the same
        // shortkey.
        const QKeyCombination pressed(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key()));
        m_lineEdit->setText(QKeySequence(pressed).toString(QKeySequence::NativeText));
        editShortkey(false);
    }
    return true;
}

// Returns whether the duration still has to be measured: true when nothing is stored or the stored
// file time is invalid or differs from the file's, false for a row without menu or a path with a
// problem.
bool playerWidget::loadFileSettings()
{
    if (!hasMenu())
        return false;
    // A file whose path the engine cannot take is not opened: its row says why.
    if (!m_problem.isEmpty()) {
        m_durationText = QStringLiteral("?");
        m_sizeLabel->setText(m_durationText);
        m_sizeLabel->setToolTip(m_problem);
        return false;
    }
    const PlayerFileValues v = store().fileValues(m_filePath);
    if (!v.stored)
        return true;
    setAlias(v.name.isEmpty() ? m_alias : v.name);
    setTag(v.tag.isEmpty() ? m_colourTag : v.tag);
    setShortkey(v.key);
    m_durationText = v.size;
    m_sizeLabel->setText(m_durationText);
    // A stored "range of whole" text (a plain length has no blank) keeps its explanation.
    m_sizeLabel->setToolTip(m_durationText.contains(QLatin1Char(' ')) ? rangeToolTip() : QString());
    return !(v.modified.isValid() && v.modified == m_fileModified);
}

// Writes all values together, so a change of one must start from a row whose others are already
// loaded. Rows without a menu neither read nor write the store.
void playerWidget::saveFileSettings()
{
    if (!hasMenu())
        return;
    PlayerFileValues v;
    v.name = m_alias;
    v.tag = m_colourTag;
    v.key = m_shortkey;
    v.size = m_durationText;
    v.modified = m_fileModified;
    store().setFileValues(m_filePath, v);
}

void playerWidget::refreshRow()
{
    // The new time must be set before setDuration, which saves both. With the old time stored, the
    // next load would see a changed file and measure it again.
    m_fileModified = QFileInfo(m_filePath).lastModified();
    setDuration(quint64(FileDurationMs(m_filePath)), true);
}

void playerWidget::on_editfinished()
{
    if (g_editing)
        return;
    g_editing = true;
    // A field that is already hidden was closed elsewhere, for example by a key taken in
    // eventFilter, and its text must not be applied a second time.
    if (!m_lineEdit->isHidden()) {
        if (m_lineEdit->placeholderText() == QLatin1String(" "))
            editShortkey(false);
        else
            editAlias(false);
    }
    saveFileSettings();
    g_editing = false;
}

void playerWidget::on_menuButton()
{
    QMenu* menu = g_rowMenu;
    if (!menu)
        return;
    // The menu serves every row, so it is set to this row before it opens: the checkable colour
    // entry matching the tag is ticked and the entry with the number 1 shows the row's shortkey.
    for (QAction* a : menu->actions()) {
        if (a->isCheckable())
            a->setChecked(a->data().toString() == m_colourTag);
        if (!a->isCheckable() && a->data().isValid() && a->data().toInt() == 1 && a->data().typeId() == QMetaType::Int)
            a->setShortcut(QKeySequence::fromString(m_shortkey, QKeySequence::PortableText));
    }
    applyMenuChoice(menu->exec(QCursor::pos()));
}

// The type of the entry's data decides: a string is a colour tag, the number 1 edits the shortkey
// and 0 the alias. A dismissed menu gives null and changes nothing.
void playerWidget::applyMenuChoice(QAction* chosen)
{
    if (!chosen)
        return;
    const QVariant data = chosen->data();
    if (data.typeId() == QMetaType::QString) {
        if (!data.toString().isEmpty()) {
            setTag(data.toString());
            saveFileSettings();
        }
        return;
    }
    if (data.toInt() == 1)
        editShortkey(true);
    else if (data.toInt() == 0 && data.isValid())
        editAlias(true);
}

void playerWidget::on_iconButton()
{
    QTableWidget* table = m_owner ? m_owner->tableWidget() : nullptr;
    if (!table)
        return;
    // The row becomes current first, so that whoever handles the double click already finds it
    // selected.
    table->setCurrentItem(m_owner);
    emit table->itemDoubleClicked(m_owner);
}

void playerWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    const int h = height();
    m_iconButton->setFixedWidth(h);
    m_menuButton->setFixedWidth(h);
    QSize best(h, h);
    const QList<QSize> sizes = m_icon.availableSizes();
    int bestWidth = -1;
    // Picks the widest icon still narrower than the row is high: at height 32, widths 16, 24, 32
    // and 48 give 24. If none is narrower, the square of the row height stays.
    for (const QSize& s : sizes)
        if (s.width() < h && s.width() > bestWidth) {
            best = s;
            bestWidth = s.width();
        }
    m_iconButton->setIconSize(best);
    showElidedAlias();
}

playerWidgetItem::playerWidgetItem(const QFileInfo& file, bool withMenu)
    : QTableWidgetItem(kType)
    , m_widget(new playerWidget(this))
{
    m_widget->setupRow(file, withMenu);
}

// The widget can outlive its item, so its back pointer is cleared; setAlias and on_iconButton test
// it before use.
playerWidgetItem::~playerWidgetItem()
{
    if (!m_widget)
        return;
    m_widget->m_owner = nullptr;
    // A table that took the widget deletes it with the cell.
    if (!m_widget->parent())
        delete m_widget.data();
}

// Null for a null item or one of another type; the type check must come before the cast, as a
// table can also hold plain items.
playerWidget* rowWidget(const QTableWidgetItem* item)
{
    return item && item->type() == playerWidgetItem::kType ? static_cast<const playerWidgetItem*>(item)->widget()
                                                           : nullptr;
}

void appendTableRow(QTableWidget* table, playerWidgetItem* item, bool makeCurrent)
{
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    table->setItem(row, 0, item);
    // setCellWidget makes the table the widget's parent and owner, which the item's destructor
    // relies on. The item becomes current only afterwards, so a handler of that change finds the
    // row complete.
    table->setCellWidget(row, 0, item->m_widget);
    if (makeCurrent)
        table->setCurrentItem(item);
}
