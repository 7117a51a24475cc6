// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

FilePlayer* file_player_create() { return nullptr; }
void file_player_destroy(FilePlayer*) {}
int file_player_open(FilePlayer*, const void*) { return -1; }
void file_player_enable(FilePlayer*, int) {}
int file_player_timer(FilePlayer*, int) { return 0; }
bool file_player_refresh(FilePlayer*) { return false; }
