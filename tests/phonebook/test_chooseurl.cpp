// The phonebook URL dialog: what OK and Cancel report, the text as typed, the reuse with a new
// text, and where it opens.
#include "phonebook/chooseurl.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Children are found by object name, so renaming a widget in the dialog makes these helpers return
// null.
class Dialog : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QSettings settings { dir.filePath("s.brup"), QSettings::IniFormat };
    QLineEdit* edit(ChooseURL& d) { return d.findChild<QLineEdit*>("lineEdit"); }
    QPushButton* button(ChooseURL& d, const char* name) { return d.findChild<QPushButton*>(name); }
};

} // namespace

TEST_F(Dialog, OkAndCancel)
{
    ChooseURL d(&settings, {});
    QSignalSpy url(&d, &ChooseURL::NewURL);
    QSignalSpy hide(&d, &ChooseURL::hideme);
    // With no text set, OK reports no URL but still asks to be hidden.
    button(d, "OK")->click();
    EXPECT_EQ(url.count(), 0);
    EXPECT_EQ(hide.count(), 1);

    d.SetURL("  https://books.example/a.csv ");
    button(d, "OK")->click();
    ASSERT_EQ(url.count(), 1);
    EXPECT_EQ(url[0][0].toString(), "  https://books.example/a.csv ");
    EXPECT_EQ(hide.count(), 2);

    button(d, "Cancel")->click();
    EXPECT_EQ(url.count(), 1);
    EXPECT_EQ(hide.count(), 3);

    // The result decides: 1 leaves the hide count at 3, while 0 asks to hide and raises it to 4.
    d.HideIfLoaded(1);
    EXPECT_EQ(hide.count(), 3);
    d.HideIfLoaded(0);
    EXPECT_EQ(hide.count(), 4);
}

TEST_F(Dialog, ShowsTheTextWithTheCursorAtItsEnd)
{
    ChooseURL d(&settings, {});
    d.SetURL("sftp://h.example/b.csv");
    d.show();
    // Focus and selection may change while the show events are handled, so these run before the
    // selection and the cursor are checked.
    QApplication::processEvents();
    EXPECT_EQ(edit(d)->text(), "sftp://h.example/b.csv");
    EXPECT_FALSE(edit(d)->hasSelectedText());
    EXPECT_EQ(edit(d)->cursorPosition(), edit(d)->text().size());
    d.close();
    // Reused with a new text.
    d.SetURL("ftp://x/c.csv");
    d.show();
    EXPECT_EQ(edit(d)->text(), "ftp://x/c.csv");
}

TEST_F(Dialog, StoredGeometryKeepsItsTopBelow20)
{
    settings.setValue("Geometry/ChooseURL", QRect(30, 0, 500, 130));
    QRect placed;
    // The callback catches the rectangle the dialog would be placed at: the stored top of 0
    // arrives as 20, the left edge of 30 unchanged.
    ChooseURL d(&settings, [&](QWidget*, QRect r) { placed = r; });
    d.show();
    EXPECT_EQ(placed.top(), 20);
    EXPECT_EQ(placed.left(), 30);
    d.move(40, 60);
    d.close();
    // Compared with geometry() and not with (40, 60), because move() places the window frame while
    // geometry() leaves the frame out.
    EXPECT_EQ(settings.value("Geometry/ChooseURL").toRect().topLeft(), d.geometry().topLeft());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
