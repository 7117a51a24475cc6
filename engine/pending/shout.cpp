// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

ShoutClient* shout_client_create(initlive*) { return nullptr; }
int shout_connect(ShoutClient*) { return 1; }
void shout_stop(ShoutClient*) {}
void shout_client_destroy(ShoutClient*) {}
