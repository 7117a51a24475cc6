#pragma once
// The settings file of an instance: an INI file that only its user can read (it holds
// enciphered secrets and the installation's choices). Qt writes it to a temporary file that is
// renamed over the old one, so a crash never leaves half a file.

#include <QString>

#include <memory>

class QSettings;

// Opens (and, when missing, creates with mode 0600) the INI file at path. An existing file that
// others may read is narrowed to 0600, with a log line. A file that is no settings file (damaged,
// or something else under that name) is renamed out of the way with the time in its new name,
// which *setAside receives, and a new file is started: it is never overwritten.
std::unique_ptr<QSettings> openSettingsFile(const QString& path, QString* setAside = nullptr);

// Makes the settings file of a new instance (its folder too, mode 0600). An empty text when it
// exists now, else why it cannot be made.
QString createSettingsFile(const QString& path);

// Writes what is pending to the disk now; the file keeps mode 0600. False, with a log line,
// when the file cannot be written (the old file then stays as it was).
bool syncSettingsFile(QSettings& settings);
