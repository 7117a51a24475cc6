#include "app/tools/choosename.h"

#include "app/main/windowhelpers.h"
#include "app/services/xplatform.h"
#include "app/tools/aboutwindow.h"
#include "media/namepattern.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

const char* const kGeometryKey = "Geometry/ChooseName";
constexpr int kTopLimit = 20; // [px] the prompt never opens higher

QSettings* settings()
{
    return xplatform::instance().settings();
}

// The eye that shows the password; light on a dark window.
bool darkWindow(const QWidget* w)
{
    return w->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

choosename::choosename(
    QWidget* parent, const QString& title, const QString& label, const QString& Name, const QString& format)
    : QDialog(parent)
{
    initToolResources();
    buildForm();
    retranslate();
    setWindowTitle(title);
    m_labelName->setText(label);
    m_name->setEchoMode(QLineEdit::Normal);
    m_name->setInputMethodHints(Qt::ImhNone);
    m_showPw->hide();
    if (format.isEmpty()) {
        m_format = QStringLiteral("%b_%n");
        m_frameFormat->hide();
    } else if (format == QLatin1String("pw")) {
        m_format = QStringLiteral("%b_%n");
        m_frameFormat->hide();
        m_password = true;
        m_name->setEchoMode(QLineEdit::Password);
        m_name->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        m_showPw->setIcon(QIcon(darkWindow(this) ? QStringLiteral(":/ShowPWlight") : QStringLiteral(":/ShowPWdark")));
        m_showPw->show();
    } else {
        m_format = format;
        const auto choices = namepattern::choicesOf(format);
        m_begin->setCurrentIndex(choices.begin);
        m_nameChoice->setCurrentIndex(choices.name);
        m_end->setCurrentIndex(choices.end);
        for (QComboBox* c : { m_begin, m_nameChoice, m_end })
            connect(c, &QComboBox::currentIndexChanged, this, &choosename::showExample);
    }
    m_name->setText(Name);
    on_name_textChanged(Name);
    m_status->hide();
    raise();
}

void choosename::buildForm()
{
    setObjectName(QStringLiteral("choosename"));
    resize(384, 349);
    auto* v = new QVBoxLayout(this);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statustext"));
    m_status->setWordWrap(true);
    v->addWidget(m_status);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto* g = new QGridLayout(frame);
    m_labelName = new QLabel(frame);
    m_labelName->setObjectName(QStringLiteral("labelName"));
    m_labelName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    g->addWidget(m_labelName, 0, 0);
    m_name = new QLineEdit(frame);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setAccessibleName(QStringLiteral("name"));
    m_name->setDragEnabled(true);
    m_name->setAcceptDrops(true);
    g->addWidget(m_name, 0, 1);
    m_showPw = new QToolButton(frame);
    m_showPw->setObjectName(QStringLiteral("buttonShowPW"));
    g->addWidget(m_showPw, 0, 2);
    v->addWidget(frame);

    m_frameFormat = new QFrame(this);
    m_frameFormat->setObjectName(QStringLiteral("frameFormat"));
    m_frameFormat->setFrameShape(QFrame::StyledPanel);
    auto* f = new QGridLayout(m_frameFormat);
    m_example = new QLabel(m_frameFormat);
    m_example->setObjectName(QStringLiteral("example"));
    QFont bold = m_example->font();
    bold.setWeight(QFont::Bold);
    m_example->setFont(bold);
    m_example->setAlignment(Qt::AlignCenter);
    f->addWidget(m_example, 0, 0, 1, 2);
    auto row = [&](int r, const char* labelName, const char* comboName, QLabel** label, QComboBox** combo) {
        *label = new QLabel(m_frameFormat);
        (*label)->setObjectName(QLatin1String(labelName));
        f->addWidget(*label, r, 0);
        *combo = new QComboBox(m_frameFormat);
        (*combo)->setObjectName(QLatin1String(comboName));
        f->addWidget(*combo, r, 1);
    };
    row(1, "labelBegin", "comboBegin", &m_labelBegin, &m_begin);
    row(2, "labelCaller", "comboName", &m_labelCaller, &m_nameChoice);
    row(3, "labelEnd", "comboEnd", &m_labelEnd, &m_end);
    v->addWidget(m_frameFormat);
    v->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(this);
    m_ok->setObjectName(QStringLiteral("OK"));
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    for (QPushButton* b : { m_ok, m_cancel }) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // Enter in the name field accepts the name.
    m_ok->setDefault(true);
    v->addLayout(buttons);

    setTabOrder(m_name, m_showPw);
    setTabOrder(m_showPw, m_begin);
    setTabOrder(m_begin, m_nameChoice);
    setTabOrder(m_nameChoice, m_end);
    setTabOrder(m_end, m_ok);
    setTabOrder(m_ok, m_cancel);
    QMetaObject::connectSlotsByName(this);
}

void choosename::retranslate()
{
    m_labelName->setText(tr("Project name"));
    m_labelBegin->setText(tr("Automated Begin"));
    m_labelCaller->setText(tr("Name"));
    m_labelEnd->setText(tr("Automated End"));
    m_begin->setAccessibleName(tr("Automated Begin"));
    m_nameChoice->setAccessibleName(tr("Name"));
    m_end->setAccessibleName(tr("Automated End"));
    m_ok->setText(tr("Ok"));
    m_cancel->setText(tr("Cancel"));
    const QSignalBlocker b1(m_begin), b2(m_nameChoice), b3(m_end);
    for (QComboBox* c : { m_begin, m_end }) {
        c->clear();
        c->addItem(tr("None"), QString());
        c->addItem(tr("File Counter"), QStringLiteral("%n"));
        c->addItem(tr("DateTime stamp"), QStringLiteral("%s"));
    }
    m_nameChoice->clear();
    m_nameChoice->addItem(tr("Use Project Name"), QStringLiteral("%b"));
    m_nameChoice->addItem(tr("Use Station Name"), QStringLiteral("%d"));
    m_nameChoice->addItem(tr("Use Caller Id"), QStringLiteral("%i"));
}

void choosename::SetComment(const QString& comment)
{
    m_status->setText(comment);
    m_status->show();
}

bool choosename::ExecModal()
{
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept, Qt::UniqueConnection);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject, Qt::UniqueConnection);
    m_modal = true;
    return exec() == QDialog::Accepted;
}

QString choosename::Name() const
{
    return m_name->text();
}

QString choosename::ExampleText() const
{
    return m_example->text();
}

void choosename::on_OK_clicked()
{
    const QString name = namepattern::sanitizeName(m_name->text());
    if (name.isEmpty())
        return;
    emit newText(name, m_format);
    emit hideme();
}

void choosename::on_Cancel_clicked()
{
    emit hideme();
}

void choosename::on_name_textChanged(const QString& arg1)
{
    // An empty password is how older backups are restored.
    m_ok->setEnabled(m_password || !arg1.isEmpty());
}

void choosename::showExample()
{
    if (!m_frameFormat->isVisibleTo(this))
        return;
    namepattern::Choices c;
    c.begin = m_begin->currentIndex();
    c.name = m_nameChoice->currentIndex();
    c.end = m_end->currentIndex();
    m_format = namepattern::patternOf(c);
    m_example->setText(
        namepattern::example(m_format, m_name->text(), tr("Caller Id"), m_station, QDateTime::currentDateTime()));
}

void choosename::on_buttonShowPW_pressed()
{
    m_name->setEchoMode(QLineEdit::Normal);
}

void choosename::on_buttonShowPW_released()
{
    m_name->setEchoMode(QLineEdit::Password);
}

void choosename::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QRect centred = frameGeometry();
    if (QWidget* p = parentWidget())
        centred.moveCenter(p->frameGeometry().center());
    m_rect = settings() ? settings()->value(QLatin1String(kGeometryKey), centred).toRect() : centred;
    if (m_rect.top() < kTopLimit)
        m_rect.setTop(kTopLimit);
    fitRectToScreen(this, m_rect);
    showExample();
    raise();
}

void choosename::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    m_rect = geometry();
    if (settings())
        settings()->setValue(QLatin1String(kGeometryKey), m_rect);
    m_modal = false;
}

void choosename::closeEvent(QCloseEvent* event)
{
    if (isVisible() && !m_modal) {
        event->ignore();
        emit hideme();
        return;
    }
    QDialog::closeEvent(event);
}
