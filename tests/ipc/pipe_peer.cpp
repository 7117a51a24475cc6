// A hub participant in a process of its own, driven over stdin for the multi-process tests.
// Commands: "send TEXT", "sendto ID TEXT", "quit". Reports: "id N", "hub", "data SENDER TEXT".
#include "ipc/multicastsocketserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

// Runs one hub participant under a Qt event loop and connects it to its parent process by text
// lines. Commands read from stdin become sends on the hub, while received data and changes of id
// or role go to stdout. The first two arguments configure the hub, and fewer end the program with
// 2.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    auto* hub = new MultiCastSocketServer(nullptr, QString::fromLocal8Bit(argv[1]), atoi(argv[2]));
    auto say = [](const QByteArray& line) {
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
        fputc('\n', stdout);
        // Output to a pipe is buffered in blocks, so without the flush the parent would wait for
        // its line.
        fflush(stdout);
    };
    QObject::connect(hub, &MultiCastSocketServer::dataFromServer,
        [&](QByteArray data, quint16 sender) { say("data " + QByteArray::number(sender) + ' ' + data); });
    quint16 lastId = 0;
    bool wasHub = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (hub->ownId() != lastId) {
            lastId = hub->ownId();
            say("id " + QByteArray::number(lastId));
        }
        if (hub->isHub() && !wasHub)
            say("hub");
        // Following the role both ways lets a regained one be reported again.
        wasHub = hub->isHub();
    });
    poll.start(10);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of input also quits, so closing the pipe is enough to stop the process.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.startsWith("send ")) {
                hub->sendData(line.mid(5));
            } else if (line.startsWith("sendto ")) {
                const QList<QByteArray> parts = line.split(' ');
                // For "sendto 12 hi" the text starts at 8 + 2 = 10, past the command, the id and
                // both blanks.
                hub->sendDataTo(quint16(parts.value(1).toUInt()), line.mid(8 + parts.value(1).size()));
            } else if (line == "quit") {
                app.quit();
            }
        }
    });
    const int rc = app.exec();
    hub->dispose();
    return rc;
}
