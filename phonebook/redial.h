#pragma once
// The automatic-redial countdown: a small application-modal dialog that shows why the last
// call failed, the seconds left and the tries left, and offers "Redial now" and Cancel. The
// controller keeps one for the run when automatic redial is on; timeout() means "dial again".

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QTimer;

class Redial : public QDialog
{
    Q_OBJECT
public:
    explicit Redial(QWidget* parent = nullptr);
    ~Redial() override;

    // Sets the countdown [s] and the number of tries, and refills the tries left.
    void SetRedial(int delay, int tries);
    // Starts a countdown; false (and the tries refilled) when no tries are left.
    bool StartRedial(const QString& errorText, const QString& target);

    int delay() const { return m_delay; }
    int tries() const { return m_tries; }
    int triesLeft() const { return m_triesLeft; }
    int secondsLeft() const { return m_secondsLeft; }
    bool counting() const;
    QString countText() const;
    QString triesText() const;

signals:
    void timeout();

public slots:
    // One second of the countdown (the dialog's own 1000 ms timer; tests call it directly).
    void sectimer();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

private:
    void showCount();

    QLabel* m_errortext;
    QLabel* m_redialcount;
    QLabel* m_triescount;
    QDialogButtonBox* m_buttonBox;
    int m_delay = 0;
    int m_tries = 0;
    int m_secondsLeft = 0;
    int m_triesLeft = 0;
    QTimer* m_timer;
};
