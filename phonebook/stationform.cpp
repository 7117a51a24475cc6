/*
 * Cleans a form's text by kind first and measures its UTF-8 bytes afterwards, so removed
 * characters never count against the field.
 */
#include "phonebook/stationform.h"

#include <QByteArray>

#include <cstring>

QString cleanFormText(const QString& text, FormText kind)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == ',' || u == '\r' || u == '\n')
            continue;
        if (kind != FormText::Password && (u == '"' || u == '`' || u == '\''))
            continue;
        // The category test adds the controls 0x80 to 0x9F to the ranges compared directly.
        if (kind == FormText::Name
            && (u == '/' || u == '\\' || u < 0x20 || u == 0x7f || c.category() == QChar::Other_Control))
            continue;
        out.append(c);
    }
    return out;
}

bool formTextFits(size_t capacity, const QString& text, FormText kind)
{
    return size_t(cleanFormText(text, kind).toUtf8().size()) < capacity;
}

bool copyFormText(char* dst, size_t capacity, const QString& text, FormText kind)
{
    const QByteArray bytes = cleanFormText(text, kind).toUtf8();
    // One byte is kept for the terminator: with capacity 4, "abc" fits and "abcd" does not.
    if (!dst || capacity == 0 || size_t(bytes.size()) >= capacity)
        return false;
    std::memcpy(dst, bytes.constData(), size_t(bytes.size()));
    dst[bytes.size()] = '\0';
    return true;
}
