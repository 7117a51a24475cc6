#pragma once
// The part of a recording's file name that comes from a SIP caller id. The id is chosen by
// whoever calls, so only plain characters survive and the length is capped: the name can
// never leave the recordings folder or hide an extension.

#include <QString>

// "user@host" -> "user"; ":0000" removed; "." -> "-"; every character other than letters,
// digits, '-', '_' and '+' becomes '_'; at most 64 characters; "caller" when nothing is left.
QString recordNameFromCaller(const QString& callerId);
