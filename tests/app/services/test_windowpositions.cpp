// The main window on the "WATCHPOS" pipe with another participant: the auto-grid value, the
// grid move and the answer to a newcomer.

#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/managerstandin.h"
#include "app/options/optionsdialog.h"
#include "app/services/programhost_app.h"
#include "app/services/screenfit.h"
#include "app/services/watchposition.h"
#include "app/shellmain.h"
#include "settings/optioncatalogue.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using standin::waitUntil;

namespace
{

// A saved rectangle on the screens of today: kept when it lies whole on the area, otherwise
// centred, with each side too large for the area halved.
TEST(FitRectToArea, KeepsWhatFitsAndCentresOrHalvesTheRest)
{
    const QRect area(0, 0, 800, 600);
    const struct {
        QRect saved, fitted;
    } cases[] = {
        { QRect(100, 50, 300, 200), QRect(100, 50, 300, 200) }, // fits: kept
        { QRect(0, 0, 800, 600), QRect(0, 0, 800, 600) }, // the whole area: kept
        { QRect(700, 500, 300, 200), QRect(250, 200, 300, 200) }, // partly off: centred
        { QRect(2000, 2000, 300, 200), QRect(250, 200, 300, 200) }, // on a screen gone: centred
        { QRect(0, 0, 1200, 900), QRect(200, 150, 400, 300) }, // larger: halved and centred
        { QRect(0, 0, 1200, 200), QRect(200, 200, 400, 200) }, // wider only
        { QRect(10, 10, 2, 3), QRect(10, 10, 10, 10) }, // at least 10 x 10
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitRectToArea(c.saved, area), c.fitted)
            << c.saved.x() << "," << c.saved.y() << " " << c.saved.width() << "x" << c.saved.height();
    EXPECT_EQ(fitRectToArea(QRect(5000, 5000, 300, 200), QRect()), QRect(5000, 5000, 300, 200)) << "no area known";
}

struct Neighbour {
    Neighbour()
        : pipe(new MultiCastSocketServer(nullptr, QStringLiteral("WATCHPOS"), 0))
    {
        QObject::connect(pipe, &MultiCastSocketServer::dataFromServer, pipe, [this](QByteArray data, quint16 sender) {
            got.append({ sender, data });
        });
    }
    ~Neighbour() { pipe->dispose(); }
    bool heard(quint16 sender, const QByteArray& data) const
    {
        for (const auto& g : got)
            if (g.sender == sender && g.data == data)
                return true;
        return false;
    }
    MultiCastSocketServer* pipe;
    QList<standin::Received> got;
};

} // namespace

TEST(WindowPositions, GridAndAutoGridValue)
{
    Neighbour first; // pipe id 1
    ASSERT_TRUE(waitUntil([&] { return first.pipe->ownId() == 1; }));
    auto w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(*w));
    w->move(500, 50); // the first move joins the pipe
    ASSERT_TRUE(waitUntil([&] { return w->instanceLinks().watchPos && w->instanceLinks().watchPos->ownId() == 2; }));
    QSettings& settings = *w->settings();

    // The auto-grid value arrives; id 2 does not answer with its position.
    first.pipe->sendText("syncset2");
    ASSERT_TRUE(waitUntil([&] { return readOption("Options/AutoGrid", settings).toInt() == 2; }));
    // Out of range: ignored.
    first.pipe->sendText("syncset100");
    standin::pump(100);
    EXPECT_EQ(readOption("Options/AutoGrid", settings).toInt(), 2);

    // Window 1 at (100,100), 300 x 200: window 2 takes the cell to its right.
    first.pipe->sendData(watchPositionMessage(QRect(100, 100, 300, 200), false));
    ASSERT_TRUE(waitUntil([&] { return w->frameGeometry().topLeft() == QPoint(400, 100); }))
        << w->frameGeometry().topLeft().x() << "," << w->frameGeometry().topLeft().y();

    // A newcomer's ping is answered with the grid value.
    first.got.clear();
    first.pipe->ping();
    ASSERT_TRUE(waitUntil([&] { return first.heard(2, "syncset2"); }));

    // A malformed position changes nothing.
    first.pipe->sendData(QByteArray(17, '\xff'));
    first.pipe->sendData("garbage");
    standin::pump(100);
    EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(400, 100));

    // A neighbour that is locked locks this window too, and this window says so.
    first.pipe->sendData(watchPositionMessage(QRect(100, 100, 300, 200), true));
    auto* lock = w->findChild<QAction*>("actionLock_Window");
    ASSERT_TRUE(waitUntil([&] { return lock->isChecked(); }));
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    lock->setChecked(false);

    // A grid chosen in the settings dialog goes to the other instances on OK.
    first.got.clear();
    w->ShowOptions();
    Options* d = w->options();
    d->findChild<QCheckBox*>("checkAutoGrid")->setChecked(true);
    d->findChild<QLineEdit*>("poscolumns")->setText("3");
    d->findChild<QPushButton*>("OK")->click();
    EXPECT_TRUE(waitUntil([&] { return first.heard(2, "syncset3"); }));

    // The position is stored a second after the last move.
    ASSERT_TRUE(waitUntil([&] { return settings.value("Geometry/MainWindow").toRect() == w->geometry(); }, 3000));
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
