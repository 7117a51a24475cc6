#pragma once
// The one log entry point of every subsystem. Plain C++ so that engine headers stay free of
// the toolkit.
//
// Levels: 0 always (a level-0 call with a null or empty format is a flush request), 1 call,
// SIP and log-set-up lines, 2 toolkit messages, 3 engine events, 4 engine detail.
// A format not beginning with '|' is an engine line and gets the kind "Lib".

#if defined(__GNUC__)
#define BRENVA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define BRENVA_PRINTF(fmt, args)
#endif

// Any thread. Formats into a per-thread buffer (no heap) and writes the whole line under the
// writer's lock. Only a re-entrant call from the same thread is dropped.
void log_printf(int level, const char* format, ...) BRENVA_PRINTF(2, 3);

// Writes what is buffered to the disk now (the same as a level-0 call with a null format).
void log_flush();

// GUI thread. Sets the level, creates the writer and opens the file at path (local 8-bit
// encoding). A null path stops logging for the rest of the run.
void log_configure(int level, const char* path);

// GUI thread. Empties the current log file.
void log_truncate();

int log_level();
