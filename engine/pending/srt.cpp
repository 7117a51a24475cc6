// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

SrtTransport* srt_transport_create(initlive*) { return nullptr; }
int srt_transport_connect(SrtTransport*) { return 1; }
int srt_transport_state(SrtTransport*) { return 0; }
int srt_transport_receive(SrtTransport*, uint8_t*, size_t, int* length)
{
    if (length)
        *length = 0;
    return 1;
}
void srt_transport_close(SrtTransport*) {}
void srt_transport_cleanup(SrtTransport*) {}
