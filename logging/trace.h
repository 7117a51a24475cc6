#pragma once
// The engine's trace settings: a level and the name of the trace file. The log set-up keeps
// them in step with the log (log_configure, log_truncate). Plain C++, any thread.

// Stores the trace level; a name shorter than 256 characters becomes the trace file name, a
// longer one empties it, null leaves it. The log set-up passes the log file's own path here,
// so the trace file always lies in the log folder.
void livelib_set_trace(int level, const char* name);
int livelib_trace_level();
// Deletes the file the trace name points to. 0 on success, -1 when there is no name or the
// delete failed.
int livelib_remove_trace();
