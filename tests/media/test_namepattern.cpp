// The name prompt's rules: cleaning, the refusal of names that would leave their folder, and the
// recording-name pattern in both directions.
#include "media/namepattern.h"

#include <gtest/gtest.h>

namespace
{

using namespace namepattern;

// Besides dropping characters, cleaning trims both ends and folds white space: two spaces become
// one and a tab becomes a space.
TEST(NamePattern, SanitizeRemovesWhatCannotStandInAFileName)
{
    const struct {
        const char* typed;
        const char* clean;
    } cases[] = {
        { "  My:new*file?  ", "Mynewfile" },
        { "a  b\tc", "a b c" },
        { "100% 'live' `show`", "100 live show" },
        { "x<y>|\"z\"", "xyz" },
        { "back\\slash/and/slash", "backslashandslash" },
        { "   ", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeName(QString::fromUtf8(c.typed)), QString::fromUtf8(c.clean)) << c.typed;
}

// The refusal has to look at the typed text, before cleaning. Cleaning takes slashes away, so
// "../final" would turn into "..final", which is a valid name in this table.
TEST(NamePattern, NamesThatLeaveTheFolderAreRefused)
{
    const struct {
        const char* typed;
        const char* path; // "" = refused
    } cases[] = {
        { "final", "/rec/final.wav" },
        { "../final", "" },
        { "..\\..\\final", "" },
        { "sub/../../x", "" },
        { "./final", "" },
        { "..", "" },
        { ".", "" },
        { " ... ", "" },
        { "a/b", "/rec/ab.wav" }, // a slash alone is cleaned away, as the prompt does
        { "..final", "/rec/..final.wav" },
        { "Morning: show", "/rec/Morning show.wav" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathInFolder(QStringLiteral("/rec"), QString::fromUtf8(c.typed), QStringLiteral(".wav")),
            QString::fromUtf8(c.path))
            << c.typed;
}

TEST(NamePattern, PatternAndChoicesBothWays)
{
    // The three numbers choose the first, middle and last part, and 0 in the middle or at the end
    // means no such part: { 1, 1, 0 } is "%n_%d". A pattern that cannot be read gives all zeros,
    // which rebuilds as "%b" and not as the text that went in.
    const struct {
        const char* pattern;
        Choices choices;
        const char* rebuilt;
    } cases[] = {
        { "%b_%n", { 0, 0, 1 }, "%b_%n" }, { "%n_%d", { 1, 1, 0 }, "%n_%d" }, { "%s_%i_%n", { 2, 2, 1 }, "%s_%i_%n" },
        { "%s_%d_%n", { 2, 1, 1 }, "%s_%d_%n" }, { "%t %b", { 0, 0, 0 }, "%b" }, { "%b", { 0, 0, 0 }, "%b" },
        { "%n_%b_%s_x", { 0, 0, 0 }, "%b" }, // four parts: nothing is read
    };
    for (const auto& c : cases) {
        const Choices got = choicesOf(QString::fromLatin1(c.pattern));
        EXPECT_EQ(got.begin, c.choices.begin) << c.pattern;
        EXPECT_EQ(got.name, c.choices.name) << c.pattern;
        EXPECT_EQ(got.end, c.choices.end) << c.pattern;
        EXPECT_EQ(patternOf(got), QString::fromLatin1(c.rebuilt)) << c.pattern;
    }
}

TEST(NamePattern, ExampleShowsTheNameAsARecordingWouldBeNamed)
{
    const QDateTime now(QDate(2026, 12, 17), QTime(6, 30, 5));
    EXPECT_EQ(example(QStringLiteral("%b_%n"), QStringLiteral("Morning show"), QStringLiteral("Caller Id"),
                  QStringLiteral("Studio A"), now),
        QStringLiteral("Morning show 001"));
    // %s is the time as yyMMdd-HHmmss. The value for %d is cleaned on the way: in "Studio.A:1" the
    // dot becomes a space and the colon goes.
    EXPECT_EQ(example(QStringLiteral("%s_%d_%n"), QStringLiteral("x"), QStringLiteral("Caller Id"),
                  QStringLiteral("Studio.A:1"), now),
        QStringLiteral("261217-063005 Studio A1 001"));
    // Empty values for the parts that the pattern does not use leave no trace in the result.
    EXPECT_EQ(example(QStringLiteral("%i"), QString(), QStringLiteral("Caller Id"), QString(), now),
        QStringLiteral("Caller Id"));
}

} // namespace
