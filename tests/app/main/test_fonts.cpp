// The windows' font when the system's own sans-serif is another family (Debian's Noto fonts
// make Noto Sans the default): every window asks for DejaVu Sans, as the README says, and the
// player's counter is not drawn thin. A fontconfig file of the test's own stands in for such a
// system by putting DejaVu Serif first for sans-serif and monospace.

#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/player/player.h"
#include "app/options/optionsdialog.h"
#include "app/shellmain.h"
#include "app/tools/infowindow.h"
#include "app/tools/toolwindows.h"
#include "phonebook/choosestation.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "common/qtprint.h"

#include <cstdlib>

namespace
{

TEST(Fonts, EveryWindowAsksForDejaVuSans)
{
    ASSERT_EQ(QFontInfo(QFont(QStringLiteral("Sans Serif"))).family(), QStringLiteral("DejaVu Serif"))
        << "the stand-in system's sans-serif is not another family";
    MainWindow w(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(w));
    w.menuActions().player->trigger();
    w.findChild<QAction*>(QStringLiteral("actionAudio_Editor"))->trigger();
    w.ShowOptions();
    w.findChild<QAction*>(QStringLiteral("actionChoose_Station"))->trigger();
    w.tools()->ShowInfo(true);
    QApplication::processEvents();
    const struct {
        const char* what;
        QWidget* window;
    } windows[]
        = { { "main window", &w }, { "player", w.player() }, { "editor", w.editor() }, { "options", w.options() },
              { "station chooser", w.stationWindows()->chooser() }, { "statistics", w.tools()->statistics() } };
    for (const auto& win : windows) {
        SCOPED_TRACE(win.what);
        ASSERT_NE(win.window, nullptr);
        EXPECT_EQ(QFontInfo(win.window->font()).family(), QStringLiteral("DejaVu Sans"));
        // A label inside it, as drawn.
        for (QLabel* label : win.window->findChildren<QLabel*>()) {
            if (label->window() != win.window || !label->styleSheet().isEmpty())
                continue;
            EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("DejaVu Sans"))
                << label->objectName().toStdString();
            break;
        }
    }
    QLabel* counter = w.player()->playCounter();
    ASSERT_NE(counter, nullptr);
    counter->ensurePolished();
    EXPECT_GE(counter->font().weight(), QFont::Normal) << "the counter is drawn thin";
    EXPECT_TRUE(QFontInfo(counter->font()).fixedPitch()) << QFontInfo(counter->font()).family().toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    // Before the application reads the fonts: the system's rules, then sans-serif and monospace
    // turned to another family.
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("fonts.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test qual="any" name="family"><string>sans-serif</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>DejaVu Serif</string></edit>
  </match>
  <match target="pattern">
    <test qual="any" name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>DejaVu Serif</string></edit>
  </match>
</fontconfig>
)");
    f.close();
    qputenv("FONTCONFIG_FILE", conf.toUtf8());
    return runShellTests(argc, argv);
}
