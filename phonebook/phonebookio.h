#pragma once
// The phonebook store: up to 100 books of stations, the current station, the History book
// of connected stations, last-used times and presence states, and the book files in the
// phonebook folder beside the settings file. Selecting a station copies it and hands the copy
// to the engine controller. GUI thread only.

#include "engine/station.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebookfetch.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MultiCastSocketServer;
class PhonebookController;
class QSettings;
struct initlive;

constexpr int kPhonebookMaxBooks = 100;
constexpr int kHistoryMaxEntries = 100;
constexpr int kLocalBook = 0;
constexpr int kUriBook = 1;
constexpr int kHistoryBook = 2;

class phonebookIO : public QObject
{
    Q_OBJECT
public:
    // settings: the process-wide settings object; the books lie in "Phonebooks" beside its
    // file. lib may be null (nothing is handed on then). Neither is owned.
    phonebookIO(QSettings* settings, PhonebookController* lib, QObject* parent = nullptr);
    ~phonebookIO() override;

    int bookCount() const { return int(m_books.size()); }
    // Null when there is no such book.
    Phonebook* book(int index) const;
    const StationProfile& current() const { return m_current; }
    int currentBook() const { return m_currentBook; }
    // The station the last station URI added, as stored (the call confirmation shows it).
    const StationProfile& lastStationFromUri() const { return m_lastFromUri; }
    int currentIndex() const { return m_currentIndex; }
    const QString& phonebookPath() const { return m_phonebookPath; }
    // A restore into another settings folder moves the books with it. Ends in a separator.
    void setPhonebookPath(const QString& path) { m_phonebookPath = path; }

    QString sipServer, sipUser;
    bool presenceOn = false;
    int presenceMax = 5;

    void SelectStation(int book, int index);
    void AddOrReplaceStation(int book, const StationProfile* station, int index);
    void RemoveStation(int book, int index);
    void RemovePhonebook(int book);
    void SelectStationByName(const QString& source, const QString& station);
    bool RestoreLastSelection();
    void LoadLastUsedTimes();
    void CollectSubscriptionNames(QStringList* slp);

    // Book files.
    void ResetToPlaceholder();
    int ReadPhonebookFile(const QString& file, const QString& source);
    int ParsePhonebook(const QByteArray& csv, const QString& file, const QString& source);
    // Writes the book's file. When another program changed the file since this store read or
    // wrote it, this store's changes (stations added, edited, removed) are applied to what the
    // file holds now, and the books of that file take the result.
    void SavePhonebook(int book);
    // False when nothing was written (the old file, if any, stays as it was).
    bool WritePhonebookFile(const QString& file, const QString& source, const QByteArray& csv);
    int ReloadPhonebookFromDisk(int book);
    int RebuildPhonebook(const QByteArray& csv, int book);
    void LoadStationIcons(const QString& file);
    // The CSV of a book's file: every book read from that file, in book order, so saving one
    // book of a Folder split keeps the others' rows.
    QByteArray BookFileText(int book) const;

    // Downloads. Sources are separated by ';': http(s), ftp, ftps, ftpes and sftp addresses are
    // fetched in turn off the GUI thread, anything else is read as a local or mounted file.
    // 0 when everything is done and the last source was stored, else 1 (failed, or still
    // fetching: DownloadFinished tells the end).
    int DownloadPhonebook(QString sources);
    void cancelDownloads();
    bool downloading() const { return m_fetch != nullptr; }
    // Stores fetched bytes under a safe form of fileName; false when nothing was stored.
    bool StoreDownloadedPhonebook(QByteArray data, QString fileName);
    void ApplyRoomsJson(QByteArray json, QString fileName, bool all);
    // Limits and time-outs of every fetch; the user agent text of HTTP requests.
    PhonebookFetchRequest fetchDefaults;
    QByteArray userAgent;

    // Sharing of the local book between instances on one phonebook folder.
    bool shared() const { return m_shared; }
    MultiCastSocketServer* watchPipe() const { return m_watchPipe; }
    // Every book file, plain, sealed under the password into folder (ending in a separator).
    // False with an empty password or when a file cannot be written.
    bool BackupPhonebooks(const QString& folder, const QString& password);
    // Restores the books of a backup folder. Every file is checked first; the phonebook folder
    // changes only when all of them are good. An empty password takes plain (old) files.
    bool RestorePhonebooks(const QString& folder, const QString& password);

signals:
    void InitStationList();
    void InitPhoneBookList(bool forceStationreload);
    void EditPhonebookEntry(int pb, int i);
    void UpdateLastUsed(QString& time);
    void NewGuestName(QString);
    void NewProfile(StationProfile*, int presence);
    // A station arrived from a URI: the user is asked before anything connects. action is
    // empty, or the text of the call button for a station that waits for calls.
    void AskToCall(QString name, QString action);
    // Asked with a source before it is fetched; the settings fill user and password for the
    // configured phonebook addresses. Direct connection only.
    void GetPhonebookCredentials(QString& url, QString* user, QString* pw);
    void PhonebookFromInternetOk();
    // A download failed or was refused: the windows show it.
    void DownloadError(QString title, QString text);
    // The queue of sources is done; result as DownloadPhonebook's.
    void DownloadFinished(int result);

public slots:
    void updateLastUsed();
    void AddLocalStation(StationProfile np, int pb, int i);
    void NewSelection(int booknr, int index);
    void NewSelection(QString name);
    void LoadAllPhonebooks();
    void SwitchToOrbekApp(bool);
    void setSipServer(QString srv, QString user);
    void setPresence(bool on, int max);
    void reloadCurrentStation();
    int selectProfilebyName(QString name, int currentphonebook = -1, bool saveit = false);
    void SetCallHistory(initlive* il);
    // True when the URI asked to connect at once; the station is stored, selected and the
    // user asked either way.
    bool AddStationFromURI(QString uri);
    void messageWatchPhoneBookPipe(QByteArray data, quint16 sender);
    void reloadDefaultUrl();
    void updateWithJSON(QJsonObject json);

private:
    // Writes a book of the store's own whose file is not on disk yet.
    void writeMissingBook(int book);
    bool validEntry(int book, int index) const;
    void writeLastUsed(const QString& name, const QString& text);
    void addDefaultStations(Phonebook& local);
    // Moves an existing fixed book file that yielded no station out of the way, so that the
    // book written in its place does not destroy what the user had.
    void setAsideUnreadable(const QString& file);
    // Null when the file cannot be opened; *cut set when it was too large to read whole.
    QByteArray readBookFile(const QString& file, bool* cut = nullptr) const;
    void createWatchPipe();
    void startNextDownload();
    void fetchFinished(const PhonebookFetchResult& result, bool http);
    void announceLocalBookChange();

    // What this store last read from or wrote to a book file.
    struct FileSnapshot {
        bool present = false; // the file existed
        QByteArray disk; // its bytes as read or written
        std::vector<std::string> rows; // the stations of its books then, as CSV rows
        bool partial = false; // the file held more than the books could take
    };
    void takeSnapshot(const QString& file, bool present, const QByteArray& disk, bool partial = false);
    std::vector<const StationProfile*> fileStations(const QString& file) const;
    // Applies this store's changes since the snapshot to the file's stations on disk; false
    // when the file cannot be written without losing stations.
    bool mergeWithDisk(int book);
    void takeMergedRows(const QString& file, const std::vector<StationProfile>& rows);
    // The entry of the book whose CSV row is row, nearest to index near; -1 when none.
    int indexOfRow(int book, const std::string& row, int near) const;
    bool m_parsePartial = false; // the last ParsePhonebook left stations out
    std::map<QString, FileSnapshot> m_snapshots;

    QSettings* m_settings;
    PhonebookController* m_lib;
    std::vector<std::unique_ptr<Phonebook>> m_books;
    StationProfile m_current {};
    StationProfile m_lastFromUri {};
    int m_currentBook = -1;
    int m_currentIndex = 0;
    QString m_phonebookPath;
    MultiCastSocketServer* m_watchPipe = nullptr;
    PhonebookFetch* m_fetch = nullptr;
    QStringList m_downloadQueue;
    QString m_currentSource;
    int m_downloadState = -1;
    bool m_shared = false;
};

// The plain books of a backup folder by file name; nothing when the folder holds no book or
// any file does not open with the password (an empty password takes the files as they are).
std::optional<std::map<QString, QByteArray>> readPhonebookBackup(const QString& folder, const QString& password);

// The file name a fetched book is stored under: its base name in a plain character set, ending
// in ".csv" or ".txt"; empty for a name that must not be written (the fixed books, dot files).
QString safeBookFileName(const QString& name);
// The book file name a "Content-Disposition" header gives, or empty.
QString bookNameFromDisposition(const QString& header);

// One station as its row of the book file, without the line end: what the store compares to
// tell its own changes from another program's.
std::string stationCsvRow(const StationProfile& station);

// The placeholder station that is current before the books are loaded.
StationProfile placeholderStation();
