#pragma once
// Starting and ending an object that lives in a thread of its own (the hubs and links with their
// own thread).
//
// Both hand-overs wait on a standard primitive as well as on Qt's own: the race checker cannot
// see Qt's locks (Debian's Qt is not built with it), and so would take what the two threads do
// on either side of them for races.

#include <functional>

class QObject;
class QThread;

// Owner's thread. Starts thread at the owner's priority and returns once its event loop can be
// posted to; onStarted then runs in the thread.
void startOwnThread(QThread* thread, std::function<void()> onStarted);

// Owner's thread. Deletes object in its thread, then stops the thread, waits for it and deletes
// it; without a thread (null) the object is deleted at once.
void disposeInThread(QObject* object, QThread* thread);
