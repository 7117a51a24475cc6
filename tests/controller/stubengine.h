#pragma once
// Do-nothing engine-facade entry points for the controller tests' fake LiveLibApi tables.
// A test defines its own versions of the entries it watches; names declared in the test's own
// namespace hide these.

#include "controller/livelibapi.h"
#include "engine/livelib.h"

#include <cstdint>

namespace stub {
inline LiveLibHandle* fStart(LiveLibHandle* h) { return h; }
inline void fEnd(LiveLibHandle*) { }
inline int fInit(LiveLibHandle*, initlive*) { return 0; }
inline void fParam(LiveLibHandle*, int, int) { }
inline void fVoid(LiveLibHandle*) { }
inline int fInt(LiveLibHandle*) { return 0; }
inline void fGain1(LiveLibHandle*, double) { }
inline void fGain2(LiveLibHandle*, double, double) { }
inline void fPlayer(LiveLibHandle*, double, double, int) { }
inline void fXtalk(LiveLibHandle*, const XtalkSettings*, double, double, int) { }
inline int fReceive(LiveLibHandle*, uint8_t*, int) { return 0; }
} // namespace stub
