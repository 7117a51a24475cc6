#pragma once
// ManagedInstance: the manager's record of one instance of the main program, and the small
// interface through which the manager drives the instance's Ember+ provider.

#include "manager/core/instancekey.h"
#include "manager/core/publishedvalues.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class QProcess;

// One instance's Ember+ provider as the manager sees it. The provider lives in the manager's
// thread; the manager deletes it when the instance goes.
class InstanceProvider
{
public:
    virtual ~InstanceProvider() = default;
    // (Re)opens the listener on port of the shared address; 0 closes it.
    virtual void emberSocketInit(int port) = 0;
    virtual bool isListening() const = 0;
    virtual int consumerCount() const = 0;
    // One published value of the instance for the provider's consumers.
    virtual void sendToEmber(int qirapar, int value, const QByteArray& data) = 0;
};

struct ManagedInstance {
    enum Flag : int {
        Guarded = 1, // started, watched and saved by the manager
        ExeFixed = 4, // the executable comes from the configuration
        Missing = 0x10, // the settings file or the executable was missing when loaded
    };
    static constexpr int kRestartPending = 86400; // inactivity counter of a pending restart

    QString executable;
    QString settingsPath; // the ".brup" file; the key is derived from it
    // The instance's process: our child's, or the one the link socket vouched for. A number a
    // peer merely writes is never taken.
    qint64 processId = 0;
    quint64 processStart = 0; // start time of processId [clock ticks since boot]; 0: unknown
    QProcess* process = nullptr; // made at the first start; no parent; deleted with the record
    // The process group (and session) the manager started it in, named by the started process's
    // id: a wrapper script's children are in it too. 0 once it is found empty.
    qint64 processGroup = 0;
    // A program that ran the settings file when the manager was to start it (left running by a
    // manager that ended without ending it, or started by hand): the instance is not started
    // while it runs, and is taken over when the program announces itself on the link.
    qint64 heldBy = 0;
    quint64 heldByStart = 0; // start time of heldBy [clock ticks since boot]
    qint32 heldTicks = 0; // [s] it has held the instance without announcing itself
    quint16 pipeId = 0; // sender id on the link; 0 until it announced itself
    quint16 InstanceNumber = 0;
    qint32 inactivityLimit = 0; // [s]; 0: not watched
    qint32 flags = 0;
    qint32 inactivityCounter = -1; // [s] since the last valid block; -1 waiting for the first
    // Down: the process the manager started ended or failed before its first valid block. It is
    // started again after retryIn ticks; each failure doubles the pause, up to kMaxRetryPause.
    bool down = false;
    qint32 retryPause = 0; // [s] the last pause; 0 while the instance has not failed
    qint32 retryIn = 0; // [s] left until the next start while down
    static constexpr int kMaxRetryPause = 300; // [s]
    // Ticks since the manager started its process while it has sent no valid block yet [s]. A
    // watched instance gets its inactivity time (at least kMinStartTime) to send one, an
    // unwatched one kUnwatchedStartTime, before it stops holding the start queue.
    qint32 startTicks = 0;
    static constexpr int kMinStartTime = 10; // [s]
    static constexpr int kUnwatchedStartTime = 60; // [s]
    // Keys of its configuration entry the manager does not use itself, by suffix ("_autostart",
    // a hand-written "_comment", ...), written back as they were read.
    QVariantMap storedKeys;
    PublishedValues cache;
    InstanceProvider* provider = nullptr; // owned by the manager

    bool guarded() const { return flags & Guarded; }
    // From the configuration or a wizard (not adopted from the link): saved with it.
    bool configured() const { return flags & ExeFixed; }
    int emberPort() const { return cache.emberPort; }
};
