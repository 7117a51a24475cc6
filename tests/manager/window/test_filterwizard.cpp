// The feedback-filter wizard page by page, through to the Filter group of the configuration,
// read back by the manager's own loader.

#include "manager/window/wizards/filterwizard.h"
#include "manager/window/wizards/wizardtexts.h"
#include "tests/manager/window/wizardfixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace windowtest;

namespace
{

// Fixes the page and wizard types of the template once, so that a test can write summary(w) for
// the text.
constexpr auto summary = &overview<FilterConclusionPage, FilterWizard>;

} // namespace

// Both targets start checked while every parameter box starts clear, so it is the empty selection
// that lets everything through.
TEST(FilterWizard, WithoutAFilterEverythingGoesEverywhere)
{
    WizardFixture f;
    FilterWizard& w = *f.window->filterWizard();
    EXPECT_EQ(w.windowTitle(), "Filter settings");
    w.show();
    screenshot(&w, "filterwizard-0-intro");
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_TRUE(w.field("settings.ApplyToEmber").toBool());
    EXPECT_TRUE(w.field("settings.ApplyToOsc").toBool());
    for (const wizardtexts::FilterBox& b : wizardtexts::filterBoxes())
        EXPECT_FALSE(w.field(b.field).toBool()) << b.field;
    screenshot(&w, "filterwizard-1-settings");
}

TEST(FilterWizard, MicAndNetVuKeptFromOscOnly)
{
    WizardFixture f;
    FilterWizard& w = *f.window->filterWizard();
    w.show();
    WizardFixture::next(w);
    // Net Vu is checked before Mic Vu on purpose: the summary and the stored list below still put
    // Mic Vu first, so the order of clicking has no effect.
    w.setField("settings.EMBER_INFO_NETVU", true);
    w.setField("settings.EMBER_INFO_MICVU", true);
    w.setField("settings.ApplyToEmber", false);
    ASSERT_TRUE(WizardFixture::next(w));
    EXPECT_EQ(summary(w),
        "The following parameters will <b>not</b> be transmitted to <b>OSC</b> clients:<br><ul><li>Mic Vu</li><li>Net "
        "Vu</li></ul>");
    screenshot(&w, "filterwizard-2-overview");
    WizardFixture::finish(w);
    EXPECT_FALSE(f.distribution().applyToEmber);
    EXPECT_TRUE(f.distribution().applyToOsc);
    // These are element numbers of the Ember+ tree: 0x21100 is node 2, child 17 (Mic Vu), and
    // 0x21200 is child 18 (Net Vu).
    EXPECT_EQ(f.distribution().feedbackFilter, QList<int>({ 0x21100, 0x21200 }));
    {
        // The file is checked apart from the fixture's own distribution, as one could be updated
        // without the other. The block ends this reading before the wizard saves again.
        Readback r(f.brma);
        EXPECT_FALSE(r.distribution->applyToEmber);
        EXPECT_TRUE(r.distribution->applyToOsc);
        EXPECT_EQ(r.distribution->feedbackFilter, QList<int>({ 0x21100, 0x21200 }));
    }

    // The next showing reads the filter back; unchecking everything withholds nothing.
    w.show();
    // A new showing begins at the intro page again, so one step leads to the settings.
    WizardFixture::next(w);
    EXPECT_TRUE(w.field("settings.EMBER_INFO_MICVU").toBool());
    EXPECT_FALSE(w.field("settings.ApplyToEmber").toBool());
    w.setField("settings.EMBER_INFO_NETVU", false);
    w.setField("settings.EMBER_INFO_MICVU", false);
    WizardFixture::next(w);
    WizardFixture::finish(w);
    EXPECT_TRUE(f.distribution().feedbackFilter.isEmpty());
    Readback r(f.brma);
    EXPECT_TRUE(r.distribution->feedbackFilter.isEmpty());
}

// A configuration that cannot be written: the user is told, the wizard stays open, and Finish
// saves once it can.
TEST(FilterWizard, SaveThatFailsIsToldAndTheWizardStaysOpen)
{
    WizardFixture f;
    FilterWizard& w = *f.window->filterWizard();
    // A folder in the file's place: nobody can write it, root included.
    ASSERT_TRUE(QFile::remove(f.brma));
    // The file has to go first, since a folder cannot be made where a file of that name exists.
    ASSERT_TRUE(QDir().mkpath(f.brma));
    w.show();
    WizardFixture::next(w);
    w.setField("settings.EMBER_INFO_MICVU", true);
    ASSERT_TRUE(WizardFixture::next(w));
    WizardFixture::finish(w);
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(f.boxes.shown.size(), 1);
    EXPECT_TRUE(f.boxes.shown[0].startsWith("Configuration not saved: The configuration " + f.brma))
        << f.boxes.shown[0].toStdString();
    // rmdir removes an empty folder only, so this also shows that the failed save left nothing
    // inside. The second Finish must then create the file, with the choice made before the
    // failure.
    ASSERT_TRUE(QDir().rmdir(f.brma));
    WizardFixture::finish(w);
    EXPECT_FALSE(w.isVisible());
    Readback r(f.brma);
    EXPECT_EQ(r.distribution->feedbackFilter, QList<int>({ 0x21100 }));
}

TEST(FilterWizard, SummaryFollowsThePageOrder)
{
    using wizardtexts::filterSummary;
    // "Live Vu values" is 0x20800, the lowest of the three numbers, yet it comes second: the list
    // is not sorted by number.
    EXPECT_EQ(filterSummary(true, true, { 0x20E00, 0x20800, 0x20A00 }),
        "The following parameters will <b>not</b> be transmitted to both <b>Ember+</b> and <b>OSC</b> clients:<br>"
        "<ul><li>Connection Time</li><li>Live Vu values</li><li>Buffer status</li></ul>");
    // With a target chosen, an empty filter still gives the heading, followed by an empty list.
    EXPECT_TRUE(
        filterSummary(true, false, {})
            .startsWith(
                "The following parameters will <b>not</b> be transmitted to <b>Ember</b>+ clients:<br><ul></ul>"));
    // With neither target chosen the filter has no effect, even though it holds 0x21300.
    EXPECT_TRUE(filterSummary(false, false, { 0x21300 }).contains("every parameter will be transmitted"));
}
