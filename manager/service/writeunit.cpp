// Build tool: writes the user unit the install step puts where systemd finds a user's units,
// the same text that "brenva-manager-service -i" writes.
// Usage: brenva-manager-writeunit <installed service program> <unit file>

#include "manager/service/unitfile.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <service program> <unit file>\n", argv[0]);
        return 2;
    }
    ManagerUnit unit;
    unit.executable = QString::fromLocal8Bit(argv[1]);
    QString why;
    const QString text = managerUnitText(unit, &why);
    if (text.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text.toUtf8()) < 0) {
        std::fprintf(stderr, "%s cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
