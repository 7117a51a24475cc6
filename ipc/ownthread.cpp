#include "ipc/ownthread.h"

#include <QObject>
#include <QThread>

#include <future>
#include <memory>

void startOwnThread(QThread* thread, std::function<void()> onStarted)
{
    // The thread makes its event dispatcher (and the descriptor a posted event wakes it
    // through) before it says it started. One shot: the call is let go in the thread.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> ready = started->get_future();
    QObject::connect(
        thread, &QThread::started, thread,
        [started, onStarted = std::move(onStarted)] {
            started->set_value();
            onStarted();
        },
        Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    thread->start(QThread::currentThread()->priority());
    ready.wait();
}

void disposeInThread(QObject* object, QThread* thread)
{
    if (!thread) {
        delete object;
        return;
    }
    if (!thread->isRunning()) {
        // Nothing would run the deletion there.
        delete object;
        delete thread;
        return;
    }
    // The sockets belong to the thread: the object goes there, then the thread ends.
    std::promise<void> gone;
    QObject::connect(
        object, &QObject::destroyed, thread,
        [thread, &gone] {
            thread->quit();
            gone.set_value();
        },
        Qt::DirectConnection);
    QMetaObject::invokeMethod(object, &QObject::deleteLater, Qt::QueuedConnection);
    gone.get_future().wait();
    thread->wait();
    delete thread;
}
