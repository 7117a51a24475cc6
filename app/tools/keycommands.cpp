/*
 * Keeps the key bindings and the dialog that edits them. Table row i stands for m_entries[i], so
 * whatever adds or removes one must do the same to the other. Typed keys go into m_entries at
 * once, while combo box choices stay in the widgets until on_Ok_pressed reads them back.
 * m_committed is the snapshot that Reset, Cancel and hiding return to; it is taken on show and
 * replaced on Save. HandleKey serves both sides: it records a key while this window is active and
 * looks commands up otherwise.
 */
#include "app/tools/keycommands.h"

#include "app/main/windowhelpers.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

constexpr int kKeypad = Qt::KeypadModifier;

const char* const kListKey = "KeyboardCommands/List";
const char* const kSizeKey = "KeyboardCommands/Size";
const char* const kGeometryKey = "Geometry/KeyboardEditor";

} // namespace

MouseWheelWidgetAdjustmentGuard::MouseWheelWidgetAdjustmentGuard(QObject* parent)
    : QObject(parent)
{
}

bool MouseWheelWidgetAdjustmentGuard::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // Returning true keeps the widget from seeing the event, and ignoring it lets it travel on to
    // the parent, so the table still scrolls.
    if (w && event->type() == QEvent::Wheel && !w->hasFocus()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QList<KeyCommandEntry> KeyCommands::defaultBindings()
{
    // Each row is key, modifiers, player, editor, live. Keypad Enter, for example, gives command 2
    // in the player and editor and 3 in the live window. Plain letters work as keys because Qt's
    // codes for A to Z are the uppercase character codes. The modifiers must be complete, since
    // HandleKey compares them exactly. After filtered(), 11 of these 17 rows remain: L, Left,
    // Right, M, H and Q go, because their only command number is not in the live list.
    return {
        { Qt::Key_MediaPlay, 0, 2, 2, 0 },
        { Qt::Key_Delete, kKeypad, 4, 4, 4 },
        { Qt::Key_Enter, kKeypad, 2, 2, 3 },
        { 'X', 0, 0, 0, 3 },
        { Qt::Key_Insert, kKeypad, 0, 0, 5 },
        { 'C', 0, 0, 0, 6 },
        { 'R', 0, 0, 0, 7 },
        { 'L', 0, 0, 0, 19 },
        { Qt::Key_Up, kKeypad, 12, 0, 8 },
        { Qt::Key_Down, kKeypad, 13, 0, 9 },
        { Qt::Key_Left, kKeypad, 0, 0, 11 },
        { Qt::Key_Right, kKeypad, 0, 0, 10 },
        { Qt::Key_MediaPrevious, 0, 14, 0, 0 },
        { Qt::Key_MediaNext, 0, 15, 0, 0 },
        { 'M', 0, 0, 0, 16 },
        { 'H', 0, 0, 0, 18 },
        { 'Q', 0, 0, 0, 17 },
    };
}

KeyCommands::KeyCommands(QSettings* settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
{
    // The names and the table must exist before Reload, which builds the combo boxes from both.
    // The stored geometry is only read here and is applied on show.
    setCommandNames();
    buildForm();
    if (m_settings)
        m_geometry = m_settings->value(QLatin1String(kGeometryKey), QRect()).toRect();
    Reload();
}

void KeyCommands::buildForm()
{
    setObjectName(QStringLiteral("KeyCommands"));
    resize(545, 492);
    setModal(true);
    auto* v = new QVBoxLayout(this);
    v->setSpacing(12);
    v->setContentsMargins(v->contentsMargins().left(), v->contentsMargins().top(), v->contentsMargins().right(), 9);

    auto* top = new QHBoxLayout;
    // The object name is what ties a button to its slot: connectSlotsByName joins the pressed
    // signal of "Add" to on_Add_pressed. Renaming either side alone breaks the link without a
    // compile error.
    auto tool = [&](const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Neither the buttons nor the table take focus, so clicking them does not redirect the
        // keys that are to be bound.
        b->setFocusPolicy(Qt::NoFocus);
        top->addWidget(b);
        return b;
    };
    m_add = tool("Add");
    m_reset = tool("Reset");
    m_default = tool("Default");
    m_delete = tool("Delete");
    v->addLayout(top);

    m_matrix = new QTableWidget(this);
    m_matrix->setObjectName(QStringLiteral("matrix"));
    m_matrix->horizontalHeader()->setStretchLastSection(true);
    m_matrix->setFocusPolicy(Qt::NoFocus);
    m_matrix->verticalHeader()->hide();
    m_matrix->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    v->addWidget(m_matrix);

    auto* bottom = new QHBoxLayout;
    auto push = [&](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        // Without this, Enter could press a button of the dialog instead of being a key to bind.
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        bottom->addWidget(b);
        return b;
    };
    m_cancel = push("Cancel");
    m_ok = push("Ok");
    v->addLayout(bottom);

    retranslate();
    // Must come after the children have been created and named, since it searches the existing
    // child objects.
    QMetaObject::connectSlotsByName(this);
}

void KeyCommands::setCommandNames()
{
    // The position in this list is the command number, from 0 for None to 20 for Ignore, so
    // inserting or reordering names would relabel the commands.
    m_names = { tr("None"), tr("Play"), tr("Play/Pause"), tr("Play/Stop"), tr("Stop"), tr("Mic"), tr("Connect"),
        tr("Record"), tr("Mic Volume up"), tr("Mic Volume down"), tr("HP Volume up"), tr("HP Volume down"),
        tr("Play Volume up"), tr("Play Volume down"), tr("Previous"), tr("Next"), tr("Mic Mute"), tr("Mic Cue"),
        tr("Headphone Mute"), tr("Recordings list"), QStringLiteral("Ignore") };
}

void KeyCommands::setHeaderLabels()
{
    m_matrix->setHorizontalHeaderLabels({ tr("Key"), tr("Player"), tr("Editor"), tr("Live Window") });
}

void KeyCommands::retranslate()
{
    setWindowTitle(tr("Keyboard Command Editor"));
    m_add->setText(tr("Add"));
    m_reset->setText(tr("Reset"));
    m_default->setText(tr("Default"));
    m_delete->setText(tr("Delete"));
    m_cancel->setText(tr("Cancel"));
    m_ok->setText(tr("Save"));
    // The rows keep what is being edited; only their texts follow the language.
    setCommandNames();
    // False on the first call, from buildForm, when the table has no columns yet; refillTable then
    // sets the headers and rows.
    if (m_matrix->columnCount() == 4) {
        setHeaderLabels();
        for (int row = 0; row < m_matrix->rowCount() && row < m_entries.size(); ++row) {
            if (auto* label = qobject_cast<QLabel*>(m_matrix->cellWidget(row, 0))) {
                label->setText(KeyName(m_entries[row].key, m_entries[row].modifiers));
                label->setToolTip(tr("Type in key. Combine with Ctrl or Alt."));
            }
            // Each item carries its command number as data, so its text can be looked up again
            // without disturbing the current choice.
            for (int column = 1; column < 4; ++column)
                if (auto* c = qobject_cast<QComboBox*>(m_matrix->cellWidget(row, column)))
                    for (int i = 0; i < c->count(); ++i)
                        c->setItemText(i, m_names.value(c->itemData(i).toInt()));
        }
        fitColumns();
    }
}

void KeyCommands::setContextLists()
{
    // The order is the order of the combo items, and on_Ok_pressed uses the combo index to pick
    // from the same list. 0 stays first because makeCombo falls back to index 0.
    m_playerList = { 0, 2, 4, 12, 13, 14, 15 };
    m_editorList = { 0, 1, 2, 4 };
    m_liveList = { 0, 3, 5, 4, 6, 7 };
}

QList<KeyCommandEntry> KeyCommands::filtered(const QList<KeyCommandEntry>& list) const
{
    // An entry stays, unchanged, if at least one context has a usable command. Keypad Up keeps its
    // live number 8, which is not in the live list, because its player command 12 is valid.
    QList<KeyCommandEntry> kept;
    for (const KeyCommandEntry& e : list) {
        // 0 is in every list, so without the test for it an entry with no command at all would
        // pass.
        const bool live = e.live != 0 && m_liveList.contains(e.live);
        const bool player = e.player != 0 && m_playerList.contains(e.player);
        const bool editor = e.editor != 0 && m_editorList.contains(e.editor);
        if (live || player || editor)
            kept << e;
    }
    return kept;
}

void KeyCommands::Reload()
{
    setContextLists();
    m_entries.clear();
    // Only the presence of this key matters: it shows that a list was saved before. The number of
    // rows comes from the array itself, so a list saved empty stays empty and does not bring the
    // defaults back.
    if (m_settings && m_settings->contains(QLatin1String(kSizeKey))) {
        const int n = m_settings->beginReadArray(QLatin1String(kListKey));
        for (int i = 0; i < n; ++i) {
            // The reads that follow are relative to this index, so it has to be set first in each
            // round.
            m_settings->setArrayIndex(i);
            KeyCommandEntry e;
            e.editor = m_settings->value(QStringLiteral("editor"), 0).toInt();
            e.player = m_settings->value(QStringLiteral("player"), 0).toInt();
            e.live = m_settings->value(QStringLiteral("live"), 0).toInt();
            e.key = m_settings->value(QStringLiteral("key"), 0).toInt();
            e.modifiers = int(m_settings->value(QStringLiteral("modifiers"), 0).toUInt());
            m_entries << e;
        }
        m_settings->endArray();
    } else {
        m_entries = defaultBindings();
    }
    // Saved bindings pass the same filter as the defaults, so numbers that fit no context do not
    // come back as dead rows. m_committed is left alone here; showEvent copies the list into it.
    m_entries = filtered(m_entries);
    refillTable();
}

QString KeyCommands::KeyName(int key, int modifiers) const
{
    // Prefixes are added in a fixed order, so Ctrl with keypad Enter reads "Ctrl+Keypad Enter".
    // Shift and Meta add nothing to the text, although they count when bindings are compared.
    QString text;
    if (modifiers & Qt::ControlModifier)
        text += QStringLiteral("Ctrl+");
    if (modifiers & Qt::AltModifier)
        text += QStringLiteral("Alt+");
    if (modifiers & Qt::KeypadModifier)
        text += tr("Keypad") + QLatin1Char(' ');
    switch (key) {
    case Qt::Key_Space:
        return text + tr("Space-bar");
    case Qt::Key_Escape:
        return text + tr("Esc");
    case Qt::Key_Tab:
        return text + tr("Tab");
    case Qt::Key_Return:
        return text + tr("Return");
    case Qt::Key_Enter:
        return text + tr("Enter");
    case Qt::Key_Insert:
        return text + tr("Insert");
    case Qt::Key_Delete:
        return text + tr("Delete");
    case Qt::Key_Home:
        return text + tr("Home");
    case Qt::Key_End:
        return text + tr("End");
    case Qt::Key_Left:
        return text + tr("Left");
    case Qt::Key_Up:
        return text + tr("Up");
    case Qt::Key_Right:
        return text + tr("Right");
    case Qt::Key_Down:
        return text + tr("Down");
    case Qt::Key_PageUp:
        return text + tr("Page up");
    case Qt::Key_PageDown:
        return text + tr("Page down");
    case Qt::Key_VolumeDown:
        return text + tr("Volume down");
    case Qt::Key_VolumeUp:
        return text + tr("Volume up");
    case Qt::Key_MediaPlay:
        return text + tr("Media play");
    case Qt::Key_MediaStop:
        return text + tr("Media stop");
    case Qt::Key_MediaPrevious:
        return text + tr("Media previous");
    case Qt::Key_MediaNext:
        return text + tr("Media next");
    case Qt::Key_MediaRecord:
        return text + tr("Media record");
    case Qt::Key_MediaPause:
        return text + tr("Media pause");
    default:
        // For letters and digits the low byte of the key code is the character itself: 0x58 gives
        // "X".
        return text + QChar(QLatin1Char(char(key & 0xff))).toUpper();
    }
}

QComboBox* KeyCommands::makeCombo(const QList<int>& list, int value)
{
    auto* c = new QComboBox;
    for (int n : list)
        c->addItem(m_names.value(n), n);
    // A value outside the list shows as the first item, None, and Save then stores 0 for it. A
    // live value of 8 ends up that way.
    const int at = list.indexOf(value);
    c->setCurrentIndex(at < 0 ? 0 : at);
    c->setFocusPolicy(Qt::NoFocus);
    // The guard is a child of the combo box and is deleted with it.
    c->installEventFilter(new MouseWheelWidgetAdjustmentGuard(c));
    return c;
}

void KeyCommands::fillRow(int row)
{
    const KeyCommandEntry& e = m_entries[row];
    // The label, not a table item, shows the key; HandleKey and retranslate find it through
    // cellWidget in column 0. The table takes ownership of the widgets it is given.
    auto* label = new QLabel(KeyName(e.key, e.modifiers));
    label->setCursor(Qt::IBeamCursor);
    label->setToolTip(tr("Type in key. Combine with Ctrl or Alt."));
    label->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: rgba(0,0,0,100); }"));
    m_matrix->setCellWidget(row, 0, label);
    m_matrix->setCellWidget(row, 1, makeCombo(m_playerList, e.player));
    m_matrix->setCellWidget(row, 2, makeCombo(m_editorList, e.editor));
    m_matrix->setCellWidget(row, 3, makeCombo(m_liveList, e.live));
}

void KeyCommands::refillTable()
{
    // clear() also drops the header labels, and labels are only placed on columns that exist, so
    // the column count comes first and the labels after it. Rebuilding from m_entries discards
    // combo choices that were not read back.
    m_matrix->clear();
    m_matrix->setColumnCount(4);
    setHeaderLabels();
    m_matrix->setRowCount(int(m_entries.size()));
    for (int row = 0; row < m_entries.size(); ++row)
        fillRow(row);
    fitColumns();
}

void KeyCommands::fitColumns()
{
    // Every command name shows whole ("Play Volume down" was cut at the default width).
    int widest = 0;
    for (int row = 0; row < m_matrix->rowCount(); ++row)
        for (int column = 0; column < m_matrix->columnCount(); ++column)
            if (QWidget* cell = m_matrix->cellWidget(row, column))
                widest = std::max(widest, cell->sizeHint().width());
    // The window width follows from the widest cell: at 150 pixels, four columns and 60 extra make
    // 660. The minimum only grows, so a later, narrower table does not shrink it.
    m_matrix->horizontalHeader()->setMinimumSectionSize(widest);
    setMinimumWidth(std::max(minimumWidth(), widest * m_matrix->columnCount() + 60));
}

QList<int> KeyCommands::HandleKey(QKeyEvent* event)
{
    // With this window active a press is input for the editor. Every path in this branch returns
    // an empty list, which the dispatcher takes as "consumed", unlike {0, 0, 0} for a key without
    // a binding.
    if (isActiveWindow()) {
        event->accept();
        const int row = m_matrix->currentRow();
        // A key is recorded only while the current cell is in the key column, where on_Add_pressed
        // puts it.
        if (row < 0 || row >= m_entries.size() || m_matrix->currentColumn() != 0)
            return {};
        const int key = event->key();
        // Modifier keys arrive as presses of their own. Without this test, holding Ctrl on the way
        // to Ctrl+X would already bind Ctrl. Escape cannot be bound either.
        if (key == Qt::Key_Escape || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt)
            return {};
        const int modifiers = int(event->modifiers());
        const QString name = KeyName(key, modifiers);
        for (int i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].key == key && m_entries[i].modifiers == modifiers) {
                // Bound already: show where, change nothing.
                m_matrix->selectRow(i);
                return {};
            }
        }
        // Entry and label are changed together, because the table does not redraw from m_entries
        // by itself.
        m_entries[row].key = key;
        m_entries[row].modifiers = modifiers;
        if (auto* label = qobject_cast<QLabel*>(m_matrix->cellWidget(row, 0)))
            label->setText(name);
        return {};
    }
    const int modifiers = int(event->modifiers());
    // The first match wins and modifiers must be equal: Enter without the keypad flag does not
    // find the keypad Enter binding. Once the dialog has been hidden, this list is the committed
    // one.
    for (const KeyCommandEntry& e : std::as_const(m_entries))
        if (e.key == event->key() && e.modifiers == modifiers)
            return { e.player, e.editor, e.live };
    return { 0, 0, 0 };
}

void KeyCommands::on_Ok_pressed()
{
    for (int j = 0; j < m_entries.size() && j < m_matrix->rowCount(); ++j) {
        // Turns the combo index back into a command number through the list that filled the combo:
        // index 2 in the live column gives 5. Without a valid index the old value stays.
        const auto take = [&](int column, const QList<int>& list, int& value) {
            auto* c = qobject_cast<QComboBox*>(m_matrix->cellWidget(j, column));
            if (c && c->currentIndex() >= 0 && c->currentIndex() < list.size())
                value = list[c->currentIndex()];
        };
        take(1, m_playerList, m_entries[j].player);
        take(2, m_editorList, m_entries[j].editor);
        take(3, m_liveList, m_entries[j].live);
    }
    // Rows that were added but never given a key are left out of both the saved array and the new
    // working list.
    QList<KeyCommandEntry> written;
    for (const KeyCommandEntry& e : std::as_const(m_entries))
        if (e.key != 0)
            written << e;
    if (m_settings) {
        m_settings->setValue(QLatin1String(kSizeKey), qint64(m_entries.size()));
        m_settings->beginWriteArray(QLatin1String(kListKey));
        for (int i = 0; i < written.size(); ++i) {
            m_settings->setArrayIndex(i);
            m_settings->setValue(QStringLiteral("editor"), written[i].editor);
            m_settings->setValue(QStringLiteral("player"), written[i].player);
            m_settings->setValue(QStringLiteral("live"), written[i].live);
            m_settings->setValue(QStringLiteral("key"), written[i].key);
            m_settings->setValue(QStringLiteral("modifiers"), uint(written[i].modifiers));
        }
        m_settings->endArray();
    }
    // m_committed must be set before the signal. Hiding copies it back over m_entries, so the
    // other order would throw away what was just saved.
    m_entries = written;
    m_committed = written;
    emit hideme();
}

void KeyCommands::on_Cancel_pressed()
{
    m_entries = m_committed;
    emit hideme();
}

void KeyCommands::on_Add_pressed()
{
    // The empty entry and the new last row are added together to keep the indexes equal. Making
    // its key cell current lets the next key press land there through HandleKey.
    m_entries << KeyCommandEntry {};
    const int row = m_matrix->rowCount();
    m_matrix->setRowCount(row + 1);
    fillRow(row);
    m_matrix->setCurrentCell(row, 0);
}

void KeyCommands::on_Reset_pressed()
{
    // Goes back to the state at the time of showing, or to the last Save after that; combo choices
    // go with the rebuilt rows.
    m_entries = m_committed;
    refillTable();
}

void KeyCommands::on_Default_pressed()
{
    // Replaces only the working list, so the defaults are not stored until Save and can still be
    // cancelled.
    m_entries = filtered(defaultBindings());
    refillTable();
}

void KeyCommands::on_Delete_pressed()
{
    for (;;) {
        // The selection is read anew in each round because a removal shifts the rows: with 2 and 4
        // selected, taking out 2 turns 4 into 3. Combo choices in the other rows survive, as their
        // widgets are not rebuilt.
        const QList<QTableWidgetSelectionRange> ranges = m_matrix->selectedRanges();
        if (ranges.isEmpty())
            break;
        const int row = ranges.first().topRow();
        // A row with no entry behind it ends the loop, with the selection cleared.
        if (row < 0 || row >= m_entries.size()) {
            m_matrix->clearSelection();
            break;
        }
        m_entries.removeAt(row);
        m_matrix->removeRow(row);
    }
}

void KeyCommands::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The snapshot must be taken before any editing, since Cancel, Reset and hiding all fall back
    // to it.
    m_committed = m_entries;
    // The width is 0 when no geometry was ever stored; the size from buildForm then stays.
    if (m_geometry.width() > 0)
        fitRectToScreen(this, m_geometry);
    refillTable();
    // The slots run on press, and the dialog can be hidden before the release arrives, which would
    // leave a button drawn as pressed.
    m_cancel->setDown(false);
    m_ok->setDown(false);
}

void KeyCommands::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Whatever closed the window, what was not saved is dropped.
    m_entries = m_committed;
    // Remembered however the dialog closes, so the position is kept after Cancel too.
    m_geometry = geometry();
    if (m_settings)
        m_settings->setValue(QLatin1String(kGeometryKey), m_geometry);
}

void KeyCommands::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc are keys to bind here, never the dialog's accept or reject.
    event->accept();
}
