#pragma once
// The rules of the name prompt, without widgets: cleaning a typed name, the recording-name
// pattern built from three choices ([begin "_"] name ["_" end]) and read back from a pattern,
// the example shown for a pattern, and the one check every typed name passes before it becomes
// a file path.

#include <QDateTime>
#include <QString>

namespace namepattern
{

// Trims, collapses inner white space and removes \ < > : " / | ? * % ` and '.
QString sanitizeName(const QString& name);

// A name typed by the user as a file name in a folder: cleaned like sanitizeName; empty (refused)
// when it named a step out of the folder ("..", ".") or nothing is left of it.
QString safeFileName(const QString& typed);
// folder + "/" + the safe name + suffix (suffix with its dot, or empty); empty when refused.
QString pathInFolder(const QString& folder, const QString& typed, const QString& suffix);

// Combo indexes of the three choices.
struct Choices {
    int begin = 0; // 0 none, 1 "%n", 2 "%s"
    int name = 0; // 0 "%b", 1 "%d", 2 "%i"
    int end = 0; // 0 none, 1 "%n", 2 "%s"
};

QString beginToken(int index);
QString nameToken(int index);
QString endToken(int index);

// The pattern of the choices.
QString patternOf(const Choices& c);
// The choices a pattern shows (parts split at "_", each tested for n, s, d, i).
Choices choicesOf(const QString& pattern);

// The example of a pattern: tokens replaced (counter "001", stamp yyMMdd-HHmmss), "_" and "."
// as spaces, then cleaned.
QString example(
    const QString& pattern, const QString& name, const QString& callerId, const QString& station, const QDateTime& now);

} // namespace namepattern
