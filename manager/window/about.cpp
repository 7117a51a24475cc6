/*
 * Builds a small dialog in one go: a logo, a rich-text version line and an OK button, laid out in
 * a row and owned by the dialog.
 */
#include "manager/window/about.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

About::About(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("About"));
    resize(373, 150);
    setWindowTitle(tr("About"));
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(20);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logo->setMaximumSize(48, 48);
    // The picture comes from the compiled-in resources, so managerdialogs::loadResources() has to
    // run before an About is made; ManagerWindow::construct() calls it first.
    logo->setPixmap(QPixmap(QStringLiteral(":/logo")).scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setScaledContents(true);
    logo->setAlignment(Qt::AlignTop);
    layout->addWidget(logo, 0, Qt::AlignTop);
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("info"));
    m_info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_info->setTextFormat(Qt::RichText);
    m_info->setAlignment(Qt::AlignCenter);
    m_info->setText(QStringLiteral("<p align=\"center\"><span style=\"font-size:10pt;\">%1</span></p>")
                        .arg(tr("BrenvaManager v %1").arg(QStringLiteral("6.4.6"))));
    layout->addWidget(m_info);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(false);
    layout->addWidget(buttons, 0, Qt::AlignTop);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Replaces the whole flag set, so the title bar asks for a title and a close button and
    // nothing more.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

// Returns the label's markup as it was set, with the p and span tags around the version text.
QString About::infoText() const
{
    return m_info->text();
}
