#pragma once
// The DeckLink run-time: Blackmagic's libDeckLinkAPI.so, installed with the card's driver
// (Desktop Video) and loaded only at run time, never linked. The loader's search path finds it;
// BRENVA_DECKLINK_DIR (an absolute folder) names another one, for tests.
//
// Threads: any; the first call loads the library (under a lock), and a library that loaded stays
// for the whole run, since the driver's threads may still call back into the program.

#include "platform/decklink/decklinkapi.h"

#include <string>

namespace brenva::decklink
{

// The library the loader is asked for: "<BRENVA_DECKLINK_DIR>/libDeckLinkAPI.so" when that
// variable holds an absolute folder, else the bare name (the loader's path).
std::string runtimeLibraryPath();

// A new device iterator from the run-time's factory, or null with the reason: the library is
// missing, it lacks the factory of our generation, or the factory made none. A failed load is
// tried again at the next call (a driver installed meanwhile is found).
IDeckLinkIterator* createIterator(std::string& why);

} // namespace brenva::decklink
