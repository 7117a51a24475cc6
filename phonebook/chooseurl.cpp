/*
 * Asks for one address in a small dialog and hands it on as text through NewURL; apart from
 * refusing an empty field it checks nothing and downloads nothing itself. OK and Cancel both end
 * in hideme, and so does a load result of 0 passed to HideIfLoaded. The window rectangle is worked
 * out in the constructor, applied each time the dialog is shown, and read back and stored when it
 * closes.
 */
#include "phonebook/chooseurl.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace
{

const QString kGeometryKey = QStringLiteral("Geometry/ChooseURL");

} // namespace

ChooseURL::ChooseURL(QSettings* settings, Placer place, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_place(std::move(place))
{
    setObjectName(QStringLiteral("ChooseURL"));
    setWindowTitle(tr("Add phonebook from a URL"));
    setSizeGripEnabled(true);
    resize(508, 131);

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* grid = new QGridLayout(frame);
    // The window title alone is not shown by every desktop: the field says what it wants.
    auto* prompt
        = new QLabel(tr("Address of the phonebook: a web, FTP or SFTP address, or a file on the network"), frame);
    prompt->setObjectName(QStringLiteral("prompt"));
    prompt->setWordWrap(true);
    grid->addWidget(prompt, 0, 0, 1, 3);
    m_edit = new QLineEdit(frame);
    m_edit->setPlaceholderText(QStringLiteral("https://example.com/phonebook.csv"));
    m_edit->setObjectName(QStringLiteral("lineEdit"));
    m_edit->setAccessibleName(QStringLiteral("url"));
    m_edit->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    prompt->setBuddy(m_edit);
    grid->addWidget(m_edit, 1, 0, 1, 3);
    auto* ok = new QPushButton(tr("Ok"), frame);
    ok->setObjectName(QStringLiteral("OK"));
    // An auto-default button takes over Enter once it has the focus. With that off on both
    // buttons, OK stays the default.
    ok->setAutoDefault(false);
    ok->setDefault(true); // Enter in the address field
    auto* cancel = new QPushButton(tr("Cancel"), frame);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setAutoDefault(false);
    grid->setColumnStretch(0, 1);
    grid->addWidget(ok, 2, 1);
    grid->addWidget(cancel, 2, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    // Finds the buttons by object name, so "OK" and "Cancel" must match on_OK_clicked and
    // on_Cancel_clicked, and both buttons must exist before this call.
    QMetaObject::connectSlotsByName(this);

    m_rect = QRect(QPoint(), size());
    if (parent)
        m_rect.moveCenter(parent->geometry().center());
    // A stored rectangle replaces the one centred on the parent. Either is then kept at least 20
    // from the top: a top of -5 moves to 20 with the size unchanged.
    if (m_settings && m_settings->contains(kGeometryKey))
        m_rect = m_settings->value(kGeometryKey).toRect();
    if (m_rect.top() < 20)
        m_rect.moveTop(20);
    m_edit->clear();
    m_edit->deselect();
}

void ChooseURL::SetURL(const QString& url)
{
    m_edit->setText(url);
}

void ChooseURL::HideIfLoaded(int loadResult)
{
    if (loadResult == 0)
        emit hideme();
}

void ChooseURL::on_OK_clicked()
{
    // An empty field sends no NewURL but still ends in hideme. That signal goes last because its
    // receiver may delete the dialog.
    if (!m_edit->text().isEmpty())
        emit NewURL(m_edit->text());
    emit hideme();
}

void ChooseURL::on_Cancel_clicked()
{
    emit hideme();
}

void ChooseURL::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_place)
        m_place(this, m_rect);
    else
        setGeometry(m_rect);
    m_edit->setFocus(Qt::OtherFocusReason);
    // The window's activation may select the text after this; the cursor stays at its end.
    const auto toEnd = [this] {
        m_edit->deselect();
        m_edit->end(false);
    };
    toEnd();
    // The second run waits for the event loop and so comes after activation events already queued.
    // With the dialog as context it is dropped if the dialog is gone by then.
    QTimer::singleShot(0, this, toEnd);
    raise();
}

void ChooseURL::closeEvent(QCloseEvent* event)
{
    // Kept in the member as well, so that showing the same object again uses this place even
    // without settings.
    m_rect = geometry();
    if (m_settings)
        m_settings->setValue(kGeometryKey, m_rect);
    QDialog::closeEvent(event);
}
