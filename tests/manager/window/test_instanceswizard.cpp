// The instances wizard page by page: the manager's paths and configuration, adding, changing
// and removing instances, the watchdog rule, the overview's port checks and the import of an
// older INI file, through to the configuration read back by the manager's own loader.

#include "manager/window/wizards/accessfields.h"
#include "manager/window/wizards/instanceswizard.h"
#include "manager/window/wizards/wizardtexts.h"
#include "tests/manager/window/wizardfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace windowtest;

namespace
{

// The indexes the tests use follow the page's order: 0 is the start text, 1 the guard text, 2 the
// Ember+ text. The cast is unchecked, so the page under this id must stay a ConclusionPage.
QStringList overview(InstancesWizard& w)
{
    return static_cast<ConclusionPage*>(w.page(InstancesWizard::ConclusionPageId))->lines();
}

InstanceSettingsPage* settingsPage(InstancesWizard& w)
{
    return static_cast<InstanceSettingsPage*>(w.page(InstancesWizard::InstanceSettingsPageId));
}

// Creates an empty file, or empties an existing one, in a folder that must already exist. The file
// is closed when f goes out of scope, and the path comes back so that the call can stand inside
// another expression.
QString touch(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
}

// Adds an instance through the pages, from the start.
void addInstance(InstancesWizard& w, const QString& brup, const QString& port, const QString& inactivity)
{
    w.show();
    // A failed ASSERT leaves only this helper, not the test that called it, so the callers check
    // the outcome themselves.
    ASSERT_TRUE(WizardFixture::next(w));
    w.setField("intro.doadd", true);
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), InstancesWizard::InstanceSettingsPageId);
    w.setField("inst.brup", brup);
    // Tests that do not care about the port pass "0". Two instances can both carry it without
    // getting in each other's way, as the removal test shows.
    w.setField("inst.emberport", port);
    w.setField("inst.inactivitytime", inactivity);
    ASSERT_TRUE(WizardFixture::next(w));
    WizardFixture::finish(w);
}

} // namespace

TEST(InstancesWizard, FirstStartOpensTheWizardAndPageZeroSetsUpTheManager)
{
    // The false argument leaves the configuration out, which is what makes the wizard open by
    // itself. With the fixture's default the tests have to call show() first.
    WizardFixture f(false);
    InstancesWizard& w = *f.window->instancesWizard();
    // No configuration: the wizard opened by itself, on its first page.
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "BRENVA Instances Wizard");
    EXPECT_EQ(w.currentId(), InstancesWizard::IntroPageId);
    EXPECT_EQ(w.buttonText(QWizard::CustomButton1), "Done");
    EXPECT_EQ(w.field("intro.exepath").toString(), f.program);
    EXPECT_EQ(w.field("intro.brmapath").toString(), "");
    auto* nic = w.page(InstancesWizard::IntroPageId)->findChild<QComboBox*>();
    ASSERT_NE(nic, nullptr);
    EXPECT_EQ(nic->itemText(0), "Default");
    // The default entry is recognised by its data, -1, and not by its text. The interface tests
    // below add an entry with other data.
    EXPECT_EQ(nic->currentData().toInt(), -1);
    screenshot(&w, "instanceswizard-0-intro");

    // Not the program: a "Wizard Help" box, and the page stays.
    w.setField("intro.exepath", f.home.file("Documents"));
    EXPECT_FALSE(WizardFixture::next(w));
    // The boxes are recorded as "title: text", so one comparison covers both, and last() is the
    // newest one.
    EXPECT_EQ(f.boxes.shown.last(), "Wizard Help: Not a valid program: " + f.home.file("Documents"));
    // A log folder whose parent does not exist.
    w.setField("intro.exepath", f.program);
    // What counts is the parent: "no/such" is missing, so the page refuses. A folder that is
    // itself missing but lies directly in the home folder is accepted in the test with typed
    // paths.
    w.setField("intro.logpath", f.home.file("no/such/logs"));
    EXPECT_FALSE(WizardFixture::next(w));
    EXPECT_EQ(f.boxes.shown.last(), "Wizard Help: Directory is not writable: " + f.home.file("no/such/logs"));

    // The configuration chosen in the save dialog: the log folder follows it when empty.
    const QString brma = f.home.file("setup/mine.brma");
    // The log folder will be taken from the chosen file's folder, so that folder has to exist
    // before Next checks it.
    QDir().mkpath(f.home.file("setup"));
    w.setField("intro.logpath", "");
    f.boxes.files = { brma };
    // The slot is called by its name in a string. Renaming it still compiles and shows up only
    // when the test runs.
    QMetaObject::invokeMethod(w.page(InstancesWizard::IntroPageId), "chooseDirectory");
    EXPECT_EQ(f.boxes.asked.last(), "Select File @ test_manager_instanceswizard.brma");
    EXPECT_EQ(w.field("intro.brmapath").toString(), brma);
    // The log field was emptied before the dialog. It now holds the folder part of the chosen
    // path, "setup" for "setup/mine.brma".
    EXPECT_EQ(w.field("intro.logpath").toString(), f.home.file("setup"));
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(w.currentId(), InstancesWizard::InstancesPageId);
    ASSERT_NE(f.manager().configuration(), nullptr);
    // Leaving the page with Next is what hands the paths to the manager; the later pages are not
    // needed for it.
    EXPECT_EQ(f.manager().configuration()->fileName(), brma);
    EXPECT_EQ(f.manager().logFolder(), f.home.file("setup"));
    // No instance when the wizard was made: "add" is chosen.
    EXPECT_TRUE(w.field("intro.doadd").toBool());
    screenshot(&w, "instanceswizard-1-instances");
    // Cancelling from here does not take the paths back, as they were applied on the way out of
    // page 0. The window is destroyed next, so the checks read what is left on disk.
    w.reject();
    f.window.reset();
    QSettings g(f.home.file("BrenvaManager.ini"), QSettings::IniFormat);
    EXPECT_EQ(g.value("Path_To_BRMA").toString(), brma);
    EXPECT_EQ(g.value("Path_To_Log").toString(), f.home.file("setup"));
}

// Default is loopback, and the hint says so; another interface asks for the consumers allowed
// in, and warns while there are none.
TEST(InstancesWizard, AnotherInterfaceAsksForTheAllowedPeers)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    w.show();
    auto* page = static_cast<IntroPage*>(w.page(InstancesWizard::IntroPageId));
    const AccessFields& access = page->access();
    // Two conditions over all labels of the page: none may speak of all interfaces, and at least
    // one must name loopback. The flag gathers the second across the loop.
    bool truthfulHint = false;
    for (const QLabel* l : page->findChildren<QLabel*>()) {
        EXPECT_FALSE(l->text().contains("from all interfaces")) << l->text().toStdString();
        truthfulHint = truthfulHint || l->text().contains("only from this computer (loopback)");
    }
    EXPECT_TRUE(truthfulHint);
    EXPECT_TRUE(access.defaultChosen());
    EXPECT_FALSE(access.peersField()->isEnabled());
    EXPECT_FALSE(access.warningShown());
    // An interface of the network (one that is not there: the manager then stays on loopback).
    access.interfaces()->addItem("studio , LAN", 4711);
    // Adding an entry to a list that already has a current one does not select it, so the new last
    // entry is chosen by index.
    access.interfaces()->setCurrentIndex(access.interfaces()->count() - 1);
    EXPECT_TRUE(access.peersField()->isEnabled());
    EXPECT_TRUE(access.warningShown());
    screenshot(&w, "instanceswizard-0-interface");
    // No peers on an interface is any host: not without the user's explicit choice.
    EXPECT_FALSE(access.anyHost()->isChecked());
    // Two things have to be missing for this refusal: listed peers, and the tick for any host
    // checked just above.
    EXPECT_FALSE(WizardFixture::next(w));
    EXPECT_TRUE(f.boxes.shown.last().startsWith("Wizard Help: No allowed Ember+ consumers are listed"))
        << f.boxes.shown.last().toStdString();
    access.peersField()->setText("192.0.2.0/24, no-address");
    EXPECT_FALSE(access.warningShown());
    EXPECT_FALSE(WizardFixture::next(w));
    EXPECT_EQ(f.boxes.shown.last(), "Wizard Help: Not an address or subnet: no-address");
    access.peersField()->setText("192.0.2.0/24, 198.51.100.7");
    ASSERT_TRUE(WizardFixture::next(w));
    // The text is split at the commas and the blanks are trimmed, giving two entries. In the file
    // they are joined again with a comma and no blank.
    EXPECT_EQ(f.manager().emberAllowedPeers(), QStringList({ "192.0.2.0/24", "198.51.100.7" }));
    w.reject();
    f.manager().saveSettings();
    QSettings saved(f.manager().configuration()->fileName(), QSettings::IniFormat);
    // toString() gives an empty text for a list of two entries, so this also proves that the peers
    // are stored as one string and not as a QSettings list.
    EXPECT_EQ(saved.value("Options/EmberAllowedPeers").toString(), "192.0.2.0/24,198.51.100.7");
}

// Any host, chosen explicitly, goes through; the choice is shown again while it holds.
TEST(InstancesWizard, AnyHostIsAnExplicitChoice)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    w.show();
    auto* page = static_cast<IntroPage*>(w.page(InstancesWizard::IntroPageId));
    const AccessFields& access = page->access();
    access.interfaces()->addItem("studio , LAN", 4711);
    access.interfaces()->setCurrentIndex(access.interfaces()->count() - 1);
    // isVisibleTo asks for the state relative to the page, so it does not depend on what is on the
    // screen.
    ASSERT_TRUE(access.anyHost()->isVisibleTo(page));
    access.anyHost()->setChecked(true);
    // The count is taken before Next so that the comparison after it proves that no box came up in
    // between.
    const qsizetype boxes = f.boxes.shown.size();
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(f.boxes.shown.size(), boxes);
    // An empty list is how the manager holds "any host". The tick box is what tells a deliberate
    // empty list from a forgotten one.
    EXPECT_TRUE(f.manager().emberAllowedPeers().isEmpty());
    // Peers hide the choice: there is nothing to confirm.
    access.peersField()->setText("192.0.2.7");
    EXPECT_FALSE(access.anyHost()->isVisibleTo(page));
    w.reject();
}

TEST(InstancesWizard, AddedInstancesAreSavedAndReadBack)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    const QString a = touch(f.home.file("A.brup")), b = touch(f.home.file("B.brup"));
    // The providers listen on these.
    const QString pa = QString::number(testsupport::freePort(SOCK_STREAM));
    const QString pb = QString::number(testsupport::freePort(SOCK_STREAM));
    // Each port is looked for on its own, so the same number could come twice. The conflict checks
    // below need two different ones.
    ASSERT_NE(pa, pb);
    // 20 differs from the page's default of 3, so the value read back at the end cannot be a
    // default that slipped in.
    addInstance(w, a, pa, "20");
    ASSERT_EQ(f.manager().instances().size(), 1u);
    // The defaults of the settings page: guarded for 3 s, Ember+ on 9000.
    w.show();
    WizardFixture::next(w);
    w.setField("intro.doadd", true);
    WizardFixture::next(w);
    EXPECT_TRUE(w.field("inst.watchdog").toBool());
    EXPECT_EQ(w.field("inst.inactivitytime").toString(), "3");
    EXPECT_TRUE(w.field("inst.ember").toBool());
    EXPECT_EQ(w.field("inst.emberport").toString(), "9000");
    EXPECT_EQ(w.field("inst.exe").toString(), f.program);
    // Both paths are needed.
    EXPECT_FALSE(WizardFixture::next(w));
    // The program was filled in already, so the setup file was the path still wanting. The
    // dialog's answer has to be queued before the slot runs.
    f.boxes.files = { b };
    QMetaObject::invokeMethod(settingsPage(w), "chooseBRUP");
    EXPECT_EQ(f.boxes.asked.last(), "Select brup File @ " + f.brma);
    screenshot(&w, "instanceswizard-3-settings");
    // The port of the other instance is taken; below 1000 is invalid.
    w.setField("inst.emberport", pa);
    // A port conflict does not hold the page back: Next succeeds and the overview carries the
    // error in red. The same goes for the invalid value after it.
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(
        overview(w)[2], "<span style=\"color:red;\">- Error: the Ember port is already taken <b>" + pa + "</b></span>");
    w.back();
    w.setField("inst.emberport", "999");
    WizardFixture::next(w);
    EXPECT_EQ(
        overview(w)[2], "<span style=\"color:red;\">- Error: the Ember port has an invalid value <b>999</b></span>");
    w.back();
    w.setField("inst.emberport", pb);
    WizardFixture::next(w);
    EXPECT_EQ(overview(w)[0],
        "- The Manager will start <br><b>" + f.program + "</b> with the setup file <br><b>" + b + "</b>");
    EXPECT_EQ(overview(w)[1],
        "- The Manager will guard the instance and will restart it when there is no activity detected within "
        "<b>3</b> seconds.");
    screenshot(&w, "instanceswizard-4-overview");
    WizardFixture::finish(w);
    ASSERT_EQ(f.manager().instances().size(), 2u);
    // The manager finds instances by a key made from the setup file's path, not by their position.
    const ManagedInstance* mb = f.manager().findInstance(Manager::instanceKey(b));
    ASSERT_NE(mb, nullptr);
    // Numbers count from 0 in the order of adding, so the second instance has 1. The number is
    // also its row in the window.
    EXPECT_EQ(mb->InstanceNumber, 1);
    EXPECT_EQ(mb->emberPort(), pb.toInt());
    EXPECT_EQ(mb->inactivityLimit, 3);
    EXPECT_TRUE(mb->guarded());
    // The window shows both.
    EXPECT_EQ(f.window->instanceTable()->rowCount(), 2);

    // The window goes first, and then a second manager loads the same file, so nothing checked
    // below can come from memory.
    f.window.reset();
    Readback r(f.brma);
    ASSERT_EQ(r.manager->instances().size(), 2u);
    const ManagedInstance* ra = r.manager->findInstance(Manager::instanceKey(a));
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->InstanceNumber, 0);
    EXPECT_EQ(ra->emberPort(), pa.toInt());
    EXPECT_EQ(ra->inactivityLimit, 20);
    EXPECT_EQ(ra->executable, f.program);
}

TEST(InstancesWizard, TypedPathsCountAndAnUnguardedInstanceIsKeptButNotStarted)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    w.show();
    // Finds a field of a page by its accessible name, or gives null when there is none. The cast
    // on the null is needed because all returns of a lambda without a declared type must have the
    // same type.
    const auto edit = [&](int page, const QString& name) {
        for (QLineEdit* e : w.page(page)->findChildren<QLineEdit*>())
            if (e->accessibleName() == name)
                return e;
        return static_cast<QLineEdit*>(nullptr);
    };
    // Goes through key events, since QLineEdit emits textEdited for typing but not for setText. An
    // empty text leaves just the deletion, which clears the field.
    const auto type = [](QLineEdit* e, const QString& text) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    };
    // Page 0: a log folder typed in.
    QLineEdit* log = edit(InstancesWizard::IntroPageId, "Log file location");
    ASSERT_NE(log, nullptr);
    type(log, "");
    EXPECT_FALSE(WizardFixture::next(w));
    EXPECT_EQ(f.boxes.shown.last(), "Wizard Help: No folder is chosen for the log file");
    const QString typed = f.home.file("typed-logs");
    type(log, typed);
    // The wizard's field follows the typing at once, before Next applies it to the manager.
    EXPECT_EQ(w.field("intro.logpath").toString(), typed);
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(f.manager().logFolder(), typed);
    w.setField("intro.doadd", true);
    ASSERT_TRUE(WizardFixture::next(w));
    // Page 3: both paths typed; "Watchdog" unticked.
    const QString brup = touch(f.home.file("Unguarded.brup"));
    QLineEdit* exe = edit(InstancesWizard::InstanceSettingsPageId, "BRENVA location");
    ASSERT_NE(exe, nullptr);
    type(exe, f.program);
    type(edit(InstancesWizard::InstanceSettingsPageId, "brup file location"), brup);
    // Without the watchdog the inactivity time becomes 0, and an instance with 0 is neither
    // guarded nor put in the start queue. The read back at the end shows that the 0 is kept in the
    // file.
    w.setField("inst.watchdog", false);
    EXPECT_EQ(w.field("inst.exe").toString(), f.program);
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(overview(w)[0], "- The Manager will <b>not</b> automatically start the instance<br><b>" + brup + "</b>");
    WizardFixture::finish(w);
    // As the overview says: listed, not started, and in the file.
    const InstanceKey key = Manager::instanceKey(brup);
    ASSERT_NE(f.manager().findInstance(key), nullptr);
    EXPECT_FALSE(f.manager().startQueue().contains(key));
    // The watchdog needs a running event loop to fire. Without this wait the process id of 0 below
    // would prove nothing.
    testsupport::pump(2500); // two watchdog ticks
    EXPECT_EQ(f.manager().findInstance(key)->processId, 0);
    f.window.reset();
    Readback r(f.brma);
    const ManagedInstance* back = r.manager->findInstance(key);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->inactivityLimit, 0);
    EXPECT_FALSE(back->guarded());
    EXPECT_TRUE(r.manager->startQueue().isEmpty());
}

TEST(InstancesWizard, BuiltWithInstancesChoosesNothingAndNextWaits)
{
    WizardFixture f;
    {
        // QSettings writes its changes at the latest when it is destroyed, so the inner scope
        // makes sure the file is complete before the window that loads it is built.
        QSettings c(f.brma, QSettings::IniFormat);
        c.setValue("Instances/Instance0", touch(f.home.file("A.brup")));
        c.setValue("Instances/Instance0_exe", f.program);
        c.setValue("Instances/Instance0_inactivitytime", 0);
    }
    // The new window is built before the assignment destroys the old one. The wizard reference is
    // taken only afterwards, because the old window's wizard is gone by then.
    f.window = std::make_unique<ManagerWindow>(nullptr, setupIn(f.home));
    InstancesWizard& w = *f.window->instancesWizard();
    w.show();
    WizardFixture::next(w);
    // With instances present when the wizard is made, neither choice is preset. Without any, "add"
    // is, as the first test shows. Next has no page to go to until one is chosen.
    EXPECT_FALSE(w.field("intro.doadd").toBool());
    EXPECT_FALSE(w.field("intro.dochange").toBool());
    EXPECT_FALSE(WizardFixture::next(w));
    EXPECT_EQ(w.currentId(), InstancesWizard::InstancesPageId);
}

TEST(InstancesWizard, InstanceOpenedFromTheWindowIsChangedInItsRow)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    const QString a = touch(f.home.file("A.brup")), b = touch(f.home.file("B.brup"));
    const QString pa = QString::number(testsupport::freePort(SOCK_STREAM));
    addInstance(w, a, pa, "10");
    addInstance(w, b, "0", "10");
    ASSERT_EQ(f.window->instanceTable()->rowCount(), 2);

    // A double click on row 0 opens the settings page of that instance, paths fixed.
    f.window->slotCellDoubleClicked(0, 2);
    ASSERT_TRUE(w.isVisible());
    ASSERT_EQ(w.currentId(), InstancesWizard::InstanceSettingsPageId);
    EXPECT_EQ(w.field("inst.brup").toString(), a);
    EXPECT_EQ(w.field("inst.inactivitytime").toString(), "10");
    EXPECT_TRUE(w.field("inst.watchdog").toBool());
    EXPECT_FALSE(settingsPage(w)->warningShown());
    // The instance's key is made from the setup file's path, so an instance that is being changed
    // has to keep it. The loop checks just the two path fields.
    for (QLineEdit* e : settingsPage(w)->findChildren<QLineEdit*>()) {
        if (e->accessibleName() == "brup file location" || e->accessibleName() == "BRENVA location") {
            EXPECT_FALSE(e->isEnabled());
        }
    }
    // The watchdog rule.
    settingsPage(w)->slotChangeWatchDog(false);
    w.setField("inst.watchdog", false);
    EXPECT_EQ(w.field("inst.inactivitytime").toString(), "0");
    EXPECT_TRUE(settingsPage(w)->warningShown());
    // The old time is not remembered: 10 became 0 when the watchdog was unticked, and ticking it
    // again turns 0 into the default 3.
    w.setField("inst.watchdog", true);
    EXPECT_EQ(w.field("inst.inactivitytime").toString(), "3");
    EXPECT_FALSE(settingsPage(w)->warningShown());
    w.setField("inst.inactivitytime", "15");
    // Its own port is no conflict.
    ASSERT_TRUE(WizardFixture::next(w));
    // The instance's stored port equals the one on the page. The comparison with the ports in use
    // has to leave the edited instance out, or every unchanged port would be reported as taken.
    EXPECT_EQ(overview(w)[2],
        "- The Manager will start an Ember+ service so that Ember+ Clients can controll this instance through port "
        "<b>"
            + pa + "</b>.");
    WizardFixture::finish(w);
    const ManagedInstance* ma = f.manager().findInstance(Manager::instanceKey(a));
    ASSERT_NE(ma, nullptr);
    // The change replaces the entry under the same key: the first instance keeps number 0 and the
    // second keeps 1, so no row moves.
    EXPECT_EQ(ma->InstanceNumber, 0);
    EXPECT_EQ(ma->inactivityLimit, 15);
    EXPECT_EQ(f.manager().findInstance(Manager::instanceKey(b))->InstanceNumber, 1);
    // Finish set the start page back.
    w.show();
    EXPECT_EQ(w.currentId(), InstancesWizard::IntroPageId);
    w.reject();

    // Closed through the frame while on an instance: it opens there again.
    f.window->slotCellDoubleClicked(1, 0);
    ASSERT_EQ(w.currentId(), InstancesWizard::InstanceSettingsPageId);
    // Unlike Finish, close() leaves the settings page as the start page, with the second instance
    // still loaded.
    w.close();
    w.show();
    EXPECT_EQ(w.currentId(), InstancesWizard::InstanceSettingsPageId);
    EXPECT_EQ(w.field("inst.brup").toString(), b);
    w.reject();
}

TEST(InstancesWizard, RemovedOnThePageAndSavedOnlyWhenTheWizardEnds)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    const QString a = touch(f.home.file("A.brup")), b = touch(f.home.file("B.brup"));
    addInstance(w, a, "0", "10");
    addInstance(w, b, "0", "10");
    w.show();
    WizardFixture::next(w);
    // This choice leads to the list of instances, where "add" would lead straight to the settings
    // page.
    w.setField("intro.dochange", true);
    ASSERT_TRUE(WizardFixture::next(w));
    ASSERT_EQ(w.currentId(), InstancesWizard::ChangeInstancePageId);
    auto* page = static_cast<ChangeInstancePage*>(w.page(InstancesWizard::ChangeInstancePageId));
    ASSERT_EQ(page->table()->rowCount(), 2);
    EXPECT_EQ(page->table()->item(1, 0)->text(), b);
    EXPECT_TRUE(page->isFinalPage());
    screenshot(&w, "instanceswizard-2-change");
    // The removal acts on the table's current row, so one has to be set first. The answer is
    // queued before the call because the question is asked inside it.
    page->table()->setCurrentCell(0, 0);
    f.boxes.answers = { "Yes" };
    page->removeInstance();
    EXPECT_EQ(f.boxes.shown.last(), "Remove Instance: Are you sure to stop handling instance:\n" + a);
    EXPECT_EQ(page->table()->rowCount(), 1);
    EXPECT_EQ(f.manager().instances().size(), 1u);
    // The numbers close up after a removal: the second instance goes from 1 to 0.
    EXPECT_EQ(f.manager().findInstance(Manager::instanceKey(b))->InstanceNumber, 0);
    {
        // The manager already has one instance while the file still has two. The removal is not on
        // disk until the wizard ends.
        Readback r(f.brma);
        EXPECT_EQ(r.manager->instances().size(), 2u);
    }
    // Finish with no row chosen saves.
    WizardFixture::finish(w);
    Readback r(f.brma);
    EXPECT_EQ(r.manager->instances().size(), 1u);
}

// A configuration that cannot be written: the user is told, the wizard stays open, and Done
// saves once it can.
TEST(InstancesWizard, SaveThatFailsIsToldAndTheWizardStaysOpen)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    const QString a = touch(f.home.file("A.brup"));
    // A folder in the file's place: nobody can write it, root included.
    ASSERT_TRUE(QFile::remove(f.brma));
    // The fixture's configuration had to be removed first, since a folder cannot be made where a
    // file of that name lies.
    ASSERT_TRUE(QDir().mkpath(f.brma));
    addInstance(w, a, "0", "10");
    EXPECT_TRUE(w.isVisible());
    ASSERT_FALSE(f.boxes.shown.isEmpty());
    EXPECT_TRUE(f.boxes.shown.last().startsWith(
        "Configuration not saved: The configuration " + f.brma + " could not be written."))
        << f.boxes.shown.last().toStdString();
    // rmdir removes only an empty folder, so this also shows that the failed save left nothing
    // inside.
    ASSERT_TRUE(QDir().rmdir(f.brma));
    // Finishing again without going back through the pages is enough. One instance is read back,
    // so the second attempt did not add it twice.
    WizardFixture::finish(w);
    EXPECT_FALSE(w.isVisible());
    Readback r(f.brma);
    ASSERT_EQ(r.manager->instances().size(), 1u);
    EXPECT_EQ(r.manager->instances().begin()->second.settingsPath, a);
}

TEST(InstancesWizard, DoneOnPageZeroSavesWithoutValidating)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    w.show();
    // The same path that Next refuses in the first test. Done accepts it without a box.
    w.setField("intro.exepath", f.home.file("Documents"));
    w.button(QWizard::CustomButton1)->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(f.boxes.shown.isEmpty());
    // The frame's close button on page 0 validates (and tells what is wrong), then closes.
    w.show();
    w.setField("intro.exepath", f.home.file("Documents"));
    // The check reports the bad path but cannot keep the wizard open. The list of boxes was still
    // empty, so exactly one came from this close.
    w.close();
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_TRUE(f.boxes.shown[0].startsWith("Wizard Help: Not a valid program"));
}

TEST(InstancesWizard, ImportedIniFileTakesSlashesForBackslashes)
{
    WizardFixture f;
    InstancesWizard& w = *f.window->instancesWizard();
    const QString a = touch(f.home.file("A.brup"));
    const QString old = f.home.file("Velmoro.ini");
    {
        // The scope closes the file, which puts its text on disk before the import reads it.
        QFile ini(old);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("[Instances]\nInstance0=%1\nInstance0_exe=%2\nInstance0_inactivitytime=0\n")
                           .arg(a, f.program);
        // Every slash becomes a backslash, so "/x/A.brup" is written as "\x\A.brup". QSettings
        // takes a backslash in an INI value as the start of an escape, so the text has to be
        // converted before it is parsed.
        text.replace('/', '\\');
        ini.write(text.toUtf8());
    }
    w.show();
    WizardFixture::next(w);
    // A file that does not exist changes nothing.
    f.boxes.files = { f.home.file("missing.ini") };
    // A missing file leaves the list of instances empty, so the single instance after the second
    // import comes from that file alone.
    QMetaObject::invokeMethod(w.page(InstancesWizard::InstancesPageId), "importFile");
    EXPECT_TRUE(f.manager().instances().empty());
    f.boxes.files = { old };
    QMetaObject::invokeMethod(w.page(InstancesWizard::InstancesPageId), "importFile");
    EXPECT_EQ(f.boxes.asked.last(), "Import old INI file @ " + f.brma);
    ASSERT_EQ(f.manager().instances().size(), 1u);
    const ManagedInstance* m = f.manager().findInstance(Manager::instanceKey(a));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->settingsPath, a);
    EXPECT_EQ(m->executable, f.program);
    // The import works on the manager directly: the row is there before the wizard is finished,
    // and it is cancelled afterwards.
    EXPECT_EQ(f.window->instanceTable()->rowCount(), 1);
    w.reject();
}

TEST(InstancesWizard, WatchdogRuleAndOverviewTexts)
{
    using wizardtexts::inactivityFor;
    // The four cases of the rule: guarded with 0 gets the default 3, guarded with another time
    // keeps it, and unguarded gives 0 whatever was entered.
    EXPECT_EQ(inactivityFor(true, "0"), "3");
    EXPECT_EQ(inactivityFor(true, "10"), "10");
    EXPECT_EQ(inactivityFor(false, "10"), "0");
    EXPECT_EQ(inactivityFor(false, "0"), "0");
    // Ember+ is off here, so the port 9000 is ignored and does not appear in the text.
    const auto s = wizardtexts::instanceSummary("/bin/brenva", "/a/A.brup", false, "0", false, "9000", {});
    EXPECT_EQ(s.start, "- The Manager will <b>not</b> automatically start the instance<br><b>/a/A.brup</b>");
    EXPECT_EQ(s.guard, "- The Manager will not guard the instance.");
    EXPECT_EQ(s.ember, "- The Manager will not start an Ember+ service for this instance");
    // In the C++ literal each pair of backslashes is one character, so the input is a\b\\c. Each
    // backslash becomes one slash, and a doubled one stays doubled.
    EXPECT_EQ(wizardtexts::importedConfiguration("a\\b\\\\c"), "a/b//c");
}
