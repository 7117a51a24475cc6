// The manager's service build: runs under systemd, or in the console with "-e", and installs,
// removes, starts, stops and queries its own unit.

#include "manager/service/managerservice.h"

int main(int argc, char** argv)
{
    ManagerService service(argc, argv);
    service.setServiceDescription(QStringLiteral("BrenvaManager"));
    service.setStartupType(0);
    return service.exec();
}
