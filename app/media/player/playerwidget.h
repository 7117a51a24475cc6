#pragma once
// One sound file in a table of the sound-file player or the answering machine: the row widget
// (type icon, alias, shortcut key, duration and, in the player, a menu button) and the table
// item that holds it. In the player a row keeps its alias, colour, key and probed duration in
// the settings; rows without the menu keep nothing and are never probed.

#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QPointer>
#include <QTableWidgetItem>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QShortcut;
class QTableWidget;
class QToolButton;
class playerWidgetItem;

class playerWidget : public QFrame
{
    Q_OBJECT
public:
    explicit playerWidget(playerWidgetItem* owner);

    // The one menu of every row's menu button (made by the player); null: none.
    static void setRowContextMenu(QMenu* menu);
    static QMenu* rowContextMenu();

    void setupRow(const QFileInfo& file, bool withMenu);
    void setAlias(const QString& text);
    void setTag(const QString& colour);
    void setShortkey(const QString& text);
    // The length shown; a file that plays only a stored range shows "range of whole".
    void setDuration(quint64 value, bool inMs);
    void editAlias(bool start);
    void editShortkey(bool start);
    bool loadFileSettings();
    void saveFileSettings();
    void refreshRow();

    const QString& filePath() const { return m_filePath; }
    const QString& alias() const { return m_alias; }
    const QString& colourTag() const { return m_colourTag; }
    const QString& shortkey() const { return m_shortkey; }
    const QString& durationText() const { return m_durationText; }
    const QDateTime& fileModified() const { return m_fileModified; }
    bool hasMenu() const;
    QShortcut* shortcut() const { return m_shortcut; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* keyLabel() const { return m_keyLabel; }
    QLabel* sizeLabel() const { return m_sizeLabel; }
    QLineEdit* lineEdit() const { return m_lineEdit; }
    QToolButton* iconButton() const { return m_iconButton; }
    QPushButton* menuButton() const { return m_menuButton; }

public slots:
    void on_iconButton();
    void on_menuButton();
    void on_editfinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showElidedAlias();
    void applyMenuChoice(QAction* chosen);

    playerWidgetItem* m_owner;
    QString m_filePath;
    QString m_alias;
    QIcon m_icon;
    QString m_colourTag = QStringLiteral("transparent");
    QString m_shortkey;
    QShortcut* m_shortcut = nullptr;
    QString m_durationText;
    QDateTime m_fileModified;
    QString m_problem; // why the file cannot be played; empty when it can

    QToolButton* m_iconButton = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QLabel* m_keyLabel = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QPushButton* m_menuButton = nullptr;

    static QString rangeToolTip();
    friend class playerWidgetItem;
};

class playerWidgetItem : public QTableWidgetItem
{
public:
    static constexpr int kType = QTableWidgetItem::UserType;

    playerWidgetItem(const QFileInfo& file, bool withMenu);
    ~playerWidgetItem() override;

    playerWidget* widget() const { return m_widget.data(); }

private:
    QPointer<playerWidget> m_widget; // owned until a table takes it as a cell widget
    friend void appendTableRow(QTableWidget* table, playerWidgetItem* item, bool makeCurrent);
};

// The row widget of a table item, or null for another kind of item.
playerWidget* rowWidget(const QTableWidgetItem* item);
// A new last row holding item and its widget; current when asked.
void appendTableRow(QTableWidget* table, playerWidgetItem* item, bool makeCurrent);
