/*
 * Defines the shared UDP input state, which starts as InputIdle.
 */
#include "controller/callstate.h"

std::atomic<int> g_udpInputState { InputIdle };
