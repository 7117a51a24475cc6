#pragma once
// What the manager's bridges (parameter distribution, SNMP, OSC) plug in: told about every
// instance change, every accepted status block and every published value, given their
// configuration groups to read and write. All calls come from the manager's thread; an
// extension is not owned by the manager and must outlive it or be removed first.

#include "manager/core/instancekey.h"
#include "manager/core/statusblock.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class QSettings;
struct ManagedInstance;

class ManagerExtension
{
public:
    virtual ~ManagerExtension() = default;

    // One value of an instance that changed (or the watchdog's "Status" Not Ready). Only for
    // instances with an Ember+ port above 0.
    virtual void publish(
        InstanceKey key, const ManagedInstance& instance, int qirapar, int value, const QByteArray& data)
    {
    }
    // An accepted status block, after the values it changed were published and cached.
    virtual void statusBlock(InstanceKey key, const ManagedInstance& instance, const statusblock::StatusBlock& block) {
    }

    virtual void instanceAdded(InstanceKey key, const ManagedInstance& instance) { }
    virtual void instanceRemoved(InstanceKey key, int number) { }
    // The instance's cache was filled with placeholders.
    virtual void cacheReset(InstanceKey key, const ManagedInstance& instance) { }

    // The open configuration file: read the extension's groups, write them (each group
    // removed before), and forget them when another configuration is opened.
    virtual void loadSettings(QSettings& configuration) { }
    virtual void saveSettings(QSettings& configuration) { }
    virtual void configurationClosed() { }

    // The providers listen anew; own is this computer's address for the chosen interface.
    virtual void emberInterfaceApplied(const QHostAddress& own) { }

    // Marks appended to field 2 of an instance row with an Ember+ port, e.g. ", O(0), S(0)".
    virtual QString rowMarks(const ManagedInstance& instance) const { return {}; }
};
