#include "manager/window/wizards/wizardframe.h"

#include "manager/window/dialogs.h"

#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QUrl>

namespace
{

const QString kDefaultHelpSite = QStringLiteral("https://brenva.example/");

} // namespace

WizardFrame::WizardFrame(QWidget* parent, const QString& title, const QString& helpQuery, QSettings* global)
    : QWizard(parent)
    , m_helpQuery(helpQuery)
    , m_global(global)
{
    managerdialogs::loadResources();
    setWizardStyle(QWizard::ModernStyle);
    setWindowTitle(title);
    setStyleSheet(styleSheet());
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::CancelButtonOnLeft, true);
    // Wide enough for the longest subtitle on two lines.
    resize(760, 540);
    connect(this, &QWizard::helpRequested, this, &WizardFrame::showHelp);
}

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
    for (int id : pageIds())
        page(id)->setPixmap(QWizard::WatermarkPixmap, mark);
}

QLabel* WizardFrame::hint(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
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

QUrl WizardFrame::helpUrl() const
{
    QString site
        = m_global ? m_global->value(QStringLiteral("HelpSite"), kDefaultHelpSite).toString() : kDefaultHelpSite;
    QUrl url(site);
    // Only a web page is opened from a setting.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        url = QUrl(kDefaultHelpSite);
    url.setQuery(m_helpQuery.mid(m_helpQuery.startsWith(QLatin1Char('?')) ? 1 : 0));
    return url;
}

void WizardFrame::showHelp()
{
    managerdialogs::openUrl(helpUrl());
}

void WizardFrame::showEvent(QShowEvent* event)
{
    restart();
    QWizard::showEvent(event);
}
