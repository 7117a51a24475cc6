// Password-sealed records of backups: round trip, wrong password, any altered byte, hostile
// parameters, and the older scrambled form that old backups carry.
#include "ipc/passwordseal.h"
#include "ipc/scrambler.h"

#include <gtest/gtest.h>

TEST(PasswordSeal, RoundTripAndRefusals)
{
    PasswordSeal writer(QStringLiteral("Grüße aus Köln"), 12);
    const QByteArray plain = QByteArrayLiteral("profile,Server\nStudio,10.0.0.1:5004\n");
    const QByteArray sealed = writer.seal(plain);
    ASSERT_TRUE(PasswordSeal::looksSealed(sealed));
    EXPECT_FALSE(sealed.contains("Studio"));
    // Two seals of the same text differ (fresh nonce).
    EXPECT_NE(writer.seal(plain), sealed);

    PasswordSeal reader(QStringLiteral("Grüße aus Köln"));
    ASSERT_EQ(reader.open(sealed).value_or(QByteArray()), plain);
    PasswordSeal empty(QStringLiteral("x"), 12);
    EXPECT_EQ(empty.open(empty.seal(QByteArray())).value_or("none"), QByteArray());

    PasswordSeal wrong(QStringLiteral("Grüße aus Koln"));
    EXPECT_FALSE(wrong.open(sealed));
    // Every single altered byte is noticed, the header included.
    for (qsizetype i = 0; i < sealed.size(); ++i) {
        QByteArray bad = sealed;
        bad[i] = char(bad[i] ^ 0x01);
        EXPECT_FALSE(reader.open(bad)) << "byte " << i;
    }
    EXPECT_FALSE(reader.open(sealed.left(sealed.size() - 1)));
    EXPECT_FALSE(reader.open(QByteArray()));
    EXPECT_FALSE(PasswordSeal(QString()).open(sealed));
    EXPECT_TRUE(PasswordSeal(QString()).seal(plain).isEmpty());
}

TEST(PasswordSeal, RefusesCostsAboveTheLimit)
{
    PasswordSeal writer(QStringLiteral("pw"), 12);
    QByteArray sealed = writer.seal("abc");
    sealed[1] = char(PasswordSeal::maxLog2N + 1); // would ask for gigabytes
    PasswordSeal reader(QStringLiteral("pw"));
    EXPECT_FALSE(reader.open(sealed));
    sealed[1] = char(62);
    EXPECT_FALSE(reader.open(sealed));
}

TEST(PasswordSeal, OldScrambledFormStillReads)
{
    const QByteArray plain = QByteArrayLiteral("version 1.1\n/home/user/.local/share/Quendal/Brenva");
    // The old key is the first 24 bytes of the password: longer ones match on those alone.
    const QString pw = QStringLiteral("abcdefghijklmnopqrstuvwxYZ");
    const QByteArray old = oldScramble(plain, pw);
    ASSERT_EQ(old.size(), plain.size() + 4);
    EXPECT_EQ(old[0], 1);
    EXPECT_EQ(oldUnscramble(old, QStringLiteral("abcdefghijklmnopqrstuvwx")).value_or(""), plain);
    EXPECT_FALSE(oldUnscramble(old, QStringLiteral("abcdefghijklmnopqrstuvw")));
    EXPECT_FALSE(oldUnscramble(old.left(4), pw));
    EXPECT_FALSE(oldUnscramble(old, QString()));

    // The bytes follow the published rule, so archives of older programs read.
    ScrambleContext ctx;
    ctx.setKeyText("abcdefghijklmnopqrstuvwx");
    ASSERT_TRUE(ctx.unscramble(old.constData(), uint(old.size())));
}
