#pragma once
// The status block's values as the engine controller holds them.

#include "app/services/instancestatus.h"

class CLiveLib;

// GUI thread.
StatusInputs statusInputsOf(CLiveLib& lib);
