/*
 * Leads through introduction, check boxes and summary, and writes the result into the
 * ParameterDistribution only on accept. The settings page loads its boxes from the distribution
 * and registers each as a wizard field. The summary page and accept() both read those fields by
 * name, so the names used in this code and in wizardtexts::filterBoxes() must agree. Until
 * accept() runs, the edits live only in the widgets.
 */
#include "manager/window/wizards/filterwizard.h"

#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/window/wizards/wizardtexts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>

FilterWizard::FilterWizard(QWidget* parent, Manager* manager, ParameterDistribution* distribution)
    : DistributionWizard(
        parent, tr("Filter settings"), QStringLiteral("?s=Ember+ Connection Info"), manager, distribution)
{
    setPage(IntroPage, new FilterIntroPage);
    setPage(SettingsPage, new FilterSettingsPage(this));
    setPage(ConclusionPage, new FilterConclusionPage);
    setStartId(IntroPage);
    setLogo(true);
    setWatermark(QStringLiteral(":/Wizard/Filter"));
}

void FilterWizard::accept()
{
    distribution()->applyToEmber = field(QStringLiteral("settings.ApplyToEmber")).toBool();
    distribution()->applyToOsc = field(QStringLiteral("settings.ApplyToOsc")).toBool();
    // The list is built anew from the ticked boxes, so a parameter unticked by the user drops out
    // of the filter.
    QList<int> excluded;
    for (const wizardtexts::FilterBox& b : wizardtexts::filterBoxes())
        if (field(QLatin1String(b.field)).toBool())
            excluded << b.qirapar;
    distribution()->feedbackFilter = excluded;
    // Comes last, so that what is saved already holds the three values set above.
    acceptAndSave();
}

FilterIntroPage::FilterIntroPage(QWidget* parent)
    : QWizardPage(parent)
{
    WizardFrame::setUpPage(this, tr("Introduction"), tr("Setting a feedback filter"));
    WizardFrame::addParagraphs(this,
        { tr("Live parameters sent during a connection are updated every 150 ms. If your client does not need them, "
             "you can set a filter to avoid using unnecessary resources."),
            tr("Filters can be configured and applied to Ember+ and/or OSC clients."),
            tr("Press Cancel if you do not want to change the Filter") });
}

int FilterIntroPage::nextId() const
{
    return FilterWizard::SettingsPage;
}

FilterSettingsPage::FilterSettingsPage(FilterWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Set Feedback Filter"), tr("Exclude the following parameters"));
    auto* g = new QGridLayout(this);
    for (const wizardtexts::FilterBox& b : wizardtexts::filterBoxes()) {
        auto* box = new QCheckBox(QCoreApplication::translate("Manager", b.text), this);
        // The key ties the box to its parameter: the layout below and initializePage() find boxes
        // by it, while other pages go through the field name.
        m_boxes.insert(b.qirapar, box);
        registerField(QLatin1String(b.field), box);
    }
    // Six on the left, five on the right, in the summary's order.
    const QList<int>& order = wizardtexts::filterSummaryOrder();
    // Index 5 lands in row 5 on the left, index 6 in row 0 on the right. Row 6 below is therefore
    // free for the hint.
    for (int i = 0; i < order.size(); ++i)
        g->addWidget(m_boxes.value(order[i]), i < 6 ? i : i - 6, i < 6 ? 0 : 1);
    g->addWidget(WizardFrame::hint(tr("Apply this filter to"), this), 6, 0, 1, 2);
    m_ember = new QCheckBox(tr("Apply to Ember+ clients"), this);
    m_osc = new QCheckBox(tr("Apply to OSC clients"), this);
    g->addWidget(m_ember, 7, 0);
    g->addWidget(m_osc, 7, 1);
    g->setRowStretch(8, 1);
    registerField(QStringLiteral("settings.ApplyToEmber"), m_ember);
    registerField(QStringLiteral("settings.ApplyToOsc"), m_osc);
}

// Shows the stored filter, not earlier edits: going back to the introduction and forward again
// discards unsaved ticks.
void FilterSettingsPage::initializePage()
{
    const ParameterDistribution* d = m_wizard->distribution();
    m_ember->setChecked(d->applyToEmber);
    m_osc->setChecked(d->applyToOsc);
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it)
        it.value()->setChecked(d->feedbackFilter.contains(it.key()));
}

int FilterSettingsPage::nextId() const
{
    return FilterWizard::ConclusionPage;
}

FilterConclusionPage::FilterConclusionPage(QWidget* parent)
    : QWizardPage(parent)
{
    WizardFrame::setUpPage(this, tr("Overview"), tr("The edited Filter Settings"));
    m_summary = WizardFrame::addSummaries(this).constFirst();
}

// Collects the ticked parameters just as accept() does, so the text shows what Finish would store;
// a change to one loop belongs in the other as well.
void FilterConclusionPage::initializePage()
{
    QList<int> excluded;
    for (const wizardtexts::FilterBox& b : wizardtexts::filterBoxes())
        if (field(QLatin1String(b.field)).toBool())
            excluded << b.qirapar;
    m_summary->setText(wizardtexts::filterSummary(field(QStringLiteral("settings.ApplyToEmber")).toBool(),
        field(QStringLiteral("settings.ApplyToOsc")).toBool(), excluded));
}

int FilterConclusionPage::nextId() const
{
    // -1 tells QWizard that no page follows, which makes this the final one.
    return -1;
}

QString FilterConclusionPage::summary() const
{
    return m_summary->text();
}
