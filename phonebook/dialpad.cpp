/*
 * Runs the dial pad: an entry line, twelve keys, three edit buttons and a pop-up of earlier
 * numbers. The keys stay unconnected until AttachInput hands the pad its entry line, after which
 * each press edits that line and, during a call, also plays a tone over the link. The pad owns the
 * history: it is read from the settings at construction, changed in memory, shown by the pop-up
 * and written back at destruction. The pop-up holds only a copy for display and reports picks and
 * clearing through signals. The entry line's last selection is remembered separately, so that a
 * key press can replace it.
 */
#include "phonebook/dialpad.h"

#include "phonebook/stationlink.h"
#include "phonebook/stationwindowhooks.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

namespace
{

// The spelling is part of the stored key; changing it would leave earlier saved history unread.
const QString kHistoryKey = QStringLiteral("Options/Dailhistory");
constexpr int kNumberMax = 254; // [characters] the SIP destination takes
constexpr int kToneMs = 100;
// The key code travels in the key's auto-repeat interval property, as the live window's styles expect.
constexpr const char* kKeyCodeProperty = "autoRepeatInterval";

// Pad buttons take no focus, so a click leaves the cursor and the highlight in the entry line. The
// expanding policy lets them fill their grid cells.
QPushButton* flatButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCheckable(false);
    b->setAutoDefault(false);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return b;
}

} // namespace

// Holds only the line and its clear button; what they do is wired in DialPad::AttachInput.
DialInput::DialInput(QWidget* parent)
    : QFrame(parent)
{
    // The style sheet below selects by this object name, so the two must change together.
    setObjectName(QStringLiteral("DailInput"));
    setWindowTitle(tr("Form"));
    resize(339, 54);
    setStyleSheet(QStringLiteral("QFrame#DailInput{\n  background-color: #9c977e;\n}"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(2, 0, 0, 0);
    m_line = new QLineEdit(this);
    m_line->setObjectName(QStringLiteral("lineEdit"));
    m_line->setFocusPolicy(Qt::ClickFocus);
    m_line->setStyleSheet(QStringLiteral("background-color:#a0a0a0;"));
    m_line->setInputMethodHints(Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText);
    m_clear = new QPushButton(this);
    m_clear->setObjectName(QStringLiteral("pushClear"));
    m_clear->setIcon(QIcon(QStringLiteral(":/classicpui/ButtonClear")));
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: center; }"));
    m_clear->setAccessibleName(QStringLiteral("clear"));
    row->addWidget(m_line, 10);
    row->addWidget(m_clear, 1);
}

DialHistory::DialHistory(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("DailHistory"));
    resize(212, 423);
    setStyleSheet(QStringLiteral("QFrame#DailHistory{  background-color: #aaaaaa; }\nQLabel { min-height: 2em; color: "
                                 "#202020; background-color: #aaaaaa; }\nQAbstractItemView:item { min-height: 2em; "
                                 "}\nQPushButton { min-height: 2em; }"));
    setWindowTitle(tr("Call history"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("labelTitle"));
    title->setAlignment(Qt::AlignCenter);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listWidget"));
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto* clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("pushClear"));
    clear->setAutoDefault(false);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushCancel"));
    cancel->setAutoDefault(false);
    grid->addWidget(title, 0, 0, 1, 2);
    grid->addWidget(m_list, 1, 0, 1, 2);
    grid->addWidget(clear, 2, 0);
    grid->addWidget(cancel, 2, 1);
    setWindowFlags(windowFlags() | Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    // Connects the on_<object>_<signal> slots by object name, so it must follow the naming of the
    // children. Renaming a button or its slot breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

// Refills the list on every opening, in the order given. No row starts out current, and the focus
// goes to Cancel, so a stray key press picks no number.
void DialHistory::ShowList(const QStringList& numbers)
{
    m_list->clear();
    m_list->addItems(numbers);
    m_list->setCurrentRow(-1);
    if (auto* cancel = findChild<QPushButton*>(QStringLiteral("pushCancel")))
        cancel->setFocus();
}

void DialHistory::on_listWidget_itemClicked(QListWidgetItem* item)
{
    hide();
    if (item && !item->text().isEmpty())
        emit accept(item->text());
}

void DialHistory::on_pushCancel_clicked()
{
    hide();
}

void DialHistory::on_pushClear_clicked()
{
    m_list->clear();
    emit clearHistory();
    hide();
}

DialPad::DialPad(QSettings* settings, StationLink* link, QWidget* parent)
    : QFrame(parent)
    , m_settings(settings)
    , m_link(link)
{
    initStationResources();
    setObjectName(QStringLiteral("DailPad"));
    setWindowTitle(tr("DailPad"));
    setAccessibleName(QStringLiteral("dailpad"));
    resize(240, 400);
    setFrameShape(QFrame::NoFrame);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    struct Tool {
        const char* name;
        QString tip;
        const char* image;
        const char* fallback; // our own picture while no theme gives one
        const char* accessible;
    };
    const Tool tools[] = {
        { "buttonRecent", tr("Recent calls"), "themepui:DialRecent", ":/stations/dialrecent.svg", "recent" },
        { "buttonUndo", tr("Undo Change"), "themepui:DialUndo", ":/stations/dialundo.svg", "undo" },
        { "buttonDelete", tr("Delete last"), "themepui:DialDeleteBackward", ":/stations/dialdelete.svg", "delete" },
    };
    for (int c = 0; c < 3; ++c) {
        QPushButton* b = flatButton(this, tools[c].name, QString());
        b->setToolTip(tools[c].tip);
        const QString image = QString::fromLatin1(tools[c].image);
        // The theme is looked up once, here; a theme that appears later does not change these
        // icons.
        b->setIcon(QIcon(QFile::exists(image) ? image : QString::fromLatin1(tools[c].fallback)));
        b->setIconSize(QSize(32, 32));
        b->setAccessibleName(QString::fromLatin1(tools[c].accessible));
        grid->addWidget(b, 0, c);
    }
    struct Key {
        const char* name;
        const char* text;
        const char* accessible;
    };
    // In pad order; the key code is the position + 1 (1..9, 10 "*", 11 "0", 12 "#").
    const Key keys[12] = { { "button1", "1", "1" }, { "button2", "2", "2" }, { "button3", "3", "3" },
        { "button4", "4", "4" }, { "button5", "5", "5" }, { "button6", "6", "6" }, { "button7", "7", "7" },
        { "button8", "8", "8" }, { "button9", "9", "9" }, { "buttonStar", "*", "hypfen" }, { "button0", "0", "0" },
        { "buttonHekje", "#", "hashtag" } };
    const QString keyStyle = QStringLiteral("QPushButton{\ncolor: black;\nimage: url(themepui:ButtonPhone);\n}\n"
                                            "QPushButton:pressed{\nimage: url(themepui:ButtonPhonePressed);\n}");
    for (int i = 0; i < 12; ++i) {
        QPushButton* b = flatButton(this, keys[i].name, QString::fromLatin1(keys[i].text));
        b->setAccessibleName(QString::fromLatin1(keys[i].accessible));
        // Must stay off: the interval property set next holds a key code, which auto-repeat would
        // take as milliseconds.
        b->setAutoRepeat(false);
        b->setProperty(kKeyCodeProperty, i + 1);
        b->setStyleSheet(keyStyle);
        m_keys[i] = b;
        // Row 0 belongs to the tool buttons. For example "0" has i = 10, so it lands in row 4,
        // column 1, with key code 11.
        grid->addWidget(b, 1 + i / 3, i % 3);
    }
    QMetaObject::connectSlotsByName(this);

    // The pop-up hangs on the pad's grandparent, not on the pad; without one it is a top-level
    // window of its own.
    QWidget* popupParent = parent ? parent->parentWidget() : nullptr;
    m_popup = new DialHistory(popupParent);
    if (!popupParent)
        m_popup->setParent(nullptr, m_popup->windowFlags());
    m_popup->hide();
    connect(m_popup, &DialHistory::clearHistory, this, &DialPad::clearHistory);
    connect(m_popup, &DialHistory::accept, this, &DialPad::fromHistory);

    if (m_settings)
        m_history = m_settings->value(kHistoryKey).toStringList();
}

DialPad::~DialPad()
{
    // The only place where the history is saved, so the settings object must outlive the pad.
    if (m_settings)
        m_settings->setValue(kHistoryKey, m_history);
    // The pop-up may belong to another parent; it goes with the pad.
    if (m_popup)
        delete m_popup.data();
}

QPushButton* DialPad::key(int code) const
{
    // Codes run from 1 to 12; anything else gives null.
    return code >= 1 && code <= 12 ? m_keys[code - 1] : nullptr;
}

// Call once per pad: a second call would connect the keys again and run button_clicked twice per
// press. The line starts with the newest number in the history, or empty if there is none.
void DialPad::AttachInput(DialInput* input)
{
    if (!input)
        return;
    connect(input->ClearButton(), &QPushButton::clicked, this, &DialPad::clear_clicked);
    m_entry = input->EntryLine();
    connect(m_entry, &QLineEdit::selectionChanged, this, &DialPad::selectionChanged);
    for (QPushButton* k : m_keys)
        connect(k, &QPushButton::clicked, this, &DialPad::button_clicked);
    if (m_history.isEmpty())
        m_entry->clear();
    else
        m_entry->setText(m_history.first());
}

// Cuts the text to the length limit; AddToHistory stores the line uncut.
QString DialPad::Number() const
{
    return m_entry ? m_entry->text().left(kNumberMax) : QString();
}

void DialPad::AddToHistory()
{
    if (!m_entry)
        return;
    const QString number = m_entry->text();
    // Removing first keeps entries unique and the newest in front: 30, 20, 10 becomes 20, 30, 10
    // after dialling 20.
    m_history.removeAll(number);
    m_history.prepend(number);
}

// With remove set, selects the remembered range again and deletes it, leaving the cursor at its
// start. With "12345", start 1 and length 3, "15" remains, and a following key 9 makes "195".
void DialPad::forgetSelection(bool remove)
{
    if (remove && m_entry) {
        m_entry->setSelection(m_selStart, m_selLength);
        m_entry->del();
    }
    m_selLength = 0;
}

void DialPad::button_clicked()
{
    auto* b = qobject_cast<QPushButton*>(sender());
    if (b && m_entry) {
        if (m_selLength != 0)
            forgetSelection(true);
        m_entry->insert(b->text());
        const int code = b->property(kKeyCodeProperty).toInt();
        // The digit is inserted in either case; the tone needs a link with an active call.
        if (m_link && m_link->callActive() && code >= 1 && code <= 12)
            m_link->playDtmf(code, kToneMs);
    }
    if (m_entry)
        m_entry->setFocus();
}

void DialPad::on_buttonDelete_clicked()
{
    if (!m_entry)
        return;
    if (m_selLength != 0)
        forgetSelection(true);
    else
        m_entry->backspace();
    m_entry->setFocus();
}

void DialPad::clear_clicked()
{
    if (!m_entry)
        return;
    m_entry->clear();
    m_entry->setFocus();
}

// Brings back the newest history entry as a whole, not the last single edit.
void DialPad::on_buttonUndo_clicked()
{
    if (!m_entry)
        return;
    if (m_history.isEmpty())
        m_entry->clear();
    else
        m_entry->setText(m_history.first());
}

void DialPad::on_buttonRecent_clicked()
{
    m_popup->ShowList(m_history);
    m_popup->show();
    m_popup->raise();
}

void DialPad::selectionChanged()
{
    // The line drops its highlight when it loses focus. Ignoring signals without focus keeps the
    // remembered range for the next key or Delete.
    if (!m_entry || !m_entry->hasFocus())
        return;
    // Without a selection the start is -1, but the length of 0 keeps it from being used.
    m_selStart = m_entry->selectionStart();
    m_selLength = m_entry->hasSelectedText() ? int(m_entry->selectedText().size()) : 0;
}

// Empties the list in memory; the stored copy changes when the pad is destroyed.
void DialPad::clearHistory()
{
    m_history.clear();
}

// Picking a number only fills the line; the history order changes in AddToHistory.
void DialPad::fromHistory(QString number)
{
    if (m_entry && !number.isEmpty())
        m_entry->setText(number);
}
