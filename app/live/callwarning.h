#pragma once
// Two small dialogs that ask the user about a call: the incoming-call pop-up (pick up, ignore,
// reject) and the confirmation to call a station that arrived from a station URI.

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

class callwarning : public QDialog
{
    Q_OBJECT
public:
    explicit callwarning(QWidget* parent = nullptr);

    // The caller's name comes from the far end: shown as plain text.
    void setMessage(const QString& text);
    // Where the shown question goes for the instance manager (empty withdraws it).
    void setRemoteWarningSink(std::function<void(const QString&)> sink) { m_sink = std::move(sink); }

signals:
    void cwbutton(QString button);

public slots:
    void on_pickup_clicked();
    void on_ignore_clicked();
    void on_reject_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_label;
    QPushButton* m_reject;
    QPushButton* m_ignore;
    QPushButton* m_pickup;
    std::function<void(const QString&)> m_sink;
};

class asktocall : public QDialog
{
    Q_OBJECT
public:
    explicit asktocall(QWidget* parent = nullptr);

    void setTexts(const QString& message, const QString& action);

signals:
    void Call(bool on);
    void hideme();

public slots:
    void on_call_clicked();
    void on_reject_clicked();

private:
    QLabel* m_label;
    QPushButton* m_call;
    QPushButton* m_reject;
};
