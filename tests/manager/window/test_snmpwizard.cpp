// The SNMP set-up wizard page by page, through to the SNMP group of the configuration, read
// back by the manager's own loader.

#include "manager/snmp/snmpagent.h"
#include "manager/window/wizards/snmpwizard.h"
#include "tests/manager/window/wizardfixture.h"

#include <QTableWidget>

#include <gtest/gtest.h>

using namespace windowtest;

namespace
{

constexpr auto summary = &overview<SnmpConclusionPage, SnmpWizard>;

} // namespace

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
    EXPECT_EQ(w.field("port.listenport").toString(), "161");
    EXPECT_FALSE(w.field("port.dosend").toBool());
    EXPECT_EQ(w.field("port.trapport").toString(), "162");
    // A checked box needs its port.
    w.setField("port.dolisten", true);
    w.setField("port.listenport", "");
    EXPECT_FALSE(WizardFixture::next(w));
    // Port 161 is the system's; the test takes a free one.
    const int port = testsupport::freePort(SOCK_DGRAM);
    w.setField("port.listenport", QString::number(port));
    screenshot(&w, "snmpwizard-1-ports");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::ConclusionPage);
    EXPECT_EQ(summary(w),
        QStringLiteral("- The Manager will receive SNMP GET/SET requests from any IP on port <b>%1</b><br><br>"
                       "- The Manager will <b>not</b> Send SNMP traps.")
            .arg(port));
    screenshot(&w, "snmpwizard-5-overview");
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().snmp(), nullptr);
    EXPECT_EQ(f.distribution().snmp()->receivePort(), port);
    EXPECT_EQ(f.distribution().snmp()->trapPort(), 0);
    EXPECT_TRUE(f.distribution().snmp()->trapTargets().isEmpty());
    f.window.reset();
    Readback r(f.brma);
    ASSERT_NE(r.distribution->snmp(), nullptr);
    EXPECT_EQ(r.distribution->snmp()->receivePort(), port);
    EXPECT_EQ(r.distribution->snmp()->trapPort(), 0);
}

TEST(SnmpWizard, TrapReceiversAreAddedChangedAndRemoved)
{
    WizardFixture f;
    SnmpWizard& w = *f.window->snmpWizard();
    w.show();
    WizardFixture::next(w);
    w.setField("port.dosend", true);
    w.setField("port.trapport", "5162");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::WhatPage);
    // No receiver when the wizard was made: "Add" is chosen.
    EXPECT_TRUE(w.field("intro.doadd").toBool());
    screenshot(&w, "snmpwizard-2-what");
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), SnmpWizard::ChangeServerPage);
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
    EXPECT_TRUE(w.field("port.dosend").toBool());
    EXPECT_EQ(w.field("port.trapport").toString(), "5162");
    WizardFixture::next(w);
    EXPECT_TRUE(w.field("intro.doadd").toBool());
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.field("server.ip").toString(), "...");
    ASSERT_TRUE(WizardFixture::next(w));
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
    auto* select = static_cast<SelectSnmpServerPage*>(w.page(SnmpWizard::SelectServerPage));
    ASSERT_EQ(select->table()->rowCount(), 1);
    EXPECT_EQ(select->table()->item(0, 0)->text(), "127.0.0.2");
    // No row chosen: the page can finish.
    EXPECT_TRUE(select->isFinalPage());
    screenshot(&w, "snmpwizard-3-select");
    select->table()->setCurrentCell(0, 0);
    EXPECT_FALSE(select->isFinalPage());
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.selectedServer, 0);
    EXPECT_EQ(w.field("server.ip").toString(), "127.0.0.2");
    w.setField("server.ip", "127.0.0.4");
    WizardFixture::next(w);
    WizardFixture::finish(w);
    EXPECT_EQ(f.distribution().snmp()->trapTargets(), QList<QHostAddress>({ QHostAddress("127.0.0.4") }));
    {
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
    EXPECT_EQ(f.distribution().snmp(), nullptr);
    w.reject();
}

TEST(SnmpWizard, BothBoxesOffSetBothPortsToZero)
{
    WizardFixture f;
    const int port = testsupport::freePort(SOCK_DGRAM);
    f.distribution().setSnmpReceivePort(port);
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
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.currentId(), SnmpWizard::ConclusionPage);
    EXPECT_EQ(summary(w),
        "- The Manager will <b>not</b> receive SNMP GET/SET requests<br><br>- The Manager will <b>not</b> Send SNMP "
        "traps.");
    WizardFixture::finish(w);
    ASSERT_NE(f.distribution().snmp(), nullptr);
    EXPECT_EQ(f.distribution().snmp()->receivePort(), 0);
    EXPECT_EQ(f.distribution().snmp()->trapPort(), 0);
}
