#pragma once
// The manager's configuration files (".brma") as a settings format: INI text read as the INI
// format of QSettings reads it (groups, comments, quoted values over several lines, escapes),
// and written so that a line whose value did not change goes back byte for byte, in its place,
// with the comments around it. Paths (the entries' settings files and programs) and the keys of
// an entry the manager does not use are read as written; only text that is exactly the escaped
// form the settings object writes (as earlier versions wrote every path) is unescaped. Such a
// value is written as it stands, unless that text would read as something else.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace configfile
{

QSettings::Format format();

// One line of the file as the INI format delimits it; the lines of a file cover all its bytes.
struct Line {
    enum Kind { Other, Group, Entry };
    Kind kind = Other;
    qsizetype begin = 0; // [bytes] start of its first physical line
    qsizetype end = 0; // [bytes] past the break of its last physical line
    QString group; // the group it lies in ("" before any); of a Group line the one it opens
    QString key; // of an Entry: the full key, "Instances/Instance0"
    QByteArray keyText; // the key as written
    QByteArray value; // the bytes the INI format reads the value from
    QByteArray exact; // the value as written up to the end of its line, without blanks around it
    QByteArray comment; // of an Entry: a comment that ends its line, with the blanks before it
    bool unclosedQuote = false; // a quote opens in it and never closes: it runs to the file's end
    bool damaged = false; // a group header without "]", or a line that is neither group nor key
};
std::vector<Line> parse(const QByteArray& text);

// Where text is damaged, for the user ("line 7: ..."): a quote that is never closed or, unless
// quotesOnly, a line that is neither group nor key. Empty when it is whole.
QString damage(const QByteArray& text, bool quotesOnly = false);

// The value of an entry as a settings object in this format gives it.
QVariant valueOf(const Line& line);
// Keys whose values are read and written as their exact text: paths, and the keys of an entry
// the manager does not use (carried over to the entry's new number as they were).
bool isExactKey(const QString& key);
// A list as a person writes it: items separated by commas, semicolons or blanks, the whole or each
// item with or without quotes (the INI format reads an unquoted one with commas as a list).
QStringList listItems(const QVariant& value);

// The file's new text when values are saved over text.
QByteArray merged(const QByteArray& text, const QSettings::SettingsMap& values);

} // namespace configfile
