#include "settingstestutil.h"

#include <QProcess>
#include <QRect>

#include <sys/stat.h>

namespace
{

struct stat statOf(const QString& path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

class SettingsFileTest : public SettingsFixture
{
};

} // namespace

TEST_F(SettingsFileTest, PrivateFileReplacedWholeOnEveryWrite)
{
    QSettings& s = open();
    EXPECT_EQ(statOf(path()).st_mode & 07777, 0600u);
    s.setValue("Options/ShowClock", true);
    ASSERT_TRUE(syncSettingsFile(s));
    const ino_t first = statOf(path()).st_ino;
    EXPECT_EQ(statOf(path()).st_mode & 07777, 0600u);

    s.setValue("Options/ShowClock", false);
    ASSERT_TRUE(syncSettingsFile(s));
    // A new file renamed over the old one, never the old one rewritten in place.
    EXPECT_NE(statOf(path()).st_ino, first);
    EXPECT_EQ(statOf(path()).st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(dir.filePath("data")).entryList(QDir::Files | QDir::Hidden), QStringList { "studio 2.brup" });
}

TEST_F(SettingsFileTest, ReadableFileIsNarrowed)
{
    writeFile("[Options]\nShowClock=true\n");
    ::chmod(QFile::encodeName(path()).constData(), 0644);
    QSettings& s = open();
    EXPECT_EQ(statOf(path()).st_mode & 07777, 0600u);
    EXPECT_TRUE(s.value("Options/ShowClock").toBool());
}

TEST_F(SettingsFileTest, UnwritableFolderIsReportedAndTheOldFileStays)
{
    QSettings& s = open();
    s.setValue("Options/ShowClock", true);
    ASSERT_TRUE(syncSettingsFile(s));
    ::chmod(QFile::encodeName(dir.filePath("data")).constData(), 0500);
    if (::access(QFile::encodeName(dir.filePath("data/probe")).constData(), F_OK) == 0 || geteuid() == 0) {
        ::chmod(QFile::encodeName(dir.filePath("data")).constData(), 0700);
        GTEST_SKIP() << "running with rights that ignore folder modes";
    }
    s.setValue("Options/ShowClock", false);
    EXPECT_FALSE(syncSettingsFile(s));
    ::chmod(QFile::encodeName(dir.filePath("data")).constData(), 0700);
    QSettings reread(path(), QSettings::IniFormat);
    EXPECT_TRUE(reread.value("Options/ShowClock").toBool());
}

// Python's configparser reads the file as we mean it: sections, keys and plain values.
TEST_F(SettingsFileTest, ConfigparserReadsWhatWeWrite)
{
    OptionStore& o = construct();
    o.setValue("Options/eDefaultPassword", "p@ss w0rd;#");
    o.setValue("Options/SipDisplayname", "Studio 2 = Main");
    o.setValue("Options/Ember/Port", 9123);
    o.setValue("Options/SIP/ExtraIDOn", true);
    o.setValue("Options/SilenceDetectLevel", -60);
    o.save();
    settings->setValue("Geometry/Options", QRect(10, 20, 530, 705));
    ASSERT_TRUE(syncSettingsFile(*settings));

    const char* script = R"(
import configparser, sys
c = configparser.ConfigParser(interpolation=None, strict=True)
c.optionxform = str
c.read(sys.argv[1], encoding='utf-8')
for section in c.sections():
    for key, value in c.items(section):
        print(section + '|' + key + '|' + value)
)";
    QProcess py;
    py.start(qEnvironmentVariable("PYTHON", "python3"), { "-c", script, path() });
    ASSERT_TRUE(py.waitForFinished(20000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().constData();
    QMap<QString, QString> seen;
    for (const QString& line : QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList p = line.split('|');
        ASSERT_GE(p.size(), 3) << line.toStdString();
        seen[p[0] + "/" + p[1]] = p.mid(2).join('|');
    }
    EXPECT_EQ(seen.value("Options/Ember\\Port"), "9123");
    EXPECT_EQ(seen.value("Options/SIP\\ExtraIDOn"), "1");
    EXPECT_EQ(seen.value("Options/SilenceDetectLevel"), "-60");
    EXPECT_EQ(seen.value("Options/ShowConnectionQuality"), "true");
    EXPECT_EQ(seen.value("Options/SipDisplayname"), "\"Studio 2 = Main\""); // quoted by the settings format
    EXPECT_EQ(seen.value("Options/RTPPort"), "5004");
    EXPECT_EQ(seen.value("Geometry/Options"), "@Rect(10 20 530 705)");
    EXPECT_TRUE(seen.value("Options/eDefaultPassword").startsWith("$bs1$"));
    // Every key of the file reached Python, and no value holds a line break or a stray quote.
    QSettings& s = *settings;
    int keys = 0;
    for (const QString& k : s.allKeys())
        keys += k.contains('/') ? 1 : 0;
    EXPECT_EQ(seen.size(), keys);
}
