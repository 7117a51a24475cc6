#pragma once
// Texts from the station windows' forms into the fixed text fields of a station record.
// GUI thread or any; no state.

#include <QString>

#include <cstddef>

enum class FormText {
    Plain, // commas, line breaks and quotes removed
    Password, // only commas and line breaks removed
    Name, // as Plain, and no path separator or control character: names become keys and file names
};

QString cleanFormText(const QString& text, FormText kind);

// Stores the cleaned text in dst (capacity bytes, zero-terminated UTF-8). False, with dst left
// as it was, when the text does not fit: the caller tells the user rather than store it empty.
bool copyFormText(char* dst, size_t capacity, const QString& text, FormText kind);
template <size_t N> bool copyFormText(char (&dst)[N], const QString& text, FormText kind)
{
    return copyFormText(dst, N, text, kind);
}
// True when the cleaned text fits a field of capacity bytes.
bool formTextFits(size_t capacity, const QString& text, FormText kind);
