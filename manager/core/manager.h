#pragma once
// Manager: the instance manager's core, one per manager process. It keeps the managed instances
// of the main program (each one named by its settings file), starts, watches, restarts and
// stops them, holds the manager's end of the link "BRMANAGERQT", reads and writes the
// configuration files, and reports each instance as one row of five texts. Everything runs in
// the thread that made it; only the link's hub object lives in a thread of its own.
//
// Trust on the link: a peer is who its socket says it is (same user, its real process id), not
// what it writes. A peer cannot take over an instance another process runs, cannot name the
// process the manager ends, and can name as its program only the one its process runs.

#include "manager/core/instancekey.h"
#include "manager/core/managedinstance.h"
#include "manager/core/statusblock.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <sys/types.h>

class Logging;
class ManagerExtension;
class RateLimitedLog;
class MultiCastSocketServer;
class QSettings;
class QTimer;

class Manager : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QSettings* global = nullptr; // the global settings file; required, not owned
        QString pipeName = QStringLiteral("BRMANAGERQT");
        // The manager's own executable; the program is looked for beside it. Empty: this
        // process's.
        QString ownExecutable;
        int watchdogMs = 1000; // [ms] one watchdog tick
        int startWaitMs = 2000; // [ms] for a started process to run
        int endWaitMs = 2000; // [ms] for an ended process to go, each of terminate and kill
        // Made for every new instance; null: instances have no provider.
        std::function<InstanceProvider*(Manager& manager, InstanceKey key)> providerFactory;
    };

    explicit Manager(Options options, QObject* parent = nullptr);
    ~Manager() override;

    // Bridges plug in here (not owned). Add before the configuration is opened to see it.
    void addExtension(ManagerExtension* extension);
    void removeExtension(ManagerExtension* extension);

    // ---- instances
    using InstanceMap = std::map<InstanceKey, ManagedInstance>;
    const InstanceMap& instances() const { return m_instances; }
    static InstanceKey instanceKey(const QString& settingsPath) { return instanceKeyOf(settingsPath); }
    const ManagedInstance* findInstance(InstanceKey key) const;
    InstanceKey instanceKeyByNumber(int number) const; // 0: no instance has it
    void addInstance(InstanceKey key, const QString& exe, const QString& settings, int port, int limit, int flags);
    int removeInstance(InstanceKey key, bool renumber); // the removed number
    int replaceInstance(InstanceKey oldKey, InstanceKey newKey, const QString& exe, const QString& settings, int port,
        int limit, int flags);
    void removeAllInstances();
    void sendStatusUpdate(InstanceKey key);
    void refreshAllRows();
    // The five row fields of an instance for a status code; empty for -2.
    QStringList statusRow(InstanceKey key, int statusCode) const;

    // ---- published values
    void resetInstanceCache(InstanceKey key);
    // The one publishing path: gated on an Ember+ port above 0, handed to every extension.
    void distributeParameter(InstanceKey key, int qirapar, int value, const QByteArray& data);

    // ---- link
    // Accepted or refused; publishes what changed.
    bool parseStatusBlock(InstanceKey key, const QByteArray& block);
    MultiCastSocketServer* linkHub() const { return m_hub; }

    // ---- processes
    void queueStart(InstanceKey key);
    void createProcess(InstanceKey key);
    void startProcess(InstanceKey key);
    void stopProcess(InstanceKey key, bool force);
    void restartInstance(InstanceKey key);
    const QList<InstanceKey>& startQueue() const { return m_startQueue; }
    // The arguments an instance is started with.
    static QStringList startArguments(int emberPort, const QString& settingsPath);

    // ---- configuration
    void loadPaths();
    void savePaths();
    void openConfiguration(const QString& path);
    void loadSettings();
    // False when the file could not be written (told in the log and by StatusMessage).
    bool saveSettings();
    QSettings* configuration() const { return m_config; }
    QSettings* globalSettings() const { return m_global; }
    QString executablePath() const { return m_exePath; }
    void setExecutablePath(const QString& path) { m_exePath = path; }
    QString logFolder() const { return m_logFolder; }
    void setLogFolder(const QString& folder) { m_logFolder = folder; }
    int emberInterfaceIndex() const { return m_emberInterface; }
    void selectEmberInterface(int index);
    void applyEmberInterface();
    // The interface choices of the instances wizard: "Default" (-1), then each interface with an
    // address that is up and running and neither loopback nor point-to-point, with its type.
    struct InterfaceChoice {
        QString text;
        int index;
    };
    static QList<InterfaceChoice> interfaceChoices();
    QHostAddress ownAddress() const { return m_ownAddress; }
    QHostAddress listenAddress() const { return m_listenAddress; }
    // The consumers the Ember+ providers admit ("Options/EmberAllowedPeers"); empty: any that
    // reaches the listening address.
    QStringList emberAllowedPeers() const { return m_emberPeers; }
    void setEmberAllowedPeers(const QStringList& peers);
    // The users, besides the one the manager runs as, whose programs on this computer may
    // control the instances over Ember+ and OSC ("Options/AllowedUsers": names or numbers).
    QStringList allowedUsers() const { return m_allowedUsers; }
    const std::vector<uid_t>& allowedUserIds() const { return m_allowedUserIds; }
    // The most consumers one Ember+ provider serves at once ("Options/EmberMaxConsumers").
    int emberMaxConsumers() const { return m_emberMaxConsumers; }
    Logging* logging() const { return m_logging; }

signals:
    void doubleDetect();
    void StatusMessage(const QString& message);
    void StatusRemove(int number);
    void StatusUpdate(int number, const QString& row);
    void EditInstance(int, int);
    // The address Ember+ providers listen on, or the peers they admit, may have changed.
    void listenAddressChanged(const QHostAddress& address);

public slots:
    void loggingUpdate();
    void loggingSet(bool on);
    void loggingOpenLoc();
    void processStartCascaded();
    void processStarted();
    void processFinished(int exitcode);
    void processChanged(QProcess::ProcessState state);
    void processError(QProcess::ProcessError error);
    void commPipeConnectedToServer();
    void commPipeMessageReceive(QByteArray data, quint16 sender);
    void commPipeMessageSend(QByteArray data, quint16 destination);
    void watchdogOnTimer();
    // One command for an instance (by key); the "Restart" command is the manager's own.
    void instanceDataSend(uint key, int qirapar, int value, QByteArray data);
    // A consumer came or went: its line, counted per peer as refusals are.
    void clientAdded(uint esnr, QString mess, QString peer);
    void clientRemoved(uint esnr, QString mess, QString peer);

private:
    ManagedInstance* instance(InstanceKey key);
    InstanceKey keyOfProcess(QObject* process) const;
    QString prefix(InstanceKey key) const; // "n|" for log lines
    void logInfo(const QString& text) const;
    void logWarning(const QString& text) const;
    bool peerOwnsInstance(const ManagedInstance& m, qint64 peerPid) const;
    // Whether pid runs m's program (or a script that is m's program) on m's settings file.
    bool runsInstanceProgram(qint64 pid, const ManagedInstance& m) const;
    // True when a program the manager did not start runs key's settings file: the instance is
    // held, not started.
    bool holdForRunningProgram(InstanceKey key);
    void watchHeld(InstanceKey key);
    // Ends a program the manager did not start: its session's group when it leads one, else the
    // process alone; SIGTERM, then SIGKILL. True when it is gone.
    bool endForeignProgram(qint64 pid, quint64 startTime);
    bool endProcessById(ManagedInstance& m, bool force);
    // Sends sig to the process group the manager started m in and waits up to endWaitMs for all
    // of it to end; true when it did.
    bool endGroup(ManagedInstance& m, int sig);
    void publishChanges(InstanceKey key, ManagedInstance& m, const statusblock::StatusBlock& b);
    void rowDue(InstanceKey key);
    static constexpr int kRowSettleMs = 1000; // [ms] consumers' comings and goings shown at most this often
    // The process the manager started for key ended or failed before the instance ran.
    void startFailed(InstanceKey key, const QString& why);
    // Counts a start that has not reported yet; true when it was found hung and ended.
    bool startOverdue(InstanceKey key);
    // tick: the next second of a countdown the log already has (shown, not logged).
    void sendDownRow(InstanceKey key, bool tick = false);
    void emitRow(int number, const QString& row, bool tick);
    bool m_countdownTick = false;

    Options m_options;
    QSettings* m_global = nullptr;
    QSettings* m_config = nullptr; // the open ".brma", or null
    bool m_configUnwritten = false; // the last save of m_config failed
    void renewConfiguration();
    QTimer* m_watchdog = nullptr;
    MultiCastSocketServer* m_hub = nullptr;
    QString m_exePath;
    QString m_logFolder;
    InstanceMap m_instances;
    std::map<qint32, InstanceKey> m_pipeIds;
    // The process behind each bound sender id when it bound: an id that a later participant
    // got is not taken for the instance.
    std::map<qint32, qint64> m_pipePids;
    QList<InstanceKey> m_startQueue;
    quint32 m_stateFlags = 0; // bit 0: a start is in progress
    InstanceKey m_starting = 0; // the instance whose start set bit 0
    InstanceKey m_stopping = 0; // the instance stopProcess is ending: its end is no failure
    Logging* m_logging = nullptr;
    QHostAddress m_ownAddress;
    // Without a chosen interface the providers listen on loopback only.
    QHostAddress m_listenAddress = QHostAddress::LocalHost;
    QStringList m_emberPeers;
    QStringList m_allowedUsers;
    // The lists as the open configuration holds them, and what they read as: written back so.
    QVariant m_emberPeersAsRead;
    QStringList m_emberPeersRead;
    QVariant m_allowedUsersAsRead;
    QStringList m_allowedUsersRead;
    std::vector<uid_t> m_allowedUserIds;
    int m_emberMaxConsumers = 16;
    QList<InstanceKey> m_rowsDue; // rows to show again once consumers settle
    QTimer* m_rowTimer = nullptr;
    std::unique_ptr<RateLimitedLog> m_consumerLines; // consumers coming and going, per peer
    int m_emberInterface = 0;
    QVariant m_nicAsRead; // "EmberNetworkNIC" as the open configuration holds it
    int m_nicLoaded = 0; // the interface it gave at load: while chosen, the value is kept
    int m_nextNumber = 0;
    std::vector<ManagerExtension*> m_extensions;
};
