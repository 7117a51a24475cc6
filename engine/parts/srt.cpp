// The engine's SRT entry points on the SRT transport.
#include <new>

#include "engine/initlive.h"
#include "engine/parts.h"
#include "engine/transports/srt_transport.h"

// Builds the SRT transport from the connection record, passes calls on to it and frees it;
// creation gives null when memory runs out.
SrtTransport* part_srt_create(initlive* rec)
{
    auto* t = new (std::nothrow) SrtTransport;
    if (!t)
        return nullptr;
    SrtSettings s;
    s.connection_type = rec->connection_type;
    s.server = rec->destination;
    s.passphrase = nullptr; // the stream is not encrypted
    srt_transport_create(t, &s);
    return t;
}

int part_srt_connect(SrtTransport* t)
{
    return srt_transport_connect(t);
}

int part_srt_state(SrtTransport* t)
{
    return srt_transport_state(t);
}

void part_srt_close(SrtTransport* t)
{
    srt_transport_close(t);
}

void part_srt_free(SrtTransport* t)
{
    // Cleanup works on the transport, so it has to run before the delete.
    srt_transport_cleanup(t);
    delete t;
}
