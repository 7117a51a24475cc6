/*
 * Turns the wizards' answers into the HTML of their last pages and holds a few small rules on
 * those answers. The functions work from their arguments alone and keep no state besides two
 * constant lists for the feedback filter. Port texts pass through number() and addresses through
 * isAddress(), so unreadable input becomes 0 or "no address" and is handled by the ordinary
 * branches. Problems appear as red text within the summary, and for OSC also as flags that name
 * the fields to empty.
 */
#include "manager/window/wizards/wizardtexts.h"

#include <QCoreApplication>
#include <QHostAddress>

namespace wizardtexts
{

namespace
{

// The context must match the one in the QT_TRANSLATE_NOOP marks below, or the filter labels would
// not find their translations. Text without a translation comes back unchanged.
QString tr(const char* text)
{
    return QCoreApplication::translate("Manager", text);
}

QString red(const QString& text)
{
    return QStringLiteral("<span style=\"color:red;\">%1</span>").arg(text);
}

} // namespace

// Surrounding blanks are ignored and the base is fixed at ten, so " 9000 " gives 9000 and "010"
// gives 10. Empty text or "80a" gives 0, which the port checks here reject because they ask for at
// least 1000.
int number(const QString& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

// IPv6 text such as "::1" passes too. A blank address field fails, which the summaries take as
// nothing entered.
bool isAddress(const QString& text)
{
    QHostAddress a;
    return a.setAddress(text.trimmed());
}

// The receiving half and the target half are judged separately, so one can be in error while the
// other is fine. A receiving port of "80" reads as 80, below 1000, and gives the red line and
// clearReceivePort.
OscSummary oscSummary(bool receiving, const QString& inport, const QString& address, const QString& port)
{
    OscSummary s;
    if (!receiving) {
        s.html += tr("- The Manager will not be set as OSC Receiver<br>");
    } else if (number(inport) >= 1000) {
        s.html += tr("- The Manager will Receive OSC on <b>%1</b>.<br>").arg(number(inport));
    } else {
        s.html += red(tr("- Error: the Receiving port has an invalid value <b>%1</b>").arg(number(inport)));
        s.clearReceivePort = true;
    }
    s.html += QStringLiteral("<br><br>");
    // The address is tested first: without one there is no target, and whatever stands in the port
    // field is neither reported nor cleared.
    if (!isAddress(address)) {
        s.html += tr("- There are no new OSC Targets<br>");
    } else if (number(port) >= 1000) {
        // arg() fills the lowest-numbered marker left, so the address goes to %2 and the port to
        // %3 although there is no %1.
        s.html += tr("- It will send OSC on Target IP <b>%2</b> on Port <b>%3</b>").arg(address).arg(number(port));
    } else {
        s.html += red(tr("- Error: the Target port has an invalid value <b>%1</b>").arg(number(port)));
        s.clearTarget = true;
    }
    return s;
}

QString snmpSummary(const SnmpChoices& c)
{
    // Text that is no address gives a null QHostAddress, which is neither an any-address nor
    // loopback.
    const QHostAddress agent(c.agentAddress.trimmed());
    const bool anyAddress
        = agent == QHostAddress(QHostAddress::AnyIPv4) || agent == QHostAddress(QHostAddress::AnyIPv6);
    QString html;
    if (!c.listen)
        html = tr("- The Manager will <b>not</b> receive SNMP GET/SET requests");
    else if (anyAddress)
        html = tr("- The Manager will receive SNMP GET/SET requests from any IP on port <b>%1</b>").arg(c.listenPort);
    else if (agent.isLoopback())
        html = tr("- The Manager will receive SNMP GET/SET requests from this computer only (<b>%1</b>) on port "
                  "<b>%2</b>")
                   .arg(agent.toString(), c.listenPort);
    else
        html = tr("- The Manager will receive SNMP GET/SET requests on <b>%1</b> port <b>%2</b>")
                   .arg(agent.toString(), c.listenPort);
    if (c.listen && !c.canWrite)
        html += tr("<br>- Without a write community, SET requests are not answered.");
    html += QStringLiteral("<br><br>");
    // Shared by two cases that look the same to the user: traps switched off, and traps switched
    // on with no receiver at all.
    const QString none = tr("- The Manager will <b>not</b> Send SNMP traps.");
    QStringList targets;
    if (!c.send) {
        html += none;
    } else if (isAddress(c.newReceiver)) {
        html += tr("- The Manager will now Send SNMP traps to <b>%1</b> on port <b>%2</b>")
                    .arg(c.newReceiver, c.trapPort);
        targets = c.receivers;
        targets << c.newReceiver;
    } else if (!c.receivers.isEmpty()) {
        html += tr("- The Manager will Send SNMP traps to the set IP servers on port <b>%1</b>").arg(c.trapPort);
        targets = c.receivers;
    } else {
        html += none;
    }
    if (agent.isLoopback()) {
        for (const QString& t : targets) {
            if (!QHostAddress(t.trimmed()).isLoopback()) {
                html += QStringLiteral("<br>")
                    + red(tr("- Traps sent from <b>%1</b> do not leave this computer: choose another address")
                              .arg(agent.toString()));
                // The warning names the agent, not the target, so a further match would only
                // repeat it.
                break;
            }
        }
    }
    return html;
}

// The texts are stored untranslated and translated on use, since the list is built once and would
// otherwise keep the language of the first call. The number links a box to filterSummaryOrder()
// and to the excluded list.
const QList<FilterBox>& filterBoxes()
{
    static const QList<FilterBox> boxes = {
        { QT_TRANSLATE_NOOP("Manager", "Live Vu values"), "settings.EMBER_INFO_LIVEVU", 0x20800 },
        { QT_TRANSLATE_NOOP("Manager", "Connection Time"), "settings.EMBER_INFO_CONN_TIME", 0x20A00 },
        { QT_TRANSLATE_NOOP("Manager", "Dropped packets"), "settings.EMBER_INFO_DROPERROR", 0x20B00 },
        { QT_TRANSLATE_NOOP("Manager", "Sequence errors"), "settings.EMBER_INFO_SEQERROR", 0x20C00 },
        { QT_TRANSLATE_NOOP("Manager", "Buffer underrun"), "settings.EMBER_INFO_BUFERROR", 0x20D00 },
        { QT_TRANSLATE_NOOP("Manager", "Buffer status"), "settings.EMBER_INFO_BUFSTATUS", 0x20E00 },
        { QT_TRANSLATE_NOOP("Manager", "Peak jitter IN"), "settings.EMBER_INFO_JITTER_IN", 0x20F00 },
        { QT_TRANSLATE_NOOP("Manager", "Peak jitter OUT"), "settings.EMBER_INFO_JITTER_OUT", 0x21000 },
        { QT_TRANSLATE_NOOP("Manager", "Mic Vu"), "settings.EMBER_INFO_MICVU", 0x21100 },
        { QT_TRANSLATE_NOOP("Manager", "Net Vu"), "settings.EMBER_INFO_NETVU", 0x21200 },
        { QT_TRANSLATE_NOOP("Manager", "Quality IN"), "settings.EMBER_INFO_QUALITY_IN", 0x21300 },
    };
    return boxes;
}

const QList<int>& filterSummaryOrder()
{
    // Must hold the same numbers as filterBoxes(): a box left out here would not appear in the
    // summary even when excluded.
    static const QList<int> order
        = { 0x20A00, 0x20F00, 0x21000, 0x21100, 0x21200, 0x21300, 0x20800, 0x20B00, 0x20C00, 0x20D00, 0x20E00 };
    return order;
}

// The items follow filterSummaryOrder(), not the order of excluded: { 0x20800, 0x20A00 } lists
// "Connection Time" before "Live Vu values". A number given twice yields one item, and one that no
// box has is passed over.
QString filterSummary(bool applyToEmber, bool applyToOsc, const QList<int>& excluded)
{
    QString html;
    if (applyToEmber && applyToOsc)
        html = tr("The following parameters will <b>not</b> be transmitted to both <b>Ember+</b> and <b>OSC</b> "
                  "clients:");
    else if (applyToEmber)
        html = tr("The following parameters will <b>not</b> be transmitted to <b>Ember</b>+ clients:");
    else if (applyToOsc)
        html = tr("The following parameters will <b>not</b> be transmitted to <b>OSC</b> clients:");
    else
        // The filter applies nowhere: nothing is held back, whatever is checked.
        html = tr("The filter applies to no client: every parameter will be transmitted. Checked for later:");
    html += QStringLiteral("<br><ul>");
    for (int q : filterSummaryOrder()) {
        if (!excluded.contains(q))
            continue;
        for (const FilterBox& b : filterBoxes())
            if (b.qirapar == q)
                html += QStringLiteral("<li>%1</li>").arg(tr(b.text));
    }
    html += QStringLiteral("</ul>");
    return html;
}

InstanceSummary instanceSummary(const QString& exe, const QString& brup, bool watchdog, const QString& inactivity,
    bool ember, const QString& emberPort, const QList<QPair<int, QString>>& instancePorts)
{
    InstanceSummary s;
    // The comparison is on the text, so only exactly "0" means no automatic start.
    s.start = inactivity == QLatin1String("0")
        ? tr("- The Manager will <b>not</b> automatically start the instance<br><b>%1</b>").arg(brup)
        : tr("- The Manager will start <br><b>%1</b> with the setup file <br><b>%2</b>").arg(exe, brup);
    s.guard = watchdog ? tr("- The Manager will guard the instance and will restart it when there is no activity "
                            "detected within <b>%1</b> seconds.")
                             .arg(inactivity)
                       : tr("- The Manager will not guard the instance.");
    if (!ember) {
        s.ember = tr("- The Manager will not start an Ember+ service for this instance");
        return s;
    }
    const int port = number(emberPort);
    // The message shows the text as typed, so the user sees "abc" and not the 0 it was read as.
    if (port < 1000) {
        s.ember = red(tr("- Error: the Ember port has an invalid value <b>%1</b>").arg(emberPort));
        return s;
    }
    for (const auto& [otherPort, path] : instancePorts) {
        // The instance's own entry, recognised by an identical path, does not count, so it may
        // keep its port. If brup is a.ini on 9000, an entry (9000, a.ini) is skipped while (9000,
        // b.ini) makes the port taken.
        if (otherPort == port && path != brup) {
            s.ember = red(tr("- Error: the Ember port is already taken <b>%1</b>").arg(emberPort));
            return s;
        }
    }
    s.ember = tr("- The Manager will start an Ember+ service so that Ember+ Clients can controll this instance "
                 "through port <b>%1</b>.")
                  .arg(emberPort);
    return s;
}

// Keeps check box and text in step: on with "0" becomes "3", off with "10" becomes "0", and a text
// that already fits is returned as it is. Switching off drops the old value, so off and on again
// turns "10" into "3".
QString inactivityFor(bool watchdogOn, const QString& text)
{
    if (watchdogOn && text == QLatin1String("0"))
        return QStringLiteral("3");
    if (!watchdogOn && text != QLatin1String("0"))
        return QStringLiteral("0");
    return text;
}

QByteArray importedConfiguration(const QByteArray& content)
{
    QByteArray out = content;
    // Replaces each backslash byte, whether it belongs to a path or to an escape sequence;
    // C:\audio\in becomes C:/audio/in. The caller's content is left as it was.
    out.replace('\\', '/');
    return out;
}

} // namespace wizardtexts
