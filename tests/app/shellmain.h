#pragma once
// The main() of the tests that build a whole main window: a home, data and runtime folder of
// their own, the application names, the program host, and the instance check told the test's
// program name, and the live window's boxes answered at once.

#include "app/live/studiowindow.h"
#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/main/windowhelpers.h"
#include "app/services/programhost_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// The host of the main windows the tests make: made by runShellTests inside the application's
// lifetime, so that the notices it still holds at the end go before the application does.
inline ProgramHost*& shellHostOf()
{
    static ProgramHost* host = nullptr;
    return host;
}

inline ProgramHost& shellHost()
{
    return *shellHostOf();
}

inline int runShellTests(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8()); // pipes and instance markers of this test only
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quendal");
    QCoreApplication::setApplicationName("Brenva");
    setExpectedProgramName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    // The live window's boxes are answered, not waited on.
    setMessageBoxRunner([](QMessageBox&) { return int(QMessageBox::Ok); });
    AppProgramHost host;
    shellHostOf() = &host;
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    shellHostOf() = nullptr;
    return rc;
}

// Shows the window and waits until its second start-up phase has run.
inline bool showThroughPhaseTwo(MainWindow& w)
{
    QSignalSpy phase2(&w, &MainWindow::phaseTwoDone);
    w.show();
    return phase2.wait(5000);
}

// A test with a main window shown through its start-up (Base: ::testing::Test, or a
// parameterised one).
template <class Base = ::testing::Test> class WithMainWindow : public Base
{
protected:
    void SetUp() override
    {
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
    }
    void TearDown() override { w.reset(); }
    std::unique_ptr<MainWindow> w;
};
