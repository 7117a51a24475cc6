#pragma once
// Processes by id, through /proc and kill(2): the start time tells a process from a later one
// that got the same id.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Start time of process pid [clock ticks since boot]; 0 when there is no such process.
quint64 processStartTime(qint64 pid);
// Sends sig to pid only while pid is still the process that started at startTime (startTime 0
// is never matched). False when the process is gone, another one has its id, or kill failed.
bool signalSameProcess(qint64 pid, quint64 startTime, int sig);
// True while pid exists and started at startTime.
bool sameProcessAlive(qint64 pid, quint64 startTime);
// The same, and not a zombie that nobody has reaped yet.
bool sameProcessRunning(qint64 pid, quint64 startTime);
// The executable process pid runs (canonical path); empty when unknown.
QString processExecutable(qint64 pid);
// The process group of pid; 0 when there is no such process.
qint64 processGroupOf(qint64 pid);
// True while a process of group pgid runs (zombies do not count).
bool processGroupAlive(qint64 pgid);
// Sends sig to every process of group pgid; never to this process's own group.
bool signalProcessGroup(qint64 pgid, int sig);
// The command line of pid (its arguments, program first); empty when unknown.
QStringList processArguments(qint64 pid);
// The parent of pid; 0 when there is no such process.
qint64 parentOf(qint64 pid);
// The session of pid; 0 when there is no such process.
qint64 sessionOf(qint64 pid);
// Whether ancestor is pid or one of its ancestors.
bool descendsFrom(qint64 pid, qint64 ancestor);
// Whether an argument of pid (after its program) names the file settingsPath: as the manager
// passes it (percent-encoded) or as written, a relative one from the process's working folder.
bool namesFile(qint64 pid, const QString& settingsPath);
// The running processes (zombies aside) of this process's user, this process aside, whose
// arguments name settingsPath; those without an ancestor among them first.
std::vector<qint64> processesNaming(const QString& settingsPath);
