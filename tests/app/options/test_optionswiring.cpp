// The Options dialog inside a whole main window: how a user opens it, its update button, and
// backup and restore driven from its buttons through the file choosers and the password box.

#include "app/main/stationwindows.h"
#include "app/options/optionsdialog.h"
#include "app/options/provisioningsource.h"
#include "app/optionswiring.h"
#include "app/services/xplatform.h"
#include "app/shellmain.h"
#include "controller/clivelib.h"
#include "controller/net/fakehttp.h"
#include "controller/net/upnpio.h"
#include "phonebook/connectionwizard.h"
#include "settings/optioncatalogue.h"
#include "settings/settingsfile.h"
#include "tests/common/qtwait.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QRadioButton>
#include <QSettings>
#include <QSoundEffect>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace
{

class CountingSource final : public ProvisioningSource
{
public:
    int requests = 0;
    void requestConfig() override { ++requests; }
};

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every stored key but the window places, which showing and hiding the dialog rewrites.
std::map<QString, QString> storedOptions(const QString& path)
{
    QSettings s(path, QSettings::IniFormat);
    std::map<QString, QString> out;
    for (const QString& k : s.allKeys())
        if (!k.startsWith("Geometry/"))
            out[k] = s.value(k).toString();
    return out;
}

} // namespace

// What the stand-in user saw while answering.
struct Answers {
    QStringList boxes, prompts;
    int fileChoosers = 0;
};

class BackupTest : public OptionsWiringTest
{
protected:
    // Opens the dialog, presses one of its buttons and answers each box (file, password) until the
    // main window has shown its result.
    Answers pressAnswering(const char* button, const QString& file, const QString& password)
    {
        ModalAnswerer user;
        user.saveAs = user.openFile = file;
        user.password = password;
        w->ShowOptions();
        option<QPushButton>(button)->click();
        EXPECT_FALSE(w->options()->isVisible()) << "the dialog closes before its chooser opens";
        QTest::qWaitFor([&] { return !user.boxes.isEmpty(); }, 10000);
        return { user.boxes, user.prompts, user.fileChoosers };
    }
};

TEST_F(OptionsWiringTest, LiveWindowSettingsButtonLeadsToTheOptions)
{
    auto* button = w->liveWindow()->widget()->findChild<QPushButton*>("Settings");
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_SOON(QApplication::activePopupWidget() != nullptr, 2000);
    auto* file = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(file, nullptr);
    // The Options entry hangs in a submenu of the menu the button opened.
    QAction* entry = nullptr;
    for (QAction* a : file->actions())
        if (a->menu() && a->menu()->actions().contains(w->findChild<QAction*>("actionOptions")))
            entry = w->findChild<QAction*>("actionOptions");
    ASSERT_NE(entry, nullptr) << "no Options entry below the settings button";
    EXPECT_TRUE(entry->isEnabled());
    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        QTest::qWait(100);
        w->grab().save(out + "/settings-button-window.png");
        file->grab().save(out + "/settings-button-menu.png");
    }
    file->close();
    entry->trigger();
    EXPECT_TRUE(w->options()->isVisible());
    w->HideOptions();

    // The connection wizard's way in opens the Network page.
    w->findChild<QAction*>("actionConnection_Wizard")->trigger();
    ConnectionWizard* wizard = w->stationWindows()->wizard();
    ASSERT_NE(wizard, nullptr);
    emit wizard->SelectNetwork();
    EXPECT_TRUE(w->options()->isVisible());
    EXPECT_EQ(option<QTabWidget>("tabWidget")->currentIndex(), w->options()->networkTabIndex());
}

TEST_F(OptionsWiringTest, UnusableRecordingFolderReopensTheRecordingPage)
{
    ModalAnswerer user;
    emit w->lib()->DefaultRecordingFolderError("/media/<b>card</b> & co");
    ASSERT_SOON(!user.boxes.isEmpty(), 5000);
    EXPECT_EQ(user.boxes.first(),
        "Error|A recording can not be created at this location:<br><b>/media/&lt;b&gt;card&lt;/b&gt; &amp; co</b><br>"
        "Please choose a different recording location in Options");
    EXPECT_TRUE(w->options()->isVisible());
    EXPECT_EQ(option<QTabWidget>("tabWidget")->currentIndex(), w->options()->recordingTabIndex());
}

// The public-address look-up as a user sets it up: the IP-echo service typed on the Network
// page is asked once UPnP is on; an address the look-up cannot speak to is refused.
TEST_F(OptionsWiringTest, IpEchoServiceFromTheNetworkPage)
{
    FakeHttp echo([](const QByteArray&) { return FakeHttp::Answer { "HTTP/1.1 200 OK\r\n\r\n198.51.100.7\r\n" }; });
    w->ShowOptions();
    auto* field = option<QLineEdit>("ipEchoService");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->text().isEmpty()) << "off until the user names one";

    for (const char* refused : { "ftp://echo.example.org/ip", "https://echo.example.org/ip", "a b" }) {
        field->setText(refused);
        option<QPushButton>("OK")->click();
        EXPECT_TRUE(w->options()->isVisible()) << refused;
    }
    field->setText(QStringLiteral("127.0.0.1:%1").arg(echo.port()));
    option<QCheckBox>("UPNP")->setChecked(true);
    option<QPushButton>("OK")->click();
    ASSERT_SOON(!w->options()->isVisible(), 2000);
    EXPECT_EQ(readOption("Options/IpEchoService", *w->settings()).toString(),
        QStringLiteral("127.0.0.1:%1").arg(echo.port()));
    ASSERT_NE(w->lib()->upnp(), nullptr);
    // (Discovery asks only while no public address is known; this machine may have one.)
    w->lib()->upnp()->requestWanAddress();
    ASSERT_TRUE(waitFor([&] { return !w->lib()->upnp()->echo().isNull(); }, 5000));
    EXPECT_EQ(w->lib()->upnp()->echo(), QHostAddress(QStringLiteral("198.51.100.7")));
    EXPECT_TRUE(echo.requests().first().startsWith("GET /ip HTTP/1.1\r\n"));

    // Off again.
    w->ShowOptions();
    EXPECT_EQ(field->text(), QStringLiteral("127.0.0.1:%1").arg(echo.port()));
    field->clear();
    option<QCheckBox>("UPNP")->setChecked(false);
    option<QPushButton>("OK")->click();
    EXPECT_TRUE(readOption("Options/IpEchoService", *w->settings()).toString().isEmpty());
}

TEST_F(OptionsWiringTest, UpdateButtonAsksTheProvisioningSourceLater)
{
    auto* update = option<QPushButton>("update_config");
    auto* label = option<QLabel>("config_lastloaded");
    update->click(); // nobody to ask: only the label changes
    EXPECT_EQ(label->text(), "Loading...");

    auto source = std::make_unique<CountingSource>();
    w->setProvisioningSource(source.get());
    update->click();
    EXPECT_EQ(source->requests, 0) << "asked from the event loop, not inside the click";
    ASSERT_SOON_EQ(source->requests, 1, 2000);
    w->setProvisioningSource(source.get()); // set twice: still one request per click
    update->click();
    ASSERT_SOON_EQ(source->requests, 2, 2000);
    QTest::qWait(50);
    EXPECT_EQ(source->requests, 2);

    source.reset(); // a source that went away is not called
    update->click();
    QTest::qWait(50);
    w->setProvisioningSource(nullptr);
}

TEST_F(OptionsWiringTest, SkinRadiosShowTheirPreviews)
{
    for (const char* name : { "radioTheme0", "radioTheme1", "radioTheme2", "radioTheme3" }) {
        auto* radio = option<QRadioButton>(name);
        ASSERT_FALSE(radio->icon().isNull()) << name;
        const QSize size = radio->iconSize();
        EXPECT_NEAR(size.height(), 2 * size.width(), 1) << name << ": 6 x 12 font units";
        const QImage picture = radio->icon().pixmap(size).toImage();
        ASSERT_FALSE(picture.isNull()) << name;
        EXPECT_GT(qAlpha(picture.pixel(size.width() / 2, size.height() / 2)), 0) << name << " draws nothing";
    }
    // Four different pictures.
    QSet<QByteArray> seen;
    for (const char* name : { "radioTheme0", "radioTheme1", "radioTheme2", "radioTheme3" }) {
        const QImage img = option<QRadioButton>(name)->icon().pixmap(QSize(40, 80)).toImage();
        seen.insert(QByteArray(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), 4);

    // The row is never shown in the dialog; BRENVA_SCREENSHOTS gets it alone for a look.
    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        QWidget* row = option<QWidget>("frameThemes");
        QWidget* home = row->parentWidget();
        row->setParent(nullptr);
        row->show();
        QTest::qWait(100);
        row->grab().save(out + "/options-skins.png");
        row->hide();
        row->setParent(home);
    }
}

// A password is masked also while it is typed: someone beside the screen reads nothing.
TEST_F(OptionsWiringTest, PasswordsAreMaskedWhileTyped)
{
    w->ShowOptions();
    for (const char* name : { "FTP_uploadPassword", "Password", "uploadPassword", "pbpassword", "extra_id_Password" }) {
        SCOPED_TRACE(name);
        auto* field = option<QLineEdit>(name);
        field->setEnabled(true);
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, QStringLiteral("s3cret"));
        EXPECT_EQ(field->text(), "s3cret");
        EXPECT_FALSE(field->displayText().contains("s3cret")) << field->displayText().toStdString();
        EXPECT_EQ(field->displayText().size(), 6);
    }
}

TEST_F(OptionsWiringTest, RingTonesComeFromTheSoundTheme)
{
    const QString theme = "/usr/share/sounds/freedesktop/stereo";
    if (!QFileInfo(theme + "/phone-incoming-call.oga").isFile())
        GTEST_SKIP() << "the freedesktop sound theme is not installed (scripts/setup.sh installs it)";
    w->ShowOptions();
    auto* tones = option<QComboBox>("ringtones");
    ASSERT_GT(tones->count(), 2);
    EXPECT_EQ(tones->itemText(0), "QIRA Default");
    EXPECT_EQ(tones->itemData(0).toString(), "qrc:/files/ringtone.wav");
    const int call = tones->findText("phone-incoming-call");
    ASSERT_GE(call, 0);
    EXPECT_EQ(tones->itemData(call).toString(), theme + "/phone-incoming-call.oga");
    for (int i = 1; i < tones->count(); ++i)
        EXPECT_TRUE(QFileInfo(tones->itemData(i).toString()).isFile()) << tones->itemText(i).toStdString();

    if (const QString out = qEnvironmentVariable("BRENVA_SCREENSHOTS"); !out.isEmpty()) {
        option<QTabWidget>("tabWidget")->setCurrentWidget(option<QWidget>("tab_SIP"));
        tones->setCurrentIndex(call);
        QTest::qWait(100);
        w->options()->grab().save(out + "/options-ringtones.png");
    }
    // Play tries the chosen tone once through the platform object's ring tone.
    xplatform& x = xplatform::instance();
    tones->setCurrentIndex(0);
    option<QPushButton>("playRingTone")->click();
    ASSERT_NE(x.soundEffect(), nullptr);
    EXPECT_EQ(x.soundEffect()->source(), QUrl("qrc:/files/ringtone.wav"));
    EXPECT_EQ(x.soundEffect()->loopCount(), 1);
    tones->setCurrentIndex(call);
    option<QPushButton>("playRingTone")->click();
    EXPECT_EQ(x.soundEffect(), nullptr) << "one tone at a time";
    ASSERT_NE(x.ringPlayer(), nullptr);
    EXPECT_EQ(x.ringPlayer()->source(), QUrl::fromLocalFile(theme + "/phone-incoming-call.oga"));
    EXPECT_EQ(x.ringPlayer()->loops(), 1);
    x.RingTone(false, false);
    EXPECT_EQ(x.ringPlayer(), nullptr);

    // The chosen tone is what OK stores, and the next show selects it again.
    tones->setCurrentIndex(call);
    option<QPushButton>("OK")->click();
    ASSERT_SOON(!w->options()->isVisible(), 2000);
    EXPECT_EQ(readOption("Options/SipRingtoneName", *w->settings()).toString(), theme + "/phone-incoming-call.oga");
    w->ShowOptions();
    EXPECT_EQ(tones->currentText(), "phone-incoming-call");
}

TEST_F(BackupTest, FromTheDialogButtonsAndBack)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath("studio-backup.zip");
    const QString settingsFile = w->settings()->fileName();

    // Something to keep: a server and a password with a comma and non-ASCII, through OK.
    w->ShowOptions();
    option<QLineEdit>("sipserveredit")->setText("sip.backup.example");
    option<QLineEdit>("Password")->setText("pä,ss wörd");
    option<QPushButton>("OK")->click();
    ASSERT_SOON(!w->options()->isVisible(), 2000);
    ASSERT_EQ(readOption("Options/DefaultSipServer", *w->settings()).toString(), "sip.backup.example");

    const Answers backup = pressAnswering("BackupData", archive, "right-one");
    EXPECT_EQ(backup.fileChoosers, 1);
    EXPECT_EQ(backup.prompts, QStringList { "Backup data" });
    ASSERT_EQ(backup.boxes.size(), 1);
    EXPECT_TRUE(backup.boxes.first().startsWith("Backup data done|")) << backup.boxes.first().toStdString();
    ASSERT_TRUE(QFileInfo(archive).isFile());
    EXPECT_TRUE(fileBytes(archive).startsWith("PK")) << "a ZIP archive";
    EXPECT_FALSE(fileBytes(archive).contains("right-one"));

    // A wrong password restores nothing and says so.
    syncSettingsFile(*w->settings());
    const auto before = storedOptions(settingsFile);
    ASSERT_GT(before.size(), 10u);
    const Answers wrong = pressAnswering("RestoreData", archive, "wrong-one");
    EXPECT_EQ(wrong.prompts, QStringList { "Restore data" });
    EXPECT_EQ(wrong.boxes, QStringList { "Restore data error|Wrong password" });
    syncSettingsFile(*w->settings());
    EXPECT_EQ(storedOptions(settingsFile), before);

    // A fresh installation: the settings file is gone and the program starts on defaults.
    w.reset();
    ASSERT_TRUE(QFile::remove(settingsFile));
    start();
    ASSERT_EQ(w->settings()->fileName(), settingsFile);
    ASSERT_NE(readOption("Options/DefaultSipServer", *w->settings()).toString(), "sip.backup.example");
    const Answers right = pressAnswering("RestoreData", archive, "right-one");
    // The backup carries the keys of the installation it came from: taking them is asked first
    // (answered No here); being the same folder, where to restore is not asked.
    ASSERT_EQ(right.boxes.size(), 2) << right.boxes.join('\n').toStdString();
    EXPECT_TRUE(right.boxes.first().contains("Restore these too?")) << right.boxes.first().toStdString();
    EXPECT_TRUE(right.boxes.last().startsWith("Restore data done|")) << right.boxes.last().toStdString();
    QSettings restored(settingsFile, QSettings::IniFormat);
    EXPECT_EQ(readOption("Options/DefaultSipServer", restored).toString(), "sip.backup.example");
    EXPECT_EQ(readOption("Options/eDefaultPassword", restored).toString(), "pä,ss wörd");
    EXPECT_FALSE(fileBytes(settingsFile).contains("ss w")) << "the password is stored enciphered";
    QTest::qWait(400); // the restart request after a restore runs out harmlessly here
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
