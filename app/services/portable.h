#pragma once
// Portable starts: the program runs from a removable drive and keeps its data folder there.

#include <QString>

struct PortableDrive {
    bool portable = false;
    QString mountPoint; // of the drive the file lies on
};

// The drive of path: its mount from mountinfo (the longest mount point that holds it) and the
// block device's "removable" flag below sysDevBlock (its own or, for a partition, its disk's).
PortableDrive portableDriveOf(const QString& path, const QString& mountinfo = QStringLiteral("/proc/self/mountinfo"),
    const QString& sysDevBlock = QStringLiteral("/sys/dev/block"));

// The user's desktop entry that hands "qira:" links to exe, in applicationsFolder. Written only
// when its text differs (then xdg-mime makes it the handler); true when it was written.
bool registerUriScheme(const QString& exe, const QString& applicationsFolder);

// Set once by the entry; the data folder follows it.
const PortableDrive& portableDrive();
bool isPortableDrive();
