#pragma once
// The telephone key pad of the live window for SIP stations without a fixed destination: the
// entry line (DialInput), the twelve keys with undo, delete and the recent numbers (DialPad),
// and the pop-up list of recent numbers (DialHistory). While a call is up each key also sends
// its DTMF tone. The history lives under "Options/Dailhistory", read at construction and
// written at destruction. GUI thread only.

#include <QFrame>
#include <QPointer>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSettings;
class StationLink;

class DialInput : public QFrame
{
    Q_OBJECT
public:
    explicit DialInput(QWidget* parent = nullptr);
    QPushButton* ClearButton() const { return m_clear; }
    QLineEdit* EntryLine() const { return m_line; }

private:
    QLineEdit* m_line;
    QPushButton* m_clear;
};

class DialHistory : public QFrame
{
    Q_OBJECT
public:
    explicit DialHistory(QWidget* parent = nullptr);
    void ShowList(const QStringList& numbers);
    QListWidget* list() const { return m_list; }

signals:
    void clearHistory();
    void accept(QString number);

private slots:
    void on_listWidget_itemClicked(QListWidgetItem* item);
    void on_pushCancel_clicked();
    void on_pushClear_clicked();

private:
    QListWidget* m_list;
};

class DialPad : public QFrame
{
    Q_OBJECT
public:
    // Neither settings nor link is owned; link may be null (the keys then only type).
    DialPad(QSettings* settings, StationLink* link, QWidget* parent = nullptr);
    ~DialPad() override;

    void AttachInput(DialInput* input);
    // The number to call: the entry's first 254 characters.
    QString Number() const;
    // Puts the entry's text at the front of the history, once.
    void AddToHistory();
    const QStringList& history() const { return m_history; }
    DialHistory* historyPopup() const { return m_popup; }
    // The key of a code (1..9, 10 "*", 11 "0", 12 "#"), or null.
    QPushButton* key(int code) const;

public slots:
    void on_buttonRecent_clicked();
    void on_buttonUndo_clicked();
    void on_buttonDelete_clicked();
    void button_clicked();
    void clear_clicked();
    void selectionChanged();
    void clearHistory();
    void fromHistory(QString number);

private:
    void forgetSelection(bool remove);

    QSettings* m_settings;
    StationLink* m_link;
    QPointer<DialHistory> m_popup; // may belong to the parent's parent, which can go first
    QLineEdit* m_entry = nullptr;
    QStringList m_history; // newest first
    int m_selStart = 0, m_selLength = 0; // the last selection made in the entry
    QPushButton* m_keys[12] = {};
};
