/*
 * Builds a block of form rows in a page's grid and keeps them in step with one another. Changes to
 * the interface choice or the peers text run follow(), which derives from both what is enabled and
 * what is shown. The queries read the widgets directly, so no second copy of the answers exists.
 * The caller fills in choices and peers, then asks invalidPeer() and anyHostUnconfirmed() before
 * it uses the result.
 */
#include "manager/window/wizards/accessfields.h"

#include "manager/window/wizards/wizardframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace
{

QString tr(const char* text)
{
    return QCoreApplication::translate("AccessFields", text);
}

} // namespace

AccessFields::AccessFields(QGridLayout* g, int& row, QWidget* page, const QString& question, const QString& hintText,
    const QString& peersQuestion, const QString& peersName, std::function<bool(const QString&)> valid)
    : m_valid(std::move(valid))
{
    g->addWidget(WizardFrame::wrapped(question, page), row++, 0, 1, 2);
    g->addWidget(WizardFrame::hint(hintText, page), row++, 0, 1, 2);
    m_interfaces = new QComboBox(page);
    g->addWidget(m_interfaces, row++, 0, 1, 2);
    g->addWidget(WizardFrame::wrapped(peersQuestion, page), row++, 0, 1, 2);
    m_peers = new QLineEdit(page);
    m_peers->setAccessibleName(peersName);
    g->addWidget(m_peers, row++, 0, 1, 2);
    m_warning = WizardFrame::hint(
        QStringLiteral("<span style=\"color:red;\">%1</span>")
            .arg(tr("No allowed peers: every computer that reaches this interface can control the instances.")),
        page);
    g->addWidget(m_warning, row++, 0, 1, 2);
    m_anyHost = new QCheckBox(tr("Let any host that reaches this interface in"), page);
    g->addWidget(m_anyHost, row++, 0, 1, 2);
    // AccessFields is no QObject, so page is the context object: the connections end with it.
    QObject::connect(m_interfaces, &QComboBox::currentIndexChanged, page, [this] { follow(); });
    QObject::connect(m_peers, &QLineEdit::textChanged, page, [this] { follow(); });
    follow();
}

void AccessFields::setChoices(const QList<QPair<QString, QVariant>>& choices, const QVariant& current)
{
    m_interfaces->clear();
    m_interfaces->addItem(tr("Default"), -1);
    for (const auto& [text, value] : choices) {
        m_interfaces->addItem(text, value);
        // When no value equals current, index 0 stays selected, which is Default.
        if (current.isValid() && value == current)
            m_interfaces->setCurrentIndex(m_interfaces->count() - 1);
    }
    follow();
}

void AccessFields::setPeers(const QStringList& peers)
{
    m_peers->setText(peers.join(QStringLiteral(", ")));
}

bool AccessFields::defaultChosen() const
{
    // An empty box has index -1, so before setChoices this counts as Default too.
    return m_interfaces->currentIndex() <= 0;
}

QVariant AccessFields::chosen() const
{
    return defaultChosen() ? QVariant() : m_interfaces->currentData();
}

QStringList AccessFields::peers() const
{
    return m_peers->text().split(QRegularExpression(QStringLiteral("[,; ]+")), Qt::SkipEmptyParts);
}

QString AccessFields::invalidPeer() const
{
    // Without a validator the first entry is reported as invalid.
    for (const QString& p : peers())
        if (!m_valid || !m_valid(p))
            return p;
    return {};
}

bool AccessFields::warningShown() const
{
    // isHidden() tells the explicit state, so the answer holds even while the page itself is not
    // on screen.
    return !m_warning->isHidden();
}

bool AccessFields::anyHostUnconfirmed() const
{
    return !defaultChosen() && peers().isEmpty() && !m_anyHost->isChecked();
}

void AccessFields::setAnyHostChosen(bool on)
{
    m_anyHost->setChecked(on);
}

void AccessFields::follow()
{
    // Loopback admits only this computer's programs (of this user): nobody else to list.
    m_peers->setEnabled(!defaultChosen());
    // Only visibility changes here: a tick in m_anyHost survives a switch to Default and back.
    const bool open = !defaultChosen() && peers().isEmpty();
    m_warning->setVisible(open);
    m_anyHost->setVisible(open);
}
