// The main of the window's and wizards' tests: a runtime folder of their own, and no systemd
// there, so every systemctl call fails and no service is installed or running.

#include "manager/service/servicecontroller.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QtServiceController::setSystemctl(QStringLiteral("false"), 5000);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
