/*
 * Leads the user through the SNMP agent's ports, communities and address and, if traps are to be
 * sent, through one trap receiver. Each visit to the settings page loads the current values from
 * the ParameterDistribution, and the answers then travel as QWizard fields named port.* and
 * server.ip. selectedServer on the wizard links the pick list to the address form and to accept():
 * -1 adds a receiver, any other value is the row to change. accept() applies access before the
 * ports and saves last, whereas removing a receiver goes to the distribution directly.
 */
#include "manager/window/wizards/snmpwizard.h"

#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/snmp/snmpagent.h"
#include "manager/window/wizards/wizardtexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{

// Gives an empty list when there is no distribution or no agent, so the pages can loop over the
// result or test its size without checking for either.
QList<QHostAddress> trapReceivers(const ParameterDistribution* d)
{
    return d && d->snmp() ? d->snmp()->trapTargets() : QList<QHostAddress>();
}

} // namespace

// SnmpWhatPage already asks the wizard for its distribution while it is being constructed. That
// works because the DistributionWizard base is complete before this body runs.
SnmpWizard::SnmpWizard(QWidget* parent, Manager* manager, ParameterDistribution* distribution)
    : DistributionWizard(parent, tr("SNMP settings"), QStringLiteral("?s=snmp"), manager, distribution)
{
    setPage(IntroPage, new SnmpIntroPage);
    setPage(SettingsPage, new SnmpSettingsPage(this));
    setPage(WhatPage, new SnmpWhatPage(this));
    setPage(SelectServerPage, new SelectSnmpServerPage(this));
    setPage(ChangeServerPage, new ChangeSnmpServerPage(this));
    setPage(ConclusionPage, new SnmpConclusionPage(this));
    setStartId(IntroPage);
    setLogo(false);
    setWatermark(QStringLiteral(":/Wizard/Snmp"));
}

void SnmpWizard::accept()
{
    // Access first, so that the agent opens where it is told and answers at once.
    distribution()->setSnmpAccess(field(QStringLiteral("port.readcommunity")).toString().toUtf8(),
        field(QStringLiteral("port.writecommunity")).toString().toUtf8(),
        QHostAddress(field(QStringLiteral("port.address")).toString().trimmed()));
    // Communities are handed over as UTF-8 bytes, and initializePage() turns them back with
    // fromUtf8(); both sides must use the same encoding or a community with non-ASCII characters
    // would change on a round trip.
    distribution()->setSnmpTrapCommunity(field(QStringLiteral("port.trapcommunity")).toString().toUtf8());
    // 0 stands for "do not receive". With the box ticked and "161" in the field the number is
    // passed on; with it unticked 0 is passed, whatever the field holds.
    const int receive = field(QStringLiteral("port.dolisten")).toBool()
        ? wizardtexts::number(field(QStringLiteral("port.listenport")).toString())
        : 0;
    distribution()->setSnmpReceivePort(receive);
    // The same rule for traps: an unticked box gives port 0, which initializePage() later shows as
    // sending switched off.
    const int trap = field(QStringLiteral("port.dosend")).toBool()
        ? wizardtexts::number(field(QStringLiteral("port.trapport")).toString())
        : 0;
    distribution()->setSnmpTrapPort(trap);
    // Empty when no receiver was added or changed. Text that is not an address sets no receiver
    // either, since the form page itself only asks for some text.
    const QString address = field(QStringLiteral("server.ip")).toString();
    if (!address.isEmpty() && wizardtexts::isAddress(address))
        distribution()->setSnmpTrapTarget(selectedServer, address);
    // Comes after all the setters, so that what is saved includes them.
    acceptAndSave();
}

SnmpIntroPage::SnmpIntroPage(QWidget* parent)
    : QWizardPage(parent)
{
    WizardFrame::setUpPage(this, tr("Introduction"), tr("The BrenvaManager SNMP module"));
    WizardFrame::addParagraphs(this,
        { tr("The BrenvaManager can be setup as an SNMP Master Agent treating all Brenva instances as SNMP Agents."),
            tr("It can send Traps to SNMP Server IP's (port 162), and/or handle the incomming GET/SET requests (port "
               "161)"),
            tr("Press Cancel if you do not want to use SNMP") });
}

int SnmpIntroPage::nextId() const
{
    return SnmpWizard::SettingsPage;
}

SnmpSettingsPage::SnmpSettingsPage(SnmpWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Set SNMP ports"), tr("The BrenvaManager SNMP module"));
    auto* g = new QGridLayout(this);
    g->addWidget(
        WizardFrame::wrapped(tr("For sending SNMP Traps, and/or handle the GET/SET requests"), this), 0, 0, 1, 2);
    g->addWidget(WizardFrame::hint(tr("Please choose one or both:"), this), 1, 0, 1, 2);
    m_send = new QCheckBox(tr("Send TRAPS messages on port:"), this);
    m_trapPort = new QLineEdit(QStringLiteral("162"), this);
    m_trapPort->setAccessibleName(tr("Send Port number"));
    g->addWidget(m_send, 2, 0);
    g->addWidget(m_trapPort, 2, 1);
    g->addWidget(WizardFrame::hint(tr("This is normally 162, change only if needed"), this), 3, 0, 1, 2);
    // The row numbers given to secretEdit() share the grid with the rows added directly, so a new
    // row here means renumbering those below it.
    m_trapCommunity = secretEdit(tr("Trap community:"), g, 4);
    m_listen = new QCheckBox(tr("Receive GET/SET commands on port:"), this);
    m_listenPort = new QLineEdit(QStringLiteral("161"), this);
    m_listenPort->setAccessibleName(tr("Receive Port number"));
    g->addWidget(m_listen, 5, 0);
    g->addWidget(m_listenPort, 5, 1);
    g->addWidget(
        WizardFrame::hint(tr("This is normally 161 but some PC's have reserved this for there own SNMP deamon"), this),
        6, 0, 1, 2);
    m_readCommunity = secretEdit(tr("Read community:"), g, 7);
    m_writeCommunity = secretEdit(tr("Write community:"), g, 8);
    g->addWidget(WizardFrame::hint(tr("Requests with another community are not answered; receiving needs a read "
                                      "community, SET requests the write community"),
                     this),
        9, 0, 1, 2);
    // Editable, so that the user can enter an address that is not among the ones offered;
    // validatePage() therefore has to check the text.
    m_address = new QComboBox(this);
    m_address->setEditable(true);
    m_address->setAccessibleName(tr("Agent address"));
    g->addWidget(new QLabel(tr("Agent address:"), this), 10, 0);
    g->addWidget(m_address, 10, 1);
    g->addWidget(WizardFrame::hint(tr("Requests are received and traps are sent on this address; 127.0.0.1 is "
                                      "reached from this PC only, 0.0.0.0 from every network"),
                     this),
        11, 0, 1, 2);
    g->setRowStretch(12, 1);
    // accept() and SnmpConclusionPage read these fields by name. None is marked mandatory, because
    // what is required depends on the two checkboxes and is decided in validatePage().
    registerField(QStringLiteral("port.dosend"), m_send);
    registerField(QStringLiteral("port.trapport"), m_trapPort);
    registerField(QStringLiteral("port.dolisten"), m_listen);
    registerField(QStringLiteral("port.listenport"), m_listenPort);
    registerField(QStringLiteral("port.trapcommunity"), m_trapCommunity);
    registerField(QStringLiteral("port.readcommunity"), m_readCommunity);
    registerField(QStringLiteral("port.writecommunity"), m_writeCommunity);
    // The property and signal are named because QWizard would otherwise use the combo box's
    // current index, and accept() would read a number in place of the address text.
    registerField(QStringLiteral("port.address"), m_address, "currentText", SIGNAL(currentTextChanged(QString)));
}

// Adds a labelled input with masked text in the given row and returns it for registering as a
// field. The accessible name is the label without its last character, "Trap community:" becoming
// "Trap community", so each label, translated ones too, has to end in a single colon or similar
// mark.
QLineEdit* SnmpSettingsPage::secretEdit(const QString& label, QGridLayout* g, int row)
{
    auto* edit = new QLineEdit(this);
    edit->setEchoMode(QLineEdit::Password);
    edit->setAccessibleName(label.chopped(1));
    g->addWidget(new QLabel(label, this), row, 0);
    g->addWidget(edit, row, 1);
    return edit;
}

// Runs when the page is entered with Next and replaces what was typed on an earlier visit with the
// stored values.
void SnmpSettingsPage::initializePage()
{
    const SNMP* agent = m_wizard->distribution()->snmp();
    // A missing agent is treated like one that does not receive.
    const int receive = agent ? agent->receivePort() : 0;
    m_listen->setChecked(receive != 0);
    // A port of 0 shows the usual 161 beside an unticked box, so ticking it is enough; a stored
    // 1161 is shown as 1161 with the box ticked.
    m_listenPort->setText(QString::number(receive != 0 ? receive : 161));
    const int trap = agent ? agent->trapPort() : 0;
    m_send->setChecked(trap != 0);
    m_trapPort->setText(QString::number(trap != 0 ? trap : 162));
    // The communities and the address come from the distribution and not from the agent, so they
    // are filled in even when no agent exists.
    const ParameterDistribution* d = m_wizard->distribution();
    m_trapCommunity->setText(QString::fromUtf8(d->snmpTrapCommunity()));
    m_readCommunity->setText(QString::fromUtf8(d->snmpReadCommunity()));
    m_writeCommunity->setText(QString::fromUtf8(d->snmpWriteCommunity()));
    // Loopback, this computer's own IPv4 addresses, every address; and the one set now.
    QStringList addresses { QStringLiteral("127.0.0.1") };
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            addresses << a.toString();
    addresses << QStringLiteral("0.0.0.0");
    const QString current = d->snmpListenAddress().toString();
    // Compares text. An address that this computer no longer has, for instance, is added here, so
    // that passing through the page does not change it.
    if (!addresses.contains(current))
        addresses << current;
    // The page can be entered more than once, and without this the addresses would pile up.
    m_address->clear();
    m_address->addItems(addresses);
    m_address->setCurrentText(current);
}

// Each direction is checked only if ticked: sending needs a port and a trap community, receiving a
// port and a read community. So port 162 with an empty trap community keeps the user here. The
// write community may stay empty. The agent address is checked in either case, because accept()
// sets it even with both boxes unticked.
bool SnmpSettingsPage::validatePage()
{
    return (!m_send->isChecked() || (!m_trapPort->text().isEmpty() && !m_trapCommunity->text().isEmpty()))
        && (!m_listen->isChecked() || (!m_listenPort->text().isEmpty() && !m_readCommunity->text().isEmpty()))
        && wizardtexts::isAddress(m_address->currentText());
}

int SnmpSettingsPage::nextId() const
{
    // Receivers matter for traps only, so without sending the pages about them are skipped.
    return m_send->isChecked() ? SnmpWizard::WhatPage : SnmpWizard::ConclusionPage;
}

SnmpWhatPage::SnmpWhatPage(SnmpWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("SNMP Server IP"), tr("For receiving SNMP trap messages"));
    auto* l = new QVBoxLayout(this);
    l->addWidget(
        WizardFrame::wrapped(tr("BrenvaManager does not support broadcast auto detection, but you can add SNMP "
                                "Server IP addresses that will receive SNMP traps"),
            this));
    m_add = new QRadioButton(tr("Add a SNMP Server IP"), this);
    m_change = new QRadioButton(tr("Change/Remove an SNMP Server"), this);
    auto* none = new QRadioButton(tr("No Server change"), this);
    l->addWidget(m_add);
    l->addWidget(m_change);
    l->addWidget(none);
    l->addStretch();
    // With no receivers yet, adding one is the likely step and is preselected. This is evaluated
    // once, when the wizard is built; if receivers exist, no button starts out checked and Next
    // leads to the summary.
    m_add->setChecked(trapReceivers(wizard->distribution()).isEmpty());
    registerField(QStringLiteral("intro.doadd"), m_add);
    registerField(QStringLiteral("intro.dochange"), m_change);
}

// Called by QWizard for its button states as well as on Next, so it may only do what can be
// repeated. The -1 clears a row chosen earlier; otherwise accept() would replace that receiver and
// not add one.
int SnmpWhatPage::nextId() const
{
    if (m_add->isChecked()) {
        m_wizard->selectedServer = -1;
        return SnmpWizard::ChangeServerPage;
    }
    return m_change->isChecked() ? SnmpWizard::SelectServerPage : SnmpWizard::ConclusionPage;
}

SelectSnmpServerPage::SelectSnmpServerPage(SnmpWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(
        this, tr("Select the SNMP Server"), tr("Change or Remove the selected SNMP Server IP address"));
    QPushButton* remove = nullptr;
    m_table = WizardFrame::addPickList(
        this, tr("SNMP Server"), tr("Select the Server to Change or Remove..."), tr("Remove Server"), &remove);
    connect(remove, &QPushButton::clicked, this, &SelectSnmpServerPage::removeServer);
    // Keeps the Finish button in step with the selection, through currentCellChanged().
    connect(m_table, &QTableWidget::currentCellChanged, this, &SelectSnmpServerPage::currentCellChanged);
}

void SelectSnmpServerPage::initializePage()
{
    const QList<QHostAddress> list = trapReceivers(m_wizard->distribution());
    m_table->clearContents();
    m_table->setRowCount(int(list.size()));
    // Row i shows receiver i. nextId() and removeServer() use the row as the index, so the order
    // must be kept.
    for (int i = 0; i < list.size(); ++i)
        m_table->setItem(i, 0, new QTableWidgetItem(list[i].toString()));
    m_table->setCurrentCell(-1, -1);
    // Set explicitly because the table emits no signal when its current cell was already -1, as on
    // the first visit.
    setFinalPage(true);
}

void SelectSnmpServerPage::currentCellChanged(int cr, int, int, int)
{
    // With nothing picked the user may finish right here. Once a row is picked its address still
    // has to be edited on the next page, so Finish is withdrawn.
    setFinalPage(cr < 0);
}

// Stores the row for ChangeSnmpServerPage and accept(). Without a picked row selectedServer is
// left untouched and the form is skipped.
int SelectSnmpServerPage::nextId() const
{
    const int row = m_table->currentRow();
    if (row < 0)
        return SnmpWizard::ConclusionPage;
    m_wizard->selectedServer = row;
    return SnmpWizard::ChangeServerPage;
}

void SelectSnmpServerPage::removeServer()
{
    // The row must still match the receiver's index at this point. Later receivers move up by one,
    // so a row number remembered from before the removal may mean another receiver.
    WizardFrame::removePickedRow(m_table, [this](int row) { m_wizard->distribution()->removeSnmpTrapTarget(row); });
}

ChangeSnmpServerPage::ChangeSnmpServerPage(SnmpWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(
        this, tr("Add / Change an SNMP Server"), tr("Fill in the right IP Address for this SNMP Server"));
    auto* g = new QGridLayout(this);
    m_address = WizardFrame::addAddressField(g, this);
    g->setRowStretch(2, 1);
    registerField(QStringLiteral("server.ip"), m_address);
}

// A selectedServer of -1, or a row past the end of the list, opens the form empty; with two
// receivers only 0 and 1 load an address.
void ChangeSnmpServerPage::initializePage()
{
    const QList<QHostAddress> list = trapReceivers(m_wizard->distribution());
    const int i = m_wizard->selectedServer;
    if (i >= 0 && i < list.size())
        m_address->setText(list[i].toString());
    else
        m_address->clear();
}

bool ChangeSnmpServerPage::validatePage()
{
    // Leaving the form empty is refused, as accept() would take that for "no change".
    return !m_address->text().isEmpty();
}

int ChangeSnmpServerPage::nextId() const
{
    return SnmpWizard::ConclusionPage;
}

SnmpConclusionPage::SnmpConclusionPage(SnmpWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Overview"), tr("The SNMP Settings"));
    m_summary = WizardFrame::addSummaries(this).constFirst();
}

// Collects the answers for the summary text. Nothing has been applied yet, so the new address is
// passed apart from the receivers the agent has now; when one is being changed, its old address is
// still in that list.
void SnmpConclusionPage::initializePage()
{
    wizardtexts::SnmpChoices c;
    c.listen = field(QStringLiteral("port.dolisten")).toBool();
    c.listenPort = field(QStringLiteral("port.listenport")).toString();
    c.agentAddress = field(QStringLiteral("port.address")).toString();
    // Only whether a write community exists is passed on, so the community itself cannot show up
    // in the summary.
    c.canWrite = !field(QStringLiteral("port.writecommunity")).toString().isEmpty();
    c.send = field(QStringLiteral("port.dosend")).toBool();
    c.trapPort = field(QStringLiteral("port.trapport")).toString();
    c.newReceiver = field(QStringLiteral("server.ip")).toString();
    for (const QHostAddress& a : trapReceivers(m_wizard->distribution()))
        c.receivers << a.toString();
    m_summary->setText(wizardtexts::snmpSummary(c));
}

int SnmpConclusionPage::nextId() const
{
    // -1 ends the chain of pages, so QWizard offers Finish here.
    return -1;
}

QString SnmpConclusionPage::summary() const
{
    return m_summary->text();
}
