#include "ipc/ownthread.h"

#include <QObject>
#include <QThread>

void disposeInThread(QObject* object, QThread* thread)
{
    if (!thread) {
        delete object;
        return;
    }
    // The sockets belong to the thread: the object goes there, then the thread ends.
    QObject::connect(object, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    QMetaObject::invokeMethod(object, &QObject::deleteLater, Qt::QueuedConnection);
    thread->wait();
    delete thread;
}
