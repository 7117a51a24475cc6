#pragma once
// A whole main window for the Options dialog's wiring tests, and a stand-in user who answers
// the modal boxes (file choosers, the password question, message boxes) as they come up.

#include "app/main/mainwindow.h"
#include "shellmain.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

class ModalAnswerer : public QObject
{
public:
    QString saveAs; // what a save chooser is given
    QString openFile; // what an open chooser is given
    QString password; // typed into an input dialog
    bool yes = false; // the answer to a yes/no box
    QStringList boxes; // "title|text" of each message box answered
    QStringList prompts; // titles of the input dialogs answered
    int fileChoosers = 0;

    ModalAnswerer()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::answer);
        m_timer.start();
    }

private:
    void answer()
    {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible())
            return;
        if (auto* chooser = qobject_cast<QFileDialog*>(m)) {
            ++fileChoosers;
            chooser->selectFile(chooser->acceptMode() == QFileDialog::AcceptSave ? saveAs : openFile);
            static_cast<QDialog*>(chooser)->accept(); // QFileDialog::accept checks the name
        } else if (m->objectName() == QLatin1String("choosename")) {
            // The name prompt asking for a password.
            prompts << m->windowTitle();
            auto* field = m->findChild<QLineEdit*>(QStringLiteral("name"));
            auto* ok = m->findChild<QPushButton*>(QStringLiteral("OK"));
            if (field && ok) {
                field->setText(password);
                ok->click();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(m)) {
            boxes << box->windowTitle() + "|" + box->text();
            if (QAbstractButton* b = box->button(yes ? QMessageBox::Yes : QMessageBox::No))
                b->click();
            else
                box->accept();
        }
    }
    QTimer m_timer;
};

class OptionsWiringTest : public ::testing::Test
{
protected:
    void SetUp() override { start(); }
    void TearDown() override { w.reset(); }
    // A main window as at program start, after its second phase.
    void start()
    {
        w.reset();
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
    }
    template <class T> T* option(const char* name) const { return w->options()->findChild<T*>(QLatin1String(name)); }
    std::unique_ptr<MainWindow> w;
};
