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
};

// Skips argument 0. Stops at the first existing file whose suffix is exactly "brup".
FirstPassResult commandLineFirstPass(const QByteArrayList& args, const QString& home);

struct SecondPassResult {
    QStringList stationUris; // "qirast..."
    QStringList books; // contain "csv"
};
SecondPassResult commandLineSecondPass(const QByteArrayList& args);
