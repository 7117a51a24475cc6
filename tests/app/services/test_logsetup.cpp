/*
 * Checks where the log goes and when its file is emptied. Each test gets a fresh settings file,
 * hands it to the shared xplatform instance and changes its Options values; LogSetup then picks
 * the file when apply() is called. The clock is passed in as a function, so a test can cross
 * midnight without waiting. HOME must point to a temporary folder before the fixture is built,
 * which main() sees to.
 */
#include "app/services/logsetup.h"
#include "app/services/xplatform.h"
#include "logging/log.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace
{

QStringList lines(const QString& path)
{
    // Lines may still be waiting in the logger; without the flush the counts below could come out
    // short.
    log_flush();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QStringList l = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    return l;
}

class LogSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The base name "studio 2" becomes the log subfolder, and its space shows that such names
        // work.
        settings = new QSettings(home.filePath("studio 2.brup"), QSettings::IniFormat);
        xplatform::instance().setSettings(settings);
    }
    void TearDown() override
    {
        // The instance outlives the fixture, so it must let go of the settings before they are
        // deleted.
        xplatform::instance().setSettings(nullptr);
        delete settings;
    }
    QTemporaryDir home { QString::fromLocal8Bit(qgetenv("HOME")) + "/t-XXXXXX" };
    QSettings* settings = nullptr;
};

TEST_F(LogSetupTest, LogFolderFallsBackToDocumentsPerSettingsFile)
{
    QString docs = QString::fromLocal8Bit(qgetenv("HOME")) + "/Documents";
    QString folder = xplatform::instance().GetPath(xplatform::Log);
    EXPECT_EQ(folder, docs + "/Brenva-Logs/studio 2");
    EXPECT_TRUE(QDir(folder).exists());
    // The fallback is written back to the settings, without the per-settings subfolder.
    EXPECT_EQ(settings->value("Options/LogDir").toString(), docs + "/Brenva-Logs");
    EXPECT_EQ(xplatform::instance().GetPath(xplatform::Log | xplatform::NoSettingsSubfolder), docs + "/Brenva-Logs");

    settings->setValue("Options/LogDir", home.filePath("logs"));
    EXPECT_EQ(xplatform::instance().GetPath(xplatform::Log, "x"), home.filePath("logs/studio 2/x"));
}

TEST_F(LogSetupTest, MakePath)
{
    // The slash at the end is not doubled, and the folder is created along the way.
    EXPECT_EQ(xplatform::MakePath(home.filePath("x/"), "y"), home.filePath("x/y"));
    EXPECT_EQ(xplatform::MakePath(home.filePath("x"), ""), home.filePath("x"));
    EXPECT_EQ(xplatform::MakePath("", ""), "");
    EXPECT_TRUE(QDir(home.filePath("x/y")).exists());
}

TEST_F(LogSetupTest, PerSessionLogIsEmptiedOnlyAtStart)
{
    settings->setValue("Options/LogDir", home.filePath("logs"));
    settings->setValue("Options/LoggingLevel", 1);
    LogSetup setup(nullptr, [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0)); });
    // False means a start and empties the file; true appends. Each call writes three opening
    // lines, hence 3, then 6, then 3 again.
    setup.apply(false);
    QString file = setup.currentFile();
    EXPECT_EQ(file, home.filePath("logs/studio 2/log.csv"));
    EXPECT_EQ(lines(file),
        (QStringList {
            "0||Log|' csv value sperarator |'", "0||Log| csv text delimiter ' ", "0||Log| Level Set to 1" }));
    setup.apply(true); // settings applied again while running
    EXPECT_EQ(lines(file).size(), 6);
    // Without LoggingDays there is no daily file, so no midnight switch is due.
    EXPECT_EQ(setup.midnightInterval(), -1);
    setup.apply(false);
    EXPECT_EQ(lines(file).size(), 3);
}

TEST_F(LogSetupTest, MidnightSwitchesToTheNextDaysFile)
{
    settings->setValue("Options/LogDir", home.filePath("logs"));
    settings->setValue("Options/LoggingLevel", 1);
    settings->setValue("Options/LoggingDays", 4);
    QDateTime now(QDate(2026, 3, 5), QTime(23, 59, 59, 500));
    // Captured by reference: assigning to now moves the clock that setup reads.
    LogSetup setup(nullptr, [&now] { return now; });
    setup.apply(false);
    EXPECT_TRUE(setup.currentFile().endsWith("/log.05.csv"));
    // Half a second is left of the day, and the switch comes one second after midnight: 500 +
    // 1000.
    EXPECT_EQ(setup.midnightInterval(), 1500);

    // A file of the same name left from last month is emptied on first use today.
    QString next = home.filePath("logs/studio 2/log.06.csv");
    {
        QFile old(next);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("0||Lib| last month\n");
        old.close();
        // Setting the time needs an open file. ReadWrite keeps the contents, and nothing is
        // written afterwards that would renew the time.
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        old.setFileTime(QDateTime(QDate(2026, 2, 6), QTime(10, 0)), QFileDevice::FileModificationTime);
    }
    now = QDateTime(QDate(2026, 3, 6), QTime(0, 0, 1));
    // True would normally append and leave four lines; the February date makes it start afresh
    // with three.
    setup.apply(true);
    EXPECT_EQ(setup.currentFile(), next);
    EXPECT_EQ(lines(next).size(), 3);
    EXPECT_EQ(setup.midnightInterval(), 86400000);
    log_configure(0, "");
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    // With this unset, the documents folder falls back to Documents under the temporary HOME, as
    // the first test expects.
    qunsetenv("XDG_DOCUMENTS_DIR");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
