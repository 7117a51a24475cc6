#include "app/main/commandline.h"

#include "phonebook/stationuri.h"

#include <QFileInfo>
#include <QUrl>

#include <cstring>
#include <strings.h>

QString decodeArgument(const QByteArray& raw)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(QString::fromLocal8Bit(raw).toUtf8()));
}

namespace
{

// The number after "-emberport" and one separator: blanks and a sign accepted, stops at the
// first non-digit, none gives 0.
quint32 emberPortOf(const QByteArray& raw)
{
    if (raw.size() <= 11)
        return 0;
    QByteArray rest = raw.mid(11).trimmed();
    bool negative = false;
    if (!rest.isEmpty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove(0, 1);
    }
    quint64 value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + quint64(c - '0');
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return negative ? quint32(-qint64(value)) : quint32(value);
}

} // namespace

FirstPassResult commandLineFirstPass(const QByteArrayList& args, const QString& home)
{
    FirstPassResult r;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString text = decodeArgument(args[i]);
        if (text.startsWith(QLatin1String("-emberport"))) {
            r.emberPort = emberPortOf(args[i]);
            continue;
        }
        if (text.startsWith(QLatin1Char('~')))
            text.replace(QLatin1Char('~'), home);
        const QFileInfo fi(text);
        if (fi.suffix() != QLatin1String("brup") || text.contains(QLatin1String("://")))
            continue;
        if (fi.isFile()) {
            r.settingsFile = fi.absoluteFilePath();
            break;
        }
        if (!fi.exists()) {
            // A new instance: the file is made at start-up, its books beside it.
            r.settingsFile = fi.absoluteFilePath();
            r.newFile = true;
            break;
        }
    }
    return r;
}

SecondPassResult commandLineSecondPass(const QByteArrayList& args, const QString& home)
{
    SecondPassResult r;
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString text = decodeArgument(args[i]);
        if (isStationUriText(text)) {
            r.stationUris << text;
            continue;
        }
        if (!text.contains(QLatin1String("csv")))
            continue;
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (url.isValid() && !url.host().isEmpty()
            && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp")
                || scheme == QLatin1String("ftps") || scheme == QLatin1String("ftpes")
                || scheme == QLatin1String("sftp"))) {
            r.bookUrls << text;
            continue;
        }
        if (text.startsWith(QLatin1Char('~')))
            text.replace(0, 1, home);
        const QFileInfo fi(text);
        if (fi.isFile())
            r.books << fi.absoluteFilePath();
        else
            r.ignored << text;
    }
    return r;
}

void hideCredentialArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (!arg)
            continue;
        const QString text = decodeArgument(QByteArray(arg));
        // The length stays, so that the other arguments do not move.
        const size_t length = std::strlen(arg);
        if (isStationUriText(text)) {
            // The scheme stays, so that a process list still tells what kind of start this was.
            size_t keep = 0;
            for (const char* scheme : { "qirast:", "qira:" })
                if (keep == 0 && strncasecmp(arg, scheme, std::strlen(scheme)) == 0)
                    keep = std::strlen(scheme);
            std::memset(arg + keep, '*', length - keep);
            continue;
        }
        // Any other URL: its user and password, between "://" and the last '@'. The last, as a
        // password may hold an '@' of its own; an '@' later in the path hides a little more.
        const qsizetype marker = text.indexOf(QLatin1String("://"));
        if (marker < 0 || text.indexOf(QLatin1Char('@'), marker) < 0)
            continue;
        const char* slashes = std::strstr(arg, "://");
        const char* at = std::strrchr(arg, '@');
        if (slashes && at && at > slashes) {
            std::memset(arg + (slashes + 3 - arg), '*', size_t(at - slashes - 3));
        } else {
            // Spelt with escapes ("%3A%2F%2F", "%40"): all but the scheme's name goes.
            const size_t keep = std::strspn(arg, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
            std::memset(arg + keep, '*', length - keep);
        }
    }
}

QString settingsFileOf(const QByteArrayList& args, const QString& home, const QString& dataFolder)
{
    const FirstPassResult first = commandLineFirstPass(args, home);
    return first.settingsFile.isEmpty() ? dataFolder + QStringLiteral("BRENVA.brup") : first.settingsFile;
}
