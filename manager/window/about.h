#pragma once
// About: the manager's About dialog, its logo beside "BrenvaManager v <version>" and OK.

#include <QDialog>

class QLabel;

class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget* parent = nullptr);
    QString infoText() const;

private:
    QLabel* m_info = nullptr;
};
