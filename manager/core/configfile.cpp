/*
 * Reads and writes an INI text for QSettings so that a save touches only what changed. parse cuts
 * the text into Lines whose byte ranges follow one another without a hole, and reading turns the
 * entries among them into the settings map. A save reads the old text again from disk, refuses
 * when it cannot be read or a quote in it never closes, and otherwise lets merged copy unchanged
 * lines byte for byte and write the rest anew. Keys that isExactKey accepts take a second path,
 * which keeps backslashes and bytes that are not UTF-8 as they stand.
 */
#include "manager/core/configfile.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QHash>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>

namespace configfile
{
namespace
{

// How the INI format sorts bytes while it looks for the ends of lines.
enum : unsigned { Space = 1, Special = 2 };

// Line breaks carry both flags: skipping blanks at the start of a line then passes empty lines
// too, while the scan for the end of a line still stops at a break.
unsigned traits(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\v':
    case '\f':
        return Space;
    case '\n':
    case '\r':
        return Space | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

bool isBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The next line from pos: where it starts, how long it is and where its first "=" outside
// quotes is (-1: none). Comment lines before it are passed over; a ";" outside quotes ends it.
bool readLine(
    const QByteArray& data, qsizetype& pos, qsizetype& lineStart, qsizetype& lineLen, qsizetype& equals, bool& unclosed)
{
    // pos goes in as the place where the last call stopped and comes out on the break or ";" that
    // ended this line. A ";" left there is the first byte the next call sees, so it is passed over
    // as a comment line. False comes back only when nothing but blanks and comments was left.
    const qsizetype n = data.size();
    bool inQuotes = false;
    equals = -1;
    lineStart = pos;
    while (lineStart < n && (traits(data[lineStart]) & Space))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < n) {
        const char ch = data[i++];
        if (!(traits(ch) & Special))
            continue;
        if (ch == '=') {
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (isBreak(ch)) {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // The break is given back, so it is not counted in the line's length. Inside
                // quotes this branch is not taken, and a quoted value can run over several lines.
                --i;
                break;
            }
        } else if (ch == '\\') {
            // The byte after a backslash is taken unseen: an escaped quote does not open or close
            // anything, and an escaped line break continues the line. CR LF counts as one break
            // here, otherwise its second byte would end the line.
            if (i < n) {
                const char c = data[i++];
                if (i < n && ((c == '\n' && data[i] == '\r') || (c == '\r' && data[i] == '\n')))
                    ++i;
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (i == lineStart + 1) { // ";" opening a comment line
            while (i < n && !isBreak(data[i]))
                ++i;
            while (i < n && (traits(data[i]) & Space))
                ++i;
            // The line now starts behind the comment and the blank lines after it, and the same
            // loop goes on with it.
            lineStart = i;
        } else if (!inQuotes) {
            --i;
            break;
        }
    }
    pos = i;
    lineLen = i - lineStart;
    unclosed = inQuotes;
    return lineLen > 0;
}

// A key or group name: "%XX" and "%UXXXX" are characters, "\" separates groups.
QString unescapedKey(const QByteArray& key)
{
    // The bytes are decoded as UTF-8 before the escapes, so a name may hold plain non-ASCII
    // characters as well as escaped ones. "my%20key" gives "my key" and "%U20AC" gives the one
    // character U+20AC.
    const QString decoded = QString::fromUtf8(key);
    QString result;
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar ch = decoded.at(i);
        if (ch == QLatin1Char('\\')) {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != QLatin1Char('%') || i == size - 1) {
            result += ch;
            ++i;
            continue;
        }
        int digits = 2;
        qsizetype first = i + 1;
        if (decoded.at(i + 1) == QLatin1Char('U')) {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // Too few characters left leaves ok false, as digits that are not hexadecimal do. The "%"
        // is then an ordinary character and the text after it is read on normally, so "50%" stays
        // "50%".
        const ushort code = first + digits > size ? 0 : QStringView(decoded).mid(first, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(code);
        i = first + digits;
    }
    return result;
}

// The reverse of unescapedKey. It works on UTF-16 units: a space becomes "%20", U+00E9 becomes
// "%E9", U+20AC becomes "%U20AC", and a character beyond U+FFFF becomes two "%U" groups, which are
// joined again on reading.
QByteArray escapedKey(const QString& key)
{
    QByteArray result;
    for (const QChar qc : key) {
        const ushort ch = qc.unicode();
        if (ch == '/')
            result += '\\';
        else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
            || ch == '-' || ch == '.')
            result += char(ch);
        else if (ch <= 0xFF)
            result += '%' + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
        else
            result += "%U" + QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
    }
    return result;
}

// Removes trailing blanks, but not from the first limit characters: those came from escapes or
// quotes and were meant.
void chopBlanks(QString& s, qsizetype limit)
{
    while (s.size() > limit && (s.back() == QLatin1Char(' ') || s.back() == QLatin1Char('\t')))
        s.chop(1);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A value as the INI format unescapes it: a string, or a list where commas stand outside quotes.
bool unescapedStringList(const QByteArray& str, QString& result, QStringList& list)
{
    static const char escapes[][2] = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' }, { 'r', '\r' },
        { 't', '\t' }, { 'v', '\v' }, { '"', '"' }, { '?', '?' }, { '\'', '\'' }, { '\\', '\\' } };
    // Without a comma outside quotes the text ends up in result and list stays empty. With one,
    // each finished item moves to list, result is used again for the next, and the last item is
    // added after the loop.
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    const qsizetype n = str.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < n && (str[i] == ' ' || str[i] == '\t'))
            ++i;
    };
    skipBlanks();
    // How much of result the chopping of trailing blanks must leave alone; it moves up after each
    // escape and each closing quote. For a, \t and two spaces it is 2: the spaces go, the tab
    // stays.
    qsizetype chopLimit = 0;
    while (i < n) {
        const char c = str[i];
        if (c == '\\') {
            ++i;
            if (i >= n)
                break;
            const char e = str[i++];
            bool known = false;
            for (const auto& code : escapes) {
                if (e == code[0]) {
                    result += QLatin1Char(code[1]);
                    known = true;
                    break;
                }
            }
            if (known) {
                chopLimit = result.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                // "\x" without a hexadecimal digit behind it adds nothing to the value.
                if (hex && (i >= n || hexValue(str[i]) < 0)) {
                    chopLimit = result.size();
                    continue;
                }
                char16_t v = hex ? 0 : char16_t(e - '0');
                // Digits are taken as long as they last, not just two or three: "\x41" is 4 * 16 +
                // 1 = 65, "A", and so is "\101" in octal. The value wraps at 16 bits. Because of
                // this greed escapedString must also escape a digit that follows such a code.
                while (i < n) {
                    const int d = hex ? hexValue(str[i]) : (str[i] >= '0' && str[i] <= '7' ? str[i] - '0' : -1);
                    if (d < 0)
                        break;
                    v = char16_t((v << (hex ? 4 : 3)) + d);
                    ++i;
                }
                result += QChar(v);
            } else if (isBreak(e)) {
                // A backslash before a line break joins the lines and adds nothing; the second
                // byte of a CR LF pair goes with it. Any other unknown escape falls through here
                // too, and vanishes together with its character.
                if (i < n && isBreak(str[i]) && str[i] != e)
                    ++i;
            }
            chopLimit = result.size();
        } else if (c == '"') {
            ++i;
            // One quote anywhere in the item turns off the chopping of its trailing blanks. Blanks
            // right after a closing quote are skipped instead, so "a" followed by a space and a
            // comma gives just a.
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                chopLimit = result.size();
            }
        } else if (c == ',' && !inQuotes) {
            // Blanks on both sides of the comma are dropped: "a , b" gives "a" and "b". A comma at
            // the end of the text gives an empty last item.
            if (!quoted)
                chopBlanks(result, chopLimit);
            isList = true;
            list.append(result);
            result.clear();
            quoted = false;
            ++i;
            skipBlanks();
            chopLimit = 0;
        } else {
            // Plain bytes are decoded as one run, since UTF-8 decoding byte by byte would break
            // longer characters; the bytes that end a run are ASCII and cannot lie inside one.
            // Starting at i + 1 takes in a comma that stands inside quotes and makes sure the loop
            // moves on.
            qsizetype j = i + 1;
            while (j < n && str[j] != '\\' && str[j] != '"' && str[j] != ',')
                ++j;
            result += QString::fromUtf8(str.mid(i, j - i));
            i = j;
        }
    }
    if (!quoted)
        chopBlanks(result, chopLimit);
    if (isList)
        list.append(result);
    return isList;
}

// The blank-separated words between from and the closing bracket: "@Size(3 4)" with from 6 gives
// "3" and "4". The last character is cut off unseen, so the caller must have checked that it is
// the bracket.
QStringList splitArgs(const QString& s, qsizetype from)
{
    return s.mid(from, s.size() - from - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Turns the "@" forms that variantToString writes back into typed values. A form that is not
// known, or has the wrong number of arguments, stays a plain string; a leading "@@" stands for one
// "@".
QVariant stringToVariant(const QString& s)
{
    if (s.startsWith(QLatin1Char('@'))) {
        if (s.endsWith(QLatin1Char(')'))) {
            if (s.startsWith(QLatin1String("@ByteArray(")))
                return QVariant(QStringView(s).mid(11).chopped(1).toLatin1());
            if (s.startsWith(QLatin1String("@String(")))
                return QVariant(s.mid(8).chopped(1));
            if (s.startsWith(QLatin1String("@Variant(")) || s.startsWith(QLatin1String("@DateTime("))) {
                const bool dateTime = s.at(1) == QLatin1Char('D');
                // The numbers are the lengths of the two prefixes. The closing bracket stays at
                // the end of the bytes, as the stream takes only what the value needs. The stream
                // version must be the one variantToString writes with, or the bytes would be read
                // as something else.
                QByteArray a = QStringView(s).mid(dateTime ? 10 : 9).toLatin1();
                QDataStream stream(&a, QIODevice::ReadOnly);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                stream >> result;
                return result;
            }
            if (s.startsWith(QLatin1String("@Rect("))) {
                const QStringList a = splitArgs(s, 6);
                if (a.size() == 4)
                    return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
            } else if (s.startsWith(QLatin1String("@Size("))) {
                const QStringList a = splitArgs(s, 6);
                if (a.size() == 2)
                    return QVariant(QSize(a[0].toInt(), a[1].toInt()));
            } else if (s.startsWith(QLatin1String("@Point("))) {
                const QStringList a = splitArgs(s, 7);
                if (a.size() == 2)
                    return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
            } else if (s == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        if (s.startsWith(QLatin1String("@@")))
            return QVariant(s.mid(1));
    }
    return QVariant(s);
}

QVariant settingsValue(const QByteArray& value)
{
    QString s;
    QStringList list;
    if (!unescapedStringList(value, s, list))
        return stringToVariant(s);
    // One item with a single "@" makes the whole list a list of variants: "a, @Size(3 4)" becomes
    // a string and a QSize. Otherwise it stays a string list and only the doubled "@" is undone,
    // so "a, @@b" gives "a" and "@b".
    for (const QString& item : list) {
        if (item.startsWith(QLatin1Char('@')) && !item.startsWith(QLatin1String("@@"))) {
            QVariantList variants;
            for (const QString& v : list)
                variants.append(stringToVariant(v));
            return variants;
        }
    }
    for (QString& item : list)
        if (item.startsWith(QLatin1String("@@")))
            item.remove(0, 1);
    return QVariant(list);
}

// The text form of a value before INI escaping. Numbers and booleans become bare text and so come
// back from the file as strings, which is why unchanged compares written forms and not the values.
QString variantToString(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(v.toByteArray()) + QLatin1Char(')');
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString s = v.toString();
        // A text with a null character gets the "@String(" wrapper; any other text that starts
        // with "@" gets a second one, so that stringToVariant does not take it for a typed form.
        if (s.contains(QChar::Null))
            return QStringLiteral("@String(") + s + QLatin1Char(')');
        return s.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + s : s;
    }
    case QMetaType::QRect: {
        const QRect r = v.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize:
        return QStringLiteral("@Size(%1 %2)").arg(v.toSize().width()).arg(v.toSize().height());
    case QMetaType::QPoint:
        return QStringLiteral("@Point(%1 %2)").arg(v.toPoint().x()).arg(v.toPoint().y());
    default: {
        const bool dateTime = v.typeId() == QMetaType::QDateTime;
        QByteArray a;
        {
            QDataStream s(&a, QIODevice::WriteOnly);
            s.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            s << v;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(a) + QLatin1Char(')');
    }
    }
}

QByteArray escapedString(const QString& str)
{
    QByteArray result;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // These three forms carry bytes as Latin-1 characters. They are escaped from 0x7F upwards
    // instead of being encoded as UTF-8, so each character still stands for one byte.
    const bool utf8 = !(str.startsWith(QLatin1String("@ByteArray(")) || str.startsWith(QLatin1String("@Variant("))
        || str.startsWith(QLatin1String("@DateTime(")));
    for (qsizetype i = 0; i < str.size(); ++i) {
        const ushort ch = str.at(i).unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // After a numeric escape a hexadecimal digit would be read as part of it: U+0001 followed
        // by "b" must become "\x1\x62", since "\x1b" would be one character. The flag stays set on
        // this path, because the escape just written has the same problem with the next digit.
        if (escapeNextIfDigit && ch < 0x80 && hexValue(char(ch)) >= 0) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                // A surrogate pair is encoded whole.
                const bool pair = str.at(i).isHighSurrogate() && i + 1 < str.size();
                result += str.mid(i, pair ? 2 : 1).toUtf8();
                i += pair ? 1 : 0;
            } else {
                result += char(ch);
            }
        }
    }
    // Unquoted, a ";" would start a comment, a "," would split the value into a list, and blanks
    // at either end would be dropped on reading.
    if (needsQuotes || (!result.isEmpty() && (result.front() == ' ' || result.back() == ' ')))
        result = '"' + result + '"';
    return result;
}

// A value in the form the INI format writes it.
QByteArray written(const QVariant& v)
{
    // A variant list with one item is written as that item alone and so comes back as a single
    // value. An empty list needs "@Invalid()", because empty text would be read as an empty
    // string.
    const int type = v.typeId();
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && v.toList().size() != 1)) {
        const QVariantList items = v.toList();
        if (items.isEmpty())
            return "@Invalid()";
        QByteArray out;
        for (const QVariant& item : items) {
            if (!out.isEmpty())
                out += ", ";
            out += escapedString(variantToString(item));
        }
        return out;
    }
    return escapedString(variantToString(type == QMetaType::QVariantList ? v.toList().first() : v));
}

// Bytes as text without loss: what is not UTF-8 becomes one lone surrogate per byte (U+DC80 to
// U+DCFF), which no UTF-8 text holds, and goes back as that byte.
QString textOfBytes(const QByteArray& bytes)
{
    QString out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned c = b[i];
        // The first byte tells how many bytes must follow; -1 marks one that cannot begin a
        // character. Bytes below 0x80 pass all the tests further down, so only bytes from 0x80 up
        // are ever turned into lone surrogates.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0 && i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            ok = (b[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (b[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8.
        static constexpr char32_t least[] = { 0, 0x80, 0x800, 0x10000 };
        // extra is used as an index only while ok holds, so -1 never gets there. The bytes C0 AF
        // would give 0x2F, less than the 0x80 that two bytes must reach: they become U+DCC0 and
        // U+DCAF, one at a time, because a failure moves on by one byte only.
        ok = ok && code >= least[extra] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!ok) {
            out += QChar(char16_t(0xDC00 + c));
            ++i;
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i += extra + 1;
    }
    return out;
}

// The reverse of textOfBytes: runs of ordinary text are encoded as UTF-8 and each lone surrogate
// between them becomes its byte. The loop goes one step past the end to write the last run. A low
// surrogate right after a high one is half of a real character and is left in its run.
QByteArray bytesOfText(const QString& text)
{
    QByteArray out;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool escaped = i < text.size() && text.at(i).unicode() >= 0xDC80 && text.at(i).unicode() <= 0xDCFF
            && !(i > 0 && text.at(i - 1).isHighSurrogate());
        if (i < text.size() && !escaped)
            continue;
        out += QStringView(text).mid(from, i - from).toUtf8();
        if (escaped)
            out += char(text.at(i).unicode() - 0xDC00);
        from = i + 1;
    }
    return out;
}

// An exact value as written: escaped only when it is exactly the escaped form of another text.
QString exactValue(const QByteArray& text)
{
    // C:\\Dir is read as C:\Dir and would be written as C:\\Dir again, so it counts as escaped.
    // C:\Dir would lose its "\D" and be written as C:ir, which differs, so its bytes are taken as
    // they stand.
    const QVariant v = settingsValue(text);
    if (v.typeId() == QMetaType::QString && written(v) == text)
        return v.toString();
    return textOfBytes(text);
}

QByteArray exactText(const QString& key, const QString& path)
{
    static const QRegularExpression paths(QStringLiteral("^Instances/(Path_To_Exe|Instance\\d+(_exe)?)$"));
    const QByteArray raw = bytesOfText(path);
    // A ";" starts a comment for every other reader of the file (Qt's INI reader too), which would
    // cut a path there: such a path is quoted. Other keys of an entry go as they were written.
    if (!raw.contains(';') || !paths.match(key).hasMatch()) {
        // The raw form is used only if it reads back as the same path. C:\Dir passes; C:\new does
        // not, since "\n" would come back as a line break, and is written as C:\\new. The second
        // key shows whether the value would run on into the next line, as an open quote or a
        // backslash at the end would make it.
        const std::vector<Line> lines = parse("K=" + raw + "\nN=\n");
        if (lines.size() == 2 && lines[0].kind == Line::Entry && lines[0].exact == raw && exactValue(raw) == path)
            return raw;
    }
    return written(path);
}

QByteArray textFor(const QString& key, const QVariant& v)
{
    return isExactKey(key) ? exactText(key, v.toString()) : written(v);
}

// Tells whether the line can stay as it is. Comparing written forms makes the number 5 equal to
// the text "5" in the file, and ignores differences in quoting or spacing. An exact key must hold
// a string, and its texts are compared directly.
bool unchanged(const Line& line, const QVariant& now)
{
    if (isExactKey(line.key))
        return now.typeId() == QMetaType::QString && exactValue(line.exact) == now.toString();
    return written(valueOf(line)) == written(now);
}

// The group of a full key and the key within it.
QString groupOf(const QString& key)
{
    // Only the first "/" divides: "A/B/c" is the key "B/c" in group "A", and its name is written
    // as "B\c".
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : key.left(slash);
}

QString childOf(const QString& key)
{
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    return slash < 0 ? key : key.mid(slash + 1);
}

// The break that ends the line, so that a rewritten line keeps its own kind; empty for a last line
// that has none.
QByteArray lineBreakOf(const QByteArray& text, const Line& line)
{
    if (line.end >= line.begin + 2 && text.mid(line.end - 2, 2) == "\r\n")
        return "\r\n";
    if (line.end > line.begin && isBreak(text[line.end - 1]))
        return text.mid(line.end - 1, 1);
    return {};
}

// A damaged file is read as far as it goes; its owner reports where (damage()). No FormatError:
// a settings object keeps the first error it met, and would hide a later failed write behind it.
bool readConfig(QIODevice& device, QSettings::SettingsMap& map)
{
    // A key that appears more than once ends up with its last value, since each insert replaces
    // the one before. merged relies on the same rule.
    for (const Line& line : parse(device.readAll()))
        if (line.kind == Line::Entry)
            map.insert(line.key, valueOf(line));
    return true;
}

bool writeConfig(QIODevice& device, const QSettings::SettingsMap& map)
{
    // The file is replaced once written whole: until then it holds the text that stays.
    QByteArray text;
    // A device that is not a file has no old text to keep; the whole map is then written as new
    // groups.
    if (auto* file = qobject_cast<QFileDevice*>(&device)) {
        QFile old(file->fileName());
        if (old.exists()) {
            // What cannot be read cannot be kept: the file stays as it is.
            if (!old.open(QIODevice::ReadOnly)) {
                qWarning().noquote() << "The configuration" << old.fileName()
                                     << "cannot be read (" + old.errorString()
                        + "); not written, so that the lines of others in it are not lost";
                return false;
            }
            text = old.readAll();
            if (old.error() != QFileDevice::NoError) {
                qWarning().noquote() << "The configuration" << old.fileName()
                                     << "cannot be read (" + old.errorString()
                        + "); not written, so that the lines of others in it are not lost";
                return false;
            }
        }
        // A quote that is never closed holds the rest of the file: what a save added after it
        // would be read as part of it, and be added again at every save.
        const QString where = damage(text, true);
        if (!where.isEmpty()) {
            qWarning().noquote() << "The configuration" << old.fileName() << "is damaged:" << where
                                 << "; not written until it is mended";
            return false;
        }
    }
    const QByteArray out = merged(text, map);
    return device.write(out) == out.size();
}

} // namespace

QSettings::Format format()
{
    // Registered once, at the first call; each registerFormat call would add another format, and
    // settings objects would not share one.
    static const QSettings::Format f = QSettings::registerFormat(QStringLiteral("brma"), readConfig, writeConfig);
    return f;
}

bool isExactKey(const QString& key)
{
    // Three endings are kept out and read as ordinary INI values. The "$" inside the lookahead
    // limits this to the whole ending: "Instance1_autostart" is ordinary, "Instance1_autostart2"
    // is exact.
    static const QRegularExpression pattern(
        QStringLiteral("^Instances/(Path_To_Exe|Instance\\d+(_(?!(emberport|inactivitytime|autostart)$).*)?)$"));
    return pattern.match(key).hasMatch();
}

QStringList listItems(const QVariant& value)
{
    // A value such as "a, b;c" gives the same three items whether it was read as one string or as
    // a list already split at its commas, because each part is split again and empty pieces are
    // dropped.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList out;
    const QStringList parts = value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList
        ? value.toStringList()
        : QStringList { value.toString() };
    for (const QString& p : parts)
        out << p.split(separators, Qt::SkipEmptyParts);
    return out;
}

QString damage(const QByteArray& text, bool quotesOnly)
{
    const auto lineNumber = [&](qsizetype at) { return text.left(at).count('\n') + 1; };
    for (const Line& l : parse(text)) {
        if (l.unclosedQuote) {
            // Where the quote that is never closed opens.
            qsizetype open = -1;
            bool inQuotes = false;
            // Follows quotes, escapes and comments through to the end of the text, and open keeps
            // the last quote that opened. Earlier ones were closed again, so this is the one
            // without an end.
            for (qsizetype i = l.begin; i < text.size(); ++i) {
                if (text[i] == '\\') {
                    ++i;
                } else if (text[i] == '"') {
                    inQuotes = !inQuotes;
                    if (inQuotes)
                        open = i;
                } else if (text[i] == ';' && !inQuotes) {
                    while (i < text.size() && !isBreak(text[i]))
                        ++i;
                }
            }
            return QStringLiteral("line %1: a quote opens and is never closed, so the rest of the file is read "
                                  "as one value")
                .arg(lineNumber(open >= 0 ? open : l.begin));
        }
        if (!quotesOnly && l.damaged) {
            const QByteArray line = text.mid(l.begin, l.end - l.begin).trimmed();
            return QStringLiteral("line %1: %2 (%3)")
                .arg(lineNumber(l.begin))
                .arg(line.startsWith('[') ? QStringLiteral("a group header without its closing bracket")
                                          : QStringLiteral("neither a group nor a key"))
                .arg(QString::fromUtf8(line.left(40)));
        }
    }
    return {};
}

QVariant valueOf(const Line& line)
{
    return isExactKey(line.key) ? QVariant(exactValue(line.exact)) : settingsValue(line.value);
}

std::vector<Line> parse(const QByteArray& text)
{
    std::vector<Line> lines;
    const qsizetype n = text.size();
    // A UTF-8 byte order mark is left out of the scan, or it would become part of the first name.
    // It still falls into the first gap Line and is therefore written back.
    const qsizetype start = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    // Where the physical line holding byte at begins, and where the one holding byte at ends.
    const auto physicalBegin = [&](qsizetype at) {
        while (at > start && !isBreak(text[at - 1]))
            --at;
        return at;
    };
    const auto physicalEnd = [&](qsizetype at, bool withBreak) {
        while (at < n && !isBreak(text[at]))
            ++at;
        if (withBreak && at < n)
            at += text[at] == '\r' && at + 1 < n && text[at + 1] == '\n' ? 2 : 1;
        return at;
    };
    QString group;
    qsizetype covered = 0;
    qsizetype pos = start;
    qsizetype lineStart = 0, lineLen = 0, equals = -1;
    bool unclosed = false;
    while (readLine(text, pos, lineStart, lineLen, equals, unclosed)) {
        Line l;
        l.unclosedQuote = unclosed;
        // The Line takes in the indentation before its text, but no byte that an earlier Line
        // already holds: the ranges must not overlap, or merged would write bytes twice.
        l.begin = std::max(covered, physicalBegin(lineStart));
        const qsizetype last = lineStart + lineLen - 1;
        // A ";" that ended the line opens a comment to the end of its physical line.
        const bool comment = pos < n && text[pos] == ';';
        // When the last byte is itself an escaped line break, the Line ends right there; looking
        // further for a break would take in the physical line after it. Otherwise the range
        // includes a comment at the end and the break.
        l.end = isBreak(text[last]) ? last + 1 : physicalEnd(last, true);
        if (text[lineStart] == '[') {
            qsizetype close = text.indexOf(']', lineStart);
            // A bracket found beyond this line belongs to something else. The name then runs to
            // the end of the line, and the header still opens its group although it is marked
            // damaged.
            if (close < 0 || close > last)
                close = last + 1;
            l.damaged = close > last;
            const QByteArray name = text.mid(lineStart + 1, close - lineStart - 1).trimmed();
            // Keys under "General" have no group prefix, whatever the case of the name. A group
            // really called General is written "[%General]", and merged uses the same two forms.
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                group.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                group = QString::fromLatin1(name.mid(1));
            else
                group = unescapedKey(name);
            l.kind = Line::Group;
        } else if (equals >= 0) {
            l.keyText = text.mid(lineStart, equals - lineStart).trimmed();
            const QString key = unescapedKey(l.keyText);
            // An empty key is a key too, as the INI format reads it ("G/" in a group).
            {
                l.kind = Line::Entry;
                l.key = group.isEmpty() ? key : group + QLatin1Char('/') + key;
                l.value = text.mid(equals + 1, last - equals);
                // An exact value reads through a ";" to the end of the physical line, while the
                // ordinary value stops before it. For K=C:\a;b the value is C:\a and exact is
                // C:\a;b; which one counts is decided later by the key, in valueOf.
                const qsizetype exactEnd = comment ? physicalEnd(pos, false) : last + 1;
                if (comment) {
                    // The comment with the blanks before it, kept when the value changes.
                    qsizetype from = last + 1;
                    while (from > equals + 1 && (text[from - 1] == ' ' || text[from - 1] == '\t'))
                        --from;
                    l.comment = text.mid(from, exactEnd - from);
                }
                QByteArray exact = text.mid(equals + 1, exactEnd - equals - 1);
                qsizetype a = 0, b = exact.size();
                while (a < b && (exact[a] == ' ' || exact[a] == '\t'))
                    ++a;
                while (b > a && (exact[b - 1] == ' ' || exact[b - 1] == '\t'))
                    --b;
                l.exact = exact.mid(a, b - a);
            }
        }
        if (text[lineStart] != '[' && equals < 0)
            l.damaged = true; // neither group nor key
        l.group = group;
        // Comments and blank lines that readLine passed over become a Line of their own, in the
        // group of the line before them, so that merged copies them too.
        if (l.begin > covered) {
            Line gap;
            gap.begin = covered;
            gap.end = l.begin;
            gap.group = lines.empty() ? QString() : lines.back().group;
            lines.push_back(gap);
        }
        covered = l.end;
        lines.push_back(l);
    }
    // What follows the last group or entry, such as closing comments, is kept in the same way.
    if (covered < n) {
        Line tail;
        tail.begin = covered;
        tail.end = n;
        tail.group = group;
        lines.push_back(tail);
    }
    return lines;
}

QByteArray merged(const QByteArray& text, const QSettings::SettingsMap& values)
{
    const std::vector<Line> lines = parse(text);
    // A single CR LF anywhere in the text makes added lines end with CR LF.
    const QByteArray eol = text.contains("\r\n") ? "\r\n" : "\n";
    // The INI format takes a key's last line; the others of the key go with it.
    QHash<QString, size_t> last;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::Entry)
            last[lines[i].key] = i;
    QHash<QString, bool> kept;
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const auto now = values.constFind(it.key());
        // Decided once per key from its last line: if that still holds the value, earlier lines of
        // the same key stay as well.
        kept[it.key()] = now != values.cend() && unchanged(lines[it.value()], *now);
    }
    // New keys go after the last line of their group's last appearance; a new group at the end.
    QMap<QString, QStringList> added;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (!last.contains(it.key()))
            added[groupOf(it.key())].append(it.key());
    QHash<QString, size_t> insertAfter;
    // Gaps do not count here, so new keys go directly below the last entry or header of the group
    // and above the comments or blank lines that separate it from the next one.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind != Line::Other)
            insertAfter[lines[i].group] = i;
    const auto entryText = [&](const QString& key, const QByteArray& keyText) {
        return keyText + '=' + textFor(key, values.value(key)) + eol;
    };
    QByteArray out;
    // The last line of a file may have no break; without this the next key or header would be
    // glued to it.
    const auto endLine = [&] {
        if (!out.isEmpty() && !isBreak(out.back()))
            out += eol;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const QByteArray bytes = text.mid(l.begin, l.end - l.begin);
        // An entry that is not kept is rewritten at its last line, if its key still has a value.
        // Its earlier lines, and all lines of a removed key, get no output at all and so
        // disappear.
        if (l.kind != Line::Entry || kept.value(l.key)) {
            out += bytes;
        } else if (values.contains(l.key) && last.value(l.key) == i) {
            // The key keeps the spelling it had in the file, escapes included; blanks around the
            // "=" are not kept.
            out += l.keyText + '=' + textFor(l.key, values.value(l.key));
            // Its comment stays; an exact value was read with it, and is written anew whole.
            if (!isExactKey(l.key))
                out += l.comment;
            const QByteArray brk = lineBreakOf(text, l);
            out += brk.isEmpty() ? (i + 1 < lines.size() ? eol : QByteArray()) : brk;
        }
        const auto group = added.find(l.group);
        // This runs even when line i itself was dropped, so a group whose last key was replaced by
        // another keeps its place. Groups served here are erased, and what remains in added has no
        // line in the file yet.
        if (group != added.end() && insertAfter.value(l.group, lines.size()) == i) {
            endLine();
            for (const QString& key : *group)
                out += entryText(key, escapedKey(childOf(key)));
            added.erase(group);
        }
    }
    for (auto it = added.cbegin(); it != added.cend(); ++it) {
        endLine();
        if (!out.isEmpty())
            out += eol;
        QByteArray name = escapedKey(it.key());
        if (it.key().isEmpty())
            name = "General";
        else if (it.key().compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
            name = '%' + it.key().toUtf8();
        out += '[' + name + ']' + eol;
        for (const QString& key : it.value())
            out += entryText(key, escapedKey(childOf(key)));
    }
    return out;
}

} // namespace configfile
