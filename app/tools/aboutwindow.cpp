#include "app/tools/aboutwindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QOperatingSystemVersion>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace
{

const char* const kBuild = "6155";
const char* const kBuildDate = __DATE__;

int g_makerClicks = 0;

} // namespace

void initToolResources()
{
    // A static library's resources register only when asked to.
    static const bool done = [] {
        Q_INIT_RESOURCE(tools);
        return true;
    }();
    (void)done;
}

about::about(QWidget* parent)
    : QDialog(parent)
{
    initToolResources();
    setObjectName(QStringLiteral("about"));
    setFixedSize(600, 600);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog#about { border-image: url(:/About); }"
                                 "QLabel { color: white; min-width: 300px; min-height: 30px; }"
                                 "QPushButton { min-height: 30px; }"));

    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 2);

    m_productLogo = new QPushButton(this);
    m_productLogo->setObjectName(QStringLiteral("QiraLogo"));
    m_productLogo->setFlat(true);
    m_productLogo->setFixedWidth(150);
    m_productLogo->setMinimumHeight(32);
    m_productLogo->setMaximumHeight(197);
    m_productLogo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_productLogo->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border-image: url(product:ButtonAbout); }"));
    left->addWidget(m_productLogo);

    auto* update = new QWidget(this);
    update->setObjectName(QStringLiteral("widget"));
    update->setStyleSheet(QStringLiteral("QLabel { min-width: 0px; }"));
    auto* u = new QVBoxLayout(update);
    u->addStretch();
    m_checkUpdate = new QPushButton(update);
    m_checkUpdate->setObjectName(QStringLiteral("checkUpdate"));
    m_labelUpdate = new QLabel(update);
    m_labelUpdate->setObjectName(QStringLiteral("labelUpdate"));
    m_doUpdate = new QPushButton(update);
    m_doUpdate->setObjectName(QStringLiteral("doUpdate"));
    u->addWidget(m_checkUpdate);
    u->addWidget(m_labelUpdate);
    u->addWidget(m_doUpdate);
    u->addStretch();
    left->addWidget(update);

    m_makerLogo = new QPushButton(this);
    m_makerLogo->setObjectName(QStringLiteral("QNLLogo"));
    m_makerLogo->setFlat(true);
    m_makerLogo->setFixedWidth(160);
    m_makerLogo->setMinimumHeight(30);
    m_makerLogo->setMaximumHeight(60);
    m_makerLogo->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border-image: url(:/LogoQNL); }"));
    left->addWidget(m_makerLogo);

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("VersionNr"));
    QFont big = m_version->font();
    big.setPointSize(20);
    m_version->setFont(big);
    m_version->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    right->addWidget(m_version);
    right->addStretch();
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("Close"));
    right->addWidget(m_close);
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("information"));
    QFont small = m_info->font();
    small.setPointSize(12);
    m_info->setFont(small);
    m_info->setTextFormat(Qt::RichText);
    m_info->setWordWrap(true);
    m_info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    right->addWidget(m_info);

    setTabOrder(m_close, m_productLogo);
    setTabOrder(m_productLogo, m_makerLogo);
    QMetaObject::connectSlotsByName(this);
    // No frame, no title bar. Adding CustomizeWindowHint here would drop the frameless bit.
    setWindowFlag(Qt::FramelessWindowHint);
    refreshTexts();
}

int about::makerLogoClicks()
{
    return g_makerClicks;
}

QString about::versionText() const
{
    return m_version->text();
}

QString about::informationText() const
{
    return m_info->text();
}

void about::refreshTexts()
{
    setWindowTitle(tr("About Info"));
    m_productLogo->setAccessibleName(tr("Product Logo"));
    m_makerLogo->setAccessibleName(tr("Quendal Logo"));
    m_checkUpdate->setText(tr("Check for Update"));
    m_doUpdate->setText(tr("Update now..."));
    m_close->setText(tr("Close"));
    // Fixed words only: nothing from outside is pasted into this rich text.
    m_info->setText(tr("<b>Brenva</b> audio over IP codec<br>for live broadcasting") + QStringLiteral("<br><br>")
        + tr("Qt %1").arg(QString::fromLatin1(qVersion()).toHtmlEscaped()));
    m_version->setText(QStringLiteral("BRENVA V %1").arg(QLatin1String(BRENVA_VERSION)));
    if (m_buildText) {
        const QString build = QString::fromLatin1(kBuild);
        if (build.contains(QLatin1Char('M')) || build.contains(QLatin1Char(':')))
            m_version->setText(QStringLiteral("%1 %2").arg(QLatin1String(kBuildDate), build));
        else
            m_version->setText(QStringLiteral("BRENVA Build %1").arg(build));
    }
}

void about::on_QiraLogo_clicked()
{
    m_buildText = !m_buildText;
    refreshTexts();
}

void about::on_QNLLogo_clicked()
{
    if (++g_makerClicks % 5 != 0)
        return;
    QVersionNumber os = QOperatingSystemVersion::current().version();
    if (os.majorVersion() < 0 || os.isNull()) // no version for this system: the kernel's
        os = QVersionNumber::fromString(QSysInfo::kernelVersion());
    const QString osText = QStringLiteral("OS %1.%2.%3")
                               .arg(std::max(os.majorVersion(), 0))
                               .arg(std::max(os.minorVersion(), 0))
                               .arg(std::max(os.microVersion(), 0));
    m_info->setText(QStringLiteral("%1 Dpi/%2 Dpi - Qt %3-%4r %5")
                        .arg(physicalDpiX())
                        .arg(logicalDpiX())
                        .arg(QString::fromLatin1(qVersion()))
                        .arg(64)
                        .arg(osText.toHtmlEscaped()));
}

void about::on_Close_clicked()
{
    if (m_buildText) {
        m_buildText = false;
        refreshTexts();
    }
    emit SwitchToLive();
}

void about::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}
