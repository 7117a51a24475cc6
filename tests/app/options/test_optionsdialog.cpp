// The Options dialog on a settings file of its own: what each show puts into the controls,
// what OK writes (and refuses), what Cancel leaves alone, the server and identity lists, and
// the network page inside a namespace with known interfaces.

#include "app/options/networkinfo.h"
#include "app/options/optionsdialog.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"
#include "ipc/secrets.h"
#include "settings/listrows.h"
#include "settings/optioncatalogue.h"
#include "settings/optionstore.h"
#include "settings/settingsfile.h"

#include "../../controller/netns.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <map>

void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace
{

// What typing does to a line edit: its text changes and it says it was edited.
void typeInto(QLineEdit* e, const QString& text)
{
    e->setText(text);
    emit e->textEdited(text);
}

class OptionsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        xplatform::instance().setKeyStoreFile(dir.filePath("key/installation.key"));
        secretRewriteFlag = false;
        QDir().mkpath(dir.filePath("data"));
        QDir().mkpath(dir.filePath("rec"));
    }
    void TearDown() override
    {
        dialog.reset();
        xplatform::instance().setSettings(nullptr);
        settings.reset();
        xplatform::instance().setKeyStoreFile(QString());
    }

    QString path() const { return dir.filePath("data/studio.brup"); }

    // A settings file that keeps the program's folders inside the test folder.
    void writeBase(const std::map<QString, QVariant>& extra = {})
    {
        auto s = openSettingsFile(path());
        s->setValue("Options/LogDir", dir.filePath("logs"));
        s->setValue("Options/DefaultRecordingFolder", dir.filePath("rec"));
        for (const auto& [k, v] : extra)
            s->setValue(k, v);
        syncSettingsFile(*s);
    }
    void writeSecret(const char* key, const QString& plain)
    {
        auto s = openSettingsFile(path());
        ASSERT_TRUE(writeOption(key, plain, *s));
        syncSettingsFile(*s);
    }

    // A new dialog on the file, as at program start.
    Options& start(CLiveLib* lib = nullptr)
    {
        dialog.reset();
        settings = openSettingsFile(path());
        xplatform::instance().setSettings(settings.get());
        dialog = std::make_unique<Options>(*settings, lib, nullptr);
        dialog->setSoundSchemeFolder(dir.filePath("sounds"));
        dialog->updateTabs();
        return *dialog;
    }

    // Every key of the file with its plain value (enciphered ones deciphered: their stored
    // text changes with each write).
    std::map<QString, QString> plainFile()
    {
        syncSettingsFile(*settings);
        QSettings s(path(), QSettings::IniFormat);
        std::map<QString, QString> out;
        for (const QString& k : s.allKeys()) {
            const OptionKey* o = findOption(k.toLatin1().constData());
            QString v = s.value(k).toString();
            if (o && o->type == OptionType::Secret)
                v = decryptSecretString(v);
            out[k] = v;
        }
        return out;
    }

    static std::vector<QString> changedKeys(const std::map<QString, QString>& a, const std::map<QString, QString>& b)
    {
        std::vector<QString> out;
        for (const auto& [k, v] : b)
            if (!a.count(k) || a.at(k) != v)
                out.push_back(k);
        for (const auto& [k, v] : a)
            if (!b.count(k))
                out.push_back(k);
        std::sort(out.begin(), out.end());
        return out;
    }

    template <class T> T* w(const char* name) { return dialog->findChild<T*>(QLatin1String(name)); }

    void pressOk() { QTest::mouseClick(w<QPushButton>("OK"), Qt::LeftButton); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<Options> dialog;
};

TEST_F(OptionsDialogTest, OneChangePerPageWritesExactlyItsKeyAndCancelWritesNothing)
{
    writeBase();
    Options& d = start();
    d.show();
    QSignalSpy newOptions(&d, &Options::NewOptions);
    QSignalSpy hideme(&d, &Options::hideme);
    pressOk(); // the first OK writes every key the dialog owns
    ASSERT_EQ(newOptions.size(), 1);
    d.hide();
    const auto before = plainFile();

    d.show();
    w<QCheckBox>("rt_clock")->setChecked(!w<QCheckBox>("rt_clock")->isChecked()); // General
    w<QCheckBox>("AutoUpdateCheck")->setChecked(false); // Config
    w<QCheckBox>("autoRecord")->setChecked(true); // Recording
    w<QLineEdit>("sipserveredit")->setText("sip.example.org:5070"); // SIP
    w<QLineEdit>("FTP_reporter")->setText("Zoë Reporter"); // Upload
    w<QCheckBox>("UPNP")->setChecked(true); // Network
    w<QLineEdit>("embername")->setText("Studio 2"); // Instance
    w<QLineEdit>("Password")->setText("pass,word"); // a secret
    pressOk();
    EXPECT_EQ(newOptions.size(), 2);
    EXPECT_EQ(hideme.size(), 2);
    const auto after = plainFile();
    std::vector<QString> expected
        = { "Options/AutoCheckUpdates", "Options/AutoRecordOn", "Options/DefaultSipServer", "Options/EnableUPNP",
              "Options/Ember/Name", "Options/ShowClock", "Options/eDefaultPassword", "Upload/FTP/Reporter" };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changedKeys(before, after), expected);
    EXPECT_EQ(after.at("Options/eDefaultPassword"), "pass,word");
    EXPECT_EQ(after.at("Upload/FTP/Reporter"), "Zoë Reporter");
    {
        QSettings raw(path(), QSettings::IniFormat);
        EXPECT_FALSE(raw.value("Options/eDefaultPassword").toString().contains("pass")) << "stored enciphered";
    }

    // Cancel: edits everywhere, nothing reaches the file or the main window.
    d.show();
    w<QLineEdit>("sipserveredit")->setText("other.example.org");
    w<QCheckBox>("cpuinfo")->setChecked(true);
    w<QLineEdit>("rtpportedit")->setText("6000");
    w<QPushButton>("newServer")->click();
    QTest::mouseClick(w<QPushButton>("Cancel"), Qt::LeftButton);
    EXPECT_EQ(newOptions.size(), 2);
    EXPECT_TRUE(changedKeys(after, plainFile()).empty());
    // The next show brings the held values back.
    d.hide();
    d.show();
    EXPECT_EQ(w<QLineEdit>("sipserveredit")->text(), "sip.example.org:5070");
    EXPECT_FALSE(w<QCheckBox>("cpuinfo")->isChecked());
    EXPECT_EQ(w<QComboBox>("servers")->count(), 1);
}

TEST_F(OptionsDialogTest, EachShowRefillsTheControlsFromTheFile)
{
    writeBase({ { "Options/ThemeStyle", 7 }, { "Options/ShowClock", true }, { "Options/SilenceDetectLevel", -60 },
        { "Options/RtpTimeOutAlarm", 3 }, { "Options/LoggingLevel", 2 }, { "Options/LoggingDays", 4 },
        { "Options/LanguageSet6", 94 }, { "Options/ReturnStreamRecording", 1 }, { "Options/RecordNrChannels", 1 },
        { "Options/RecordNrBits", 20 }, { "Options/AutoLoadRecording", true }, { "Options/AutoPlayFile", true },
        { "Options/FadeType", 7 }, { "Options/onLeavingEditor", 1 }, { "Options/DefaultSipServer", "sip.example.org" },
        { "Options/SipDisplayname", "Studio Zwei" }, { "Options/RTPPort", "5010" }, { "Options/EnableIPV6", 1 },
        { "Options/AutoAnswer", true }, { "Options/SipAnswerTimout", 86400 }, { "Options/RtpTimeOut", 2 },
        { "Options/ShowSipDisplayName", true }, { "Options/EnablePhoneUI", true }, { "Upload/FTP/On", true },
        { "Upload/FTP/Country", "CH" }, { "Options/Ember/Port", 9100 }, { "Options/Ember/GroupTag", 12 },
        { "Options/AutoGrid", 12 }, { "Options/ProductionUrl", "localhost" }, { "Options/ConfigLoaded", "today" },
        { "Options/SIP/ExtraIDOn", 1 } });
    writeSecret("Options/eDefaultUser", "anne");
    writeSecret("Options/epbPassword", "pb secret");
    writeSecret("Upload/FTP/User", "ftpuser");

    Options& d = start();
    d.show();
    struct Check {
        const char* object;
        QVariant expected; // text for edits and labels, bool for buttons, index for combo boxes
    };
    const Check checks[] = {
        { "radioSystemTheme", true },
        { "rt_clock", true },
        { "editSilenceLevel", "60" },
        { "checkSilenceDetect", false },
        { "rtp_alarm", 3 },
        { "LoggingLevel", 2 },
        { "LoggingDays", 4 },
        { "logfilelocation", dir.filePath("logs") },
        { "LanguageSet", 2 }, // German, after English and the system locale
        { "comboRecord", 3 }, // "OUT and IN stream Mix" holds mode 1
        { "checkMono", true },
        { "check24bit", true },
        { "autoloadrec", true },
        { "autoplayfile", false }, // off while recordings load automatically
        { "editFadeType", 2 },
        { "checkEditorSave", true },
        { "recordinglocation", dir.filePath("rec") },
        { "User", "anne" },
        { "sipserveredit", "sip.example.org" },
        { "sipdisplayname", "Studio Zwei" },
        { "rtpportedit", "5010" },
        { "ipv6", true },
        { "autoanswer", true },
        { "sip_answertimeout", 6 },
        { "rtp_timeout", 2 },
        { "showDisplayName", true },
        { "phoneUI", true },
        { "extra_id_on", true },
        { "pbpassword", "pb secret" },
        { "FTP", true },
        { "FTP_country", "CH" },
        { "FTP_uploadUser", "ftpuser" },
        { "emberport", "9100" },
        { "checkAutoGrid", true },
        { "poscolumns", "12" },
        { "checkMXremote", true },
        { "checkMXlocal", false },
        { "mxremoteurl", "localhost" },
        { "config_lastloaded", "Last loaded: today" },
        { "checkGuestNotification", false },
        { "stationsNrMax", 0 },
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.object);
        QWidget* widget = w<QWidget>(c.object);
        ASSERT_NE(widget, nullptr);
        if (auto* e = qobject_cast<QLineEdit*>(widget))
            EXPECT_EQ(e->text(), c.expected.toString());
        else if (auto* b = qobject_cast<QAbstractButton*>(widget))
            EXPECT_EQ(b->isChecked(), c.expected.toBool());
        else if (auto* box = qobject_cast<QComboBox*>(widget))
            EXPECT_EQ(box->currentIndex(), c.expected.toInt());
        else if (auto* l = qobject_cast<QLabel*>(widget))
            EXPECT_EQ(l->text(), c.expected.toString());
    }
    EXPECT_EQ(w<QFrame>("EmberTagColor")->styleSheet(), "QFrame{background-color: green}");
    EXPECT_FALSE(w<QWidget>("servers")->isHidden());
    EXPECT_EQ(w<QTabWidget>("tabWidget")->indexOf(w<QWidget>("tab_LivePages")), -1);

    // A mode that is not in the list leaves no item current; edits left with Cancel come back.
    settings->setValue("Options/onLeavingEditor", 0); // the editor writes it; read on each show
    w<QLineEdit>("sipdisplayname")->setText("changed");
    w<QPushButton>("Cancel")->click();
    d.hide();
    d.show();
    EXPECT_EQ(w<QLineEdit>("sipdisplayname")->text(), "Studio Zwei");
    EXPECT_TRUE(w<QRadioButton>("checkEditorCancel")->isChecked());
}

TEST_F(OptionsDialogTest, OkRefusesBadFieldsAndWritesNothing)
{
    writeBase();
    Options& d = start();
    d.show();
    pressOk();
    d.hide();
    const auto stored = plainFile();
    struct Bad {
        const char* field;
        const char* text;
    };
    const Bad cases[] = {
        { "rtpportedit", "70000" },
        { "rtpportedit", "5004; rm" },
        { "emberport", "0" },
        { "emberport", "abc" },
        { "editSilenceLevel", "-x" },
        { "sipserveredit", "sip server.example" },
        { "sipserveredit", "host:99999" },
        { "pbURL", "https://exa mple.org/book" },
        { "FTP_uploadURL", "ftp://host\tname" },
        { "recordinglocation", "/proc/not-here" },
    };
    QSignalSpy newOptions(&d, &Options::NewOptions);
    for (const Bad& b : cases) {
        SCOPED_TRACE(std::string(b.field) + " = " + b.text);
        d.show();
        w<QLineEdit>(b.field)->setText(QString::fromUtf8(b.text));
        pressOk();
        EXPECT_EQ(d.invalidField(), w<QWidget>(b.field));
        EXPECT_TRUE(w<QLineEdit>(b.field)->property("invalid").toBool());
        EXPECT_EQ(w<QTabWidget>("tabWidget")->currentWidget(), [&] {
            for (QWidget* p = w<QWidget>(b.field); p; p = p->parentWidget())
                if (w<QTabWidget>("tabWidget")->indexOf(p) >= 0)
                    return p;
            return static_cast<QWidget*>(nullptr);
        }()) << "the page of the field is shown";
        EXPECT_TRUE(d.isVisible());
        d.hide();
    }
    EXPECT_EQ(newOptions.size(), 0);
    EXPECT_TRUE(changedKeys(stored, plainFile()).empty());

    // A refused identity server selects its row; a remote MX address is checked only when used.
    d.show();
    w<QLineEdit>("extra_id_server")->setText("bad host");
    w<QPushButton>("add_id")->click();
    w<QCheckBox>("checkMXremote")->setChecked(false);
    w<QLineEdit>("mxremoteurl")->setText("not checked at all");
    pressOk();
    EXPECT_EQ(d.invalidField(), w<QWidget>("extra_id_server"));
    EXPECT_EQ(w<QComboBox>("extra_ids")->currentIndex(), 0);
    w<QLineEdit>("extra_id_server")->setText("sip.example.org");
    pressOk();
    EXPECT_EQ(d.invalidField(), nullptr);
    EXPECT_EQ(newOptions.size(), 1);
}

TEST_F(OptionsDialogTest, ServerAndIdentityListsSurviveARestart)
{
    writeBase({ { "Options/SIP/ExtraIDOn", 1 } });
    {
        Options& d = start();
        d.show();
        auto* servers = w<QComboBox>("servers");
        w<QCheckBox>("FTP")->setChecked(true);
        EXPECT_FALSE(w<QPushButton>("removeServer")->isEnabled()) << "the Default server stays";
        w<QLineEdit>("FTP_uploadURL")->setText("ftp://default.example");
        for (const char* name : { "Archiv, Zürich", "drop", "Studio Ü" }) {
            w<QPushButton>("newServer")->click();
            typeInto(w<QLineEdit>("FTPservername"), QString::fromUtf8(name));
            EXPECT_EQ(servers->currentText(), QString::fromUtf8(name)) << "the item follows the typed name";
            w<QLineEdit>("FTP_uploadURL")->setText("sftp://host.example/in");
            w<QLineEdit>("FTP_uploadPassword")->setText(QString::fromUtf8("pw,%2C ü"));
        }
        // Remove the middle one, rename the first.
        servers->setCurrentIndex(2);
        w<QLineEdit>("FTP_uploadDir")->setText("dropped edits");
        w<QPushButton>("removeServer")->click();
        EXPECT_EQ(servers->count(), 3);
        servers->setCurrentIndex(1);
        w<QLineEdit>("FTPservername")->setText("Archiv, Bern");
        w<QLineEdit>("FTPservername")->editingFinished();

        auto* ids = w<QComboBox>("extra_ids");
        ASSERT_EQ(ids->count(), 1);
        EXPECT_EQ(ids->currentText(), "new");
        typeInto(w<QLineEdit>("extra_id_name"), QString::fromUtf8("Réd, 1"));
        w<QLineEdit>("extra_id_server")->setText("sip.example.org");
        w<QLineEdit>("extra_id_User")->setText(QString::fromUtf8("jürg"));
        w<QLineEdit>("extra_id_Password")->setText("a,b");
        w<QPushButton>("add_id")->click();
        w<QLineEdit>("extra_id_name")->setText("spare"); // no server: stored, not in use
        w<QPushButton>("add_id")->click();
        w<QPushButton>("remove_id")->click();
        EXPECT_EQ(ids->count(), 2);
        pressOk();
        const QList<QByteArray> active = d.store().activeIdentities();
        ASSERT_EQ(active.size(), 1);
        EXPECT_EQ(ExtraIdentityRow::fromRow(QString::fromLocal8Bit(active[0])).password, "a,b");
    }
    // A new run on the same file.
    Options& d = start();
    d.show();
    auto* servers = w<QComboBox>("servers");
    ASSERT_EQ(servers->count(), 3);
    EXPECT_EQ(servers->itemText(1), "Archiv, Bern");
    EXPECT_EQ(servers->itemText(2), QString::fromUtf8("Studio Ü"));
    servers->setCurrentIndex(2);
    EXPECT_EQ(w<QLineEdit>("FTP_uploadPassword")->text(), QString::fromUtf8("pw,%2C ü"));
    EXPECT_EQ(w<QLineEdit>("FTP_uploadURL")->text(), "sftp://host.example/in");
    servers->setCurrentIndex(0);
    EXPECT_EQ(w<QLineEdit>("FTP_uploadURL")->text(), "ftp://default.example");
    EXPECT_EQ(settings->value("Upload/FTP/NrServers").toInt(), 2);

    auto* ids = w<QComboBox>("extra_ids");
    ASSERT_EQ(ids->count(), 2);
    EXPECT_EQ(ids->itemText(0), QString::fromUtf8("Réd, 1"));
    EXPECT_EQ(w<QLineEdit>("extra_id_User")->text(), QString::fromUtf8("jürg"));
    EXPECT_EQ(w<QLineEdit>("extra_id_Password")->text(), "a,b");
    ids->setCurrentIndex(1);
    EXPECT_EQ(w<QLineEdit>("extra_id_name")->text(), "spare");
    // Removing the last identities empties the fields.
    w<QPushButton>("remove_id")->click();
    w<QPushButton>("remove_id")->click();
    EXPECT_EQ(ids->count(), 0);
    EXPECT_TRUE(w<QLineEdit>("extra_id_name")->text().isEmpty());
    EXPECT_TRUE(w<QLineEdit>("extra_id_Password")->text().isEmpty());
}

TEST_F(OptionsDialogTest, StoryDestinationFollowsItsServerRow)
{
    writeBase();
    Options& d = start();
    d.show();
    w<QPushButton>("newServer")->click();
    w<QLineEdit>("FTPservername")->setText("news");
    w<QLineEdit>("FTPservername")->editingFinished();
    auto* dest = w<QComboBox>("STORY_FTP_dest");
    ASSERT_EQ(dest->count(), 2);
    dest->setCurrentIndex(1);
    w<QLineEdit>("FTP_uploadDir")->setText("/other");
    w<QLineEdit>("FTPservername")->editingFinished();
    EXPECT_EQ(dest->currentIndex(), 0) << "a changed row is no longer the chosen destination";
}

TEST_F(OptionsDialogTest, RecordingFolderReachesTheControllerOnlyOnOk)
{
    writeBase();
    CLiveLib lib;
    Options& d = start(&lib);
    const QString before = lib.recordFolder();
    const QString picked = dir.filePath("picked");
    QDir().mkpath(picked);

    d.NewDefaultFolder(picked);
    EXPECT_EQ(w<QLineEdit>("recordinglocation")->text(), picked);
    EXPECT_EQ(lib.recordFolder(), before) << "not before OK";
    w<QPushButton>("Cancel")->click();
    EXPECT_EQ(lib.recordFolder(), before);
    d.hide();

    d.NewDefaultFolder(picked);
    pressOk();
    EXPECT_EQ(lib.recordFolder(), picked);
    EXPECT_EQ(settings->value("Options/DefaultRecordingFolder").toString(), picked);
}

TEST_F(OptionsDialogTest, SmallServicesOfTheDialog)
{
    writeBase({ { "Options/Ember/Port", 9000 } });
    writeSecret("Options/epbUser", "pbuser");
    writeSecret("Options/epbPassword", "pbpw");
    writeSecret("Options/pbURL", "https://book.example/pb");
    writeSecret("Options/pbFixedURL", "https://fixed.example/pb");
    writeSecret("Options/pbFixedUser", "fixeduser");
    Options& d = start();

    QString user = "keep", pw = "keep";
    QString url = "https://other.example";
    d.GetPhonebookCredentials(url, &user, &pw);
    EXPECT_EQ(user, "keep");
    url = "https://book.example/pb";
    d.GetPhonebookCredentials(url, &user, nullptr);
    EXPECT_EQ(user, "keep") << "nothing without both pointers";
    d.GetPhonebookCredentials(url, &user, &pw);
    EXPECT_EQ(user, "pbuser");
    EXPECT_EQ(pw, "pbpw");
    url = "https://fixed.example/pb";
    d.GetPhonebookCredentials(url, &user, &pw);
    EXPECT_EQ(user, "fixeduser");

    // Group tag colours by button name.
    d.show();
    const std::pair<const char*, const char*> tags[]
        = { { "color1", "#646464" }, { "color2", "#f4a506" }, { "color13", "green" } };
    for (const auto& [button, colour] : tags) {
        w<QToolButton>(button)->click();
        EXPECT_EQ(d.emberTagColor(), colour);
        EXPECT_EQ(w<QFrame>("EmberTagColor")->styleSheet(), QString("QFrame{background-color: %1}").arg(colour));
    }

    // The grid from another instance; the Ember+ port from the command line.
    d.setAutoGrid(0);
    d.setAutoGrid(7);
    EXPECT_TRUE(w<QCheckBox>("checkAutoGrid")->isChecked());
    EXPECT_EQ(settings->value("Options/AutoGrid").toInt(), 7);
    d.setEmberPort(9005);
    EXPECT_FALSE(w<QLineEdit>("emberport")->isEnabled());
    pressOk();
    EXPECT_EQ(settings->value("Options/Ember/Port").toInt(), 9005);

    // Exclusive pairs.
    d.show();
    w<QCheckBox>("autoloadrec")->setChecked(false);
    QTest::mouseClick(w<QCheckBox>("autoplayfile"), Qt::LeftButton);
    QTest::mouseClick(w<QCheckBox>("autoloadrec"), Qt::LeftButton);
    EXPECT_FALSE(w<QCheckBox>("autoplayfile")->isChecked());
    QSignalSpy restore(&d, &Options::signalRestoreData);
    d.doRestoreData(QString());
    EXPECT_EQ(restore.size(), 0);
    d.doRestoreData("/tmp/x.zip");
    EXPECT_EQ(restore.size(), 1);
}

TEST(NetworkInfoText, EscapesEveryOutsideText)
{
    NetworkInfoValues v;
    v.interfaceName = "LAN : <img src=x onerror=1>";
    v.localIpv4Text = "192.0.2.5";
    v.localIpv6Text = "2001:db8::5";
    QString t = networkInfoText(v);
    EXPECT_FALSE(t.contains("<img"));
    EXPECT_TRUE(t.contains("&lt;img src=x onerror=1&gt;"));
    EXPECT_TRUE(t.contains("For Network Info, enable UPNP"));

    v.client = true;
    v.errorText = "<b>router said</b>";
    v.route = "192.0.2.5 -> <script>";
    v.routerWanAddress = "100.70.1.2";
    v.routerCount = 1;
    v.publicIpv4OnInterface = true;
    t = networkInfoText(v);
    EXPECT_FALSE(t.contains("<script>"));
    EXPECT_FALSE(t.contains("<b>router said</b>"));
    EXPECT_TRUE(t.contains("<span style=\"color:red;\">yes</span>")) << "a carrier-grade NAT router";
    EXPECT_FALSE(t.contains("local IPv4")) << "the interface owns a public address";
    v.routerWanAddress = "100.128.0.1";
    EXPECT_TRUE(networkInfoText(v).contains("community router: <b>no</b>"));
    v.routerWanAddress.clear();
    EXPECT_TRUE(networkInfoText(v).contains("community router: <b>unknown</b>"));
}

// Runs inside a namespace with one veth pair: veth0 with an IPv4 address, veth1 with only a
// unique-local IPv6 address (which never counts).
TEST_F(OptionsDialogTest, NetworkPageInsideNamespace)
{
    if (!testns::inChild())
        GTEST_SKIP() << "runs inside the namespace";
    writeBase();
    CLiveLib lib;
    Options& d = start(&lib);
    d.show();
    auto* nics = w<QComboBox>("nic_combo_ls");
    QStringList items;
    for (int i = 0; i < nics->count(); ++i)
        items << nics->itemText(i);
    EXPECT_EQ(items, QStringList({ "Default", "LAN : veth0" }));
    EXPECT_EQ(nics->itemData(0).toInt(), -1);

    w<QTabWidget>("tabWidget")->setCurrentIndex(d.networkTabIndex());
    nics->setCurrentIndex(1);
    QMetaObject::invokeMethod(&d, "on_nic_combo_ls_activated", Q_ARG(int, 1));
    const QString text = w<QTextEdit>("net_info")->toPlainText();
    EXPECT_TRUE(text.contains("Network Info for LAN : veth0")) << text.toStdString();
    EXPECT_TRUE(text.contains("local IPv4: 192.0.2.1")) << text.toStdString();
    EXPECT_TRUE(text.contains("For Network Info, enable UPNP"));

    // UPnP on: a client on that interface; without a router the text stays empty until asked.
    w<QCheckBox>("UPNP")->setChecked(true);
    QMetaObject::invokeMethod(&d, "on_UPNP_clicked", Q_ARG(bool, true));
    ASSERT_NE(lib.upnp(), nullptr);
    EXPECT_TRUE(w<QTextEdit>("net_info")->toPlainText().isEmpty());
    EXPECT_FALSE(w<QPushButton>("pushTestPort")->isVisible());
    d.updateUpnpInfo();
    const QString upnp = w<QTextEdit>("net_info")->toPlainText();
    EXPECT_TRUE(upnp.contains("UPnP capable: no")) << upnp.toStdString();
    EXPECT_TRUE(upnp.contains("Network part of community router: unknown")) << upnp.toStdString();
    pressOk();
    EXPECT_EQ(settings->value("Options/Nic").toInt(), nics->itemData(1).toInt());
    EXPECT_TRUE(settings->value("Options/EnableUPNP").toBool());
}

TEST(OptionsNetworkPage, KnownInterfaces)
{
    if (testns::inChild())
        GTEST_SKIP();
    testns::NetNs ns("opt");
    if (ns.name().empty())
        GTEST_SKIP() << "needs root for a network namespace";
    ASSERT_EQ(ns.ip({ "link", "add", "veth0", "type", "veth", "peer", "name", "veth1" }), 0);
    ASSERT_EQ(ns.ip({ "addr", "add", "192.0.2.1/24", "dev", "veth0" }), 0);
    ASSERT_EQ(ns.ip({ "addr", "add", "fd00::1/64", "dev", "veth1", "nodad" }), 0);
    ASSERT_EQ(ns.ip({ "link", "set", "veth0", "up" }), 0);
    ASSERT_EQ(ns.ip({ "link", "set", "veth1", "up" }), 0);
    EXPECT_EQ(ns.runSelf("OptionsDialogTest.NetworkPageInsideNamespace", 60), 0);
}

// With BRENVA_SCREENSHOTS set to a folder: each page as the user sees it.
TEST_F(OptionsDialogTest, Screenshots)
{
    const QByteArray out = qgetenv("BRENVA_SCREENSHOTS");
    if (out.isEmpty())
        GTEST_SKIP();
    writeBase({ { "Upload/FTP/On", true }, { "Options/SIP/ExtraIDOn", 1 } });
    Options& d = start();
    d.show();
    auto* tabs = w<QTabWidget>("tabWidget");
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(100);
        d.grab().save(QString::fromLocal8Bit(out) + QString("/options-%1.png").arg(tabs->widget(i)->objectName()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The program's folders (music, documents) stay inside a folder of the test.
    static QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
