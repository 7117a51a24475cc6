#pragma once
// SnmpWizard: sets up the manager's SNMP agent: whether and on which port it answers GET/SET
// requests, whether and on which port it sends traps, the read, write and trap communities, the
// address the agent is bound to, and the trap receivers (add, change, remove). Finish hands the
// choices to the distribution and saves the configuration (the communities sealed); a receiver
// removed on the selection page goes at once.

#include "manager/window/wizards/wizardframe.h"

#include <QWizardPage>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;

class SnmpWizard : public DistributionWizard
{
    Q_OBJECT
public:
    enum { IntroPage, SettingsPage, WhatPage, SelectServerPage, ChangeServerPage, ConclusionPage };
    SnmpWizard(QWidget* parent, Manager* manager, ParameterDistribution* distribution);

    // -1: a new receiver is added; otherwise the row of the receiver being changed.
    int selectedServer = -1;

public slots:
    void accept() override;
};

class SnmpIntroPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SnmpIntroPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class SnmpSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SnmpSettingsPage(SnmpWizard* wizard);
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

private:
    // A masked edit with its label in row of g.
    QLineEdit* secretEdit(const QString& label, QGridLayout* g, int row);

    SnmpWizard* m_wizard;
    QCheckBox* m_send;
    QLineEdit* m_trapPort;
    QCheckBox* m_listen;
    QLineEdit* m_listenPort;
    QLineEdit* m_trapCommunity;
    QLineEdit* m_readCommunity;
    QLineEdit* m_writeCommunity;
    QComboBox* m_address;
};

class SnmpWhatPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SnmpWhatPage(SnmpWizard* wizard);
    int nextId() const override;
    // The choice is kept from one run to the next.
    void cleanupPage() override { }

private:
    SnmpWizard* m_wizard;
    QRadioButton* m_add;
    QRadioButton* m_change;
};

class SelectSnmpServerPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SelectSnmpServerPage(SnmpWizard* wizard);
    void initializePage() override;
    int nextId() const override;
    QTableWidget* table() const { return m_table; }

public slots:
    void removeServer();
    void currentCellChanged(int cr, int cc, int pr, int pc);

private:
    SnmpWizard* m_wizard;
    QTableWidget* m_table;
};

class ChangeSnmpServerPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit ChangeSnmpServerPage(SnmpWizard* wizard);
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

private:
    SnmpWizard* m_wizard;
    QLineEdit* m_address;
};

class SnmpConclusionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SnmpConclusionPage(SnmpWizard* wizard);
    void initializePage() override;
    int nextId() const override;
    QString summary() const;

private:
    SnmpWizard* m_wizard;
    QLabel* m_summary;
};
