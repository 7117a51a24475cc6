// The SNMP set-up wizard page by page, through to the SNMP group of the configuration, read
// back by the manager's own loader.

#include "common/looptool.h"
#include "manager/snmp/snmpagent.h"
#include "manager/window/wizards/snmpwizard.h"
#include "tests/manager/window/wizardfixture.h"

#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace windowtest;

namespace
{

// Saves naming the page and wizard types in each test: summary(w) returns the HTML text of the
// SNMP overview page for that wizard.
constexpr auto summary = &overview<SnmpConclusionPage, SnmpWizard>;

// A net-snmp tool, while the wizard's agent goes on answering; its exit code and output.
std::pair<int, QString> snmpTool(const QString& program, QStringList args)
{
    // The directory must outlive the tool's run; it is deleted when this function returns.
    QTemporaryDir dir;
    // Two seconds per try and one retry, so an agent that stays silent costs about four seconds
    // before the tool gives up. The options go ahead of the caller's arguments.
    return testsupport::runLoopTool(program, QStringList { "-t", "2", "-r", "1" } + args, dir.path());
}

} // namespace

// Turns on receiving alone, then checks the result from three sides: the agent object, real
// requests from outside tools, and the saved file.
TEST(SnmpWizard, ReceiveOnlyCreatesTheAgentWithoutTraps)
{
    WizardFixture f;
    SnmpWizard& w = *f.window->snmpWizard();
    EXPECT_EQ(w.windowTitle(), "SNMP settings");
    ASSERT_EQ(f.distribution().snmp(), nullptr);
    w.show();
    screenshot(&w, "snmpwizard-0-intro");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::SettingsPage);
    EXPECT_FALSE(w.field("port.dolisten").toBool());
    // The port defaults are offered even while their boxes are off.
    EXPECT_EQ(w.field("port.listenport").toString(), "161");
    EXPECT_FALSE(w.field("port.dosend").toBool());
    EXPECT_EQ(w.field("port.trapport").toString(), "162");
    EXPECT_EQ(w.field("port.address").toString(), "127.0.0.1");
    EXPECT_EQ(w.field("port.readcommunity").toString(), "");
    EXPECT_EQ(w.field("port.writecommunity").toString(), "");
    // A checked box needs its port, and receiving needs a read community.
    w.setField("port.dolisten", true);
    w.setField("port.listenport", "");
    EXPECT_FALSE(WizardFixture::next(w));
    // Port 161 is the system's; the test takes a free one.
    const int port = testsupport::freePort(SOCK_DGRAM);
    w.setField("port.listenport", QString::number(port));
    // The port is now filled in, so the missing read community is the one thing left that can hold
    // the page.
    EXPECT_FALSE(WizardFixture::next(w));
    // The two communities differ, so swapping them anywhere between the page and the file would
    // show up in the read-back.
    w.setField("port.readcommunity", "brenva-read");
    w.setField("port.writecommunity", "brenva-write");
    screenshot(&w, "snmpwizard-1-ports");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::ConclusionPage);
    EXPECT_EQ(summary(w),
        QStringLiteral("- The Manager will receive SNMP GET/SET requests from this computer only (<b>127.0.0.1</b>) on "
                       "port <b>%1</b><br><br>- The Manager will <b>not</b> Send SNMP traps.")
            .arg(port));
    screenshot(&w, "snmpwizard-5-overview");
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().snmp(), nullptr);
    EXPECT_EQ(f.distribution().snmp()->receivePort(), port);
    // A trap port of 0 means that no traps are sent; the offered 162 is not taken over while its
    // box is off.
    EXPECT_EQ(f.distribution().snmp()->trapPort(), 0);
    EXPECT_TRUE(f.distribution().snmp()->trapTargets().isEmpty());

    // SNMP is on: net-snmp's tools read it, and an unknown object is refused.
    const QString agent = QStringLiteral("127.0.0.1:%1").arg(port);
    // "-On" prints object names as numbers, so the comparison does not depend on which MIB files
    // are installed.
    auto [rc, out] = snmpTool("snmpget", { "-v1", "-c", "brenva-read", "-On", agent, ".1.3.6.1.2.1.1.1.0" });
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(".1.3.6.1.2.1.1.1 = STRING: \"" + QCoreApplication::applicationName() + "\""))
        << out.toStdString();
    // The names rc and out are already declared, so std::tie assigns the second result to them.
    // The request uses the write community, so the refusal is about the object and not about a
    // wrong community.
    std::tie(rc, out)
        = snmpTool("snmpset", { "-v1", "-c", "brenva-write", "-On", agent, ".1.3.6.1.2.1.2.1.0", "i", "1" });
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(out.contains("(noSuchName)")) << out.toStdString();

    // The communities are kept sealed.
    f.window.reset();
    {
        // Plain QSettings shows the stored text as it stands in the file, whereas the manager's
        // loader further down gives the communities back readable.
        QSettings c(f.brma, QSettings::IniFormat);
        // Both communities contain "brenva", so one search finds either of them if it was written
        // unsealed.
        for (const char* key : { "SNMP/eReadCommunity", "SNMP/eWriteCommunity" }) {
            const QString stored = c.value(key).toString();
            EXPECT_FALSE(stored.isEmpty()) << key;
            EXPECT_FALSE(stored.contains("brenva")) << key;
        }
    }
    Readback r(f.brma);
    ASSERT_NE(r.distribution->snmp(), nullptr);
    EXPECT_EQ(r.distribution->snmp()->receivePort(), port);
    EXPECT_EQ(r.distribution->snmp()->trapPort(), 0);
    // Sealing has to be reversible: the loader returns exactly what was typed.
    EXPECT_EQ(r.distribution->snmpReadCommunity(), "brenva-read");
    EXPECT_EQ(r.distribution->snmpWriteCommunity(), "brenva-write");
    EXPECT_EQ(r.distribution->snmpListenAddress(), QHostAddress("127.0.0.1"));
}

// The overview tells where requests are taken from, and when traps cannot leave the computer.
TEST(SnmpWizard, OverviewTellsWhatTheAgentOpens)
{
    WizardFixture f;
    SnmpWizard& w = *f.window->snmpWizard();
    w.show();
    WizardFixture::next(w);
    w.setField("port.dolisten", true);
    // A fixed port will do, because the wizard is cancelled at the end and no agent is ever
    // created.
    w.setField("port.listenport", "1161");
    w.setField("port.readcommunity", "r");
    w.setField("port.dosend", true);
    w.setField("port.trapcommunity", "");
    // Sending needs a trap community; "vornix" is offered.
    EXPECT_FALSE(WizardFixture::next(w));
    w.setField("port.trapcommunity", "t");
    w.setField("port.address", "no address");
    // Text that is not an address stops this page, as an empty community does.
    EXPECT_FALSE(WizardFixture::next(w));
    w.setField("port.address", "0.0.0.0");
    ASSERT_TRUE(WizardFixture::next(w));
    w.setField("intro.doadd", true);
    ASSERT_TRUE(WizardFixture::next(w));
    w.setField("server.ip", "10.0.0.5");
    ASSERT_TRUE(WizardFixture::next(w));
    // No write community was entered, hence the extra sentence about SET requests. Port 162 is the
    // default, which the test leaves alone.
    EXPECT_EQ(summary(w),
        "- The Manager will receive SNMP GET/SET requests from any IP on port <b>1161</b><br>- Without a write "
        "community, SET requests are not answered.<br><br>- The Manager will now Send SNMP traps to <b>10.0.0.5</b> "
        "on port <b>162</b>");
    // Three steps back lead from the overview over the receiver page and the choice page to the
    // settings.
    w.back();
    w.back();
    w.back();
    ASSERT_EQ(w.currentId(), SnmpWizard::SettingsPage);
    w.setField("port.address", "127.0.0.1");
    w.setField("port.writecommunity", "w");
    WizardFixture::next(w);
    WizardFixture::next(w);
    // QWizard by default resets a page's fields when the user goes back from it, so the address is
    // entered again.
    w.setField("server.ip", "10.0.0.5");
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(summary(w),
        "- The Manager will receive SNMP GET/SET requests from this computer only (<b>127.0.0.1</b>) on port "
        "<b>1161</b><br><br>- The Manager will now Send SNMP traps to <b>10.0.0.5</b> on port <b>162</b><br><span "
        "style=\"color:red;\">- Traps sent from <b>127.0.0.1</b> do not leave this computer: choose another "
        "address</span>");
    w.reject();
    // Nothing entered in a cancelled wizard reaches the configuration.
    EXPECT_EQ(f.distribution().snmp(), nullptr);
}

// The agent's address and the trap community are kept too.
TEST(SnmpWizard, AgentAddressAndTrapCommunityAreKept)
{
    WizardFixture f;
    SnmpWizard& w = *f.window->snmpWizard();
    w.show();
    WizardFixture::next(w);
    EXPECT_EQ(w.field("port.trapcommunity").toString(), "vornix");
    const int port = testsupport::freePort(SOCK_DGRAM);
    w.setField("port.dolisten", true);
    w.setField("port.listenport", QString::number(port));
    w.setField("port.readcommunity", "r");
    // The trap community is changed while sending is off, and must be kept all the same.
    w.setField("port.trapcommunity", "brenva-traps");
    w.setField("port.address", "127.0.0.2");
    ASSERT_TRUE(WizardFixture::next(w));
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().snmp(), nullptr);
    EXPECT_EQ(f.distribution().snmp()->listenAddress(), QHostAddress("127.0.0.2"));
    EXPECT_EQ(f.distribution().snmp()->trapCommunity(), "brenva-traps");
    EXPECT_EQ(f.distribution().snmp()->receivePort(), port);
    f.window.reset();
    Readback r(f.brma);
    EXPECT_EQ(r.distribution->snmpListenAddress(), QHostAddress("127.0.0.2"));
    EXPECT_EQ(r.distribution->snmpTrapCommunity(), "brenva-traps");
    // No write community was typed, and none may appear in its place.
    EXPECT_TRUE(r.distribution->snmpWriteCommunity().isEmpty());
}

// A sequence on one wizard: add a receiver, leave it alone, change it, remove it. Each step
// depends on the receiver list left by the one before.
TEST(SnmpWizard, TrapReceiversAreAddedChangedAndRemoved)
{
    WizardFixture f;
    SnmpWizard& w = *f.window->snmpWizard();
    w.show();
    WizardFixture::next(w);
    w.setField("port.dosend", true);
    // A port other than the default 162 shows that the entered value is the one carried through.
    w.setField("port.trapport", "5162");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::WhatPage);
    // No receiver when the wizard was made: "Add" is chosen.
    EXPECT_TRUE(w.field("intro.doadd").toBool());
    screenshot(&w, "snmpwizard-2-what");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::ChangeServerPage);
    // As -1 matches no row, the address entered here becomes a new receiver instead of replacing
    // one.
    EXPECT_EQ(w.selectedServer, -1);
    // Traps go to loopback addresses only in a test.
    w.setField("server.ip", "127.0.0.2");
    screenshot(&w, "snmpwizard-4-server");
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_TRUE(summary(w).endsWith("- The Manager will now Send SNMP traps to <b>127.0.0.2</b> on port <b>5162</b>"))
        << summary(w).toStdString();
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().snmp(), nullptr);
    EXPECT_EQ(f.distribution().snmp()->trapPort(), 5162);
    EXPECT_EQ(f.distribution().snmp()->trapTargets(), QList<QHostAddress>({ QHostAddress("127.0.0.2") }));

    // The "Add" choice stays; an untouched address lets Finish pass but adds nothing.
    w.show();
    WizardFixture::next(w);
    // On a later showing the page is filled with what was set before, so pressing Next does not
    // turn the traps off.
    EXPECT_TRUE(w.field("port.dosend").toBool());
    EXPECT_EQ(w.field("port.trapport").toString(), "5162");
    WizardFixture::next(w);
    EXPECT_TRUE(w.field("intro.doadd").toBool());
    ASSERT_TRUE(WizardFixture::next(w));
    // This is the text of an address field nobody has typed in. It is accepted here as "no new
    // receiver".
    EXPECT_EQ(w.field("server.ip").toString(), "...");
    ASSERT_TRUE(WizardFixture::next(w));
    // With no new address to name, the overview speaks of the receivers already set.
    EXPECT_TRUE(summary(w).endsWith("- The Manager will Send SNMP traps to the set IP servers on port <b>5162</b>"));
    WizardFixture::finish(w);
    EXPECT_EQ(f.distribution().snmp()->trapTargets().size(), 1);

    // Change the receiver: its address is shown, Finish replaces it.
    w.show();
    WizardFixture::next(w);
    WizardFixture::next(w);
    w.setField("intro.dochange", true);
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::SelectServerPage);
    // Kept for the removal step below, which uses the same page again.
    auto* select = static_cast<SelectSnmpServerPage*>(w.page(SnmpWizard::SelectServerPage));
    ASSERT_EQ(select->table()->rowCount(), 1);
    EXPECT_EQ(select->table()->item(0, 0)->text(), "127.0.0.2");
    // No row chosen: the page can finish.
    EXPECT_TRUE(select->isFinalPage());
    screenshot(&w, "snmpwizard-3-select");
    select->table()->setCurrentCell(0, 0);
    // With a row chosen the address page has to follow, so this page may no longer be the last
    // one.
    EXPECT_FALSE(select->isFinalPage());
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.selectedServer, 0);
    EXPECT_EQ(w.field("server.ip").toString(), "127.0.0.2");
    w.setField("server.ip", "127.0.0.4");
    WizardFixture::next(w);
    WizardFixture::finish(w);
    EXPECT_EQ(f.distribution().snmp()->trapTargets(), QList<QHostAddress>({ QHostAddress("127.0.0.4") }));
    {
        // The window is still open and the test has not asked for a save, so the group must
        // already be in the file once Finish is done.
        Readback r(f.brma);
        ASSERT_NE(r.distribution->snmp(), nullptr);
        EXPECT_EQ(r.distribution->snmp()->trapPort(), 5162);
        EXPECT_EQ(r.distribution->snmp()->trapTargets(), QList<QHostAddress>({ QHostAddress("127.0.0.4") }));
    }

    // Removing the only receiver stops the traps at once, before Finish.
    w.show();
    WizardFixture::next(w);
    WizardFixture::next(w);
    w.setField("intro.dochange", true);
    WizardFixture::next(w);
    select->table()->setCurrentCell(0, 0);
    select->removeServer();
    EXPECT_EQ(select->table()->rowCount(), 0);
    // The agent was not receiving either, so with its last receiver gone nothing is left for it to
    // do and it is dropped.
    EXPECT_EQ(f.distribution().snmp(), nullptr);
    w.reject();
}

TEST(SnmpWizard, BothBoxesOffSetBothPortsToZero)
{
    WizardFixture f;
    const int port = testsupport::freePort(SOCK_DGRAM);
    // The agent is set up before the wizard is first asked for, so the page has to take its values
    // from the configuration and not from its defaults.
    f.distribution().setSnmpReceivePort(port);
    // The index -1 adds a receiver. The trap port was not given and comes out as 162.
    f.distribution().setSnmpTrapTarget(-1, "127.0.0.2");
    ASSERT_EQ(f.distribution().snmp()->trapPort(), 162);
    SnmpWizard& w = *f.window->snmpWizard();
    w.show();
    WizardFixture::next(w);
    // The page shows the agent's ports.
    EXPECT_TRUE(w.field("port.dolisten").toBool());
    EXPECT_EQ(w.field("port.listenport").toString(), QString::number(port));
    EXPECT_TRUE(w.field("port.dosend").toBool());
    w.setField("port.dolisten", false);
    w.setField("port.dosend", false);
    // With sending off there are no receivers to choose, so the next page is the overview.
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.currentId(), SnmpWizard::ConclusionPage);
    EXPECT_EQ(summary(w),
        "- The Manager will <b>not</b> receive SNMP GET/SET requests<br><br>- The Manager will <b>not</b> Send SNMP "
        "traps.");
    WizardFixture::finish(w);
    // The agent stays with both ports at 0, unlike after removing the last receiver, where it
    // disappears.
    ASSERT_NE(f.distribution().snmp(), nullptr);
    EXPECT_EQ(f.distribution().snmp()->receivePort(), 0);
    EXPECT_EQ(f.distribution().snmp()->trapPort(), 0);
}
