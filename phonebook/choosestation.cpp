/*
 * Shows the phonebooks' stations as a tree, with a tab for each phonebook file, and lets the user
 * pick, edit, remove, filter and sort them. The store owns the books and the current selection;
 * the widgets are a throwaway view of it. InitPhoneBookList rebuilds the tabs and a change of tab
 * leads to InitStationList, which rebuilds the tree and ends in SetLiveActive to fit the controls
 * to the running state. Clicks go back to the store as book and index pairs read from the rows,
 * and work done elsewhere, such as adding or editing, leaves as signals. Tree items do not outlive
 * a rebuild.
 */
#include "phonebook/choosestation.h"

#include "engine/tables.h"
#include "phonebook/phonebookio.h"
#include "phonebook/stationicons.h"
#include "phonebook/stationlink.h"
#include "phonebook/stationwindowhooks.h"

#include <utility>

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtDebug>

namespace
{

// Kept across runs: whether sorting is on, by which column, in which order (1 is descending, other
// values ascending), and the window's place.
const QString kSortKey = QStringLiteral("Stations/Sort");
const QString kSortColumnKey = QStringLiteral("Stations/SortColumn");
const QString kSortOrderKey = QStringLiteral("Stations/SortOrder");
const QString kGeometryKey = QStringLiteral("Geometry/ChooseStation");
// The same role number also holds the row's key in column 0. The two do not clash, because item
// data is stored by column.
constexpr int kLastUsedRole = Qt::UserRole;

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // In a dialog, an auto-default button is pressed by Enter. With this off, Enter in the search
    // field does not set off one of these buttons.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Order used by the tree when sorting is on. Names compare without regard to case, and the
// last-used column compares the millisecond number kept under kLastUsedRole, not the localized
// text, which would not sort by time.
bool myTreeWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (column == 0)
        return text(0).toUpper().compare(other.text(0).toUpper(), Qt::CaseSensitive) < 0;
    if (column == 2) {
        const qint64 a = data(2, kLastUsedRole).toLongLong();
        const qint64 b = other.data(2, kLastUsedRole).toLongLong();
        // For a descending sort Qt calls this with the operands swapped, so a plain compare
        // already puts the zeros at the end. Ascending needs the zero tests below. With times 0, 5
        // and 9, ascending gives 5, 9, 0 and descending 9, 5, 0.
        const bool descending = tree && tree->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        if (descending)
            return a < b;
        // Never-used rows (0) come last in both orders.
        if (a == 0)
            return false;
        // Two zeros were already answered with false above, so they count as equal, as a strict
        // ordering requires.
        if (b == 0)
            return true;
        return a < b;
    }
    // The icon column has no order. Its rows all compare as equal.
    return false;
}

// The store is used throughout without a check and must not be null, while settings and link may
// be. buildForm has to run before the connections, which need the list and the menu actions it
// creates.
choosestation::choosestation(phonebookIO* store, QSettings* settings, StationLink* link, QWidget* parent)
    : QDialog(parent)
    , m_store(store)
    , m_settings(settings)
    , m_link(link)
{
    initStationResources();
    buildForm();
    m_bookIcon = themed(QStringLiteral("AddressBook"), QStringLiteral(":/stations/book.svg"));
    m_genericIcon = themed(QStringLiteral("Generic"), QStringLiteral(":/stations/local.svg"));
    m_uriIcon = themed(QStringLiteral("URI"), QStringLiteral(":/stations/uri.svg"));
    m_pinIcon = QIcon(QStringLiteral(":/PinCoded"));

    connect(m_store, &phonebookIO::InitStationList, this, [this] { InitStationList(true); });
    connect(m_store, &phonebookIO::InitPhoneBookList, this, &choosestation::InitPhoneBookList);
    connect(m_store, &phonebookIO::UpdateLastUsed, this, &choosestation::UpdateLastUsed);
    connect(m_store, &phonebookIO::DownloadFinished, this, [this] { showReloadedBook(); });
    connect(StationList->header(), &QHeaderView::sortIndicatorChanged, this, &choosestation::on_sortIndicatorChanged);
    connect(m_addStation, &QAction::triggered, this, &choosestation::on_AddNew_clicked);
    connect(m_addFile, &QAction::triggered, this, &choosestation::on_AddFromFile_action);
    connect(m_addUrl, &QAction::triggered, this, &choosestation::on_AddFromUrl_action);
    connect(m_reload, &QAction::triggered, this, &choosestation::on_Reload_clicked);
    connect(m_removeStation, &QAction::triggered, this, &choosestation::on_Trashcan_clicked);
    connect(m_removeBook, &QAction::triggered, this, &choosestation::on_RemovePhonebook);

    // This QRect form takes the top left and the bottom right corner, both inclusive, so the
    // default is 481 wide and 581 high.
    m_rect = storedWindowRect(m_settings, kGeometryKey, QRect(QPoint(0, 20), QPoint(480, 600)));
    m_sort = m_settings ? m_settings->value(kSortKey, 0).toInt() : 0;
    // on_Sort_clicked listens to clicked, which setChecked does not emit, so restoring the box
    // neither rebuilds the list nor writes the setting.
    Sort->setChecked(m_sort != 0);
}

// The stored time in the language of the windows (its text keeps the system's format).
static QString lastUsedShown(const Phonebook& book, int index)
{
    const qint64 ms = book.lastUsedMs(index);
    if (ms <= 0)
        return book.lastUsedText(index);
    QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    // A two-digit year was read as 19xx, which keeps the order; it is shown as this century's.
    if (t.date().year() < 1970)
        t = t.addYears(100);
    return QLocale().toString(t, QLocale::ShortFormat);
}

// The "theme:" prefix is resolved through Qt's file search paths. If no such file is found there,
// the built-in fallback is used, so a theme may replace just some of the icons.
QIcon choosestation::themed(const QString& name, const QString& fallback) const
{
    const QString themePath = QStringLiteral("theme:") + name;
    return QIcon(QFile::exists(themePath) ? themePath : fallback);
}

// Creates the widgets, the two button menus and their connections. The tab bar is not made here:
// InitPhoneBookList inserts it above the list when it first runs.
void choosestation::buildForm()
{
    setObjectName(QStringLiteral("choosestation"));
    setWindowTitle(tr("Select a station"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
        | Qt::WindowCloseButtonHint);
    resize(394, 491);
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    AddNew = button(this, "AddNew", tr("New ..."));
    AddNew->setAccessibleName(QStringLiteral("new"));
    Edit = button(this, "Edit", tr("Edit"));
    Trashcan = button(this, "Trashcan", tr("Delete ..."));
    Trashcan->setAccessibleName(QStringLiteral("delete"));
    top->addWidget(AddNew);
    top->addWidget(Edit);
    top->addWidget(Trashcan);
    outer->addLayout(top);

    auto* search = new QHBoxLayout;
    Sort = new QCheckBox(tr("Sort"), this);
    Sort->setObjectName(QStringLiteral("Sort"));
    pushSearch = new QLabel(this);
    pushSearch->setObjectName(QStringLiteral("pushSearch"));
    pushSearch->setFixedSize(32, 32);
    pushSearch->setPixmap(QIcon(QStringLiteral(":/Search")).pixmap(32, 32));
    pushSearch->setAccessibleName(QStringLiteral("search"));
    editFilter = new QLineEdit(this);
    editFilter->setObjectName(QStringLiteral("editFilter"));
    editFilter->setAccessibleName(QStringLiteral("search"));
    pushClear = button(this, "pushClear", QString());
    pushClear->setFlat(true);
    pushClear->setIcon(QIcon(QStringLiteral(":/EditClear")));
    pushClear->setAccessibleName(QStringLiteral("clear"));
    search->addWidget(Sort);
    search->addStretch();
    search->addWidget(pushSearch);
    search->addWidget(editFilter);
    search->addWidget(pushClear);
    outer->addLayout(search);

    StationList = new QTreeWidget(this);
    StationList->setObjectName(QStringLiteral("StationList"));
    StationList->setAccessibleName(QStringLiteral("station list"));
    StationList->setAlternatingRowColors(true);
    StationList->setIconSize(QSize(24, 24));
    StationList->setAnimated(true);
    StationList->setColumnCount(3);
    StationList->header()->setCascadingSectionResizes(true);
    StationList->header()->setMinimumSectionSize(50);
    StationList->header()->setDefaultSectionSize(100);
    StationList->header()->setSortIndicatorShown(false);
    outer->addWidget(StationList);

    auto* bottom = new QHBoxLayout;
    done = button(this, "done", tr("Done"));
    bottom->addStretch();
    bottom->addWidget(done);
    outer->addLayout(bottom);

    setTabOrder(StationList, AddNew);
    setTabOrder(AddNew, Edit);
    setTabOrder(Edit, Trashcan);
    setTabOrder(Trashcan, Sort);
    setTabOrder(Sort, editFilter);
    setTabOrder(editFilter, pushClear);
    setTabOrder(pushClear, done);

    // The actions start without text. setActionTexts fills them, so the same code serves the first
    // build and a later change of language.
    m_addMenu = new QMenu(this);
    m_addStation = m_addMenu->addAction(QString());
    m_addStation->setObjectName(QStringLiteral("actionAddStation"));
    m_addFile = m_addMenu->addAction(QString());
    m_addFile->setObjectName(QStringLiteral("actionAddFromFile"));
    m_addUrl = m_addMenu->addAction(QString());
    m_addUrl->setObjectName(QStringLiteral("actionAddFromUrl"));
    m_addMenu->addSeparator();
    m_reload = m_addMenu->addAction(QString());
    m_reload->setObjectName(QStringLiteral("actionReload"));
    m_removeMenu = new QMenu(this);
    m_removeStation = m_removeMenu->addAction(QString());
    m_removeStation->setObjectName(QStringLiteral("actionRemoveStation"));
    m_removeMenu->addSeparator();
    m_removeBook = m_removeMenu->addAction(QString());
    m_removeBook->setObjectName(QStringLiteral("actionRemovePhonebook"));
    // These two buttons open menus, so their own clicked signal is not connected. The constructor
    // wires the menu actions to the slots instead.
    AddNew->setMenu(m_addMenu);
    Trashcan->setMenu(m_removeMenu);
    setActionTexts();

    connect(Edit, &QPushButton::clicked, this, &choosestation::on_Edit_clicked);
    connect(done, &QPushButton::clicked, this, &choosestation::on_done_clicked);
    connect(pushClear, &QPushButton::clicked, this, &choosestation::on_pushClear_clicked);
    connect(Sort, &QCheckBox::clicked, this, &choosestation::on_Sort_clicked);
    // textEdited reports typing only. Code that clears the field has to rebuild the list itself,
    // as on_pushClear_clicked and refreshOnShow do.
    connect(editFilter, &QLineEdit::textEdited, this, &choosestation::on_editFilter_textEdited);
    connect(StationList, &QTreeWidget::itemClicked, this, &choosestation::on_StationList_itemClicked);
    connect(StationList, &QTreeWidget::itemDoubleClicked, this, &choosestation::on_StationList_itemDoubleClicked);
    connect(StationList, &QTreeWidget::itemExpanded, this, &choosestation::on_StationList_itemExpanded);
    connect(StationList, &QTreeWidget::itemCollapsed, this, &choosestation::on_StationList_itemCollapsed);
}

// Looks an action up by the object name given in buildForm, which stays the same when the language
// changes its text. An unknown name gives null.
QAction* choosestation::action(const QString& objectName) const
{
    for (QAction* a : { m_addStation, m_addFile, m_addUrl, m_reload, m_removeStation, m_removeBook })
        if (a->objectName() == objectName)
            return a;
    return nullptr;
}

void choosestation::setActionTexts()
{
    m_addStation->setText(tr("Add Station"));
    m_addFile->setText(tr("Add phonebook from file"));
    m_addUrl->setText(tr("Add phonebook from URL"));
    m_reload->setText(tr("Reload"));
    m_removeStation->setText(tr("Remove Station"));
    m_removeBook->setText(tr("Remove Phonebook"));
}

// Makes the tabs match the files of the store's books, reusing existing tabs in place, and selects
// the tab of the current station's book. A change of the current index fills the list through
// on_tabBarChanged; forceStationreload asks for a rebuild also when the index stays as it was.
void choosestation::InitPhoneBookList(bool forceStationreload)
{
    if (!m_tabs) {
        m_tabs = new QTabBar(this);
        m_tabs->setObjectName(QStringLiteral("tabBar"));
        m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_tabs->setFocusPolicy(Qt::TabFocus);
        auto* outer = static_cast<QVBoxLayout*>(layout());
        outer->insertWidget(outer->indexOf(StationList), m_tabs);
        setTabOrder(m_tabs, StationList);
        // Connected before a tab exists, so adding the first one already calls on_tabBarChanged.
        // That tab has no file set yet, and shownFile then falls back to the current station's
        // book.
        connect(m_tabs, &QTabBar::currentChanged, this, &choosestation::on_tabBarChanged);
    }
    // Several books may share a file and so a tab. Empty books get none, except the history. The
    // history file goes last: with H as history, books in files L, H, A, A give L, H, A and then
    // L, A, H.
    QStringList files;
    for (int b = 0; b < m_store->bookCount(); ++b) {
        const Phonebook* pb = m_store->book(b);
        if ((pb->count() > 0 || b == kHistoryBook) && !files.contains(pb->file))
            files << pb->file;
    }
    // Guards the lookups of the history book, which the store may not have yet.
    const bool haveHistory = m_store->bookCount() > kHistoryBook;
    const QString historyFile = haveHistory ? m_store->book(kHistoryBook)->file : QString();
    if (haveHistory && files.contains(historyFile))
        files.move(files.indexOf(historyFile), files.size() - 1);

    // This is -1 while there are no tabs, so the first tabs always count as a change of index.
    const int remembered = m_tabs->currentIndex();
    const Phonebook* current = m_store->book(m_store->currentBook());
    for (int j = 0; j < files.size(); ++j) {
        const QString& file = files[j];
        const bool history = haveHistory && file == historyFile;
        const QString caption = tabCaption(file);
        if (j < m_tabs->count())
            m_tabs->setTabText(j, caption);
        else
            m_tabs->addTab(caption);
        // Must be set before setCurrentIndex below, which rebuilds the list at once through
        // on_tabBarChanged. shownFile reads the file from here to decide which books to list.
        m_tabs->setTabData(j, file);
        m_tabs->setTabIcon(
            j, history ? themed(QStringLiteral("History"), QStringLiteral(":/stations/history.svg")) : QIcon());
        if (current && current->file == file)
            m_tabs->setCurrentIndex(j);
    }
    // Moves off a tab that is about to go before the surplus is removed, so that the removals do
    // not carry the selection, and a list rebuild, from one doomed tab to the next.
    if (m_tabs->currentIndex() >= files.size())
        m_tabs->setCurrentIndex(0);
    while (m_tabs->count() > files.size())
        m_tabs->removeTab(m_tabs->count() - 1);
    m_tabs->setVisible(m_tabs->count() > 1);
    // If the index differs from the remembered one, currentChanged has already rebuilt the list,
    // and doing it again would be wasted work.
    if (forceStationreload && m_tabs->currentIndex() == remembered)
        InitStationList(true);
}

// The caption is for display only; tabs are matched by the file name in their data, so translating
// or marking a caption breaks no lookup. It is the file name up to its first dot, so "my.list.csv"
// shows as "my".
QString choosestation::tabCaption(const QString& file) const
{
    const Phonebook* history = m_store->bookCount() > kHistoryBook ? m_store->book(kHistoryBook) : nullptr;
    if (history && file == history->file)
        return tr("History");
    QString caption = file.section(QLatin1Char('.'), 0, 0);
    // The local book's folder row is never on view (it is alone in its file), so its tab
    // carries the shared mark too. Its name is ours, so it is said in the user's language.
    const Phonebook* local = m_store->book(kLocalBook);
    if (local && file == local->file) {
        if (caption == QLatin1String("local"))
            caption = tr("local");
        if (m_store->shared())
            caption = tr("%1 (shared)").arg(caption);
    }
    return caption;
}

// The file whose books the list shows: that of the current tab or, without a tab or while it has
// no file yet, that of the current station's book. Empty if there is neither.
QString choosestation::shownFile() const
{
    QString file;
    if (m_tabs && m_tabs->currentIndex() >= 0)
        file = m_tabs->tabData(m_tabs->currentIndex()).toString();
    if (file.isEmpty())
        if (const Phonebook* b = m_store->book(m_store->currentBook()))
            file = b->file;
    return file;
}

// Returns the lowest numbered book in the current tab's file, or -1. Unlike shownFile it has no
// fallback, so removing and reloading act only on a tab the user can see.
int choosestation::bookOfCurrentTab() const
{
    if (!m_tabs || m_tabs->currentIndex() < 0)
        return -1;
    const QString file = m_tabs->tabData(m_tabs->currentIndex()).toString();
    for (int b = 0; b < m_store->bookCount(); ++b)
        if (m_store->book(b)->file == file)
            return b;
    return -1;
}

// Throws away the tree and builds it anew from the store for the shown file and the filter.
// Pointers to earlier items are invalid afterwards. colmautosize fits the name column to its
// contents; without it the column keeps its width, so it does not jump while the user types a
// filter.
void choosestation::InitStationList(bool colmautosize)
{
    const int width0 = StationList->columnWidth(0);
    const QString file = shownFile();
    if (m_tabs) {
        // A tab being added has no file yet; its text is set by the tab rebuild.
        for (int j = 0; j < m_tabs->count(); ++j)
            if (const QString tabFile = m_tabs->tabData(j).toString(); !tabFile.isEmpty())
                m_tabs->setTabText(j, tabCaption(tabFile));
        m_removeBook->setEnabled(m_tabs->currentIndex() > 0);
        m_reload->setEnabled(m_tabs->currentIndex() > 0);
    }
    StationList->clear();
    // Sorting stays off while rows go in, otherwise the tree could reorder them during the build.
    // If the Sort box is off it is not turned on again, and the rows keep the store's order.
    StationList->setSortingEnabled(false);
    // The last build may have made a lone folder the root. New top-level rows need the real root
    // back.
    StationList->setRootIndex(QModelIndex());
    const QString filter = editFilter->text();
    QTreeWidgetItem* currentRow = nullptr;

    for (int b = 0; b < m_store->bookCount(); ++b) {
        Phonebook* pb = m_store->book(b);
        if (pb->count() == 0 || pb->known || pb->file != file)
            continue;
        const QString caption
            = b == kLocalBook && m_store->shared() ? pb->label + QStringLiteral(" (shared)") : pb->label;
        auto* folder = new QTreeWidgetItem(QStringList { caption });
        // A folder holds the plain book number in the role where a station row holds its packed
        // key. stationRow tells them apart by whether the item has a parent.
        folder->setData(0, Qt::UserRole, b);
        folder->setIcon(0,
            b == kLocalBook                                                              ? m_genericIcon
                : pb->source.compare(QLatin1String("URI.csv"), Qt::CaseInsensitive) == 0 ? m_uriIcon
                                                                                         : m_bookIcon);
        StationList->addTopLevelItem(folder);
        // An item can be expanded only once it is in a tree, so this comes after addTopLevelItem.
        if (pb->expanded)
            folder->setExpanded(true);
        int rows = 0;
        for (int i = 0; i < pb->count(); ++i) {
            const StationProfile* s = pb->entry(i);
            const QString name = stationText(s->name);
            // An empty filter is contained in every name, so it lets all stations through.
            if (!name.contains(filter, Qt::CaseInsensitive))
                continue;
            auto* row = new myTreeWidgetItem(folder, QStringList { name, QString(), lastUsedShown(*pb, i) });
            ++rows;
            const QString icon = stationText(s->stream_icon);
            if (!icon.isEmpty())
                row->setIcon(0, StationIconCache::instance().lookup(icon));
            else if (QFile::exists(QStringLiteral(":/Logo")))
                row->setIcon(0, QIcon(QStringLiteral(":/Logo")));
            if (s->secure_seed[0] != '\0')
                row->setIcon(1, m_pinIcon);
            row->setHidden(s->hidden != 0);
            row->setData(0, Qt::UserRole, rowKey(b, i));
            // The number operator< sorts by; the text in this column is for reading only.
            row->setData(2, kLastUsedRole, pb->lastUsedMs(i));
            // Marks the store's current station, if it passes the filter, and opens its folder.
            // The flag in the book is set too, so the folder stays open in later rebuilds.
            if (b == m_store->currentBook() && i == m_store->currentIndex()) {
                currentRow = row;
                row->setSelected(true);
                StationList->setCurrentItem(row);
                if (StationList->isEnabled()) {
                    Edit->setEnabled(s->locked == 0);
                    m_removeStation->setEnabled(s->locked == 0);
                }
                folder->setExpanded(true);
                pb->expanded = true;
            }
        }
        if (!filter.isEmpty()) {
            if (rows > 0) {
                // With signals blocked, on_StationList_itemExpanded does not record this opening
                // in the book. Once the filter is cleared, the folder returns to the state the
                // user left it in.
                const QSignalBlocker block(StationList);
                folder->setExpanded(true);
            } else {
                // Deleting the item takes it out of the tree. currentRow cannot point into it,
                // because with zero matches no row was made here.
                delete folder;
            }
        }
    }
    // A single folder becomes the root of the view, so its stations are listed directly and the
    // folder row itself is not shown.
    if (StationList->topLevelItemCount() <= 1 && StationList->topLevelItemCount() > 0)
        StationList->setRootIndex(StationList->model()->index(0, 0));
    if (colmautosize)
        StationList->resizeColumnToContents(0);
    else
        StationList->setColumnWidth(0, width0);
    StationList->resizeColumnToContents(1);
    StationList->resizeColumnToContents(2);
    // Sorting comes after all rows are in. Column and order are both read before setSortIndicator,
    // because its change signal makes on_sortIndicatorChanged write the same two settings. Without
    // settings the sort is by name, ascending.
    if (m_sort) {
        const int column = m_settings ? m_settings->value(kSortColumnKey, 0).toInt() : 0;
        const int order = m_settings ? m_settings->value(kSortOrderKey, 0).toInt() : 0;
        StationList->header()->setSortIndicator(column, order == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
        StationList->setSortingEnabled(true);
    }
    // Done after sorting, when the row has reached its final place.
    if (currentRow)
        StationList->scrollToItem(currentRow, QAbstractItemView::EnsureVisible);
    // The new rows start out enabled, so the running state has to be applied again after each
    // rebuild. Without a link the engine counts as not running.
    SetLiveActive(m_link && m_link->engineRunning());
}

// Unpacks a station row's key: the book is in the upper bits and the index in the lower 16. 131077
// is 2 * 65536 + 5, so book 2, entry 5. An index above 65535 would spill into the book number. For
// null or a folder it returns false and leaves the outputs untouched.
bool choosestation::stationRow(const QTreeWidgetItem* item, int* book, int* index) const
{
    if (!item || !item->parent())
        return false;
    const int key = item->data(0, Qt::UserRole).toInt();
    *book = key >> 16;
    *index = key & 0xFFFF;
    return true;
}

// The store's record behind a row, or null for a folder, no item or a book the store does not
// have.
const StationProfile* choosestation::entryOf(const QTreeWidgetItem* item) const
{
    int b = 0, i = 0;
    if (!stationRow(item, &b, &i))
        return nullptr;
    const Phonebook* pb = m_store->book(b);
    return pb ? pb->entry(i) : nullptr;
}

// Locked stations can be neither edited nor removed. A folder has no entry and so also turns both
// off. No item at all turns both on, which does no harm, since the edit and delete slots return
// when there is no current item.
void choosestation::enableEditFor(const QTreeWidgetItem* item)
{
    if (!item) {
        Edit->setEnabled(true);
        m_removeStation->setEnabled(true);
        return;
    }
    const StationProfile* s = entryOf(item);
    const bool editable = s && s->locked == 0;
    Edit->setEnabled(editable);
    m_removeStation->setEnabled(editable);
}

// Finds the current station's row by its key and sets its time text without a rebuild, so scroll
// position and selection stay. If that station is on another tab or filtered out, no key matches
// and nothing changes.
void choosestation::UpdateLastUsed(QString& time)
{
    const int key = rowKey(m_store->currentBook(), m_store->currentIndex());
    for (int t = 0; t < StationList->topLevelItemCount(); ++t) {
        QTreeWidgetItem* folder = StationList->topLevelItem(t);
        for (int c = 0; c < folder->childCount(); ++c)
            if (folder->child(c)->data(0, Qt::UserRole).toInt() == key)
                folder->child(c)->setText(2, time);
    }
}

void choosestation::displayPresence(presence* ps, int)
{
    // The engine delivers no presence records yet; nothing is stored until it does.
    if (!m_store->presenceOn || !ps)
        return;
}

void choosestation::getSubscriptionNames(QStringList* slp)
{
    m_store->CollectSubscriptionNames(slp);
}

// Rebuilds even when sorting is switched off, since only a new build brings back the store's
// order. Without settings the choice still holds for as long as the window lives.
void choosestation::on_Sort_clicked(bool checked)
{
    m_sort = checked ? 1 : 0;
    if (m_settings)
        m_settings->setValue(kSortKey, m_sort);
    InitStationList(false);
}

// Stores the header's choice at once, because InitStationList reads column and order back from the
// settings in each sorted rebuild.
void choosestation::on_sortIndicatorChanged(int, Qt::SortOrder)
{
    if (!m_settings)
        return;
    m_settings->setValue(kSortColumnKey, StationList->sortColumn());
    m_settings->setValue(kSortOrderKey, int(StationList->header()->sortIndicatorOrder()));
}

// Runs for a tab the user picks and also from within InitPhoneBookList, when that moves the
// current tab.
void choosestation::on_tabBarChanged(int)
{
    InitStationList(true);
}

void choosestation::on_editFilter_textEdited(const QString&)
{
    InitStationList(false);
}

void choosestation::on_pushClear_clicked()
{
    if (editFilter->text().isEmpty())
        return;
    editFilter->clear();
    InitStationList(false);
    editFilter->setFocus();
}

// A station row becomes the store's selection. A folder row opens or closes and leaves the
// selected station as it is.
void choosestation::on_StationList_itemClicked(QTreeWidgetItem* item, int)
{
    if (!item || item->isDisabled())
        return;
    int b = 0, i = 0;
    if (stationRow(item, &b, &i)) {
        enableEditFor(item);
        m_store->NewSelection(b, i);
        return;
    }
    const int book = item->data(0, Qt::UserRole).toInt();
    Edit->setEnabled(false);
    if (Phonebook* pb = m_store->book(book)) {
        // The flag is turned first and then applied to the item. The expand and collapse slots
        // that follow write the same value, so book and view agree.
        pb->expanded = !pb->expanded;
        item->setExpanded(pb->expanded);
    }
    // On a folder this action removes the whole phonebook, see on_Trashcan_clicked, so it is
    // barred for the local book.
    m_removeStation->setEnabled(book != kLocalBook);
}

// Selects the station and asks for the window to be hidden. Folders are ignored, as they have
// children or no parent.
void choosestation::on_StationList_itemDoubleClicked(QTreeWidgetItem* item, int)
{
    int b = 0, i = 0;
    if (!item || item->isDisabled() || item->childCount() > 0 || !stationRow(item, &b, &i))
        return;
    m_store->NewSelection(b, i);
    emit hideme();
}

void choosestation::on_StationList_itemExpanded(QTreeWidgetItem* item)
{
    StationList->resizeColumnToContents(0);
    StationList->resizeColumnToContents(1);
    if (item->parent())
        return;
    // Only folders get here, so the data is a plain book number. The state is kept in the book,
    // because the items are lost at the next rebuild.
    const int b = item->data(0, Qt::UserRole).toInt();
    if (Phonebook* pb = m_store->book(b))
        pb->expanded = true;
}

void choosestation::on_StationList_itemCollapsed(QTreeWidgetItem* item)
{
    StationList->resizeColumnToContents(0);
    StationList->resizeColumnToContents(1);
    if (item->parent())
        return;
    const int b = item->data(0, Qt::UserRole).toInt();
    if (Phonebook* pb = m_store->book(b))
        pb->expanded = false;
}

void choosestation::on_AddNew_clicked()
{
    emit AddNewStation();
}

void choosestation::on_AddFromFile_action()
{
    emit AddFromFile();
}

void choosestation::on_AddFromUrl_action()
{
    emit PhonebookFromInternet(QString());
}

// Edits what the current row stands for. A station goes out with its book and index, and its lock
// is tested again here and not left to the button's state. For a folder, only a book loaded from
// the web is offered, with its address; the prefix test covers https too.
void choosestation::on_Edit_clicked()
{
    QTreeWidgetItem* item = StationList->currentItem();
    if (!item)
        return;
    int b = 0, i = 0;
    if (stationRow(item, &b, &i)) {
        Phonebook* pb = m_store->book(b);
        StationProfile* s = pb ? pb->entry(i) : nullptr;
        if (s && s->locked == 0)
            emit EditStation(s, b, i);
        return;
    }
    const Phonebook* pb = m_store->book(item->data(0, Qt::UserRole).toInt());
    if (pb && pb->source.startsWith(QLatin1String("http")))
        emit PhonebookFromInternet(pb->source);
}

// Removes the current station or, on a folder row, the whole book, after asking.
void choosestation::on_Trashcan_clicked()
{
    QTreeWidgetItem* item = StationList->currentItem();
    if (!item)
        return;
    if (!confirmStationAction(tr("Delete Station"), tr("Removing \"%1\",\nAre you sure ?").arg(item->text(0))))
        return;
    int b = 0, i = 0;
    if (stationRow(item, &b, &i)) {
        m_store->RemoveStation(b, i);
        // The rows' keys contain entry indexes, which may shift when an entry goes, so the list is
        // rebuilt and not patched.
        InitStationList(true);
    } else {
        m_store->RemovePhonebook(item->data(0, Qt::UserRole).toInt());
        InitPhoneBookList(false);
    }
}

void choosestation::on_RemovePhonebook()
{
    const int b = bookOfCurrentTab();
    // Turns away both -1, for no tab, and book 0.
    if (b <= 0)
        return;
    const QString file = m_store->book(b)->file;
    if (!confirmStationAction(tr("Delete Phonebook"), tr("Removing \"%1\",\nAre you sure ?").arg(file)))
        return;
    m_store->RemovePhonebook(b);
    InitPhoneBookList(true);
}

void choosestation::on_Reload_clicked()
{
    const int b = bookOfCurrentTab();
    if (b <= 0)
        return;
    const QString source = m_store->book(b)->source;
    // Books without a source have nowhere to be fetched from, and sources ending in .php are not
    // fetched again.
    if (source.isEmpty() || source.endsWith(QLatin1String(".php")))
        return;
    // The end of the fetch rebuilds the tabs; a failure is shown by the store's error box.
    m_reloadedFile = m_store->book(b)->file;
    // The file name must be noted before this call, because the fetch may end, and
    // DownloadFinished arrive, before it returns.
    m_store->DownloadPhonebook(source);
    // If no fetch is under way by now, the name is used up here, so that the end of some later
    // download does not switch tabs. If the signal already did so, this call finds it empty and
    // does nothing.
    if (!m_store->downloading())
        showReloadedBook();
}

// Returns once to the tab whose reload was asked for. Taking the name out makes the request single
// use, so downloads started elsewhere leave the tab alone. If the file has no tab any more, the
// current one stays.
void choosestation::showReloadedBook()
{
    const QString file = std::exchange(m_reloadedFile, QString());
    if (file.isEmpty() || !m_tabs)
        return;
    // The rebuilt tabs follow the current station's book; the user was looking at this one.
    for (int j = 0; j < m_tabs->count(); ++j)
        if (m_tabs->tabData(j).toString() == file) {
            m_tabs->setCurrentIndex(j);
            return;
        }
}

void choosestation::on_done_clicked()
{
    emit hideme();
}

// Fits the controls to whether the engine is running. While live, the list is locked, unless
// presence is on and the current station uses SIP; then it may stay usable for rows with a known
// presence. Afterwards everything is unlocked and the buttons follow the current row again.
void choosestation::SetLiveActive(bool live)
{
    const StationProfile& current = m_store->current();
    const bool sipPresence = m_store->presenceOn && connection_is_sip(current.protocol);
    // Visits station rows only, with book and index unpacked from the key. Folders themselves are
    // skipped.
    auto forEachRow = [this](auto&& f) {
        for (int t = 0; t < StationList->topLevelItemCount(); ++t) {
            QTreeWidgetItem* folder = StationList->topLevelItem(t);
            for (int c = 0; c < folder->childCount(); ++c) {
                int b = 0, i = 0;
                if (stationRow(folder->child(c), &b, &i))
                    f(folder->child(c), b, i);
            }
        }
    };
    if (live) {
        // The list as a whole has to be enabled here, as a disabled tree would make its rows
        // unusable whatever their own state. Each row is then allowed only if it is a SIP station
        // with a presence state.
        if (sipPresence && m_link && m_link->connectState() != 10) {
            StationList->setEnabled(true);
            forEachRow([this](QTreeWidgetItem* row, int b, int i) {
                const Phonebook* pb = m_store->book(b);
                const StationProfile* s = pb ? pb->entry(i) : nullptr;
                row->setDisabled(!(s && connection_is_sip(s->protocol) && pb->presenceState(i) != kPresenceNone));
            });
        } else {
            StationList->setEnabled(false);
        }
        Sort->setEnabled(false);
        Edit->setEnabled(false);
        m_removeStation->setEnabled(false);
        AddNew->setEnabled(false);
        return;
    }
    StationList->setEnabled(true);
    if (sipPresence) {
        forEachRow([this](QTreeWidgetItem* row, int b, int i) {
            row->setDisabled(false);
            Phonebook* pb = m_store->book(b);
            const StationProfile* s = pb ? pb->entry(i) : nullptr;
            // States of 0 or more go back to 0 when the engine stops; negative ones are left as
            // they are.
            if (s && connection_is_sip(s->protocol) && pb->presenceState(i) >= 0)
                pb->setPresenceState(i, 0);
        });
    }
    Sort->setEnabled(true);
    QTreeWidgetItem* item = StationList->currentItem();
    // After a stop a folder row allows neither action until it is clicked. Any other case, no row
    // included, is decided by enableEditFor.
    if (item && !item->parent()) {
        Edit->setEnabled(false);
        m_removeStation->setEnabled(false);
    } else {
        enableEditFor(item);
    }
    AddNew->setEnabled(true);
}

// Sets the texts that depend on the language, then rebuilds tabs and list. The filter is cleared
// first because the rebuild reads it, so the window always opens with the full list.
void choosestation::refreshOnShow()
{
    StationList->setHeaderLabels({ tr("Name"), QString(), tr("Last used") });
    setActionTexts();
    editFilter->clear();
    InitPhoneBookList(true);
    if (m_tabs)
        m_tabs->setFocus();
    else
        StationList->setFocus();
    activateWindow();
}

void choosestation::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window shown again as minimized or maximized would not take the stored rectangle, so those
    // states are dropped before it is placed.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    placeStationWindow(this, m_rect);
    refreshOnShow();
}

void choosestation::hideEvent(QHideEvent* event)
{
    // A maximized window's geometry is the whole screen. In that case the earlier rectangle is
    // kept and saved, so the next show returns to the normal size.
    if (!isMaximized())
        m_rect = geometry();
    if (m_settings)
        m_settings->setValue(kGeometryKey, m_rect);
    QDialog::hideEvent(event);
}

// Header labels, menu actions and tab captions are not set here: refreshOnShow renews them, now if
// the window is visible, otherwise when it is next shown.
void choosestation::Retranslate()
{
    setWindowTitle(tr("Select a station"));
    AddNew->setText(tr("New ..."));
    Edit->setText(tr("Edit"));
    Trashcan->setText(tr("Delete ..."));
    Sort->setText(tr("Sort"));
    done->setText(tr("Done"));
    if (isVisible()) {
        setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        placeStationWindow(this, m_rect);
        refreshOnShow();
    }
}
