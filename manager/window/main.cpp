// The manager's desktop build: its window with the tray icon. One per user: a second start
// ends at once.

#include "manager/core/managerstate.h"
#include "manager/service/managerservice.h"
#include "manager/window/managerwindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ManagerService::setIdentity();
    ManagerInstanceLock lock(managerStateFolder());
    if (!lock.tryLock())
        return 0;
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);
    ManagerWindow window;
    return app.exec();
}
