// The live window's dial pad for SIP stations without a fixed destination: the button that
// offers it, the pad beside the main window and the number entry laid over the station name.

#include "app/live/studiowindow.h"
#include "app/main/stationwindows.h"
#include "app/services/xplatform.h"
#include "phonebook/dialpad.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

void StudioWindow::setPhoneUiOption(bool on)
{
    m_phoneUiOption = on;
    updatePhoneUi();
}

bool StudioWindow::dialPadShown() const
{
    return m_dialPad && m_dialPad->isVisible();
}

void StudioWindow::updatePhoneUi()
{
    m_phoneUi->setVisible((m_phoneUiOption || m_stationDialPad) && m_phoneUi->isEnabled());
    const bool offered = !m_phoneUi->isHidden();
    if (dialPadShown() && !(offered && (m_liveBits & Connected))) {
        m_phoneUi->setChecked(false);
        hideDialPad();
    } else if (m_stationDialPad && offered && !m_phoneUi->isChecked() && (m_liveBits & Connected)) {
        m_phoneUi->setChecked(true);
        showDialPad();
        if (!m_connect->isChecked())
            m_connect->setChecked(true);
    }
}

void StudioWindow::on_pushPhoneUI_clicked()
{
    if (m_phoneUi->isChecked()) {
        showDialPad();
        if (!m_connect->isChecked())
            m_connect->setChecked(true);
    } else {
        hideDialPad();
    }
}

void StudioWindow::showDialPad()
{
    QWidget* anchor = m_mainWindow ? m_mainWindow : window();
    if (!m_dialPad) {
        m_dialPad = new DialPad(xplatform::instance().settings(), m_stationLink.get(), m_mainWindow);
        m_dialPad->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        // The pad takes the main window's height: its keys shrink with it.
        for (QPushButton* key : m_dialPad->findChildren<QPushButton*>())
            key->setMinimumSize(1, 1);
    }
    // Beside the main window, on whichever side the screen leaves room for it.
    const QRect frame = anchor->frameGeometry();
    const int h = frame.height();
    const int w = h * 180 / 290;
    int x = frame.x() + frame.width() + 4;
    const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (x + w > area.x() + area.width())
            x = frame.x() - w - 4;
    }
    m_dialPad->setGeometry(x, frame.y(), w, h);
    m_dialPad->setStyleSheet(QStringLiteral("QFrame#DailPad{ border: 0; border-radius: %1px; border-image: "
                                            "url(themepui:DialPadBackground); } QPushButton{background-color: none; "
                                            "text-align: center; font: %2px;}")
                                 .arg(0)
                                 .arg(h / 12));
    if (!m_dialInput) {
        m_dialInput = new DialInput(m_background);
        m_dialPad->AttachInput(m_dialInput);
    }
    m_dialPad->show();

    // The entry covers the station name while the pad is up.
    const int b = m_station->height();
    const int d = b / 10;
    m_dialInput->setStyleSheet(QStringLiteral("QFrame#DailInput{ border: %1px solid %3; border-radius: %2px; "
                                              "background-color: %4; } QLineEdit{ color: %5; background-color: %4; }")
                                   .arg(d)
                                   .arg(3 * d)
                                   .arg(QStringLiteral("#3a315f"), QStringLiteral("#3a315f"), QStringLiteral("white")));
    m_dialInput->ClearButton()->setIconSize(QSize(b, b));
    m_dialInput->resize(m_station->width(), b + 4 * d);
    m_dialInput->move(m_station->pos() + QPoint(-d, -2 * d));
    m_dialInput->raise();
    m_dialInput->show();
    m_dialInput->EntryLine()->setFocus();
}

void StudioWindow::hideDialPad()
{
    if (m_dialInput)
        m_dialInput->hide();
    if (m_dialPad)
        m_dialPad->hide();
}
