#pragma once
// The automatic-redial countdown dialog, as the controller uses it. Its behaviour comes with
// the phonebook and station windows; only the interface stands here.

#include <QDialog>

class Redial : public QDialog
{
    Q_OBJECT
public:
    explicit Redial(QWidget* parent = nullptr);
    ~Redial() override;

    // Sets the countdown [s] and the number of tries, and refills the tries left.
    void SetRedial(int delay, int tries);

    int tries = 0; // configured number of tries
    int triesUsed = 0; // a redial is in progress while the two differ

signals:
    // The countdown ran out or the user pressed "Redial now".
    void timeout();
};
