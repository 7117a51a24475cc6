// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

FilePlayer* part_player_create() { return nullptr; }
void part_player_destroy(FilePlayer*) {}
int part_player_open(FilePlayer*, const void*) { return -1; }
void part_player_enable(FilePlayer*, int) {}
int part_player_timer(FilePlayer*, int) { return 0; }
bool part_player_refresh(FilePlayer*) { return false; }
