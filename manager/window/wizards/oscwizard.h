#pragma once
// OscWizard: switches the manager's OSC receiver on or off, chooses its port and the interface
// it uses (loopback by default) with the senders allowed on any other, and adds, changes or
// removes OSC targets. Finish applies the answers to the OSC bridge and saves the
// configuration; only "Remove Target" acts at once.

#include "manager/window/wizards/wizardframe.h"

#include <QHostAddress>
#include <QList>
#include <QWizardPage>

#include <memory>

class AccessFields;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;

class OscWizard : public DistributionWizard
{
    Q_OBJECT
public:
    enum { IntroPage, SettingsPage, SelectTargetPage, ChangeTargetPage, ConclusionPage };
    OscWizard(QWidget* parent, Manager* manager, ParameterDistribution* distribution);

    // -1: a new target is added; otherwise the row of the target being changed.
    int selectedTarget = -1;

public slots:
    void accept() override;
};

class OscIntroPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit OscIntroPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class OscSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit OscSettingsPage(OscWizard* wizard);
    ~OscSettingsPage() override;
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;
    const AccessFields& access() const { return *m_access; }
    // The address chosen to listen and send on (loopback for Default), and the allowed senders.
    QHostAddress listenAddress() const;
    QList<QHostAddress> allowedSenders() const;

private:
    OscWizard* m_wizard;
    std::unique_ptr<AccessFields> m_access;
    QCheckBox* m_receiving;
    QLineEdit* m_port;
    QRadioButton* m_add;
    QRadioButton* m_change;
};

class SelectOscTargetPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit SelectOscTargetPage(OscWizard* wizard);
    void initializePage() override;
    int nextId() const override;
    QTableWidget* table() const { return m_table; }

public slots:
    void removeTarget();

private:
    OscWizard* m_wizard;
    QTableWidget* m_table;
};

class ChangeOscTargetPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit ChangeOscTargetPage(OscWizard* wizard);
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

private:
    OscWizard* m_wizard;
    QLineEdit* m_address;
    QLineEdit* m_port;
};

class OscConclusionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit OscConclusionPage(QWidget* parent = nullptr);
    void initializePage() override;
    int nextId() const override;
    QString summary() const;

private:
    QLabel* m_summary;
};
