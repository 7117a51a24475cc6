// The engine's Shoutcast/Icecast entry points on the source client.
#include <new>

#include "engine/initlive.h"
#include "engine/parts.h"
#include "engine/transports/shout_client.h"

// Builds the Shoutcast/Icecast client from the connection record and passes the other calls on to
// it; allocated here with new, the client is deleted here too.
ShoutClient* part_shout_create(initlive* rec)
{
    auto* c = new (std::nothrow) ShoutClient;
    if (!c)
        return nullptr;
    // s is gone on return, so its address must not be kept.
    ShoutSettings s;
    s.connection_type = rec->connection_type;
    s.codec = rec->codec;
    s.bit_rate = rec->bitrate;
    s.server = rec->destination;
    s.user = rec->user;
    s.password = rec->password;
    s.mount = rec->mount;
    s.description = rec->description;
    s.stream_title = rec->stream_title;
    shout_client_create(c, &s);
    return c;
}

int part_shout_connect(ShoutClient* c)
{
    return shout_connect(c);
}

void part_shout_stop(ShoutClient* c)
{
    shout_stop(c);
}

void part_shout_free(ShoutClient* c)
{
    // Stopping comes first, as it still needs the object.
    shout_stop(c);
    delete c;
}
