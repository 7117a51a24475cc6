#pragma once
// FilterWizard: edits the feedback filter: which of the eleven live values of "Connection
// Info" the manager stops forwarding, and whether that holds for Ember+ consumers, for OSC
// targets or for both. Finish replaces the filter and saves the configuration.

#include "manager/window/wizards/wizardframe.h"

#include <QMap>
#include <QWizardPage>

class QCheckBox;
class QLabel;

class FilterWizard : public DistributionWizard
{
    Q_OBJECT
public:
    enum { IntroPage, SettingsPage, ConclusionPage };
    FilterWizard(QWidget* parent, Manager* manager, ParameterDistribution* distribution);

public slots:
    void accept() override;
};

class FilterIntroPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit FilterIntroPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class FilterSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit FilterSettingsPage(FilterWizard* wizard);
    void initializePage() override;
    bool validatePage() override { return true; }
    int nextId() const override;

private:
    FilterWizard* m_wizard;
    QMap<int, QCheckBox*> m_boxes; // by qirapar
    QCheckBox* m_ember;
    QCheckBox* m_osc;
};

class FilterConclusionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit FilterConclusionPage(QWidget* parent = nullptr);
    void initializePage() override;
    int nextId() const override;
    QString summary() const;

private:
    QLabel* m_summary;
};
