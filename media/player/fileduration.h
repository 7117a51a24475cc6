#pragma once
// The length of a sound file or play list as the engine's part-list reader measures it, and
// its display.

#include <QString>

// [ms] of the file or list; 0 when it cannot be read, a list names a missing file, or a path
// is too long for the engine's item record (fileDurationProblem then says so).
qint64 FileDurationMs(const QString& path);
// [ms] of the whole sound file when it plays only a stored range of itself (its selection in
// the editor); 0 for a file played whole and for play lists.
qint64 FileWholeDurationMs(const QString& path);
// Why a path cannot be probed or played at all; empty when it can.
QString fileDurationProblem(const QString& path);
// The play counter of the player windows: "m:ss.mmm".
QString playCounterText(qint64 ms);
// "m:ss" of value in ms, or of a byte count of 44.1 kHz 16-bit stereo; "?" for 0.
QString durationText(quint64 value, bool inMs);
