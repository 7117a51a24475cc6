// Station icon archives made by Python's zipfile: icons are read into memory only, and hostile
// entries (escaping names, links, lying or huge sizes) are refused while the rest still loads.
#include "phonebooktest.h"

#include "common/run_tool.h"

#include "phonebook/stationicons.h"

#include <QImage>
#include <QSet>

namespace
{

// Each test gets an empty icon cache and a temporary folder in which a Python script has built the
// zip files from one small picture. The archives are then read either as bytes through
// readIconArchive or by the store, which picks them up beside its books.
class Icons : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The cache is one object shared by the whole process, so icons loaded by an earlier test
        // would still be found by lookup without this.
        StationIconCache::instance().clear();
        // A single solid colour lets a test recognise the icon later from one pixel.
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(dir.filePath("a.png")));
        const testtool::Result made = testtool::run(qEnvironmentVariable("BRENVA_PYTHON", "python3") + ' '
                + testtool::quoted(
                    qEnvironmentVariable("BRENVA_SOURCE_DIR") + "/tests/phonebook/data/make_icon_archives.py")
                + ' ' + testtool::quoted(dir.path()) + ' ' + testtool::quoted(dir.filePath("a.png")),
            30);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its archives.
        ASSERT_EQ(made.exit, 0) << made.out;
    }
    // A file that cannot be opened gives empty bytes, which readIconArchive answers with no
    // entries.
    QByteArray archive(const QString& name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Names that must never turn up as files anywhere the program could have put them.
    void expectNothingWritten() const
    {
        const QStringList names { "a.png", "b.png", "ok.png", "evil.png", "abs.png", "back.png", "drive.png",
            "link.png", "big.png", "huge.png", "i0.png" };
        for (const QString& n : names) {
            EXPECT_FALSE(QFile::exists(QDir::temp().filePath(n))) << n.toStdString();
            EXPECT_FALSE(QFile::exists(dir.filePath("Phonebooks/" + n))) << n.toStdString();
            EXPECT_FALSE(QFile::exists(dir.filePath("Phonebooks/icons/" + n))) << n.toStdString();
        }
        // From Phonebooks/icons, the entry "../../evil.png" would land here, in the root of the
        // test folder. The root is not checked for a.png because SetUp itself saves the picture
        // there.
        EXPECT_FALSE(QFile::exists(dir.filePath("evil.png")));
        EXPECT_FALSE(QFile::exists("/abs.png"));
    }
};

QSet<QString> namesOf(const QList<IconArchiveEntry>& entries)
{
    QSet<QString> names;
    for (const auto& e : entries)
        names.insert(e.name);
    return names;
}

} // namespace

TEST_F(Icons, AGoodArchiveGivesItsIconsByFileName)
{
    IconArchiveReport report;
    const auto entries = readIconArchive(archive("good.zip"), {}, &report);
    EXPECT_EQ(namesOf(entries), QSet<QString>({ "a.png", "b.png" }));
    EXPECT_EQ(report.refused, 0);
    // The names above are compared as a set, so this index is what pins a.png as the first entry.
    // Its bytes must be those of the file, not a re-encoded picture.
    EXPECT_EQ(entries[0].bytes, archive("a.png"));
}

TEST_F(Icons, HostileEntriesAreRefusedAndTheRestLoads)
{
    IconArchiveReport report;
    const auto entries = readIconArchive(archive("hostile.zip"), {}, &report);
    EXPECT_EQ(namesOf(entries), QSet<QString>({ "ok.png" }));
    EXPECT_EQ(report.refused, 7);
    // The refused name is reported as it stands in the archive, with its "../" parts.
    EXPECT_EQ(report.firstRefused, "../../evil.png");

    IconArchiveReport many;
    // Reading stops accepting at 1024 icons, and the other 976 of the 2000 count as refused.
    EXPECT_EQ(readIconArchive(archive("many.zip"), {}, &many).size(), 1024);
    EXPECT_EQ(many.refused, 2000 - 1024);

    // The junk is nothing at all, a bare local header signature, and a good archive cut to 100
    // bytes. A zip keeps its directory at the end, so the cut loses it.
    for (const QByteArray& junk : { QByteArray(), QByteArray("PK\x03\x04"), archive("good.zip").left(100) })
        EXPECT_TRUE(readIconArchive(junk).isEmpty());
}

TEST_F(Icons, TheStoreLoadsTheArchiveBesideABookWithoutWritingAFile)
{
    // An archive belongs to the book whose name it carries before "-icons.zip". Both must be in
    // place before LoadAllPhonebooks runs.
    ASSERT_TRUE(QFile::copy(dir.filePath("good.zip"), bookPath("stations-icons.zip")));
    ASSERT_TRUE(QFile::copy(dir.filePath("hostile.zip"), bookPath("local-icons.zip")));
    writeBook("local.csv", csvOf({ makeTestStation("L") }));
    writeBook("stations.csv", csvOf({ makeTestStation("S") }));
    settings->setValue("Phonebooks/stations.csv", "https://example.org/stations.csv");
    store->LoadAllPhonebooks();
    ASSERT_EQ(store->bookCount(), 4);

    const QIcon a = StationIconCache::instance().lookup("a.png");
    ASSERT_FALSE(a.isNull());
    // QIcon does not scale a pixmap up, so asking for 100 by 100 still gives the 8 by 8 picture,
    // and pixel (2, 2) lies inside it.
    EXPECT_EQ(a.pixmap(QSize(100, 100)).toImage().pixelColor(2, 2), QColor(Qt::red));
    EXPECT_FALSE(StationIconCache::instance().lookup("ok.png").isNull());
    for (const char* refused : { "evil.png", "../../evil.png", "link.png", "big.png", "huge.png", "abs.png", "" })
        EXPECT_TRUE(StationIconCache::instance().lookup(refused).isNull()) << refused;
    expectNothingWritten();
}
