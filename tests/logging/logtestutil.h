#pragma once

#include "logging/log.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// Reads the log file back as lines, after a flush.
inline QStringList readLogLines(const QString& path)
{
    log_flush();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
