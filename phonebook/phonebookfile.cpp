/*
 * Converts a book file's content between plain CSV and its prefixed enciphered form, and derives
 * and checks file names. Writing goes by the source and reading by the prefix, so a plain file
 * belonging to a URL source still loads.
 */
#include "phonebook/phonebookfile.h"

#include "ipc/secrets.h"

QByteArray unwrapPhonebookFile(const QByteArray& content, bool* enciphered)
{
    const bool wrapped = content.startsWith(kEncipheredPrefix);
    if (enciphered)
        *enciphered = wrapped;
    if (!wrapped)
        return content;
    // sizeof counts the closing zero byte too, so 11 - 1 skips the 10 characters of the prefix.
    const QByteArray plain = decryptSecret(content.mid(int(sizeof kEncipheredPrefix) - 1), true);
    // Book files are not enciphered again on the reader's account.
    secretRewriteFlag = false;
    return plain.isEmpty() ? content : plain;
}

QByteArray wrapPhonebookFile(const QByteArray& csv, const QString& source)
{
    if (!source.contains(QLatin1String("://")))
        return csv;
    const QByteArray sealed = encryptSecret(csv, true);
    if (sealed.isEmpty())
        return {};
    return QByteArray(kEncipheredPrefix) + sealed;
}

QString IconArchiveName(const QString& file)
{
    QString name = file;
    return name.replace(QLatin1String(".csv"), QLatin1String("-icons.zip"));
}

bool isBareFileName(const QString& file)
{
    return !file.isEmpty() && file != QLatin1String(".") && file != QLatin1String("..")
        && !file.contains(QLatin1Char('/')) && !file.contains(QLatin1Char('\\')) && !file.contains(QChar(0));
}
