#include "logging/logfilename.h"

QString logFileName(const QString& folder, int n, QDate today)
{
    auto num = [](int v, int width = 0) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); };
    const QString one = QStringLiteral("%1/log.%2.csv");
    switch (n) {
    case 2:
        return one.arg(folder, num(today.dayOfYear() % 2));
    case 3:
        return one.arg(folder, num(today.dayOfWeek()));
    case 4:
        return one.arg(folder, num(today.day(), 2));
    case 5:
        return one.arg(folder, num(today.dayOfYear(), 3));
    case 6:
        return QStringLiteral("%1/log.%2.%3.csv").arg(folder, num(today.year()), num(today.dayOfYear(), 3));
    default:
        if (n >= 7)
            return one.arg(folder, num(today.dayOfYear() % n));
        return QStringLiteral("%1/log.csv").arg(folder);
    }
}

bool logFileIsStale(int n, QDate lastModified, QDate today)
{
    return n > 0 && n != 6 && lastModified.isValid() && lastModified < today;
}
