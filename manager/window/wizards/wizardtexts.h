#pragma once
// The set-up wizards' summaries and the choices they apply, without widgets: each wizard's
// last page shows what its Finish will do, and the same rules decide what Finish applies.

#include <QList>
#include <QString>
#include <QStringList>

namespace wizardtexts
{

// A decimal number as the wizards read their port fields: text that is no number gives 0.
int number(const QString& text);
// Whether text is an IP address (the address fields' blank mask reads as "...").
bool isAddress(const QString& text);

// ---- OSC
struct OscSummary {
    QString html;
    bool clearReceivePort = false; // the receiving port was invalid: its field is emptied
    bool clearTarget = false; // the target port was invalid: address and port are emptied
};
OscSummary oscSummary(bool receiving, const QString& inport, const QString& address, const QString& port);

// ---- SNMP
struct SnmpChoices {
    bool listen = false;
    QString listenPort;
    QString agentAddress; // where requests are received and traps leave from
    bool canWrite = false; // a write community is set
    bool send = false;
    QString trapPort;
    QString newReceiver; // the address field: a receiver added or changed
    QStringList receivers; // the agent's receivers before Finish
};
QString snmpSummary(const SnmpChoices& c);

// ---- feedback filter
// One check box of the filter: its text, its field, the value it stands for.
struct FilterBox {
    const char* text;
    const char* field;
    int qirapar;
};
// In the order Finish reads them.
const QList<FilterBox>& filterBoxes();
// The order of the summary's items (and of the page's left column, then its right column).
const QList<int>& filterSummaryOrder();
QString filterSummary(bool applyToEmber, bool applyToOsc, const QList<int>& excluded);

// ---- instances
struct InstanceSummary {
    QString start;
    QString guard;
    QString ember;
};
// otherPorts: the Ember+ port and settings path of every other instance, in map order.
InstanceSummary instanceSummary(const QString& exe, const QString& brup, bool watchdog, const QString& inactivity,
    bool ember, const QString& emberPort, const QList<QPair<int, QString>>& instancePorts);

// The watchdog rule of the instance page: the inactivity text for a new check state.
QString inactivityFor(bool watchdogOn, const QString& text);

// The content of an older INI file taken over as a configuration: backslashes become slashes.
QByteArray importedConfiguration(const QByteArray& content);

} // namespace wizardtexts
