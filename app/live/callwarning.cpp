#include "app/live/callwarning.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{

QPushButton* button(QWidget* parent, const char* name, const QString& text, const QString& style = QString())
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    if (!style.isEmpty())
        b->setStyleSheet(style);
    return b;
}

QLabel* frameLabel(QWidget* parent, QBoxLayout* outer, QLayout* inner, QFrame** frameOut)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    frame->setMidLineWidth(1);
    frame->setLayout(inner);
    auto* label = new QLabel(QStringLiteral("TextLabel"), frame);
    label->setObjectName(QStringLiteral("label"));
    label->setMidLineWidth(5);
    label->setTextFormat(Qt::PlainText); // names from the far end or a URI
    label->setWordWrap(true);
    inner->addWidget(label);
    outer->addWidget(frame);
    *frameOut = frame;
    return label;
}

} // namespace

callwarning::callwarning(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("callwarning"));
    resize(400, 190);
    setSizeGripEnabled(true);
    auto* v = new QVBoxLayout(this);
    v->setObjectName(QStringLiteral("verticalLayout"));
    auto* grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    QFrame* frame = nullptr;
    m_label = frameLabel(this, v, grid, &frame);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(20);
    row->setContentsMargins(10, -1, 10, -1);
    m_reject = button(this, "reject", tr("Reject"),
        QStringLiteral("QPushButton:enabled{ color: #f8f8f8; background-color: rgb(214, 0, 0);  }"));
    m_ignore = button(this, "ignore", tr("Ignore"));
    m_pickup = button(this, "pickup", tr("Pickup call"),
        QStringLiteral("QPushButton:enabled{ color: #f8f8f8; background-color: rgb(0, 170, 0);  }\n"));
    row->addWidget(m_reject);
    row->addWidget(m_ignore);
    row->addWidget(m_pickup);
    v->addLayout(row);
    v->setStretch(0, 2);
    v->setStretch(1, 1);
    QMetaObject::connectSlotsByName(this);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
}

void callwarning::setMessage(const QString& text)
{
    m_label->setText(text);
}

void callwarning::on_pickup_clicked()
{
    emit cwbutton(QStringLiteral("pickup"));
}

void callwarning::on_ignore_clicked()
{
    emit cwbutton(QStringLiteral("ignore"));
}

void callwarning::on_reject_clicked()
{
    emit cwbutton(QStringLiteral("reject"));
}

void callwarning::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (isVisible() && m_sink) {
        const QString sep = QStringLiteral("::");
        m_sink(windowTitle() + sep + m_label->text() + sep + m_pickup->text() + sep + m_reject->text() + sep
            + m_ignore->text() + sep);
    }
}

void callwarning::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (!isVisible() && m_sink)
        m_sink(QString());
}

asktocall::asktocall(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("asktocall"));
    setWindowTitle(tr("Dialog"));
    resize(403, 144);
    auto* v = new QVBoxLayout(this);
    v->setObjectName(QStringLiteral("verticalLayout"));
    auto* inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout_2"));
    QFrame* frame = nullptr;
    m_label = frameLabel(this, v, inner, &frame);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(20);
    m_call = button(this, "call", tr("Call"));
    m_reject = button(this, "reject", tr("Done"));
    row->addWidget(m_call);
    row->addWidget(m_reject);
    v->addLayout(row);
    QMetaObject::connectSlotsByName(this);
}

void asktocall::setTexts(const QString& message, const QString& action)
{
    m_label->setText(message);
    m_call->setText(action.isEmpty() ? tr("Call") : action);
}

void asktocall::on_call_clicked()
{
    emit hideme();
    emit Call(true);
}

void asktocall::on_reject_clicked()
{
    emit hideme();
}
