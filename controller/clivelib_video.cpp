// The companion video of a played sound file, shown while no connection is up.

#include "controller/clivelib.h"

void CLiveLib::StartVideoPlayback() { }

void CLiveLib::StopVideoPlayback() { }
