/*
 * Counts down in a modal dialog after a failed call and emits timeout() when it is time to dial
 * again; the dialing is left to whoever receives the signal. SetRedial sets the delay and the
 * number of tries, then StartRedial is called after each failure and uses up one try. The signal
 * comes from the last tick or from the "Redial now" button, and both stop the timer first, so a
 * round gives it once. Cancel ends the round without a signal and restores the tries.
 */
#include "phonebook/redial.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

Redial::Redial(QWidget* parent)
    : QDialog(parent)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("Redial"));
    setWindowModality(Qt::ApplicationModal);
    resize(308, 98);
    setStyleSheet(QStringLiteral("QLabel { color: rgb(0, 0, 0);}"));
    setWindowTitle(tr("Redial"));
    auto* v = new QVBoxLayout(this);
    m_errortext = new QLabel(QStringLiteral("TextLabel"), this);
    m_errortext->setObjectName(QStringLiteral("errortext"));
    m_errortext->setMidLineWidth(5);
    m_redialcount = new QLabel(tr("Redialing in xxx seconds..."), this);
    m_redialcount->setObjectName(QStringLiteral("redialcount"));
    m_triescount = new QLabel(QStringLiteral("TextLabel"), this);
    m_triescount->setObjectName(QStringLiteral("triescount"));
    // The failure text and the target come from the far end or a phonebook.
    for (QLabel* l : { m_errortext, m_redialcount, m_triescount })
        l->setTextFormat(Qt::PlainText);
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttonBox->setObjectName(QStringLiteral("buttonBox"));
    m_buttonBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Redial now"));
    v->addWidget(m_errortext);
    v->addWidget(m_redialcount);
    v->addWidget(m_triescount);
    v->addWidget(m_buttonBox);
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connects the on_buttonBox_ slots by object name, so it must follow the naming of the button
    // box, and renaming either side breaks the link.
    QMetaObject::connectSlotsByName(this);
    connect(m_timer, &QTimer::timeout, this, &Redial::sectimer);
}

Redial::~Redial() = default;

// A countdown already running keeps its seconds; the new delay counts from the next StartRedial.
void Redial::SetRedial(int delay, int tries)
{
    m_delay = delay;
    m_tries = tries;
    m_triesLeft = tries;
}

bool Redial::counting() const
{
    return m_timer->isActive();
}

QString Redial::countText() const
{
    return m_redialcount->text();
}

QString Redial::triesText() const
{
    return m_triescount->text();
}

void Redial::showCount()
{
    m_redialcount->setText(tr("Redialing in %1 seconds...").arg(m_secondsLeft, 2, 10, QLatin1Char('0')));
}

// With 3 tries, three calls return true and show 3, 2 and 1. The fourth returns false, hides the
// dialog and refills the count for the next series.
bool Redial::StartRedial(const QString& errorText, const QString& target)
{
    m_secondsLeft = m_delay;
    if (m_triesLeft < 1) {
        m_timer->stop();
        hide();
        m_triesLeft = m_tries;
        return false;
    }
    m_errortext->setText(errorText);
    showCount();
    m_triescount->setText(tr("Number of tries left : %1\nCalling:%2").arg(m_triesLeft).arg(target));
    --m_triesLeft;
    m_timer->start(1000);
    show();
    return true;
}

// With a delay of 5 the dialog opens at 05, four ticks show 04 to 01, and the fifth emits the
// signal.
void Redial::sectimer()
{
    // A delay of 0 or less from the settings ends at the first tick instead of counting down
    // through the negatives for ever.
    if (--m_secondsLeft <= 0) {
        // Stopped before the signal, because a receiver may call StartRedial straight away and a
        // later stop would end that new countdown.
        m_timer->stop();
        hide();
        emit timeout();
        return;
    }
    showCount();
}

void Redial::on_buttonBox_accepted()
{
    m_timer->stop();
    hide();
    emit timeout();
}

void Redial::on_buttonBox_rejected()
{
    m_timer->stop();
    hide();
    m_triesLeft = m_tries;
}
