// The OSC set-up wizard page by page, through to the OSC group of the configuration, read back
// by the manager's own loader.

#include "manager/osc/oscbridge.h"
#include "manager/window/wizards/accessfields.h"
#include "manager/window/wizards/oscwizard.h"
#include "manager/window/wizards/wizardtexts.h"
#include "tests/manager/window/wizardfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace windowtest;

namespace
{

// Fixes both template arguments once, so a test writes summary(w) and gets the text that the
// overview page shows for that wizard. The text is HTML, so the expected strings below contain
// tags.
constexpr auto summary = &overview<OscConclusionPage, OscWizard>;

} // namespace

// OSC has its own address, loopback by default; another interface asks for the allowed senders,
// warns while there are none, and says what such a list is worth.
TEST(OscWizard, AnotherInterfaceAsksForTheAllowedSenders)
{
    WizardFixture f;
    OscWizard& w = *f.window->oscWizard();
    w.show();
    ASSERT_TRUE(WizardFixture::next(w));
    // The cast is unchecked: it relies on the page registered under SettingsPage being an
    // OscSettingsPage.
    auto* page = static_cast<OscSettingsPage*>(w.page(OscWizard::SettingsPage));
    const AccessFields& access = page->access();
    bool forgeable = false;
    for (const QLabel* l : page->findChildren<QLabel*>())
        forgeable = forgeable || l->text().contains("can forge");
    EXPECT_TRUE(forgeable);
    EXPECT_TRUE(access.defaultChosen());
    EXPECT_EQ(page->listenAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_FALSE(access.warningShown());
    // An interface's address (127.0.0.2 stands for one here: lo has it).
    access.interfaces()->addItem("studio , LAN (127.0.0.2)", "127.0.0.2");
    // addItem appends, so the new entry sits at count() - 1. Choosing it leaves the default and
    // has to enable the senders field and raise the warning together.
    access.interfaces()->setCurrentIndex(access.interfaces()->count() - 1);
    EXPECT_TRUE(access.peersField()->isEnabled());
    EXPECT_TRUE(access.warningShown());
    screenshot(&w, "oscwizard-1-interface");
    // No senders on an interface is any host: not without the user's explicit choice.
    EXPECT_FALSE(WizardFixture::next(w));
    // Just the start of the latest box is compared, which leaves the rest of its wording free to
    // change.
    EXPECT_TRUE(f.boxes.shown.last().startsWith("Wizard Help: No allowed OSC senders are listed"))
        << f.boxes.shown.last().toStdString();
    access.peersField()->setText("127.0.0.9");
    EXPECT_FALSE(access.warningShown());
    const int port = testsupport::freePort(SOCK_DGRAM, false, "127.0.0.2");
    w.setField("settings.receiving", true);
    w.setField("settings.inport", QString::number(port));
    ASSERT_TRUE(WizardFixture::next(w));
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().osc(), nullptr);
    EXPECT_EQ(f.distribution().osc()->listenAddress(), QHostAddress("127.0.0.2"));
    EXPECT_EQ(f.distribution().osc()->allowedSenders(), QList<QHostAddress> { QHostAddress("127.0.0.9") });
    // Asks about the port itself as well, so the test does not rest on the bridge's own account of
    // where it listens.
    EXPECT_TRUE(testsupport::portInUse("127.0.0.2", port));
    // The window goes before the read-back, so what follows judges the configuration file and not
    // a live object. The wizard reference came from that window and is not used again.
    f.window.reset();
    Readback r(f.brma);
    EXPECT_EQ(r.distribution->oscListenAddress(), QHostAddress("127.0.0.2"));
    EXPECT_EQ(r.distribution->oscAllowedSenders(), QList<QHostAddress> { QHostAddress("127.0.0.9") });
}

// Walks the shortest path, intro to settings to overview, with receiving on and both target
// choices off. A receiver alone is enough for a bridge to exist.
TEST(OscWizard, FirstShowingCreatesAReceiverAndNoTarget)
{
    WizardFixture f;
    OscWizard& w = *f.window->oscWizard();
    EXPECT_EQ(w.windowTitle(), "OSC settings");
    // The starting point matters: without it, finding a bridge after Finish would not show that
    // the wizard made it.
    ASSERT_EQ(f.distribution().osc(), nullptr);
    w.show();
    ASSERT_EQ(w.currentId(), OscWizard::IntroPage);
    screenshot(&w, "oscwizard-0-intro");
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_FALSE(w.field("settings.receiving").toBool());
    // The default port is offered even though the receiving box is off.
    EXPECT_EQ(w.field("settings.inport").toString(), "7770");
    EXPECT_FALSE(w.field("settings.doadd").toBool());
    EXPECT_FALSE(w.field("settings.dochange").toBool());
    // A free port replaces the offered 7770, which another program on the test computer might
    // hold.
    const int port = testsupport::freePort(SOCK_DGRAM);
    w.setField("settings.receiving", true);
    w.setField("settings.inport", QString::number(port));
    screenshot(&w, "oscwizard-1-settings");
    // "No Target change": straight to the overview.
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), OscWizard::ConclusionPage);
    // The whole text is compared, so the receiving half and the target half must both be there, in
    // this order.
    EXPECT_EQ(summary(w),
        QStringLiteral("- The Manager will Receive OSC on <b>%1</b>.<br><br><br>- There are no new OSC Targets<br>")
            .arg(port));
    screenshot(&w, "oscwizard-4-overview");
    WizardFixture::finish(w);
    EXPECT_FALSE(w.isVisible());
    ASSERT_NE(f.distribution().osc(), nullptr);
    EXPECT_EQ(f.distribution().osc()->receivePort(), port);
    EXPECT_TRUE(f.distribution().osc()->targetAddresses().isEmpty());
    // Saved, and the next showing starts over.
    f.window.reset();
    Readback r(f.brma);
    ASSERT_NE(r.distribution->osc(), nullptr);
    EXPECT_EQ(r.distribution->osc()->receivePort(), port);
    EXPECT_TRUE(r.distribution->osc()->targetAddresses().isEmpty());
}

// A number outside the accepted range does not hold the page back. It is reported in red on the
// overview, and Finish then leaves the receiver off.
TEST(OscWizard, InvalidReceivingPortIsReportedAndNotApplied)
{
    WizardFixture f;
    OscWizard& w = *f.window->oscWizard();
    w.show();
    WizardFixture::next(w);
    w.setField("settings.receiving", true);
    w.setField("settings.inport", "500");
    WizardFixture::next(w);
    ASSERT_EQ(w.currentId(), OscWizard::ConclusionPage);
    EXPECT_TRUE(summary(w).startsWith(
        "<span style=\"color:red;\">- Error: the Receiving port has an invalid value <b>500</b></span>"))
        << summary(w).toStdString();
    // The field is already empty while the overview is showing, so the rejected 500 is no longer
    // there for Finish to read.
    EXPECT_EQ(w.field("settings.inport").toString(), "");
    WizardFixture::finish(w);
    // A bridge, but no receiver.
    ASSERT_NE(f.distribution().osc(), nullptr);
    EXPECT_EQ(f.distribution().osc()->receivePort(), 0);
}

// One long sequence on a single wizard, in which each step starts from the targets the last one
// left: 9000, then 9000 and 9001, then 9000 and 9002, then 9002, then none. A step moved or
// dropped changes what the later ones expect.
TEST(OscWizard, TargetsAreAddedChangedAndRemoved)
{
    WizardFixture f;
    OscWizard& w = *f.window->oscWizard();
    // Add a target (loopback: the bridge sends its values there).
    w.show();
    WizardFixture::next(w);
    w.setField("settings.doadd", true);
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), OscWizard::ChangeTargetPage);
    // An index of -1 stands for a new target; changing an existing one gives its row number
    // instead.
    EXPECT_EQ(w.selectedTarget, -1);
    // An empty port stops the page.
    w.setField("server.ip", "127.0.0.2");
    w.setField("server.port", "");
    EXPECT_FALSE(WizardFixture::next(w));
    // The address survives the refused Next, so just the port is entered again.
    w.setField("server.port", "9000");
    screenshot(&w, "oscwizard-3-target");
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_TRUE(summary(w).endsWith("- It will send OSC on Target IP <b>127.0.0.2</b> on Port <b>9000</b>"))
        << summary(w).toStdString();
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().osc(), nullptr);
    ASSERT_EQ(f.distribution().osc()->targetAddresses().size(), 1);

    // A second one, with a target port that is too small: reported, and nothing added.
    w.show();
    WizardFixture::next(w);
    w.setField("settings.doadd", true);
    WizardFixture::next(w);
    w.setField("server.ip", "127.0.0.3");
    // Unlike an empty port, 99 gets past the page, and the overview reports it.
    w.setField("server.port", "99");
    WizardFixture::next(w);
    EXPECT_TRUE(summary(w).endsWith(
        "<span style=\"color:red;\">- Error: the Target port has an invalid value <b>99</b></span>"));
    WizardFixture::finish(w);
    EXPECT_EQ(f.distribution().osc()->targetAddresses().size(), 1);
    w.show();
    WizardFixture::next(w);
    w.setField("settings.doadd", true);
    WizardFixture::next(w);
    w.setField("server.ip", "127.0.0.3");
    w.setField("server.port", "9001");
    WizardFixture::next(w);
    WizardFixture::finish(w);
    // The order counts from here on: index 0 is port 9000 and index 1 is port 9001. The steps
    // below pick targets by row.
    ASSERT_EQ(f.distribution().osc()->targetAddresses().size(), 2);

    // Change the second: its address and port are shown, Finish replaces it.
    w.show();
    WizardFixture::next(w);
    w.setField("settings.dochange", true);
    // "Change" leads to the selection page first, whereas "add" goes straight to the address page.
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), OscWizard::SelectTargetPage);
    // The pointer is kept for the removal steps at the end, so it relies on the wizard keeping the
    // same page object from one showing to the next.
    auto* select = static_cast<SelectOscTargetPage*>(w.page(OscWizard::SelectTargetPage));
    ASSERT_EQ(select->table()->rowCount(), 2);
    EXPECT_EQ(select->table()->item(1, 0)->text(), "127.0.0.3 port: 9001");
    // No row is chosen in advance, so a user who just presses Next does not alter a target by
    // accident.
    EXPECT_EQ(select->table()->currentRow(), -1);
    screenshot(&w, "oscwizard-2-select");
    // The row number is the target's index: row 1 must come back as selectedTarget 1 on the next
    // page.
    select->table()->setCurrentCell(1, 0);
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.selectedTarget, 1);
    EXPECT_EQ(w.field("server.ip").toString(), "127.0.0.3");
    EXPECT_EQ(w.field("server.port").toString(), "9001");
    w.setField("server.port", "9002");
    WizardFixture::next(w);
    WizardFixture::finish(w);
    // The new port takes the old one's place in the list. An added target would have given three
    // ports, and a removed and re-added one could have lost its position.
    EXPECT_EQ(f.distribution().osc()->targetPorts(), QList<int>({ 9000, 9002 }));

    // Change/Remove with no row chosen: straight to the overview; an untouched address
    // changes nothing.
    w.show();
    WizardFixture::next(w);
    w.setField("settings.dochange", true);
    WizardFixture::next(w);
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.currentId(), OscWizard::ConclusionPage);
    WizardFixture::finish(w);
    EXPECT_EQ(f.distribution().osc()->targetPorts(), QList<int>({ 9000, 9002 }));

    // The window is still needed for the removal steps, so the settings are saved by an explicit
    // call here instead of by closing it.
    f.window->manager()->saveSettings();
    {
        // The inner block ends the read-back's own distribution before the test goes on with the
        // live one.
        Readback r(f.brma);
        ASSERT_NE(r.distribution->osc(), nullptr);
        EXPECT_EQ(r.distribution->osc()->targetPorts(), QList<int>({ 9000, 9002 }));
        EXPECT_EQ(r.distribution->osc()->targetAddresses().value(1), QHostAddress("127.0.0.3"));
    }

    // Remove acts at once, even when the wizard is then cancelled; the last one ends the bridge.
    w.show();
    WizardFixture::next(w);
    w.setField("settings.dochange", true);
    WizardFixture::next(w);
    // Row 0 is the target on port 9000, so 9002 is the one that must remain.
    select->table()->setCurrentCell(0, 0);
    select->removeTarget();
    EXPECT_EQ(select->table()->rowCount(), 1);
    // Removing also clears the selection, which is why a row is chosen again before the second
    // removal.
    EXPECT_EQ(select->table()->currentRow(), -1);
    EXPECT_EQ(f.distribution().osc()->targetPorts(), QList<int>({ 9002 }));
    select->table()->setCurrentCell(0, 0);
    select->removeTarget();
    w.reject();
    // Lets pending events run before the bridge is looked for.
    testsupport::pump(10);
    EXPECT_EQ(f.distribution().osc(), nullptr);
}

TEST(OscWizard, HelpOpensTheSearchPageOfTheHelpSite)
{
    WizardFixture f;
    // The setting is read at each call and not kept by the wizard: changing it between the two
    // showHelp() calls changes what is opened.
    f.window->globalSettings()->setValue("HelpSite", "https://help.example.org/search");
    OscWizard& w = *f.window->oscWizard();
    w.showHelp();
    ASSERT_EQ(f.boxes.urls.size(), 1u);
    // The search word is added to the configured address as the query "s=osc".
    EXPECT_EQ(f.boxes.urls[0].toString(), "https://help.example.org/search?s=osc");
    // Only a web page is opened from the setting.
    f.window->globalSettings()->setValue("HelpSite", "file:///etc/passwd");
    w.showHelp();
    EXPECT_EQ(f.boxes.urls[1].scheme(), "https");
}

// A result of 0 doubles as "not a number", so callers can treat it as an invalid port without a
// separate flag.
TEST(WizardTexts, PortFieldsReadAsDecimalNumbers)
{
    EXPECT_EQ(wizardtexts::number("7770"), 7770);
    // Surrounding blanks are ignored, so a pasted value still reads as 42.
    EXPECT_EQ(wizardtexts::number(" 42 "), 42);
    // A hexadecimal prefix is not understood: the result is 0, not 16.
    EXPECT_EQ(wizardtexts::number("0x10"), 0);
    EXPECT_EQ(wizardtexts::number("port"), 0);
    EXPECT_EQ(wizardtexts::number(""), 0);
    EXPECT_TRUE(wizardtexts::isAddress("192.168.0.100"));
    // Three bare dots are what an address field holds while nobody has typed in it, so they must
    // not pass as an address.
    EXPECT_FALSE(wizardtexts::isAddress("..."));
    EXPECT_FALSE(wizardtexts::isAddress(""));
}
