// A second program on a phonebook folder: opens the books beside a settings file, joins the
// watch pipe, adds one station to the local book and ends. Used by the program tests.
#include "engine/station.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "ipc/multicastsocketserver.h"
#include "phonebook/phonebookio.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: store_peer <settings file> <station name>\n");
        return 2;
    }
    QSettings settings(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
    phonebookIO store(&settings, nullptr);
    store.LoadAllPhonebooks();
    QDeadlineTimer deadline(10000);
    while (!store.shared() && !deadline.hasExpired())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!store.shared()) {
        fprintf(stderr, "store_peer: nobody shares the book\n");
        return 1;
    }
    StationProfile s;
    station_defaults(s, 0);
    copy_bounded(s.name, argv[2]);
    copy_bounded(s.server, "10.7.7.7:5004");
    s.protocol = CONN_RTP;
    store.AddOrReplaceStation(kLocalBook, &s, -1);
    QDeadlineTimer settle(500);
    while (!settle.hasExpired())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    return 0;
}
