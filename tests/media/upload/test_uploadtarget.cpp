// Where an upload goes: the scheme a bare address gets, the port written in the address, the
// remote path from address, directory and name, and the names and paths that are refused.
#include "media/upload/uploadtarget.h"

#include <gtest/gtest.h>

namespace
{

struct Case {
    const char* address;
    const char* directory;
    const char* name;
    UploadTarget::Protocol protocol;
    int port;
    const char* path;
    const char* folder;
    const char* url; // for the remote name itself
};

} // namespace

TEST(UploadTarget, AddressesDirectoriesAndNames)
{
    using P = UploadTarget::Protocol;
    const Case cases[] = {
        // No scheme: FTP with TLS on the control connection, never plain FTP.
        { "ftp.example.org", "", "take1.mp2", P::FtpTls, -1, "/take1.mp2", "", "ftpes://ftp.example.org/take1.mp2" },
        { "ftp.example.org:2121/in", "", "a.wav", P::FtpTls, 2121, "/in/a.wav", "in",
            "ftpes://ftp.example.org:2121/in/a.wav" },
        { "ftp://host.example", "/in/", "take1.mp2", P::Ftp, -1, "/in/take1.mp2", "in",
            "ftp://host.example/in/take1.mp2" },
        { "FTP://host.example:21", "in", "t.aac", P::Ftp, 21, "/in/t.aac", "in", "ftp://host.example:21/in/t.aac" },
        { "ftps://host.example/base/", "sub/", "t.aac", P::FtpTls, -1, "/base/sub/t.aac", "base/sub",
            "ftps://host.example/base/sub/t.aac" },
        // SFTP paths are relative to the login folder.
        { "sftp://host.example:2222", "/in/", "take1.mp2", P::Sftp, 2222, "/in/take1.mp2", "in",
            "sftp://host.example:2222/~/in/take1.mp2" },
        // A folder whose name holds the file's name stays as it is.
        { "ftp://h", "take1.mp2.d", "take1.mp2", P::Ftp, -1, "/take1.mp2.d/take1.mp2", "take1.mp2.d",
            "ftp://h/take1.mp2.d/take1.mp2" },
        { "ftp://h", "my folder", "a b.wav", P::Ftp, -1, "/my folder/a b.wav", "my folder",
            "ftp://h/my%20folder/a%20b.wav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const UploadTarget t = makeUploadTarget(c.address, c.directory, c.name);
        ASSERT_TRUE(t.valid()) << t.error.toStdString();
        EXPECT_EQ(t.protocol, c.protocol);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.folder(), c.folder);
        EXPECT_EQ(t.transferUrl(c.name), c.url);
    }
}

TEST(UploadTarget, CredentialsInTheAddressNeverReachTheLoggedAddress)
{
    const UploadTarget t = makeUploadTarget("ftp://user:secret@host.example:2121/in", "", "a.wav");
    ASSERT_TRUE(t.valid());
    EXPECT_EQ(t.address(), "ftp://host.example:2121/in/a.wav");
    EXPECT_FALSE(t.transferUrl("a.wav").contains("secret"));
    EXPECT_FALSE(t.transferUrl("a.wav").contains("user"));
}

TEST(UploadTarget, RefusedAddressesAndNames)
{
    const struct {
        const char* address;
        const char* directory;
        const char* name;
        const char* error;
    } cases[] = {
        { "http://host.example", "", "a.wav", "Invalid Url" },
        { "ftp://", "", "a.wav", "Invalid Url" },
        { "", "", "a.wav", "Invalid Url" },
        { "ftp://h", "../etc", "a.wav", "Invalid Url" },
        { "ftp://h", "", "../a.wav", "Invalid file name" },
        { "ftp://h", "", "a.wav\r\nDELE x", "Invalid file name" },
        { "ftp://h", "", "", "Invalid file name" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + std::string(" ") + c.directory + " " + c.name);
        EXPECT_EQ(makeUploadTarget(c.address, c.directory, c.name).error, c.error);
    }
}

TEST(UploadTarget, CommandPathsAreQuotedForSftp)
{
    const UploadTarget s = makeUploadTarget("sftp://h", "in \"x\"", "a.wav");
    EXPECT_EQ(s.commandPath("a.wav"), "\"in \\\"x\\\"/a.wav\"");
    const UploadTarget f = makeUploadTarget("ftp://h", "in", "a b.wav");
    EXPECT_EQ(f.commandPath("a b.wav"), "a b.wav");
    EXPECT_EQ(f.commandPath("a b.wav", false), "in/a b.wav");
}
