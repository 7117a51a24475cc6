/*
 * Tests how secrets are stored: encrypted under a key file private to the installation, with older
 * scrambled values still readable. encryptSecret makes the key file when needed and returns text
 * starting with "$bs1$"; decryptSecret recognises either form and reports Ok, NotSet or
 * Unreadable. Reading an old value also raises secretRewriteFlag. The key store path, the legacy
 * settings and that flag are process-wide, so the fixture resets them around each test. The
 * remaining tests cover damaged or missing keys and check that no password reaches the settings
 * file or the log.
 */
#include "app/services/xplatform.h"
#include "ipc/scrambler.h"
#include "ipc/secrets.h"
#include "logging/log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

void brenvaMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

namespace
{

// Builds a value as old settings hold it: scrambled, then base64. The pointer from scramble
// belongs to the local context, so its bytes are copied before the function returns.
QByteArray legacyForm(const QByteArray& plain, const QByteArray& key)
{
    ScrambleContext ctx;
    ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), size_t(key.size()));
    const uchar* out = ctx.scramble(reinterpret_cast<const uchar*>(plain.constData()), uint(plain.size()));
    return QByteArray(reinterpret_cast<const char*>(out), plain.size() + 4).toBase64();
}

// The mask keeps the permission bits and drops the file type, so results compare directly with
// 0600 and 0700.
mode_t modeOf(const QString& path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

class SecretsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The two folders do not exist yet, so the first encryption has to create them along with
        // the key.
        keyFile = dir.filePath("data/brenva/installation.key");
        xplatform::instance().setKeyStoreFile(keyFile);
        setLegacySecretSettings(nullptr);
        secretRewriteFlag = false;
    }
    void TearDown() override
    {
        // LegacyKeyIsASetting passes a pointer to a QSettings on its own stack. Clearing it here
        // keeps later tests from reading through it, and the key store path likewise points into a
        // folder that is about to be removed.
        xplatform::instance().setKeyStoreFile(QString());
        setLegacySecretSettings(nullptr);
    }
    QTemporaryDir dir;
    QString keyFile;
};

} // namespace

TEST_F(SecretsTest, RoundTripMakesAPrivateKeyFile)
{
    const QByteArray one = encryptSecret("s3cret pass", true);
    const QByteArray two = encryptSecret("s3cret pass", false);
    ASSERT_TRUE(one.startsWith("$bs1$")) << one.constData();
    EXPECT_NE(one, two);
    // Starts on a value the call must change, so Ok cannot be left over from the initialiser.
    SecretRead state = SecretRead::NotSet;
    EXPECT_EQ(decryptSecret(one, true, &state), "s3cret pass");
    EXPECT_EQ(state, SecretRead::Ok);
    EXPECT_EQ(decryptSecret(two, false), "s3cret pass");
    EXPECT_FALSE(secretRewriteFlag);

    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(keyFile).path()), 0700u);

    // Long texts (whole phonebooks) and zero bytes survive.
    const QByteArray book = QByteArray(100000, 'b') + QByteArray("\0x", 2);
    EXPECT_EQ(decryptSecret(encryptSecret(book, true), true), book);

    // An empty secret is stored as nothing at all, and reading nothing back gives NotSet, not
    // Unreadable.
    EXPECT_EQ(encryptSecret("", true), QByteArray());
    EXPECT_EQ(decryptSecret("", true, &state), QByteArray());
    EXPECT_EQ(state, SecretRead::NotSet);
}

TEST_F(SecretsTest, StringFormKeepsTextOutsideLatin1)
{
    // Covers a Latin-1 letter, the euro sign and a character beyond 16 bits, which QString holds
    // as two units.
    const QString pw = QString::fromUtf8("p\xc3\xa4ss \xe2\x82\xac \xf0\x9f\x8e\x99");
    const QString stored = encryptSecretString(pw);
    EXPECT_TRUE(stored.startsWith("$bs1$"));
    EXPECT_EQ(decryptSecretString(stored), pw);
    EXPECT_NE(encryptSecretString(pw), stored);
}

TEST_F(SecretsTest, OldScrambledFormIsReadAndAsksForRewrite)
{
    const QByteArray old = legacyForm("old password", legacySecretKey());
    SecretRead state = SecretRead::NotSet;
    EXPECT_EQ(decryptSecret(old, true, &state), "old password");
    // An old value counts as Ok; the wish for a rewrite is told through the flag alone.
    EXPECT_EQ(state, SecretRead::Ok);
    EXPECT_TRUE(secretRewriteFlag);
    // The next save writes the new form, which reads back.
    const QString rewritten = encryptSecretString(decryptSecretString(QString::fromLatin1(old)));
    EXPECT_TRUE(rewritten.startsWith("$bs1$"));
    EXPECT_EQ(decryptSecretString(rewritten), "old password");

    // Raw (not base64) old values, and the plain text ending at a zero byte.
    ScrambleContext ctx;
    const QByteArray key = legacySecretKey();
    ctx.setKey(reinterpret_cast<const uchar*>(key.constData()), 16);
    const QByteArray plain("ab\0cd", 5);
    const uchar* raw = ctx.scramble(reinterpret_cast<const uchar*>(plain.constData()), 5);
    // The raw form is 5 + 4 = 9 bytes. All five text bytes unscramble, but the result stops at the
    // zero, leaving "ab".
    EXPECT_EQ(decryptSecret(QByteArray(reinterpret_cast<const char*>(raw), 9), false), "ab");
}

TEST_F(SecretsTest, LegacyKeyIsASetting)
{
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    // 32 hex digits make the 16 bytes a legacy key needs.
    const QByteArray other = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    settings.setValue("Security/LegacySecretKey", QString::fromLatin1(other.toHex()));
    // Must be made before the settings are handed over, while legacySecretKey() still returns the
    // default.
    const QByteArray underDefault = legacyForm("pw one", legacySecretKey());
    setLegacySecretSettings(&settings);
    EXPECT_EQ(legacySecretKey(), other);
    EXPECT_EQ(decryptSecret(legacyForm("pw two", other), true), "pw two");
    SecretRead state = SecretRead::Ok;
    // A configured key replaces the default and is not tried beside it, so values under the
    // default stop being readable.
    EXPECT_EQ(decryptSecret(underDefault, true, &state), QByteArray());
    EXPECT_EQ(state, SecretRead::Unreadable);
    // The setting is looked up again on each call, so no second setLegacySecretSettings is needed.
    // Text that is not hex yields a 16-byte key other than the configured one.
    settings.setValue("Security/LegacySecretKey", "not hex");
    EXPECT_EQ(legacySecretKey().size(), 16);
    EXPECT_NE(legacySecretKey(), other);
}

TEST_F(SecretsTest, UnreadableIsToldApartFromNotSet)
{
    const QByteArray stored = encryptSecret("mine", true);
    // The damaged tag case changes the third character from the end, because base64 padding can
    // take up the last two. It writes 'B' over an 'A' and 'A' over anything else, so the value is
    // sure to differ.
    struct Case {
        const char* what;
        QByteArray value;
    } cases[] = {
        { "plain text", "ftp://user@host/" },
        { "damaged tag",
            QByteArray(stored).replace(stored.size() - 3, 1, stored.at(stored.size() - 3) == 'A' ? "B" : "A") },
        { "cut short", stored.left(20) },
        { "not base64 after the prefix", "$bs1$!!!!" },
        { "old form, short", QByteArray("AQID").toBase64() },
        { "old form, bad CRC",
            [] {
                QByteArray b = QByteArray::fromBase64(legacyForm("password", legacySecretKey()));
                // Index 6 is the third character of the text, after the 4 leading bytes, so the
                // format still looks right and the CRC has to notice the change.
                b[6] = char(b[6] ^ 1);
                return b.toBase64();
            }() },
        { "old form, not starting with 1", QByteArray("\x02\x01\x02\x03\x04\x05").toBase64() },
    };
    for (const Case& c : cases) {
        // Set to Ok before each call so that Unreadable must come from decryptSecret.
        SecretRead state = SecretRead::Ok;
        EXPECT_EQ(decryptSecret(c.value, true, &state), QByteArray()) << c.what;
        EXPECT_EQ(state, SecretRead::Unreadable) << c.what;
    }

    // Another installation's key: same text, other key file.
    xplatform::instance().setKeyStoreFile(dir.filePath("other/installation.key"));
    SecretRead state = SecretRead::Ok;
    EXPECT_EQ(decryptSecret(stored, true, &state), QByteArray());
    EXPECT_EQ(state, SecretRead::Unreadable);
    EXPECT_FALSE(QFile::exists(dir.filePath("other/installation.key"))); // reading makes no key
    xplatform::instance().setKeyStoreFile(keyFile);
    // Going back to the first key file makes the value readable again: the failed read harmed
    // neither the value nor the key.
    EXPECT_EQ(decryptSecret(stored, true), "mine");
}

TEST_F(SecretsTest, BadKeyFilesAreNeverReplaced)
{
    const QByteArray stored = encryptSecret("kept", true);
    QFile f(keyFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Kept to prove later that the damaged file was left byte for byte as it was.
    const QByteArray key = f.readAll();
    f.close();

    // Too open: still used, made private.
    ::chmod(QFile::encodeName(keyFile).constData(), 0644);
    // The path is set again after each change on disk, so the checks do not rest on a key the
    // store may already hold.
    xplatform::instance().setKeyStoreFile(keyFile);
    EXPECT_EQ(decryptSecret(stored, true), "kept");
    EXPECT_EQ(modeOf(keyFile), 0600u);

    // Damaged: nothing reads, nothing is written, the file stays as it is.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    // One extra byte makes the file 33 bytes long instead of 32, which is enough to make the key
    // unusable.
    f.write("x");
    f.close();
    xplatform::instance().setKeyStoreFile(keyFile);
    EXPECT_EQ(decryptSecret(stored, true), QByteArray());
    // Encryption must fail too. Making a fresh key here would overwrite the file and lose every
    // value stored under the old one.
    EXPECT_EQ(encryptSecret("new", true), QByteArray());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), key + "x");
    f.close();

    // No place for a key: encrypt fails instead of writing a weak form.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent of this path is an ordinary file, so no folder or key can be created there.
    xplatform::instance().setKeyStoreFile(dir.filePath("blocker/installation.key"));
    EXPECT_EQ(encryptSecret("new", true), QByteArray());
}

TEST_F(SecretsTest, NoPasswordInSettingsFileOrLog)
{
    const QString logPath = dir.filePath("log.txt");
    log_configure(4, QFile::encodeName(logPath).constData());
    // Routes Qt messages through the program's own handler, so that they reach the log file
    // searched below.
    qInstallMessageHandler(brenvaMessageHandler);

    const QString password = QStringLiteral("Hunter2-Zebra-Password");
    {
        QSettings settings(dir.filePath("studio.brup"), QSettings::IniFormat);
        settings.setValue("Options/eDefaultUser", encryptSecretString(password));
        // Writes the file now; it is also needed on disk below, where its path is used as if it
        // were a folder to make the key store fail.
        settings.sync();
        EXPECT_EQ(decryptSecretString(settings.value("Options/eDefaultUser").toString()), password);
        // Paths that log: an unreadable value and an unusable key store.
        decryptSecretString(encryptSecretString(password).chopped(4) + "AAAA");
        xplatform::instance().setKeyStoreFile(dir.filePath("studio.brup/nothere.key"));
        encryptSecretString(password);
        xplatform::instance().setKeyStoreFile(keyFile);
    }
    // Flushed before the file is read, or late lines would escape the search.
    log_flush();
    qInstallMessageHandler(nullptr);

    QFile ini(dir.filePath("studio.brup"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray iniText = ini.readAll();
    // Shows that the setting was really written; without it the two checks that follow would pass
    // on an empty file.
    EXPECT_TRUE(iniText.contains("eDefaultUser"));
    EXPECT_FALSE(iniText.contains(password.toUtf8()));
    EXPECT_FALSE(iniText.contains(password.toUtf8().toBase64()));

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    // Likewise proves that the failing key store did log something.
    EXPECT_TRUE(logText.contains("KeyStore")) << logText.constData();
    EXPECT_FALSE(logText.contains(password.toUtf8()));
    // The base64 form is searched as well, since an encoded password is as readable as a plain
    // one.
    EXPECT_FALSE(logText.contains(password.toUtf8().toBase64()));
    // Detaches the log from a file that vanishes with the temporary folder.
    log_configure(0, nullptr);
}
