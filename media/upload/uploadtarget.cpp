/*
 * Builds and checks the address of an upload, then renders it in the forms that logging, transfer
 * and server commands need. makeUploadTarget joins the address path, the directory and the file
 * name into one decoded path and sets error at the first thing it refuses. The methods of
 * UploadTarget derive their results from that path, so they are meant for a target whose valid()
 * is true.
 */
#include "media/upload/uploadtarget.h"

#include <QStringList>
#include <QUrl>

namespace
{

const char* const kSchemes[] = { "ftp", "ftps", "ftpes", "sftp" };

// Control characters are refused because an FTP command is one line, which a line break in a name
// would end early.
bool plainName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    return true;
}

QString joinedFolder(const QString& path)
{
    // Skipping empty parts removes leading and double slashes: "/in//news/a.mp2" gives "in/news",
    // and a file at the top gives an empty folder.
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast(); // the remote name
    return parts.join(QLatin1Char('/'));
}

} // namespace

QString uploadAddressWithScheme(const QString& address)
{
    const QString a = address.trimmed();
    const qsizetype sep = a.indexOf(QLatin1String("://"));
    if (sep > 0)
        return a;
    // A bare address never falls back to sending the login in the clear.
    return QStringLiteral("ftpes://") + a;
}

UploadTarget makeUploadTarget(const QString& address, const QString& directory, const QString& remoteName)
{
    UploadTarget t;
    t.remoteName = remoteName;
    const QUrl url(uploadAddressWithScheme(address), QUrl::StrictMode);
    t.scheme = url.scheme().toLower();
    bool known = false;
    for (const char* s : kSchemes)
        known = known || t.scheme == QLatin1String(s);
    if (!url.isValid() || !known || url.host().isEmpty()) {
        t.error = QStringLiteral("Invalid Url");
        return t;
    }
    if (!plainName(remoteName)) {
        t.error = QStringLiteral("Invalid file name");
        return t;
    }
    t.protocol = t.scheme == QLatin1String("sftp") ? UploadTarget::Protocol::Sftp
        : t.scheme == QLatin1String("ftp")         ? UploadTarget::Protocol::Ftp
                                                   : UploadTarget::Protocol::FtpTls;
    t.host = url.host();
    t.port = url.port(-1);
    QString path = url.path(QUrl::FullyDecoded);
    // Address path "/in", directory "news" and name "a.mp2" give "/in/news/a.mp2"; a directory
    // that brings its own leading slash gets no second one here.
    if (!path.endsWith(QLatin1Char('/')) && !directory.startsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += directory;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += remoteName;
    // Checked on the joined and decoded path, so a step up is caught whether it came from the
    // directory or stood as %2e%2e in the address.
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..") || !plainName(part)) {
            t.error = QStringLiteral("Invalid Url");
            return t;
        }
    }
    t.path = path;
    return t;
}

QString UploadTarget::folder() const
{
    return joinedFolder(path);
}

QString UploadTarget::address() const
{
    QUrl u;
    u.setScheme(scheme);
    u.setHost(host);
    u.setPort(port);
    // Decoded mode takes a percent sign in a name literally instead of as the start of an escape.
    u.setPath(path, QUrl::DecodedMode);
    return u.toString();
}

QString UploadTarget::transferUrl(const QString& fileName) const
{
    QUrl u;
    u.setScheme(scheme);
    u.setHost(host);
    u.setPort(port);
    const QString f = folder();
    // With path "/in/a.mp2", the file name "x.tmp" becomes "/~/in/x.tmp" for SFTP and "/in/x.tmp"
    // for FTP.
    const QString inFolder = (f.isEmpty() ? QString() : f + QLatin1Char('/')) + fileName;
    // SFTP paths are relative to the login folder ("/~/"); FTP paths are relative to it anyway.
    u.setPath((protocol == Protocol::Sftp ? QStringLiteral("/~/") : QStringLiteral("/")) + inFolder, QUrl::DecodedMode);
    return QString::fromLatin1(u.toEncoded());
}

QString UploadTarget::commandPath(const QString& fileName, bool inFolder) const
{
    const QString f = folder();
    if (protocol != Protocol::Sftp) // FTP takes the rest of the line as the name
        return inFolder || f.isEmpty() ? fileName : f + QLatin1Char('/') + fileName;
    // Relative: the SFTP server takes it from the login folder.
    QString p = (f.isEmpty() ? QString() : f + QLatin1Char('/')) + fileName;
    // Backslashes must be doubled before the quotes are escaped, or the backslashes added for the
    // quotes would be doubled too.
    p.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    p.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + p + QLatin1Char('"');
}
