// Stand-in until the part lands: creation gives null, so the engine runs without the part and
// the facade calls that need it do nothing. Delete this file and its line in
// engine/CMakeLists.txt when the real part provides these entry points.
#include "engine/parts.h"

SendQueue* part_queue_create() { return nullptr; }
void part_queue_free(SendQueue*) {}
bool part_sender_thread_start(SendQueue*, RtpSender*, initlive*) { return false; }
void part_sender_thread_stop(SendQueue*) {}
