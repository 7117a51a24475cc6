#pragma once
// The outside component that provisions the options (none is built into the program). The
// Options dialog's update button asks it for a fresh configuration; it answers later, on its own.

#include <QObject>

class ProvisioningSource : public QObject
{
public:
    using QObject::QObject;
    // Runs from the event loop, after the dialog's label says it is loading.
    virtual void requestConfig() = 0;
};
