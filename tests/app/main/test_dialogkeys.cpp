// Enter in a dialog that has an Ok presses Ok, with the focus where the user types: each
// dialog opened as the user opens it, from the main window.

#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/options/optionsdialog.h"
#include "app/shellmain.h"
#include "phonebook/addstation.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{

struct DialogCase {
    const char* name;
    const char* action; // the menu entry that opens it; null: opened by open
    const char* field; // the object names of the fields, the first one shown takes the focus
    bool enterIsOk; // false: Enter is the dialog's own key there
};

void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

// The first of the '|'-separated names that a shown dialog shows, its tab brought to the front;
// null when none is.
QWidget* shownField(const char* names)
{
    for (const QString& name : QString::fromLatin1(names).split(QLatin1Char('|')))
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(top);
            QWidget* field = d && d->isVisible() ? d->findChild<QWidget*>(name) : nullptr;
            if (!field)
                continue;
            for (QWidget* w = field; w != d; w = w->parentWidget())
                if (auto* tabs
                    = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
                    if (const int i = tabs->indexOf(w); i >= 0)
                        tabs->setCurrentIndex(i);
            if (field->isVisible())
                return field;
        }
    return nullptr;
}

// The dialog's own Ok (not one of a window it holds).
QPushButton* okOf(QDialog* d)
{
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->window() == d && (b->objectName() == QLatin1String("OK") || b->objectName() == QLatin1String("Ok")))
            return b;
    return nullptr;
}

using EnterPressesOk = WithMainWindow<::testing::TestWithParam<DialogCase>>;

TEST_P(EnterPressesOk, WithTheFocusInTheUsualField)
{
    const DialogCase c = GetParam();
    auto* entry = w->findChild<QAction*>(QLatin1String(c.action));
    ASSERT_NE(entry, nullptr) << c.action;
    ASSERT_TRUE(entry->isEnabled()) << c.action;
    entry->trigger();
    QWidget* field = nullptr;
    // Some fill their lists once shown.
    QTest::qWaitFor([&] { return (field = shownField(c.field)) != nullptr; }, 5000);
    ASSERT_NE(field, nullptr) << "no dialog shows " << c.field;
    auto* d = qobject_cast<QDialog*>(field->window());
    ASSERT_NE(d, nullptr);
    QPushButton* ok = okOf(d);
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->isVisible());
    // The station editor takes Ok only with a name and a destination.
    if (auto* station = qobject_cast<addstation*>(d)) {
        station->findChild<QLineEdit*>(QStringLiteral("Name"))->setText(QStringLiteral("Enter test"));
        station->findChild<QLineEdit*>(QStringLiteral("Server"))->setText(QStringLiteral("127.0.0.1:5004"));
    }
    ASSERT_TRUE(ok->isEnabled());
    d->activateWindow();
    field->setFocus(Qt::OtherFocusReason);
    QSignalSpy pressed(ok, &QPushButton::clicked);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pressed.count(), c.enterIsOk ? 1 : 0);
    if (!c.enterIsOk)
        d->hide();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, EnterPressesOk,
    ::testing::Values(DialogCase { "SelectAudioIO", "actionAudio_IO", "asio|inputdevices|AudioInput", true },
        DialogCase { "SelectVideoOutput", "actionVideo_IO", "VideoOutput", true },
        DialogCase { "Options", "actionOptions", "Password", true },
        DialogCase { "AddAStation", "actionAdd_Station", "Server", true },
        DialogCase { "PhonebookFromAUrl", "actionPhonebook_from_Internet", "lineEdit", true },
        // Enter is a key the user binds there.
        DialogCase { "KeyboardCommands", "actionKeyboard_Commands", "matrix", false }),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
