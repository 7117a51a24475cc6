// The main window on the "WATCHPOS" pipe with another participant: the auto-grid value, the
// grid move and the answer to a newcomer.

#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/managerstandin.h"
#include "app/options/optionsdialog.h"
#include "app/services/programhost_app.h"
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
