// What the manager window decides without widgets.

#include "manager/window/windowlogic.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using managerwindow::fitGeometry;

// A rectangle wholly inside the area is kept. Otherwise it is centred, and a side longer than the
// area's shrinks to half of the area's.
TEST(ManagerWindowLogic, SavedGeometryIsFittedToTheScreen)
{
    const QRect area(0, 0, 1920, 1040);
    // Worked through: 2500 is wider than 1920, so the width becomes 960 and x is (1920 - 960) / 2
    // = 480, while the height stays 300 and y is (1040 - 300) / 2 = 370.
    struct Case {
        const char* what;
        QRect saved;
        QRect expected;
    } cases[] = {
        { "inside stays", QRect(100, 100, 538, 304), QRect(100, 100, 538, 304) },
        { "wider: half the width, centred", QRect(0, 50, 2500, 300), QRect(480, 370, 960, 300) },
        { "taller: half the height, centred", QRect(50, 0, 500, 1200), QRect(710, 260, 500, 520) },
        { "equal to the area counts as outside: centred, same size", area, area },
        { "touching an edge: centred", QRect(0, 100, 538, 304), QRect(691, 368, 538, 304) },
        { "off screen: centred", QRect(5000, 5000, 538, 304), QRect(691, 368, 538, 304) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitGeometry(c.saved, area), c.expected) << c.what;
}

TEST(ManagerWindowLogic, SavedGeometryFromAnyNumbersLandsOnTheScreen)
{
    const QRect area(0, 0, 1920, 1040);
    // Held in 64 bits so that the rows can go below and above the int range without overflowing
    // here.
    constexpr qint64 big = std::numeric_limits<int>::max();
    const qint64 rows[][4] = {
        { big, 0, big, 300 },
        { big - 10, big - 10, 100, 100 },
        { -big - 1, -big - 1, big, big },
        { 0, 0, -5, -5 },
        { qint64(1) << 40, 0, qint64(1) << 40, 10 },
    };
    for (const auto& r : rows) {
        const QRect saved = managerwindow::savedRect(r[0], r[1], r[2], r[3]);
        // QRect's right() is left() + width - 1, so this says the width is not negative. The sum
        // is done in 64 bits because right() may be the largest int.
        EXPECT_GE(qint64(saved.right()) + 1, qint64(saved.left())) << r[0] << " " << r[2];
        const QRect fitted = fitGeometry(saved, area);
        EXPECT_TRUE(area.contains(fitted.center())) << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
    }
    // Ordinary numbers must pass through unchanged.
    EXPECT_EQ(managerwindow::savedRect(100, 100, 538, 304), QRect(100, 100, 538, 304));
}

TEST(ManagerWindowLogic, BrmaOptionNamesAnExistingConfigurationOnly)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("studio.brma");
    const QString other = dir.filePath("studio.ini");
    const QString upper = dir.filePath("studio.BRMA");
    // All three files have to exist, so that the wrong suffixes are refused for the suffix and not
    // for a missing file.
    for (const QString& f : { good, other, upper }) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // An empty expected string means that no configuration was accepted from the arguments.
    struct Case {
        QStringList args;
        QString expected;
    } cases[] = {
        { { "brenva-manager", "-brma", good }, good },
        { { "brenva-manager", "-x", "-brma", good }, good },
        { { "brenva-manager", "-brma" }, {} },
        { { "-brma", good }, {} }, // not an option at position 0
        { { "brenva-manager", "-brma", "" }, {} },
        { { "brenva-manager", "-brma", dir.filePath("missing.brma") }, {} },
        { { "brenva-manager", "-brma", other }, {} },
        { { "brenva-manager", "-brma", upper }, {} }, // the suffix is compared exactly
        { { "brenva-manager", "-brma", dir.path() }, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(managerwindow::brmaOption(c.args), c.expected) << c.args.join(' ').toStdString();
}

TEST(ManagerWindowLogic, RowSplitsIntoFiveFieldsKeepingEmptyOnes)
{
    // Fields are separated by ":;" and not by a colon alone, so "port: 9001" stays whole within
    // the name. Two separators in a row give the empty station.
    auto f = managerwindow::splitRow("/a/A.brup:;Studio A , port: 9001:;E+(2), O(0):;:;Waiting for connection");
    EXPECT_EQ(f.settingsPath, "/a/A.brup");
    EXPECT_EQ(f.name, "Studio A , port: 9001");
    EXPECT_EQ(f.clients, "E+(2), O(0)");
    EXPECT_EQ(f.station, "");
    EXPECT_EQ(f.state, "Waiting for connection");
    // A row without separators is all path, and the absent fields come back empty.
    f = managerwindow::splitRow("only");
    EXPECT_EQ(f.settingsPath, "only");
    EXPECT_EQ(f.state, "");
}
