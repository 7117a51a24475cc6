#pragma once
// The frame the manager's set-up wizards share: one style sheet, the logo, the watermark on
// every page, hint labels, the Help button (the maker's help site with a query) and the Cancel
// button on the left. Every showing starts at the start page.

#include <QWizard>

#include <functional>

class Manager;
class ParameterDistribution;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QTableWidget;

class WizardFrame : public QWizard
{
    Q_OBJECT
public:
    // helpQuery: what the help site is asked, e.g. "?s=osc". global: the manager's global
    // settings, where "HelpSite" names the site (not owned; may be null).
    WizardFrame(QWidget* parent, const QString& title, const QString& helpQuery, QSettings* global);

    static QString styleSheet();
    // The help page this wizard opens.
    QUrl helpUrl() const;
    // ":/brenva" at 48 x 48; keepAspect also smooths.
    void setLogo(bool keepAspect);
    // Every page gets this watermark; scaled: 150 x 150 keeping its aspect, smoothed.
    void setWatermark(const QString& resource, bool scaled = true);

    // A short explanation under a field.
    static QLabel* hint(const QString& text, QWidget* parent);
    // A longer, word-wrapped text.
    static QLabel* wrapped(const QString& text, QWidget* parent);

    // What every page of these wizards starts with: its title, its subtitle, and room to grow.
    static void setUpPage(QWizardPage* page, const QString& title, const QString& subTitle);
    // An introduction: the paragraphs from the top of page.
    static void addParagraphs(QWizardPage* page, const QStringList& paragraphs);
    // The rich-text labels of a last page, one under the other from the top.
    static QList<QLabel*> addSummaries(QWizardPage* page, int count = 1);
    // A one-column list of which one row is picked, with its hint and a remove button under it.
    static QTableWidget* addPickList(QWizardPage* page, const QString& header, const QString& hintText,
        const QString& removeText, QPushButton** remove);
    // Takes the picked row out of table and hands its number to removed; nothing when none is picked.
    static void removePickedRow(QTableWidget* table, const std::function<void(int)>& removed);
    // An IPv4 address with its label and hint, in rows 0 and 1 of g.
    static QLineEdit* addAddressField(QGridLayout* g, QWizardPage* page);

public slots:
    virtual void showHelp();

protected:
    void showEvent(QShowEvent* event) override;
    // Finish: the answers are kept in the configuration and the next showing starts afresh.
    // When the configuration cannot be written the user is told and the wizard stays open.
    void acceptAndSave(Manager* manager);
    // Saves the configuration; false after telling the user that it could not be written.
    bool saveOrTell(Manager* manager);

private:
    QString m_helpQuery;
    QSettings* m_global;
};

// A wizard on what the manager passes on to control systems (OSC, SNMP, the feedback filter):
// Finish hands the answers to the distribution and saves the configuration.
class DistributionWizard : public WizardFrame
{
    Q_OBJECT
public:
    DistributionWizard(QWidget* parent, const QString& title, const QString& helpQuery, Manager* manager,
        ParameterDistribution* distribution);

    Manager* manager() const { return m_manager; }
    ParameterDistribution* distribution() const { return m_distribution; }

protected:
    void acceptAndSave() { WizardFrame::acceptAndSave(m_manager); }

private:
    Manager* m_manager;
    ParameterDistribution* m_distribution;
};
