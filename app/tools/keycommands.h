#pragma once
// The keyboard command editor and the table of key bindings behind it: each binding maps a key
// with its modifiers to one command number per context (player, editor, live window). Lives for
// the whole run; the main window's key filter asks it which commands a key stands for.

#include <QDialog>
#include <QList>
#include <QRect>
#include <QStringList>

class QComboBox;
class QKeyEvent;
class QPushButton;
class QSettings;
class QTableWidget;
class QToolButton;

struct KeyCommandEntry {
    int key = 0; // Qt::Key; 0: the row has no key yet
    int modifiers = 0; // the whole Qt::KeyboardModifiers of the press
    int player = 0;
    int editor = 0;
    int live = 0;
    bool operator==(const KeyCommandEntry&) const = default;
};

// Swallows mouse-wheel events of a widget without keyboard focus, so that scrolling the table
// never changes a combo box under the pointer.
class MouseWheelWidgetAdjustmentGuard : public QObject
{
    Q_OBJECT
public:
    explicit MouseWheelWidgetAdjustmentGuard(QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class KeyCommands : public QDialog
{
    Q_OBJECT
public:
    enum Command {
        None = 0,
        Play = 1,
        PlayPause = 2,
        PlayStop = 3,
        Stop = 4,
        Mic = 5,
        Connect = 6,
        Record = 7,
        PlayVolumeUp = 12,
        PlayVolumeDown = 13,
        Previous = 14,
        Next = 15,
        Ignore = 20,
        CommandCount = 21
    };

    // settings: the process-wide settings object (may be null: nothing is read or written).
    explicit KeyCommands(QSettings* settings, QWidget* parent = nullptr);

    // Context lists, bindings from the settings (or the defaults), validity filter, table.
    void Reload();
    // Empty while the dialog captures keys; otherwise {player, editor, live} of the first
    // binding of this key and modifiers, or {0, 0, 0}.
    QList<int> HandleKey(QKeyEvent* event);
    QString KeyName(int key, int modifiers) const;
    void retranslate();

    const QList<KeyCommandEntry>& entries() const { return m_entries; }
    QTableWidget* table() const { return m_matrix; }
    const QStringList& commandNames() const { return m_names; }
    const QList<int>& playerList() const { return m_playerList; }
    const QList<int>& editorList() const { return m_editorList; }
    const QList<int>& liveList() const { return m_liveList; }
    // The built-in bindings, before the validity filter.
    static QList<KeyCommandEntry> defaultBindings();

signals:
    void hideme();

public slots:
    void on_Ok_pressed();
    void on_Cancel_pressed();
    void on_Add_pressed();
    void on_Reset_pressed();
    void on_Default_pressed();
    void on_Delete_pressed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildForm();
    void setContextLists();
    QList<KeyCommandEntry> filtered(const QList<KeyCommandEntry>& list) const;
    void refillTable();
    void fillRow(int row);
    void setCommandNames();
    void setHeaderLabels();
    void fitColumns();
    QComboBox* makeCombo(const QList<int>& list, int value);

    QSettings* m_settings;
    QStringList m_names;
    QList<KeyCommandEntry> m_entries; // working list, in table order
    QList<KeyCommandEntry> m_committed;
    QList<int> m_playerList, m_editorList, m_liveList;
    QRect m_geometry;

    QToolButton* m_add = nullptr;
    QToolButton* m_reset = nullptr;
    QToolButton* m_default = nullptr;
    QToolButton* m_delete = nullptr;
    QTableWidget* m_matrix = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_ok = nullptr;
};
