#pragma once
// Ending an object that lives in a thread of its own (the hubs and links with their own thread).

class QObject;
class QThread;

// Owner's thread. Deletes object in its thread, then stops the thread, waits for it and deletes
// it; without a thread (null) the object is deleted at once.
void disposeInThread(QObject* object, QThread* thread);
