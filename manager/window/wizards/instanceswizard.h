#pragma once
// InstancesWizard: sets up the desktop manager and its instances: where the configuration file
// and the log folder are, which program it starts, on which interface Ember+ listens, and each
// instance with its settings file, watchdog inactivity time and Ember+ port. It also imports an
// older INI configuration and removes instances. Changes on the first pages act on the Manager
// at once; an added or changed instance is applied by Finish.

#include "manager/core/instancekey.h"
#include "manager/window/wizards/wizardframe.h"

#include <QSize>
#include <QWizardPage>

#include <memory>

class AccessFields;
class Manager;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class InstancesWizard : public WizardFrame
{
    Q_OBJECT
public:
    enum { IntroPageId, InstancesPageId, ChangeInstancePageId, InstanceSettingsPageId, ConclusionPageId };
    InstancesWizard(QWidget* parent, Manager* manager);

    Manager* manager() const { return m_manager; }
    // The instance being edited; 0 while a new one is added.
    InstanceKey editedInstanceKey = 0;

    // Opens wizard on the settings page of the instance in row.
    static void editInstanceInWizard(InstancesWizard* wizard, int row);

public slots:
    void showHelp() override;
    void slotButtonClicked(int which);
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Manager* m_manager;
    QSize m_closedSize;
    bool m_closing = false;
};

class IntroPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit IntroPage(InstancesWizard* wizard);
    ~IntroPage() override;
    void initializePage() override;
    const AccessFields& access() const { return *m_access; }
    bool validatePage() override;
    int nextId() const override;

public slots:
    void chooseDirectory();
    void chooseEXE();
    void chooseLogDirectory();

private:
    InstancesWizard* m_wizard;
    QLineEdit* m_brma;
    QLineEdit* m_exe;
    QLineEdit* m_log;
    std::unique_ptr<AccessFields> m_access;
};

class InstancesPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit InstancesPage(InstancesWizard* wizard);
    bool validatePage() override;
    int nextId() const override;

public slots:
    void importFile();

private:
    InstancesWizard* m_wizard;
    QRadioButton* m_add;
    QRadioButton* m_change;
};

class ChangeInstancePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit ChangeInstancePage(InstancesWizard* wizard);
    void initializePage() override;
    int nextId() const override;
    QTableWidget* table() const { return m_table; }

public slots:
    void currentCellChanged(int cr, int cc, int pr, int pc);
    void removeInstance();

private:
    InstancesWizard* m_wizard;
    QTableWidget* m_table;
};

class InstanceSettingsPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit InstanceSettingsPage(InstancesWizard* wizard);
    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;
    bool warningShown() const;

public slots:
    void slotChangeWatchDog(bool on);
    void chooseEXE();
    void chooseBRUP();

private:
    InstancesWizard* m_wizard;
    QLineEdit* m_exe;
    QPushButton* m_exeButton;
    QLineEdit* m_brup;
    QPushButton* m_brupButton;
    QCheckBox* m_watchdog;
    QLineEdit* m_inactivity;
    QLabel* m_warning;
    QCheckBox* m_ember;
    QLineEdit* m_emberPort;
};

class ConclusionPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit ConclusionPage(InstancesWizard* wizard);
    void initializePage() override;
    int nextId() const override;
    QStringList lines() const;

private:
    InstancesWizard* m_wizard;
    QLabel* m_start;
    QLabel* m_guard;
    QLabel* m_ember;
};

// Whether path names the main program (its file name begins with "brenva" and it can be run).
bool isBrenvaProgram(const QString& path);
