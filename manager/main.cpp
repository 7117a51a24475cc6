// The manager's service build: runs under systemd, or in the console with "-e", and installs,
// removes, starts, stops and queries its own unit.

#include "manager/service/managerservice.h"

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Its settings, configurations, lock and logs hold paths and set-ups: for its user only.
    ::umask(077);
    ManagerService service(argc, argv);
    service.setServiceDescription(QStringLiteral("BrenvaManager"));
    service.setStartupType(0);
    return service.exec();
}
