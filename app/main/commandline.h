#pragma once
// The program's command line, read twice: before logging (Ember+ port, a settings file that
// makes this run a managed instance) and after the phonebooks are loaded (station URIs, books).

#include <QByteArrayList>
#include <QString>
#include <QStringList>

// One argument as text: local 8-bit to UTF-8, then percent-decoded.
QString decodeArgument(const QByteArray& raw);

struct FirstPassResult {
    quint32 emberPort = 0;
    QString settingsFile; // absolute; empty: the data folder's own
    bool newFile = false; // settingsFile does not exist yet
};

// Skips argument 0. Stops at the first name whose suffix is exactly "brup" that is a file or
// does not exist yet (a new instance).
FirstPassResult commandLineFirstPass(const QByteArrayList& args, const QString& home);

struct SecondPassResult {
    QStringList stationUris; // "qira:" or "qirast:"
    QStringList books; // existing local files whose name contains "csv"
    QStringList bookUrls; // URLs that contain "csv": fetched under the download rules
    QStringList ignored; // contain "csv" but are neither
};
// Takes only station URIs, existing book files and URLs: a text that merely contains "csv" is
// never read as a path or fetched by accident.
SecondPassResult commandLineSecondPass(const QByteArrayList& args, const QString& home);

// Overwrites in place, after the program took its copy, what every local user could otherwise
// read in /proc/<pid>/cmdline for the whole run: a station link's user, password and seed (all
// but its scheme), and the user and password of any other URL (a phonebook's). Argument 0 and
// the other arguments stay.
void hideCredentialArguments(int argc, char** argv);

// The settings file a start with these arguments uses: the first pass's, or the data folder's.
QString settingsFileOf(const QByteArrayList& args, const QString& home, const QString& dataFolder);
