#include "settings/listrows.h"

#include <gtest/gtest.h>

TEST(ListRows, RowsWithoutCommasKeepThePlainForm)
{
    const UploadServerEntry e { "Studio", "ftp://host.example", "/in", "user", "pw%%x" };
    EXPECT_EQ(e.row(), "Studio,ftp://host.example,/in,user,pw%%x");
    EXPECT_EQ(ExtraIdentityRow::fromRow("new,,,,").row(), "new,,,,");
    // A plain field that looks like the encoded form is taken as it stands.
    for (const char* plain : { "%%", "%%abc", "%%a%2Cb%", "%%%25", "a%2Cb" })
        EXPECT_EQ(splitListRow(QString("x,") + plain).value(1), plain) << plain;
}

TEST(ListRows, FieldsWithCommasSurviveARoundTrip)
{
    const char* fields[] = { ",", "a,b", "%2C,", "%%,", "100%,", ",,,,", "ä,ö" };
    for (const char* f : fields) {
        SCOPED_TRACE(f);
        ExtraIdentityRow r { "id", "sip.example", f, "u", f };
        const QString row = r.row();
        // Older readers split at commas and still see five fields.
        EXPECT_EQ(row.split(',').size(), 5);
        const ExtraIdentityRow back = ExtraIdentityRow::fromRow(row);
        EXPECT_EQ(back.displayName, QString(f));
        EXPECT_EQ(back.password, QString(f));
        EXPECT_EQ(back.server, "sip.example");
    }
}

TEST(ListRows, ActiveIdentities)
{
    EXPECT_TRUE(ExtraIdentityRow::isActive("a,sip.example,,,"));
    EXPECT_FALSE(ExtraIdentityRow::isActive("a,,b,c,d"));
    EXPECT_FALSE(ExtraIdentityRow::isActive("a"));
    EXPECT_FALSE(ExtraIdentityRow::isActive(""));
    EXPECT_TRUE(ExtraIdentityRow::isActive("a,sip"));
    const ExtraIdentityRow shortRow = ExtraIdentityRow::fromRow("a,b");
    EXPECT_EQ(shortRow.server, "b");
    EXPECT_EQ(shortRow.password, "");
}
