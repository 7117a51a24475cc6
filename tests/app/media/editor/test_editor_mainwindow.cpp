// The editor from the main window's File menu: the entry is on, it makes the editor with the
// controller's play file and the options' publish entries, a second trigger only shows it, and
// the editor's Done deletes it (and its scratch folder) through the queued hide request.

#include "app/media/editor/editorwindow.h"
#include "app/shellmain.h"

#include <QAction>
#include <QDir>
#include <QSettings>
#include <QTest>

namespace
{

TEST(EditorFromMainWindow, MenuEntryMakesShowsAndDeletesTheEditor)
{
    MainWindow w(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(w));
    w.settings()->setValue("Upload/FTP/On", true);
    QAction* entry = w.findChild<QAction*>("actionAudio_Editor");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());

    entry->trigger();
    QPointer<Edit> edit = w.editor();
    ASSERT_FALSE(edit.isNull());
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->parent(), &w);
    EXPECT_TRUE(edit->actions().ftp->isVisible());
    EXPECT_FALSE(edit->actions().aft->isVisible());
    const QString scratch = edit->scratchFolder();
    EXPECT_TRUE(QDir(scratch).exists());

    entry->trigger();
    EXPECT_EQ(w.editor(), edit.data());

    edit->on_DoneAction();
    EXPECT_FALSE(edit.isNull()); // the hide request is queued: the signal returns first
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
    EXPECT_EQ(w.editor(), nullptr);
    EXPECT_FALSE(QDir(scratch).exists());
}

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
