/*
 * Gives the set-up wizards their common look, page layouts, help page and closing step on top of
 * QWizard. A derived wizard constructs the frame, adds its pages and then sets the watermark,
 * which reaches just the pages present at that call. The page helpers that build a list,
 * paragraphs or summaries install the page's layout themselves, so a page takes one of them.
 * Finishing saves first, then restarts and closes; a failed save leaves the wizard open with its
 * answers intact.
 */
#include "manager/window/wizards/wizardframe.h"

#include "manager/core/manager.h"
#include "manager/window/dialogs.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

// Serves twice in helpUrl(): when the setting is absent, and when its value is no usable web
// address.
const QString kDefaultHelpSite = QStringLiteral("https://brenva.example/");

} // namespace

WizardFrame::WizardFrame(QWidget* parent, const QString& title, const QString& helpQuery, QSettings* global)
    : QWizard(parent)
    , m_helpQuery(helpQuery)
    , m_global(global)
{
    // Comes before the style sheet, which names images under :/Wizard/.
    managerdialogs::loadResources();
    setWizardStyle(QWizard::ModernStyle);
    setWindowTitle(title);
    setStyleSheet(styleSheet());
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::CancelButtonOnLeft, true);
    // Wide enough for the longest subtitle on two lines.
    resize(760, 540);
    // showHelp is virtual, so an override in a derived wizard is what the button reaches.
    connect(this, &QWizard::helpRequested, this, &WizardFrame::showHelp);
}

// Qt lets the more specific rule win and, between equals, the later one. So the "*" font is only a
// base, and a checked button that is held down shows the pressed colour because that rule stands
// last.
QString WizardFrame::styleSheet()
{
    return QStringLiteral("* { font: 15px \"Arial\"; }\n"
                          "QLabel { color: #4d4e9d; font-family: \"Neo Sans\"; }\n"
                          "QWizard { background: rgb(230, 230, 230); }\n"
                          "QRadioButton { color: #4d4e9d; background: transparent; }\n"
                          "QRadioButton:checked { background: #bdd4ff; }\n"
                          "QRadioButton::indicator { width: 32px; height: 32px; }\n"
                          "QRadioButton::indicator:checked { image: url(:/Wizard/Check); }\n"
                          "QRadioButton::indicator:unchecked { image: url(:/Wizard/UnCheck); }\n"
                          "QCheckBox { color: #4d4e9d; }\n"
                          "QCheckBox::indicator { width: 32px; height: 32px; }\n"
                          "QCheckBox::indicator:checked { image: url(:/Wizard/Check); }\n"
                          "QCheckBox::indicator:unchecked { image: url(:/Wizard/UnCheck); }\n"
                          "QPushButton { border-image: none; border: none; color: white; font: bold 13px \"Neo Sans\";"
                          " padding: 0.5em 1em; background: #30338f; }\n"
                          "QPushButton:disabled { background: #a1a2a3; }\n"
                          "QPushButton:checked { background: #aa0102; }\n"
                          "QPushButton:pressed { background: #bb6d06; }\n"
                          "QLineEdit { padding: 0.5em; }\n");
}

// Without keepAspect the image is stretched to exactly 48 x 48; with it, the image is fitted
// inside that square, so 96 x 48 becomes 48 x 24.
void WizardFrame::setLogo(bool keepAspect)
{
    const QPixmap logo(QStringLiteral(":/brenva"));
    setPixmap(QWizard::LogoPixmap,
        keepAspect ? logo.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   : logo.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void WizardFrame::setWatermark(const QString& resource, bool scaled)
{
    QPixmap mark(resource);
    if (scaled)
        mark = mark.scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Set page by page, so a page added after this call has no watermark from it.
    for (int id : pageIds())
        page(id)->setPixmap(QWizard::WatermarkPixmap, mark);
}

QLabel* WizardFrame::hint(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // The label's own style sheet outranks the wizard's QLabel rule, which would otherwise make
    // the hint blue and larger.
    l->setStyleSheet(QStringLiteral("color: black; font: 12px \"Arial\";"));
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    l->setWordWrap(true);
    return l;
}

QLabel* WizardFrame::wrapped(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// A null manager is tolerated here and simply leaves the help site at its default, but Finish
// calls into the manager and needs a real one.
DistributionWizard::DistributionWizard(QWidget* parent, const QString& title, const QString& helpQuery,
    Manager* manager, ParameterDistribution* distribution)
    : WizardFrame(parent, title, helpQuery, manager ? manager->globalSettings() : nullptr)
    , m_manager(manager)
    , m_distribution(distribution)
{
}

void WizardFrame::setUpPage(QWizardPage* page, const QString& title, const QString& subTitle)
{
    page->setTitle(title);
    page->setSubTitle(subTitle);
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void WizardFrame::addParagraphs(QWizardPage* page, const QStringList& paragraphs)
{
    auto* l = new QVBoxLayout(page);
    for (const QString& p : paragraphs)
        l->addWidget(wrapped(p, page));
    // The stretch takes up the spare height, which keeps the paragraphs together at the top.
    l->addStretch();
}

QList<QLabel*> WizardFrame::addSummaries(QWizardPage* page, int count)
{
    auto* l = new QVBoxLayout(page);
    QList<QLabel*> labels;
    for (int i = 0; i < count; ++i) {
        QLabel* label = wrapped(QString(), page);
        // The labels start empty and get their HTML later; a fixed format spares Qt from guessing
        // whether a text is rich.
        label->setTextFormat(Qt::RichText);
        l->addWidget(label);
        labels << label;
    }
    l->addStretch();
    return labels;
}

// The list starts with no rows, and the remove button is not connected here: both are left to the
// caller. remove must point to a valid pointer, as it is written unchecked.
QTableWidget* WizardFrame::addPickList(
    QWizardPage* page, const QString& header, const QString& hintText, const QString& removeText, QPushButton** remove)
{
    auto* l = new QVBoxLayout(page);
    auto* table = new QTableWidget(0, 1, page);
    table->setHorizontalHeaderLabels({ header });
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    l->addWidget(table);
    l->addWidget(hint(hintText, page));
    *remove = new QPushButton(removeText, page);
    l->addWidget(*remove);
    return table;
}

// The row leaves the table before the callback runs, and the callback gets its old index. With
// three rows and row 1 picked, the table already holds two when removed(1) is called, so a
// parallel list can drop its entry 1.
void WizardFrame::removePickedRow(QTableWidget* table, const std::function<void(int)>& removed)
{
    const int row = table->currentRow();
    if (row < 0)
        return;
    table->removeRow(row);
    removed(row);
    // Qt moves the current cell to a neighbour when a row goes; clearing it means a second press
    // removes nothing until the user picks again.
    table->setCurrentCell(-1, -1);
}

QLineEdit* WizardFrame::addAddressField(QGridLayout* g, QWizardPage* page)
{
    auto* address = new QLineEdit(page);
    address->setAccessibleName(tr("IP Address"));
    address->setInputMask(QStringLiteral("000.000.000.000;_"));
    g->addWidget(new QLabel(tr("IP Address:"), page), 0, 0);
    g->addWidget(address, 0, 1);
    g->addWidget(hint(tr("In the IPv4 form eg. <i>192.168.0.100</i>"), page), 1, 1);
    return address;
}

// restart() runs cleanupPage() on the visited pages, which by default resets their fields, so a
// derived wizard must read its answers before calling this.
void WizardFrame::acceptAndSave(Manager* manager)
{
    if (!saveOrTell(manager))
        return;
    restart();
    // Named with its class so that a derived accept() ending in this function is not entered
    // again.
    QWizard::accept();
}

bool WizardFrame::saveOrTell(Manager* manager)
{
    if (manager->saveSettings())
        return true;
    // Without a configuration the message simply carries an empty file name.
    const QString file = manager->configuration() ? manager->configuration()->fileName() : QString();
    QMessageBox box(QMessageBox::Warning, tr("Configuration not saved"),
        tr("The configuration %1 could not be written. The settings apply until the manager ends; "
           "make the file writable and press the button again, or cancel.")
            .arg(file),
        QMessageBox::Ok, this);
    managerdialogs::exec(box);
    return false;
}

// An empty or malformed setting is invalid as a URL and gives the default site, as does any scheme
// other than http and https.
QUrl WizardFrame::helpUrl() const
{
    QString site
        = m_global ? m_global->value(QStringLiteral("HelpSite"), kDefaultHelpSite).toString() : kDefaultHelpSite;
    QUrl url(site);
    // Only a web page is opened from a setting.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        url = QUrl(kDefaultHelpSite);
    // setQuery() expects the text without its question mark, so "?s=osc" is passed as "s=osc". A
    // query already present in the setting is replaced.
    url.setQuery(m_helpQuery.mid(m_helpQuery.startsWith(QLatin1Char('?')) ? 1 : 0));
    return url;
}

void WizardFrame::showHelp()
{
    managerdialogs::openUrl(helpUrl());
}

void WizardFrame::showEvent(QShowEvent* event)
{
    // Restarting ahead of the base handler puts the start page in place before the event is
    // processed further.
    restart();
    QWizard::showEvent(event);
}
