// The update check without a network: version comparison, the version-file reader on good and
// damaged files, and what the dialog shows from stored announcements.

#include "app/tools/swupdate.h"
#include "app/tools/updateversionfile.h"

#include <QApplication>
#include <QDate>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Calls the comparison and the parser on literal texts, then builds the dialog on a temporary ini
// file whose stored keys stand in for an earlier reply. The dialog reads its settings while it is
// constructed, so a test writes the keys first and then looks at visibility, the download button
// and the pending request. Where an https service is set, only the existence of a request is
// checked and no reply is awaited. The fixture gives each dialog test a fresh ini file, so nothing
// carries over between tests.
TEST(UpdateCheck, CompareVersions)
{
    // The result is the order of a against b. With equal part counts the parts compare as numbers:
    // 6.3.9 is below 6.3.10, although as text 9 sorts after 1.
    const struct {
        const char *a, *b;
        int result;
    } cases[] = {
        { "6.3.40", "6.3.33", 1 }, { "6.3.33", "6.3.33", 0 }, { "6.3.33.1", "6.3.33", 1 },
        { "6.4", "6.3.33", -1 }, // fewer parts count as older before any value
        { "7.0.0", "6.3.33", 1 }, { "", "", 0 }, { "6.x.40", "6.0.40", 0 }, // a part that is no number counts as 0
        { "6.3.9", "6.3.10", -1 }, { "99999999999999999999.1", "1.1", -1 }, // too large for a number: 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.result) << c.a << " " << c.b;
}

TEST(UpdateCheck, VersionFileWithHistoryKeepsOnlyNewerEntriesInFileOrder)
{
    // The running version is 6.3.33, so its own history entry drops out while 6.3.38 and 6.3.40
    // stay. The 6.3.38 value holds a line break: a value ends at its quote, not at the end of the
    // line.
    const QByteArray file = "version=\"6.3.40\"\ndownload=\"https://example.org/brenva.deb\"\n"
                            "instructions=\"Install over the old one.\"\n"
                            "history_6.3.33=\"old\"\nhistory_6.3.38=\"fixes\nand more\"\nhistory_6.3.40=\"new\"\n";
    const UpdateAnnouncement a = parseVersionFile(file, "6.3.33");
    EXPECT_EQ(a.version, "6.3.40");
    EXPECT_EQ(a.download, "https://example.org/brenva.deb");
    EXPECT_EQ(a.instructions, "Install over the old one.");
    // Each kept entry is its version directly followed by its text, and entries are joined with no
    // separator.
    EXPECT_EQ(a.history, "6.3.38fixes\nand more6.3.40new");
}

TEST(UpdateCheck, DamagedVersionFilesGiveEmptyValuesNeverAReadPastTheEnd)
{
    // The texts stop after a key, after the equals sign or after the opening quote. The one with a
    // NUL byte needs its explicit length of 14, or the array would end at the NUL.
    const QByteArray cases[] = {
        "",
        "version=",
        "version=\"",
        "download=",
        "instructions=\"",
        "history_",
        "xhistory_6.4",
        "xhistory_6.4=",
        "xhistory_6.4=\"",
        QByteArray("version=\"6\0.4\"", 14),
        "history_7=\"at the very start\"",
        "\"\"\"\"\"\"",
    };
    for (const QByteArray& c : cases) {
        const UpdateAnnouncement a = parseVersionFile(c, "6.3.33");
        // A value cut from the file cannot be longer than the file; for the empty input both texts
        // must be empty.
        EXPECT_LE(a.version.size(), c.size()) << c.toStdString();
        EXPECT_LE(a.history.size(), c.size()) << c.toStdString();
    }
    // hasVersion reports that the key was found, even when its value is missing, so callers can
    // tell an empty version from none.
    EXPECT_TRUE(parseVersionFile("version=", "6").hasVersion);
    EXPECT_TRUE(parseVersionFile("version=", "6").version.isEmpty());
    EXPECT_FALSE(parseVersionFile("download=\"x\"", "6").hasVersion);
    EXPECT_TRUE(parseVersionFile("history_7=\"a\"", "6").history.isEmpty()) << "an entry at position 0 is skipped";
    // The first entry counts because it does not start at position 0; the trailing key without a
    // value adds nothing.
    EXPECT_EQ(parseVersionFile("x history_7=\"a\" history_8", "6").history, "7a");
}

class Dialog : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Uses dir in its initializer, so it must stay declared after it.
    QSettings settings { dir.filePath("t.brup"), QSettings::IniFormat };
    void store(const QString& version, const QString& download = "https://example.org/b.deb")
    {
        settings.setValue("Update check/lastversion", version);
        settings.setValue("Update check/lastdownload", download);
        settings.setValue("Update check/lasthistory", "6.3.40 <b>bold</b>");
        settings.setValue("Update check/lastinstructions", "Just install.");
        // A check dated yesterday keeps the dialog from starting a request of its own.
        settings.setValue("Update check/last", QDate::currentDate().addDays(-1));
    }
};

TEST_F(Dialog, AStoredNewerAnnouncementIsShownAtStartWithoutARequest)
{
    store("6.3.40");
    // With a usable address set, the missing request below is due to the date and not to an absent
    // service.
    settings.setValue("Update check/service", "https://127.0.0.1:9/");
    swupdate u(&settings, "6.3.33", "Brenva(_6.3.33_)Linux");
    EXPECT_TRUE(u.isVisible());
    EXPECT_FALSE(u.requestPending()) << "checked yesterday: no request";
    EXPECT_EQ(u.labelText(),
        "A newer version of BRENVA is available: 6.3.40\nJust install.\nVersion history since your version 6.3.33:");
    EXPECT_TRUE(u.downloadVisible());
}

TEST_F(Dialog, SkippedSameOrOlderVersionsAreNotShown)
{
    // 6.4 belongs here because it has fewer parts than 6.3.33 and so counts as older.
    for (const char* v : { "6.3.33", "6.3.20", "6.4" }) {
        store(v);
        swupdate u(&settings, "6.3.33", "ua");
        EXPECT_FALSE(u.isVisible()) << v;
    }
    store("6.3.40");
    settings.setValue("Update check/skipversion", "6.3.40");
    {
        swupdate u(&settings, "6.3.33", "ua");
        EXPECT_FALSE(u.isVisible());
    }
    // Skipping covers just the stored version: 6.3.40 stays hidden, 6.3.41 shows again.
    store("6.3.41");
    swupdate u(&settings, "6.3.33", "ua");
    EXPECT_TRUE(u.isVisible());
}

TEST_F(Dialog, AnAddressThatIsNotHttpsIsNeverOffered)
{
    for (const char* address : { "", "http://example.org/b.deb", "file:///bin/sh", "javascript:alert(1)" }) {
        store("6.3.40", address);
        swupdate u(&settings, "6.3.33", "ua");
        // The announcement itself still appears; just the download is withheld.
        ASSERT_TRUE(u.isVisible());
        EXPECT_FALSE(u.downloadVisible()) << address;
    }
}

TEST_F(Dialog, SkipStoresTheVersionAndAsksToBeHidden)
{
    store("6.3.40");
    swupdate u(&settings, "6.3.33", "ua");
    int hides = 0;
    QObject::connect(&u, &swupdate::hideme, [&] { ++hides; });
    u.on_Skip_clicked();
    EXPECT_EQ(settings.value("Update check/skipversion").toString(), "6.3.40");
    EXPECT_EQ(hides, 1);
}

TEST_F(Dialog, FirstStartWithoutAServiceAddressMakesNoRequest)
{
    swupdate u(&settings, "6.3.33", "ua");
    // The first start records today as the last check, although no request went out.
    EXPECT_EQ(settings.value("Update check/last").toDate(), QDate::currentDate());
    EXPECT_FALSE(u.requestPending());
    EXPECT_FALSE(u.isVisible());
}

TEST_F(Dialog, AnHttpServiceAddressIsRefused)
{
    settings.setValue("Update check/service", "http://127.0.0.1:9/");
    swupdate u(&settings, "6.3.33", "ua");
    EXPECT_FALSE(u.requestPending());
}

// The user's own check without a service to ask says so instead of doing nothing visible.
TEST_F(Dialog, AnAskedCheckWithoutAServiceSaysSo)
{
    const struct {
        const char* service;
        const char* said; // empty: a request, no box
    } cases[] = { { "", "No update service is set up" }, { "http://127.0.0.1:9/", "not an https address" },
        { "https://127.0.0.1:9/", "" } };
    for (const auto& c : cases) {
        settings.setValue("Update check/service", c.service);
        swupdate u(&settings, "6.3.33", "ua", nullptr, false);
        u.CheckForUpdatesAsked();
        QMessageBox* box = nullptr;
        // The call returns with the box still open, so it is looked up among the top-level widgets
        // by its object name.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "noupdateservice" && w->isVisible())
                box = qobject_cast<QMessageBox*>(w);
        // An empty expected text starts with its terminating NUL, which selects the branch for a
        // started request.
        if (*c.said) {
            ASSERT_NE(box, nullptr) << c.service;
            EXPECT_TRUE(box->text().contains(c.said)) << box->text().toStdString();
            EXPECT_FALSE(u.requestPending());
            // Closed here because the next round's search accepts any visible box of this name.
            box->close();
            QApplication::processEvents();
        } else {
            EXPECT_EQ(box, nullptr) << c.service;
            EXPECT_TRUE(u.requestPending());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the tests run, since they create widgets.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
