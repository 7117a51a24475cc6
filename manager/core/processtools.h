#pragma once
// Processes by id, through /proc and kill(2): the start time tells a process from a later one
// that got the same id.

#include <QString>
#include <QtGlobal>

// Start time of process pid [clock ticks since boot]; 0 when there is no such process.
quint64 processStartTime(qint64 pid);
// Sends sig to pid only while pid is still the process that started at startTime (startTime 0
// is never matched). False when the process is gone, another one has its id, or kill failed.
bool signalSameProcess(qint64 pid, quint64 startTime, int sig);
// True while pid exists and started at startTime.
bool sameProcessAlive(qint64 pid, quint64 startTime);
// The executable process pid runs (canonical path); empty when unknown.
QString processExecutable(qint64 pid);
// The process group of pid; 0 when there is no such process.
qint64 processGroupOf(qint64 pid);
// True while a process of group pgid runs (zombies do not count).
bool processGroupAlive(qint64 pgid);
// Sends sig to every process of group pgid; never to this process's own group.
bool signalProcessGroup(qint64 pgid, int sig);
