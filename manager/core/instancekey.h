#pragma once
// InstanceKey: the manager's 32-bit name of a managed instance, taken from its settings path.
// Paths that differ only in letter case, separators or punctuation give the same key.

#include <QString>
#include <QtGlobal>

using InstanceKey = quint32;

// Letters and digits of the path, lower-cased, hashed with seed 0. 0 is never a valid key for
// lookups ("no instance"); a path that hashes to 0 still works as a map key.
InstanceKey instanceKeyOf(const QString& settingsPath);
