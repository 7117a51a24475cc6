#pragma once

#include <QDate>
#include <QString>

// Naming of the main log file by the "Options/LoggingDays" rule and today's date.
QString logFileName(const QString& folder, int loggingDays, QDate today);

// Whether an existing log file is emptied before use: never for rule 6, always at program
// start for rule 0 or below, otherwise when last modified before today.
bool logFileIsStale(int loggingDays, QDate lastModified, QDate today);
