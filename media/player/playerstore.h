#pragma once
// What the sound-file player keeps in the settings file: its containers (folders), its pinned
// files and the values of each file (alias, colour, shortcut key, probed duration).
//
// Keys: every folder or file is stored under a key made from its absolute path that is unique
// per path ("u_" and the hexadecimal UTF-8 bytes, which survives settings files that ignore
// case). Settings written by older versions used the path with "/", ".", ",", "{", "}",
// blank, ":" and "_" removed: two paths could share one such key and the key of one folder
// could be found inside that of another. Those keys are still read; each is moved to the new
// form when the player starts (a legacy key can never begin with "u_", as it holds no "_").

#include <QDateTime>
#include <QString>
#include <QStringList>

class QSettings;

// The key of path (absolute, "/" as separator) in the new form.
QString playerPathKey(const QString& path);
// The key older versions made of path.
QString legacyPathKey(const QString& path);
// The path a new-form key stands for; empty for any other text.
QString pathOfPlayerKey(const QString& key);
// True when file lies in folder or in a folder below it (whole path components compared).
bool pathIsUnder(const QString& file, const QString& folder);

// The stored values of one file ("Player/Files/<key>/...").
struct PlayerFileValues {
    bool stored = false; // a group exists for the file
    QString name, tag, key, size;
    QDateTime modified; // invalid when absent
};

class PlayerStore
{
public:
    explicit PlayerStore(QSettings* settings);

    // Keys in the old form become keys in the new form; values of files whose old key cannot
    // be told apart from another existing file's are read for the first of them only.
    // Called once at start, before anything is read.
    void migrateLegacyKeys();

    QStringList containers() const; // stored folder paths, in key order
    void addContainer(const QString& folder);
    // The folder's entry goes, and the values of its files unless another container still
    // holds them.
    void forgetContainer(const QString& folder);

    QStringList pinned() const;
    bool isPinned(const QString& file) const;
    void pin(const QString& file);
    void unpin(const QString& file);

    PlayerFileValues fileValues(const QString& file) const;
    void setFileValues(const QString& file, const PlayerFileValues& values);

    // Removes the values of every file outside all containers.
    void cleanFileSettings();

    static QString containersGroup() { return QStringLiteral("Player/Containers"); }
    static QString pinnedGroup() { return QStringLiteral("Player/Pinned"); }
    static QString filesGroup() { return QStringLiteral("Player/Files"); }

private:
    QStringList pathsIn(const QString& group) const;
    void moveLegacyEntries(const QString& group);
    bool coveredByContainer(const QString& file) const;

    QSettings* m_settings;
};
