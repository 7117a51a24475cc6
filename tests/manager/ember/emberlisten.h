#pragma once
// An Ember+ provider of a test on a free loopback port.

#include "common/testsupport.h"
#include "manager/ember/emberserver.h"

#include <sys/socket.h>

// Listens on a free port (another test may take one between the look and the bind: tried
// again); 0 when none could be taken.
inline quint16 listenOnFreePort(EmberServer& s)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int p = testsupport::freePort(SOCK_STREAM);
        s.emberSocketInit(p);
        if (s.isListening())
            return quint16(p);
    }
    return 0;
}
