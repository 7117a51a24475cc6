#pragma once
// The update service's version file: "version=", "download=", "instructions=" and any number of
// "history_<version>=" items, each value in double quotes. Read from the network, so every
// offset is checked: a short or damaged file gives empty values, never a read past its end.

#include <QByteArray>
#include <QString>

struct UpdateAnnouncement {
    bool hasVersion = false;
    QString version;
    bool hasDownload = false;
    QString download;
    bool hasInstructions = false;
    QString instructions;
    // The history of every announced version newer than the running one, in file order, each
    // as its version followed by its text.
    QString history;
};

// 1 when newv is newer than oldv, 0 when equal, -1 when older. More dot-separated parts win
// before any value is compared; a part that is no number counts as 0.
int compareVersions(const QString& newv, const QString& oldv);

// A history entry's key longer than this is no version and is left out. [bytes]
constexpr qsizetype kMaxHistoryKey = 64;
// The history kept (and stored in the settings) stops before the entry that would pass this.
// [characters]
constexpr qsizetype kMaxHistory = 256 * 1024;

UpdateAnnouncement parseVersionFile(const QByteArray& body, const QString& runningVersion);
