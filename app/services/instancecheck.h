#pragma once
// The instance check: which other instances of the program this user runs, and whether one of
// them belongs to another login session. Each instance holds a lock file named after its login
// session and process id in a private folder of XDG_RUNTIME_DIR for as long as it runs; a file
// whose process is gone counts for nothing and is removed.

#include <QString>

#include <memory>

class QLockFile;

// The login session of this process: XDG_SESSION_ID, else the kernel's audit session, else "-".
QString currentLoginSession();
// The executable's base name (without extension) must be name, in any letter case.
bool executableNameIs(const QString& path, const QString& name);

class InstanceMarker
{
public:
    // folder: where the markers live (created private when missing); session: this process's.
    InstanceMarker(const QString& folder, const QString& session);
    ~InstanceMarker();

    bool held() const; // this process's marker is in place
    struct Census {
        int sameSession = 0; // this one included
        int otherSession = 0;
    };
    // Live markers now; stale ones are removed on the way.
    Census census() const;
    static QString defaultFolder();

private:
    QString m_folder;
    QString m_session;
    std::unique_ptr<QLockFile> m_lock;
};
