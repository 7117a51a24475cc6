// Portable starts: which drive the program lies on, and the link handler it leaves behind.

#include "app/services/portable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A fake /sys: a removable stick (8:16) with a partition (8:17) and a fixed disk (8:0).
class PortableDriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString sys = dir.path() + "/sys";
        write(sys + "/devices/sdb/removable", "1\n");
        write(sys + "/devices/sdb/sdb1/partition", "1\n");
        write(sys + "/devices/sda/removable", "0\n");
        QDir().mkpath(sys + "/dev/block");
        ASSERT_TRUE(QFile::link(sys + "/devices/sdb", sys + "/dev/block/8:16"));
        ASSERT_TRUE(QFile::link(sys + "/devices/sdb/sdb1", sys + "/dev/block/8:17"));
        ASSERT_TRUE(QFile::link(sys + "/devices/sda", sys + "/dev/block/8:0"));
        write(dir.path() + "/mountinfo",
            "22 1 8:0 / / rw,relatime - ext4 /dev/sda rw\n"
            "40 22 8:17 / /media/user/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
            "41 22 8:16 / /media/whole rw - vfat /dev/sdb rw\n"
            "broken line\n");
        sysBlock = sys + "/dev/block";
    }
    PortableDrive of(const QString& path) { return portableDriveOf(path, dir.path() + "/mountinfo", sysBlock); }

    QTemporaryDir dir;
    QString sysBlock;
};

TEST_F(PortableDriveTest, RemovableDrivesAndPartitionsArePortableOthersNot)
{
    const PortableDrive stick = of("/media/user/USB STICK/brenva/brenva");
    EXPECT_TRUE(stick.portable);
    EXPECT_EQ(stick.mountPoint, "/media/user/USB STICK");
    EXPECT_TRUE(of("/media/whole/brenva").portable);
    const PortableDrive fixed = of("/usr/bin/brenva");
    EXPECT_FALSE(fixed.portable);
    EXPECT_EQ(fixed.mountPoint, "/");
    EXPECT_FALSE(of("/media/user/USB STICKER/brenva").portable) << "a longer name is another mount";
    EXPECT_FALSE(portableDriveOf("/media/whole/brenva", dir.path() + "/missing", sysBlock).portable);
}

TEST(UriScheme, WrittenOnceAndAgainOnlyWhenTheProgramMoved)
{
    QTemporaryDir dir;
    const QString apps = dir.path() + "/applications";
    EXPECT_TRUE(registerUriScheme("/media/stick/brenva", apps));
    QFile f(apps + "/brenva-portable.desktop");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("Exec=\"/media/stick/brenva\" %u\n"));
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/qira;x-scheme-handler/qirast;\n"));
    f.close();
    EXPECT_FALSE(registerUriScheme("/media/stick/brenva", apps)) << "the same text is not written again";
    EXPECT_TRUE(registerUriScheme("/media/other \"stick\"/brenva", apps));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Exec=\"/media/other \\\\\"stick\\\\\"/brenva\" %u\n"));
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("PATH", home.path().toUtf8()); // no xdg-mime: the test changes no desktop
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
