/*
 * Leads the user through the OSC receiver's port, interface and allowed senders and then, if
 * wanted, through one target. The settings, list and form pages load the current state in
 * initializePage(), and nextId() picks the path: from the settings page straight to the summary,
 * to an empty target form, or to a pick list and then the form. Answers travel as QWizard fields
 * such as settings.inport and server.ip, while selectedTarget on the wizard tells the form and
 * accept() which target is meant. accept() hands the answers to the distribution and saves last.
 */
#include "manager/window/wizards/oscwizard.h"

#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/osc/oscbridge.h"
#include "manager/window/dialogs.h"
#include "manager/window/wizards/accessfields.h"
#include "manager/window/wizards/wizardtexts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

// Pages register their fields in their own constructors and QWizard takes them over in setPage(),
// so accept() and other pages can read them by name. Pages that need the distribution or
// selectedTarget are given the wizard.
OscWizard::OscWizard(QWidget* parent, Manager* manager, ParameterDistribution* distribution)
    : DistributionWizard(parent, tr("OSC settings"), QStringLiteral("?s=osc"), manager, distribution)
{
    setPage(IntroPage, new OscIntroPage);
    setPage(SettingsPage, new OscSettingsPage(this));
    setPage(SelectTargetPage, new SelectOscTargetPage(this));
    setPage(ChangeTargetPage, new ChangeOscTargetPage(this));
    setPage(ConclusionPage, new OscConclusionPage);
    setStartId(IntroPage);
    setLogo(false);
    setWatermark(QStringLiteral(":/Wizard/Osc"));
}

namespace
{

// The first IPv4 address of an interface, as the bridge listens on one address.
QHostAddress addressOf(int interfaceIndex)
{
    // An index that matches no interface gives an invalid QNetworkInterface without entries, so
    // the loop simply does not run.
    for (const QNetworkAddressEntry& e : QNetworkInterface::interfaceFromIndex(interfaceIndex).addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return e.ip();
    // A null address tells the caller that there is nothing to listen on here, and
    // initializePage() leaves the interface out.
    return {};
}

} // namespace

void OscWizard::accept()
{
    // The cast relies on the constructor having put an OscSettingsPage under this id. The page is
    // asked directly because the interface and sender choices are not registered as fields.
    const auto* settings = static_cast<OscSettingsPage*>(page(SettingsPage));
    distribution()->setOscAccess(settings->listenAddress(), settings->allowedSenders());
    // Port 0 stands for a receiver that is off. With the box ticked and "7770" in the field the
    // number is passed on; with the box unticked 0 is passed, although the field still holds 7770.
    const int port = field(QStringLiteral("settings.receiving")).toBool()
        ? wizardtexts::number(field(QStringLiteral("settings.inport")).toString())
        : 0;
    distribution()->setOscReceivePort(port);
    // An empty address means that no target was added or changed, so the existing targets stay as
    // they are. Otherwise selectedTarget decides: -1 adds a target, 0 or more replaces the one in
    // that row.
    const QString address = field(QStringLiteral("server.ip")).toString();
    if (!address.isEmpty())
        distribution()->setOscTarget(
            selectedTarget, address, wizardtexts::number(field(QStringLiteral("server.port")).toString()));
    // Has to stay last, so that the configuration is saved with the values set above.
    acceptAndSave();
}

OscIntroPage::OscIntroPage(QWidget* parent)
    : QWizardPage(parent)
{
    WizardFrame::setUpPage(this, tr("Introduction"), tr("The BrenvaManager OSC module"));
    WizardFrame::addParagraphs(this,
        { tr("Open Sound Control (OSC) connects sound equipment, controllers and software over the network. Its "
             "messages carry named, typed values, so a control system can set and watch any value by its address, "
             "with little delay and without a fixed table of controls."),
            tr("The BrenvaManager can be setup as an OSC receiver for Brenva commands and values and/or as OSC sender "
               "for guarding Brenva states"),
            tr("Press Cancel if you do not want to use OSC") });
}

int OscIntroPage::nextId() const
{
    return OscWizard::SettingsPage;
}

OscSettingsPage::OscSettingsPage(OscWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(
        this, tr("Set OSC receiving port"), tr("The port number that will handle incomming controll messages"));
    auto* g = new QGridLayout(this);
    m_receiving = new QCheckBox(tr("Receiving Port:"), this);
    m_port = new QLineEdit(QStringLiteral("7770"), this);
    m_port->setAccessibleName(tr("Receiving port number"));
    g->addWidget(m_receiving, 0, 0);
    g->addWidget(m_port, 0, 1);
    g->addWidget(WizardFrame::hint(
                     tr("The BrenvaManager can be setup as an OSC receiver for Brenva commands on this port"), this),
        1, 0, 1, 2);
    g->addWidget(
        WizardFrame::wrapped(
            tr("The BrenvaManager can also be setup as an OSC sender for guarding Brenva states to OSC Targets:"),
            this),
        2, 0, 1, 2);
    // The three buttons share a parent, so Qt lets only one be checked at a time. The third needs
    // no member: nextId() treats "neither of the other two" as no change, which also covers the
    // start, when none is checked.
    m_add = new QRadioButton(tr("Add a OSC Target IP"), this);
    m_change = new QRadioButton(tr("Change/Remove an OSC Target"), this);
    auto* none = new QRadioButton(tr("No Target change"), this);
    g->addWidget(m_add, 3, 0, 1, 2);
    g->addWidget(m_change, 4, 0, 1, 2);
    g->addWidget(none, 5, 0, 1, 2);
    // Rows 0 to 5 are taken by the widgets above, so the access fields begin at row 6. The check
    // passed to them accepts literal IP addresses only, since QHostAddress does not resolve host
    // names.
    int row = 6;
    m_access = std::make_unique<AccessFields>(g, row, this, tr("Which Network Interface is used for OSC"),
        tr("Default keeps OSC on this computer (loopback), for programs of the user the manager runs as."),
        tr("Allowed OSC senders (addresses, separated by commas). OSC has no login: a sender is told by its source "
           "address only, which a computer on the same network can forge, so use another interface only on a "
           "control network of its own:"),
        tr("Allowed OSC senders"), [](const QString& entry) { return !QHostAddress(entry).isNull(); });
    g->setRowStretch(row, 1);
    // accept() and OscConclusionPage look these up by the same strings, so a renamed field must be
    // renamed there too.
    registerField(QStringLiteral("settings.receiving"), m_receiving);
    registerField(QStringLiteral("settings.inport"), m_port);
    registerField(QStringLiteral("settings.doadd"), m_add);
    registerField(QStringLiteral("settings.dochange"), m_change);
}

// Defined here because the header only declares AccessFields, and unique_ptr needs the complete
// type to delete it.
OscSettingsPage::~OscSettingsPage() = default;

// Text that is not an address, an empty one included, parses to a null QHostAddress and falls back
// to IPv4 loopback. The receiver is thus never given a null address to listen on.
QHostAddress OscSettingsPage::listenAddress() const
{
    const QHostAddress chosen(m_access->chosen().toString());
    return chosen.isNull() ? QHostAddress(QHostAddress::LocalHost) : chosen;
}

// Keeps the order of the entries and skips those that do not parse. validatePage() names such an
// entry to the user before the page can be left with Next.
QList<QHostAddress> OscSettingsPage::allowedSenders() const
{
    QList<QHostAddress> senders;
    for (const QString& p : m_access->peers())
        if (const QHostAddress a(p); !a.isNull())
            senders << a;
    return senders;
}

// Runs when the page is entered with Next, so going back to the introduction and forward again
// reloads the stored interface and senders.
void OscSettingsPage::initializePage()
{
    const ParameterDistribution* d = m_wizard->distribution();
    QList<QPair<QString, QVariant>> choices;
    const QHostAddress current = d->oscListenAddress();
    // Tracks whether the current address already has an entry. A null or loopback address counts
    // as listed from the start, because the Default choice stands for loopback.
    bool listed = current.isNull() || current.isLoopback();
    for (const Manager::InterfaceChoice& c : Manager::interfaceChoices()) {
        // An entry with index -1 gets a null address without a lookup and is skipped like an
        // interface that has no IPv4 address.
        const QHostAddress a = c.index == -1 ? QHostAddress() : addressOf(c.index);
        if (a.isNull())
            continue;
        // The first string is what the user sees, interface name and address; the second is the
        // bare address, the form that listenAddress() can parse.
        choices.append({ QStringLiteral("%1 (%2)").arg(c.text, a.toString()), a.toString() });
        listed = listed || a == current;
    }
    // An address set in the configuration by hand stays a choice.
    if (!listed)
        choices.append({ current.toString(), current.toString() });
    m_access->setChoices(choices, current.isNull() ? QVariant() : QVariant(current.toString()));
    QStringList senders;
    for (const QHostAddress& a : d->oscAllowedSenders())
        senders << a.toString();
    m_access->setPeers(senders);
    // Another interface stored without any sender means that every host is already let in, so the
    // confirmation is shown as given and validatePage() does not ask for it again. This must
    // follow setChoices(), as defaultChosen() depends on the selection made there.
    m_access->setAnyHostChosen(!m_access->defaultChosen() && senders.isEmpty());
    const OSC* osc = d->osc();
    // Without a bridge there is no port to show, so the checkbox and port field stay as they are;
    // on a first visit that is unticked and 7770.
    if (!osc)
        return;
    if (osc->receivePort() != 0) {
        m_port->setText(QString::number(osc->receivePort()));
        m_receiving->setChecked(true);
    } else {
        // The port text is left alone, so a usual port is on offer when the user ticks the box.
        m_receiving->setChecked(false);
    }
}

// A malformed sender is reported first, since the question about an empty list only makes sense
// once the entries can be read. Both messages keep the user on the page.
bool OscSettingsPage::validatePage()
{
    if (const QString bad = m_access->invalidPeer(); !bad.isEmpty()) {
        QMessageBox box(
            QMessageBox::Information, tr("Wizard Help"), tr("Not an address: %1").arg(bad), QMessageBox::Ok, this);
        managerdialogs::exec(box);
        return false;
    }
    if (m_access->anyHostUnconfirmed()) {
        QMessageBox box(QMessageBox::Information, tr("Wizard Help"),
            tr("No allowed OSC senders are listed: list them, or tick \"Let any host that reaches this interface "
               "in\" to let every computer that reaches it command the instances."),
            QMessageBox::Ok, this);
        managerdialogs::exec(box);
        return false;
    }
    // The port matters only while receiving is ticked; an empty port with the box unticked passes.
    return !m_receiving->isChecked() || !m_port->text().isEmpty();
}

// QWizard also calls this to update its buttons, not just on Next, so it must stay harmless when
// repeated. Setting selectedTarget to -1 makes the form open without an address and accept() add a
// target.
int OscSettingsPage::nextId() const
{
    if (m_add->isChecked()) {
        m_wizard->selectedTarget = -1;
        return OscWizard::ChangeTargetPage;
    }
    return m_change->isChecked() ? OscWizard::SelectTargetPage : OscWizard::ConclusionPage;
}

SelectOscTargetPage::SelectOscTargetPage(OscWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(
        this, tr("Select the OSC Target"), tr("Change or Remove the selected OSC Target IP address and Port"));
    // addPickList() creates the button and hands it back through this pointer, so it can be
    // connected only after that call.
    QPushButton* remove = nullptr;
    m_table = WizardFrame::addPickList(
        this, tr("OSC Target"), tr("Select the Target to Change or Remove..."), tr("Remove Target"), &remove);
    connect(remove, &QPushButton::clicked, this, &SelectOscTargetPage::removeTarget);
}

// Rebuilds the list in the bridge's order. A row number is used as the target's index by nextId()
// and removeTarget(), so the table must not be sorted or filtered.
void SelectOscTargetPage::initializePage()
{
    m_table->clearContents();
    m_table->setRowCount(0);
    if (const OSC* osc = m_wizard->distribution()->osc()) {
        const QList<QHostAddress> addresses = osc->targetAddresses();
        const QList<int> ports = osc->targetPorts();
        m_table->setRowCount(int(addresses.size()));
        // value(i) yields 0 if the port list is shorter than the address list, where at(i) would
        // be out of range.
        for (int i = 0; i < addresses.size(); ++i)
            m_table->setItem(
                i, 0, new QTableWidgetItem(tr("%1 port: %2").arg(addresses[i].toString()).arg(ports.value(i))));
    }
    // With no current row, Next leads to the summary until the user picks a target.
    m_table->setCurrentCell(-1, -1);
}

int SelectOscTargetPage::nextId() const
{
    const int row = m_table->currentRow();
    if (row < 0)
        return OscWizard::ConclusionPage;
    m_wizard->selectedTarget = row;
    return OscWizard::ChangeTargetPage;
}

void SelectOscTargetPage::removeTarget()
{
    // The row picked is passed on as the target's index, and the targets behind a removed one move
    // up: after row 0 goes, the former target 1 is target 0.
    WizardFrame::removePickedRow(m_table, [this](int row) { m_wizard->distribution()->removeOscTarget(row); });
}

ChangeOscTargetPage::ChangeOscTargetPage(OscWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(
        this, tr("Add / Change an OSC Target"), tr("Fill in the right IP Address and Port for this OSC Target"));
    auto* g = new QGridLayout(this);
    m_address = WizardFrame::addAddressField(g, this);
    m_port = new QLineEdit(this);
    m_port->setAccessibleName(tr("Port number"));
    // The address field helper fills the rows above, so the port starts at row 2.
    g->addWidget(new QLabel(tr("Port:"), this), 2, 0);
    g->addWidget(m_port, 2, 1);
    g->addWidget(WizardFrame::hint(tr("Some number in the range of 1000 till 10000"), this), 3, 1);
    g->setRowStretch(4, 1);
    registerField(QStringLiteral("server.ip"), m_address);
    registerField(QStringLiteral("server.port"), m_port);
}

void ChangeOscTargetPage::initializePage()
{
    const OSC* osc = m_wizard->distribution()->osc();
    const int i = m_wizard->selectedTarget;
    // For a new target selectedTarget is -1 and fails i >= 0, so the form starts without an
    // address. The upper bound covers a row that no longer exists.
    if (osc && i >= 0 && i < osc->targetAddresses().size()) {
        m_address->setText(osc->targetAddresses().at(i).toString());
        m_port->setText(QString::number(osc->targetPorts().value(i)));
    } else {
        m_address->clear();
    }
}

// An empty address would read as "no target change" in accept(), so the form does not let one
// through.
bool ChangeOscTargetPage::validatePage()
{
    return !m_address->text().isEmpty() && !m_port->text().isEmpty();
}

int ChangeOscTargetPage::nextId() const
{
    return OscWizard::ConclusionPage;
}

OscConclusionPage::OscConclusionPage(QWidget* parent)
    : QWizardPage(parent)
{
    WizardFrame::setUpPage(this, tr("Overview"), tr("The edited OSC Settings"));
    m_summary = WizardFrame::addSummaries(this).constFirst();
}

// The summary is built from the field values before any are cleared. The clearing afterwards
// reaches accept(), which reads the same fields: once server.ip is empty, no target is set.
void OscConclusionPage::initializePage()
{
    const wizardtexts::OscSummary s = wizardtexts::oscSummary(field(QStringLiteral("settings.receiving")).toBool(),
        field(QStringLiteral("settings.inport")).toString(), field(QStringLiteral("server.ip")).toString(),
        field(QStringLiteral("server.port")).toString());
    m_summary->setText(s.html);
    if (s.clearReceivePort)
        setField(QStringLiteral("settings.inport"), QString());
    if (s.clearTarget) {
        setField(QStringLiteral("server.ip"), QString());
        setField(QStringLiteral("server.port"), QString());
    }
}

int OscConclusionPage::nextId() const
{
    // -1 tells QWizard that no page follows, which makes this the page with Finish.
    return -1;
}

QString OscConclusionPage::summary() const
{
    return m_summary->text();
}
