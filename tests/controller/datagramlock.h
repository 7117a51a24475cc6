#pragma once
// Tests that change the connection record's type do it as the controller does: under the
// datagram lock, since the datagram thread reads the type on every tick.

#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/timerthread.h"

#include <mutex>

inline void setConnectionType(CLiveLib& lib, int type)
{
    std::lock_guard lock(lib.datagramThread()->mutex());
    CLiveLibTestAccess::connectionRecord(lib).connection_type = type;
}
