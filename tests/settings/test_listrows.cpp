/*
 * Tests how upload servers and extra SIP identities are packed into one comma-separated text and
 * unpacked again. Fields without commas stay as they are, and fields with commas are encoded so
 * that a plain split still finds the right number of fields. The last test carries such rows into
 * a real SIP client and compares the account it makes of them.
 */
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "settings/listrows.h"

#include <gtest/gtest.h>

TEST(ListRows, RowsWithoutCommasKeepThePlainForm)
{
    // The password contains %%, part of the encoded form, and must still be written unchanged
    // because it has no comma.
    const UploadServerEntry e { "Studio", "ftp://host.example", "/in", "user", "pw%%x" };
    EXPECT_EQ(e.row(), "Studio,ftp://host.example,/in,user,pw%%x");
    EXPECT_EQ(ExtraIdentityRow::fromRow("new,,,,").row(), "new,,,,");
    // A plain field that looks like the encoded form is taken as it stands.
    for (const char* plain : { "%%", "%%abc", "%%a%2Cb%", "%%%25", "a%2Cb" })
        EXPECT_EQ(splitListRow(QString("x,") + plain).value(1), plain) << plain;
}

TEST(ListRows, FieldsWithCommasSurviveARoundTrip)
{
    // Commas are mixed with pieces of the encoding itself, such as %2C and %%, so the field must
    // come back exactly even when it already looks encoded.
    const char* fields[] = { ",", "a,b", "%2C,", "%%,", "100%,", ",,,,", "ä,ö" };
    for (const char* f : fields) {
        SCOPED_TRACE(f);
        // The same text goes in the middle and at the end of the row, so both positions are
        // covered.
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
    // What counts is a server in the second field; the number of fields does not matter, so
    // "a,sip" is active and "a,,b,c,d" is not.
    EXPECT_TRUE(ExtraIdentityRow::isActive("a,sip.example,,,"));
    EXPECT_FALSE(ExtraIdentityRow::isActive("a,,b,c,d"));
    EXPECT_FALSE(ExtraIdentityRow::isActive("a"));
    EXPECT_FALSE(ExtraIdentityRow::isActive(""));
    EXPECT_TRUE(ExtraIdentityRow::isActive("a,sip"));
    // Fields absent from a short row read as empty.
    const ExtraIdentityRow shortRow = ExtraIdentityRow::fromRow("a,b");
    EXPECT_EQ(shortRow.server, "b");
    EXPECT_EQ(shortRow.password, "");
}

// The rows the dialog stores are what the SIP agent registers with: the engine cuts them at
// commas and must see every field as the user typed it.
TEST(ListRows, AnIdentityRowReachesTheSipAgentAsTyped)
{
    struct Case {
        const char *name, *server, *display, *user, *password;
    };
    const Case cases[] = {
        { "plain", "sip.example.org", "Studio", "anne", "secret" },
        { "Studio, B", "sip.example.org", "Zoë, Studio", "zoë", "p,a%2Css%" },
        { "%%x", "sip.example.org", "", "bob", "%%,%%" },
        { "Ünïcode", "sip.example.org", "Ελληνικά", "user", "日本,語" },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The bytes stay in a named variable because the array below points into them and the
        // client reads that array.
        const QByteArray row = ExtraIdentityRow { k.name, k.server, k.display, k.user, k.password }.row().toLocal8Bit();
        const char* rows[] = { row.constData() };
        initlive r {};
        initlive_defaults(r);
        r.connection_type = 34;
        r.destination = "studio";
        r.sip_registrar = "sip.example.org";
        r.user = "main";
        r.password = "pw";
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
        r.extra_accounts = rows;
        r.extra_account_count = 1;
        SipClient* c = sip_client_create(&r);
        ASSERT_NE(c, nullptr);
        // The main account comes first, so the one extra row becomes account 1.
        ASSERT_EQ(c->account_count, 2);
        const SipAccount& a = c->accounts[1];
        // The client holds local 8-bit text while the literals are UTF-8, so each side is decoded
        // its own way before comparing.
        EXPECT_EQ(QString::fromLocal8Bit(a.items[0]), QString::fromUtf8(k.name));
        EXPECT_EQ(QString::fromLocal8Bit(a.items[2]), QString::fromUtf8(k.display));
        EXPECT_EQ(QString::fromLocal8Bit(a.user), QString::fromUtf8(k.user));
        EXPECT_EQ(QString::fromLocal8Bit(a.domain), QString::fromUtf8(k.server));
        EXPECT_EQ(QString::fromLocal8Bit(a.password), QString::fromUtf8(k.password));
        sip_client_destroy(c);
    }
}
