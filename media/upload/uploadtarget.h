#pragma once
// Where an upload goes: the server address of an upload server entry, its directory and the
// remote file name, made into one target. An address without a scheme goes over FTP with
// explicit TLS; plain FTP only when the address says "ftp://". Credentials never belong to the
// target: they travel beside it, so that its address can be logged and shown.

#include <QString>

struct UploadTarget {
    enum class Protocol { Ftp, FtpTls, Sftp };
    Protocol protocol = Protocol::FtpTls;
    QString scheme; // as written (lower case): "ftp", "ftps", "ftpes" or "sftp"
    QString host;
    int port = -1; // -1: the protocol's standard port
    QString path; // the remote file: the address's path, the directory and the remote name
    QString remoteName;
    QString error; // why the target cannot be used; empty when it can

    bool valid() const { return error.isEmpty(); }
    // FTP: the folder to change into, relative to the login folder, without leading, trailing or
    // double slashes. SFTP: the folder of path.
    QString folder() const;
    // scheme://host[:port]/path for the log and for messages: never user information.
    QString address() const;
    // The URL libcurl is given for the file name in the target's folder (SFTP paths relative to
    // the login folder).
    QString transferUrl(const QString& fileName) const;
    // The path of a file in the target's folder as the server's commands take it: for FTP after
    // the transfer has changed into the folder (inFolder) or else from the login folder.
    QString commandPath(const QString& fileName, bool inFolder = true) const;
};

// The address with the scheme a bare address gets.
QString uploadAddressWithScheme(const QString& address);

// address: as in the server entry (user information in it is dropped); directory: the entry's;
// remoteName: the file name on the server, which must be a plain name (no folder, no control
// characters).
UploadTarget makeUploadTarget(const QString& address, const QString& directory, const QString& remoteName);
