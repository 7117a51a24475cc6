#pragma once
// The book file forms: plain station CSV, or "encrypted," followed by the enciphered CSV as
// base64 text. Plain functions so that the fuzzer and the store share them.

#include <QByteArray>
#include <QString>

constexpr char kEncipheredPrefix[] = "encrypted,";
// A larger book file is read only up to this size [bytes]; the rest is reported and ignored.
constexpr qint64 kPhonebookFileMaxBytes = 64 << 20;

// The plain CSV of a file's content. Enciphered content that cannot be deciphered comes back
// unchanged (it then yields no station). *enciphered tells which form was found.
QByteArray unwrapPhonebookFile(const QByteArray& content, bool* enciphered = nullptr);
// The content to write for a source: enciphered when it names a URL ("://"). Empty when it
// must be enciphered and cannot be (the caller then keeps the old file).
QByteArray wrapPhonebookFile(const QByteArray& csv, const QString& source);
// The icon archive beside a book file: every ".csv" becomes "-icons.zip".
QString IconArchiveName(const QString& file);
// A book file name must be a bare name inside the phonebook folder.
bool isBareFileName(const QString& file);
