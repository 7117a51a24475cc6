#pragma once
// The frame the manager's set-up wizards share: one style sheet, the logo, the watermark on
// every page, hint labels, the Help button (the maker's help site with a query) and the Cancel
// button on the left. Every showing starts at the start page.

#include <QWizard>

class QLabel;
class QSettings;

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

public slots:
    virtual void showHelp();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString m_helpQuery;
    QSettings* m_global;
};
