#pragma once
// Shared pieces of the station-window tests: a recording stand-in for the engine controller as
// the windows see it, and Yes/No answers given in place of the user.

#include "phonebook/stationlink.h"
#include "phonebook/stationwindowhooks.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <ostream>
#include <utility>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

class FakeStationLink : public StationLink
{
public:
    bool engineRunning() const override { return running; }
    int connectState() const override { return state; }
    QString currentSipUser() const override { return sipUser; }
    bool callActive() const override { return active; }
    void playDtmf(int key, int ms) override { tones.emplace_back(key, ms); }
    bool resolves(const QString& host) override
    {
        lookedUp << host;
        return !unresolvable.contains(host.section(QLatin1Char(':'), 0, 0));
    }
    QString audioInputText() override { return input; }
    QString audioOutputText() override { return output; }
    bool redialEnabled() const override { return redial; }
    bool hasUpnp() const override { return upnp; }
    bool hasPublicAddress() override { return !address.isEmpty(); }
    void discoverUpnp() override { ++discoveries; }
    void testServerPort(int port) override { reportedTests << port; }
    void testAndForwardPort(int port) override { quietTests << port; }
    QString publicAddress() override { return address; }

    bool running = false;
    int state = 0;
    QString sipUser;
    bool active = false;
    std::vector<std::pair<int, int>> tones; // key, [ms]
    QStringList lookedUp, unresolvable;
    QString input = QStringLiteral("Test input: 1, 2"), output = QStringLiteral("Test output: 1, 2");
    bool redial = false;
    bool upnp = false;
    QString address; // public, as UPnP found it
    int discoveries = 0;
    QList<int> reportedTests, quietTests;
};

// Answers every confirmation with a fixed answer and counts the questions.
struct ConfirmAnswer {
    explicit ConfirmAnswer(bool yes)
    {
        stationWindowHooks().confirm = [this, yes](const QString& title, const QString& text) {
            questions << title + QLatin1Char('|') + text;
            return yes;
        };
    }
    ~ConfirmAnswer() { stationWindowHooks().confirm = nullptr; }
    QStringList questions;
};

// The message boxes the windows opened without waiting, closed after reading.
inline QStringList takeMessageBoxes()
{
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            texts << box->text();
            box->close();
        }
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            texts << box->text();
            box->close();
        }
    QApplication::processEvents();
    return texts;
}

// With BRENVA_SHOT_DIR set (a run under Xvfb), saves what the window shows on the screen as
// name.png there, to be looked at as a user would.
inline void shot(QWidget* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("BRENVA_SHOT_DIR");
    if (dir.isEmpty() || !window)
        return;
    window->raise();
    window->activateWindow();
    QTest::qWait(300);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect frame = window->frameGeometry();
    screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QDir(dir).filePath(name + QStringLiteral(".png")));
}
