// The main window in this process: what it owns, what its menus offer and where a changed
// setting goes.

#include "app/live/callwarning.h"
#include "app/live/studiowindow.h"
#include "app/main/commandline.h"
#include "app/main/mainwindow.h"
#include "app/main/stationwindows.h"
#include "app/main/windowtable.h"
#include "app/media/answering/answer.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/player/player.h"
#include "app/media/upload/upload.h"
#include "app/options/choosevideoio.h"
#include "app/options/optionsdialog.h"
#include "app/services/programhost_app.h"
#include "app/services/urihandover.h"
#include "app/services/xplatform.h"
#include "app/shellmain.h"
#include "app/tools/aboutwindow.h"
#include "app/tools/infowindow.h"
#include "app/tools/keycommands.h"
#include "app/tools/logviewer.h"
#include "app/tools/toolwindows.h"
#include "audio/ndibase.h"
#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "controller/modulcp2104.h"
#include "engine/station.h"
#include "engine/tables.h"
#include "phonebook/addstation.h"
#include "phonebook/choosestation.h"
#include "phonebook/phonebook.h"
#include "phonebook/phonebookio.h"
#include "settings/listrows.h"
#include "settings/optioncatalogue.h"
#include "settings/optionstore.h"
#include "tests/common/qtwait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace
{

struct Calls {
    std::map<std::string, int> count;
    std::map<std::string, QVariant> last;
    std::vector<std::string> order;
    void hit(const std::string& what, const QVariant& v = {})
    {
        ++count[what];
        last[what] = v;
        order.push_back(what);
    }
    // Where what first arrived; -1 when it never did.
    int position(const std::string& what) const
    {
        const auto i = std::find(order.begin(), order.end(), what);
        return i == order.end() ? -1 : int(i - order.begin());
    }
};

class RecordingEngine final : public EngineOptionTarget
{
public:
    Calls c;
    int mode = 0;
    void setStatusTags(bool on) override { c.hit("statusTags", on); }
    void setRecordMode(int m) override
    {
        mode = m;
        c.hit("recordMode", m);
    }
    int recordMode() const override { return mode; }
    QList<QByteArray> identities;
    void setAutoLoadRecording(bool on) override { c.hit("autoLoad", on); }
    void setAutoPlayFile(bool on) override { c.hit("autoPlay", on); }
    void setCallForward(bool on, const QString& number, const QString&) override
    {
        c.hit("callForward", on ? number : QString());
    }
    void setRtpOptions(int dscp, int timeout, int alarm) override
    {
        c.hit("rtpDscp", dscp);
        c.hit("rtpTimeout", timeout);
        c.hit("rtpAlarm", alarm);
    }
    void setPresence(bool on) override { c.hit("enginePresence", on); }
    void setDefaultUser(const QString& u, const QString&, const QString&) override { c.hit("defaultUser", u); }
    void setCallUser(const QString& u, const QString&, const QString&) override { c.hit("callUser", u); }
    void selectNetworkInterface(int i, bool) override { c.hit("nic", i); }
    void setXTalkCompensation(bool on) override { c.hit("xtalk", on); }
    void setNetworkOptions(const QString& ports, const QString& server, int, int, int, int,
        const QList<QByteArray>& ids, int limit, int, bool) override
    {
        identities = ids;
        c.hit("network", server);
        c.hit("ports", ports);
        c.hit("registrationLimit", limit);
    }
    void setAnswerOptions(bool a, bool) override { c.hit("autoAnswer", a); }
    void setDeduIntegration(bool on) override { c.hit("dedu", on); }
    void setSilenceThreshold(int db) override { c.hit("silence", db); }
};

class RecordingStore final : public PhonebookOptionTarget
{
public:
    Calls c;
    void setSipServer(const QString& server, const QString& user) override { c.hit("sipServer", server + "|" + user); }
    void setPresence(bool on, int max) override { c.hit("presence", on ? max : -max); }
};

class RecordingLive final : public LiveOptionTarget
{
public:
    Calls c;
    void setSipDefaults(const QString& server, const QString&) override { c.hit("sipDefaults", server); }
    void setRecordFolder(const QString& f) override { c.hit("recordFolder", f); }
    void setShowClock(bool on) override { c.hit("clock", on); }
    void setButtonGuard(bool on) override { c.hit("guard", on); }
    void setPhoneUiOption(bool on) override { c.hit("phoneUi", on); }
};

class RecordingShell final : public ShellOptionTarget
{
public:
    Calls c;
    void setLanguage(int l) override { c.hit("language", l); }
    void nightMode(int s) override { c.hit("night", s); }
    void setRingtone(const QString& r) override { c.hit("ringtone", r); }
    void refreshIdentity() override { c.hit("identity"); }
};

using MainWindowTest = WithMainWindow<>;

TEST_F(MainWindowTest, ChangedSettingReachesEveryReceiverOnce)
{
    RecordingEngine engine;
    RecordingStore store;
    RecordingLive live;
    RecordingShell shell;
    w->setOptionTargets({ &shell, &engine, &store, &live });

    QSettings& s = *w->settings();
    s.setValue("Options/DefaultSipServer", "sip.example.org");
    ASSERT_TRUE(writeOption("Options/eDefaultUser", QString("studio7"), s)); // stored enciphered
    s.setValue("Options/ShowClock", true);
    s.setValue("Options/ReturnStreamRecording", 2);
    s.setValue("Options/DeduDIntegration", true);
    w->NewOptions();

    EXPECT_EQ(engine.c.count["network"], 1);
    EXPECT_EQ(engine.c.last["network"].toString(), "sip.example.org");
    EXPECT_EQ(engine.c.count["defaultUser"], 1);
    EXPECT_EQ(engine.c.last["defaultUser"].toString(), "studio7");
    EXPECT_EQ(engine.c.count["recordMode"], 1);
    EXPECT_EQ(store.c.count["sipServer"], 1);
    EXPECT_EQ(store.c.last["sipServer"].toString(), "sip.example.org|studio7");
    EXPECT_EQ(store.c.last["presence"].toInt(), -5) << "the settings dialog keeps presence off";
    EXPECT_EQ(live.c.count["sipDefaults"], 1);
    EXPECT_EQ(live.c.last["sipDefaults"].toString(), "sip.example.org");
    EXPECT_EQ(live.c.count["clock"], 1);
    EXPECT_TRUE(live.c.last["clock"].toBool());
    EXPECT_EQ(shell.c.count["identity"], 1);
    // The DEDU-D flag between the answer options and the silence level, as the dialog holds it:
    // a program not in the mixer's control mode keeps it off whatever the file says.
    EXPECT_EQ(engine.c.count["dedu"], 1);
    EXPECT_FALSE(engine.c.last["dedu"].toBool());
    EXPECT_LT(engine.c.position("autoAnswer"), engine.c.position("dedu"));
    EXPECT_LT(engine.c.position("dedu"), engine.c.position("silence"));
    // Every step once, in the fan-out's order.
    const char* steps[] = { "statusTags", "recordMode", "autoLoad", "autoPlay", "defaultUser", "callUser", "nic",
        "xtalk", "callForward", "network", "rtpDscp", "rtpTimeout", "rtpAlarm", "enginePresence", "autoAnswer", "dedu",
        "silence" };
    for (size_t k = 0; k + 1 < std::size(steps); ++k) {
        EXPECT_EQ(engine.c.count[steps[k]], 1) << steps[k];
        EXPECT_LT(engine.c.position(steps[k]), engine.c.position(steps[k + 1])) << steps[k];
    }
    EXPECT_FALSE(engine.c.last["enginePresence"].toBool()) << "the settings dialog keeps presence off";

    // The record mode goes only when it changes.
    w->NewOptions();
    EXPECT_EQ(engine.c.count["recordMode"], 1);
    EXPECT_EQ(engine.c.count["network"], 2);
}

TEST_F(MainWindowTest, OptionsEntryOpensTheDialogAndOkReachesEveryReceiverOnce)
{
    RecordingEngine engine;
    RecordingStore store;
    RecordingLive live;
    RecordingShell shell;
    w->setOptionTargets({ &shell, &engine, &store, &live });
    auto* entry = w->findChild<QAction*>("actionOptions");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    entry->trigger();
    Options* d = w->options();
    ASSERT_TRUE(d->isVisible());
    d->findChild<QLineEdit*>("sipserveredit")->setText("sip.example.net");
    d->findChild<QLineEdit*>("User")->setText("studio9");
    d->findChild<QPushButton*>("OK")->click();
    EXPECT_EQ(engine.c.count["network"], 1);
    EXPECT_EQ(engine.c.last["network"].toString(), "sip.example.net");
    EXPECT_EQ(engine.c.last["defaultUser"].toString(), "studio9");
    EXPECT_EQ(store.c.last["sipServer"].toString(), "sip.example.net|studio9");
    EXPECT_EQ(live.c.count["clock"], 1);
    ASSERT_SOON(!d->isVisible(), 2000); // hidden by the queued request

    // Cancel: nothing goes out.
    entry->trigger();
    d->findChild<QLineEdit*>("sipserveredit")->setText("other.example.net");
    d->findChild<QPushButton*>("Cancel")->click();
    EXPECT_EQ(engine.c.count["network"], 1);
    ASSERT_SOON(!d->isVisible(), 2000);
}

// The upload entry of the File menu is there exactly while uploads are switched on.
TEST_F(MainWindowTest, UploadEntryFollowsTheUploadSwitch)
{
    auto* upload = w->findChild<QAction*>("actionFTP");
    ASSERT_NE(upload, nullptr);
    for (bool on : { true, false, true }) {
        w->settings()->setValue("Upload/FTP/On", on);
        w->NewOptions();
        EXPECT_EQ(upload->isVisible(), on);
    }
    w->settings()->setValue("Upload/FTP/On", false);
    w->NewOptions();
}

// From the start the File menu offers Upload only with uploads on, and never "Show SIP Message".
TEST_F(MainWindowTest, FileMenuAtStartOffersOnlyWhatIsSwitchedOn)
{
    for (bool on : { false, true }) {
        w->settings()->setValue("Upload/FTP/On", on);
        w->settings()->sync();
        w.reset();
        w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
        ASSERT_TRUE(showThroughPhaseTwo(*w));
        auto* upload = w->findChild<QAction*>("actionFTP");
        auto* sip = w->findChild<QAction*>("actionShow_SIP_Message");
        ASSERT_TRUE(upload && sip);
        EXPECT_EQ(upload->isVisible(), on);
        EXPECT_FALSE(sip->isVisible());
    }
    w->settings()->setValue("Upload/FTP/On", false);
}

// The lost-stream options as a user sets them: the framing time-out drops a silent stream and
// the alert beeps, each after the seconds chosen; the controller starts the engine with them.
TEST_F(MainWindowTest, LostStreamOptionsFromTheDialogReachTheController)
{
    w->findChild<QAction*>("actionOptions")->trigger();
    Options* d = w->options();
    ASSERT_TRUE(d->isVisible());
    d->findChild<QComboBox*>("rtp_alarm")->setCurrentIndex(2);
    d->findChild<QComboBox*>("rtp_timeout")->setCurrentIndex(3);
    d->findChild<QPushButton*>("OK")->click();
    const CLiveLib::Options& o = w->lib()->options();
    EXPECT_EQ(o.warningTalkTime, 2);
    EXPECT_EQ(o.noInputTimeout, 3);
    EXPECT_EQ(o.rtpDscp, 34) << "the catalogue's default";
    EXPECT_FALSE(o.presence);
    EXPECT_FALSE(o.callForward);

    // Off again.
    w->findChild<QAction*>("actionOptions")->trigger();
    d->findChild<QComboBox*>("rtp_alarm")->setCurrentIndex(0);
    d->findChild<QComboBox*>("rtp_timeout")->setCurrentIndex(0);
    d->findChild<QPushButton*>("OK")->click();
    EXPECT_EQ(o.warningTalkTime, 0);
    EXPECT_EQ(o.noInputTimeout, 0);
}

// The contact box drops a call as a user would: the live window's Mic and Connect go off, and
// nothing else is sent on the box's behalf.
TEST_F(MainWindowTest, ContactBoxWorksTheLiveWindowsButtons)
{
    auto* box = new modulCP2104(nullptr, w->lib(), nullptr, w.get());
    w->wireContactBox(box);
    StudioWindow* live = w->liveWindow()->studio();
    auto* mic = live->findChild<QPushButton*>("MicButton");
    auto* connect = live->findChild<QPushButton*>("ConnectButton");
    ASSERT_TRUE(mic && connect);
    for (QPushButton* b : { mic, connect }) {
        const QSignalBlocker quiet(b); // on air without placing a call
        b->setChecked(true);
    }
    QSignalSpy calls(w->lib(), &CLiveLib::UpdateCall);
    emit box->doCall(false);
    EXPECT_FALSE(mic->isChecked());
    EXPECT_FALSE(connect->isChecked());
    for (const QList<QVariant>& c : calls)
        EXPECT_NE(c.at(1).toInt(), 23) << "no stand-in codes";
    delete box;
}

// The instance check refreshes the statistics window's rows.
TEST_F(MainWindowTest, InstanceCheckRebuildsTheStatisticsRows)
{
    QTableWidget* table = w->tools()->statistics()->table();
    const int rows = table->rowCount();
    ASSERT_GT(rows, 0);
    table->setRowCount(0);
    EXPECT_TRUE(w->checkInstancesAndPlugins());
    EXPECT_EQ(table->rowCount(), rows);
}

// The File menu's view entries and its "Add Phonebook" submenu.
TEST_F(MainWindowTest, FileMenuViewEntriesAndPhonebookSubmenu)
{
    auto* books = w->findChild<QMenu*>("menuGet_Phonebook");
    ASSERT_NE(books, nullptr);
    EXPECT_EQ(books->title(), "Add Phonebook");
    QStringList entries;
    for (QAction* a : books->actions())
        entries << a->objectName();
    EXPECT_EQ(entries, (QStringList { "actionPhonebook_from_file", "actionPhonebook_from_Internet" }));
    auto* menuOf = [&] {
        for (QMenu* m : w->findChildren<QMenu*>())
            if (m->actions().contains(books->menuAction()))
                return m;
        return static_cast<QMenu*>(nullptr);
    }();
    ASSERT_NE(menuOf, nullptr);
    EXPECT_TRUE(menuOf->actions().contains(w->findChild<QAction*>("actionExit"))) << "a submenu of File";

    // View Maximized: the live page at its largest height, or its smallest.
    auto* maximized = w->findChild<QAction*>("actionView_Maximized");
    ASSERT_NE(maximized, nullptr);
    EXPECT_TRUE(maximized->isChecked());
    QWidget* page = w->liveWindow()->widget();
    ASSERT_LT(page->minimumHeight(), page->maximumHeight());
    maximized->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->height() == page->minimumHeight(); }, 2000)) << w->height();
    EXPECT_FALSE(maximized->isChecked());
    maximized->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->height() == page->maximumHeight(); }, 2000)) << w->height();
    EXPECT_TRUE(maximized->isChecked());

    // Lock Window: no frame while locked; the state is kept for the next start.
    auto* lock = w->findChild<QAction*>("actionLock_Window");
    ASSERT_NE(lock, nullptr);
    ASSERT_FALSE(lock->isChecked());
    lock->trigger();
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->settings()->value("Geometry/MainWindowLock").toBool());
    lock->trigger();
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w->settings()->value("Geometry/MainWindowLock").toBool());
    lock->trigger();
    w.reset();
    w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
    EXPECT_TRUE(w->findChild<QAction*>("actionLock_Window")->isChecked());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    ASSERT_TRUE(showThroughPhaseTwo(*w));
    w->findChild<QAction*>("actionLock_Window")->trigger();
}

// Books on disk: every book of the store's own exists from the start; a book file whose name
// holds ';' is added from the File menu whole, and the chooser's Reload reads it again.
TEST_F(MainWindowTest, BookFilesFromTheStartAndFromAFileWithASemicolon)
{
    const QString folder = w->dataFolder() + "Phonebooks/";
    for (const char* own : { "local.csv", "URI.csv", "History.csv" })
        EXPECT_TRUE(QFile::exists(folder + own)) << own;

    QTemporaryDir share;
    const QString path = share.filePath("studio;desk.csv");
    auto writeBook = [&](const QStringList& names) {
        std::vector<StationProfile> rows;
        for (const QString& n : names) {
            StationProfile st;
            station_defaults(st, 0);
            std::snprintf(st.name, sizeof st.name, "%s", qUtf8Printable(n));
            std::snprintf(st.server, sizeof st.server, "192.0.2.4:5004");
            rows.push_back(st);
        }
        std::vector<const StationProfile*> list;
        for (const StationProfile& r : rows)
            list.push_back(&r);
        std::string csv;
        livelib_station_csv_export(kUnitType, list.data(), int(list.size()), csv);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(csv.data(), qint64(csv.size()));
    };
    writeBook({ "Desk One" });
    QStringList errors;
    QObject::connect(w->phonebook(), &phonebookIO::DownloadError,
        [&](const QString& title, const QString& text) { errors << title + ": " + text; });
    w->findChild<QAction*>("actionPhonebook_from_file")->trigger();
    auto* chooserDialog = w->findChild<QFileDialog*>("phonebookfile");
    ASSERT_NE(chooserDialog, nullptr);
    emit chooserDialog->fileSelected(path);
    chooserDialog->reject();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    auto bookNamed = [&](const QString& file) {
        for (int b = 0; b < w->phonebook()->bookCount(); ++b)
            if (w->phonebook()->book(b)->file == file)
                return b;
        return -1;
    };
    const int b = bookNamed("studio_desk.csv");
    ASSERT_GE(b, 3) << "one source, stored under a plain name";
    EXPECT_EQ(w->phonebook()->book(b)->IndexOfName("Desk One"), 0);

    // Reload in the chooser reads the file again and stays on its tab.
    writeBook({ "Desk One", "Desk Two" });
    StationWindows* sw = w->stationWindows();
    w->findChild<QAction*>("actionChoose_Station")->trigger();
    QTabBar* tabs = sw->chooser()->tabBar();
    ASSERT_NE(tabs, nullptr);
    for (int j = 0; j < tabs->count(); ++j)
        if (tabs->tabData(j).toString() == "studio_desk.csv")
            tabs->setCurrentIndex(j);
    ASSERT_EQ(tabs->tabData(tabs->currentIndex()).toString(), "studio_desk.csv");
    sw->chooser()->action("actionReload")->trigger();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(tabs->tabData(tabs->currentIndex()).toString(), "studio_desk.csv") << "still on the same book";
    EXPECT_EQ(w->phonebook()->book(bookNamed("studio_desk.csv"))->IndexOfName("Desk Two"), 1);
    w->phonebook()->RemovePhonebook(bookNamed("studio_desk.csv"));
    sw->chooser()->hide();
}

// Received video starts: the NDI sender goes by the instance's name at that moment, and every
// version text is the program's one.
TEST_F(MainWindowTest, VideoStartRefreshesTheNdiIdentityWithTheProgramsVersion)
{
    NDIbase* ndi = w->lib()->ndiBase();
    ASSERT_NE(ndi, nullptr);
    ASSERT_TRUE(writeOption("Options/Ember/Name", QString("Studio Renamed"), *w->settings()));
    EXPECT_NE(ndi->senderName(), "Studio Renamed");
    emit w->lib()->ShowVideoPlayWindow(true);
    EXPECT_EQ(ndi->senderName(), "Studio Renamed");
    EXPECT_TRUE(ndi->productMetadata().contains("version=\"6.3.33\"")) << ndi->productMetadata().constData();
    emit w->lib()->ShowVideoPlayWindow(false);
    auto* about = w->tools()->aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->versionText(), "BRENVA V 6.3.33");
}

TEST_F(MainWindowTest, ExtraIdentitiesGoAsTheActiveRows)
{
    RecordingEngine engine;
    RecordingShell shell;
    w->setOptionTargets({ &shell, &engine, nullptr, nullptr });
    OptionStore& store = w->options()->store();
    const ExtraIdentityRow studio { "Studio", "sip.example.org", "Studio, Zürich", "desk", "pa,ss" };
    const ExtraIdentityRow unused { "Spare", "", "", "spare", "" };
    store.extraIdentities() = { ListEntry { studio.row(), {}, {} }, ListEntry { unused.row(), {}, {} } };
    store.setValue("Options/SIP/ExtraIDOn", false);
    store.saveExtraIdentities();
    w->applyOptions();
    EXPECT_TRUE(engine.identities.isEmpty()) << "extra identities switched off";

    store.setValue("Options/SIP/ExtraIDOn", true);
    store.saveExtraIdentities();
    w->applyOptions();
    ASSERT_EQ(engine.identities.size(), 1) << "only rows with a server take part";
    EXPECT_EQ(ExtraIdentityRow::fromRow(QString::fromLocal8Bit(engine.identities.at(0))).displayName, "Studio, Zürich");
    EXPECT_EQ(ExtraIdentityRow::fromRow(QString::fromLocal8Bit(engine.identities.at(0))).password, "pa,ss");
}

TEST_F(MainWindowTest, ReceiversThatDoNotExistYetAreSkipped)
{
    RecordingEngine engine;
    RecordingShell shell;
    w->setOptionTargets({ &shell, &engine, nullptr, nullptr });
    w->applyOptions();
    EXPECT_EQ(engine.c.count["network"], 1);
    EXPECT_EQ(engine.c.last["registrationLimit"].toInt(), 3) << "no automatic connection: three tries";
    EXPECT_EQ(shell.c.count["identity"], 1);
}

TEST_F(MainWindowTest, StartUpBuildsTheStoreAndTheLivePage)
{
    EXPECT_EQ(w->phaseTwoRuns(), 1);
    ASSERT_NE(w->phonebook(), nullptr);
    EXPECT_GE(w->phonebook()->bookCount(), 3) << "local, URI and History books";
    ASSERT_NE(w->phonebook()->book(kLocalBook), nullptr);
    EXPECT_EQ(w->phonebook()->book(kLocalBook)->count(), 7) << "the default stations";
    ASSERT_NE(w->liveWindow(), nullptr);
    EXPECT_EQ(w->liveWindow()->widget()->parentWidget()->parentWidget(), w.get()) << "page of the stacked widget";
    EXPECT_EQ(w->windowTitle(), "BRENVA");
    QFile settings(w->settings()->fileName());
    EXPECT_EQ(settings.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    w->Activated();
    EXPECT_EQ(w->phaseTwoRuns(), 2) << "counted, but its work is done once";
}

TEST_F(MainWindowTest, MenuOffersOnlyWindowsThatExist)
{
    const std::pair<const char*, const char*> entries[] = {
        { "actionChoose_Station", "choosestation" },
        { "actionOptions", "Options" },
        { "actionPlayer", "Player" },
        { "actionAbout", "about" },
        { "actionStatistics", "Info" },
        { "actionAudio_IO", "chooseaudioio" },
        { "actionKeyboard_Commands", "KeyCommands" },
        { "actionFTP", "Upload" },
    };
    for (const auto& [action, window] : entries) {
        auto* a = w->findChild<QAction*>(action);
        ASSERT_NE(a, nullptr) << action;
        // An entry hidden by its switch (Upload while uploads are off) is off as a whole.
        EXPECT_EQ(a->isEnabled(), findWindow(window)->built && a->isVisible()) << action;
    }
    auto* exit = w->findChild<QAction*>("actionExit");
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_TRUE(w->liveWindow()->widget()->actions().contains(exit)) << "the live window carries the File menu";
}

TEST_F(MainWindowTest, VideoOutputEntryShowsTheSelectionAndItsAnswerHidesIt)
{
    auto* entry = w->findChild<QAction*>("actionVideo_IO");
    auto* dialog = w->findChild<choosevideoio*>("choosevideoio");
    ASSERT_TRUE(entry && dialog);
    EXPECT_FALSE(dialog->isVisible());
    entry->trigger();
    EXPECT_TRUE(dialog->isVisible());
    emit dialog->hideme();
    EXPECT_FALSE(dialog->isVisible());
    entry->trigger(); // made once, shown again
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(MainWindowTest, ExitClosesTheWindowAndKeepsTheSettings)
{
    w->settings()->setValue("Options/ShowClock", true);
    const QString file = w->settings()->fileName();
    w->findChild<QAction*>("actionExit")->trigger();
    EXPECT_FALSE(w->isVisible());
    w.reset();
    QSettings back(file, QSettings::IniFormat);
    EXPECT_TRUE(back.value("Options/ShowClock").toBool());
    EXPECT_TRUE(back.contains("Geometry/MainWindow"));
}

// Every window the menus open, then Exit: nothing the windows keep outlives what they call at
// their end (the log viewer saved its settings through a freed host on the way out).
TEST_F(MainWindowTest, EveryToolWindowOpenedThenExitEndsCleanly)
{
    const char* const entries[]
        = { "actionLog_Viewer", "actionStatistics", "actionShow_SIP_Message", "actionKeyboard_Commands", "actionAbout",
              "actionChoose_Station", "actionAdd_Station", "actionConnection_Wizard", "actionOptions", "actionAudio_IO",
              "actionVideo_IO", "actionVideo_preview_window", "actionPhonebook_from_Internet" };
    int opened = 0;
    for (const char* name : entries) {
        auto* a = w->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name;
        if (!a->isEnabled())
            continue;
        a->trigger();
        QApplication::processEvents();
        ++opened;
    }
    EXPECT_GE(opened, 10);
    // The shell's pictures load (its resources live in a static library).
    EXPECT_TRUE(QFile::exists(":/brenva/brenva.svg"));
    EXPECT_TRUE(QFile::exists(":/brenva/cue.svg"));
    EXPECT_FALSE(w->windowIcon().pixmap(32, 32).isNull());
    // No placeholder text from a form is left showing.
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QLabel* label : top->findChildren<QLabel*>())
            EXPECT_NE(label->isVisible() ? label->text() : QString(), "TextLabel") << label->objectName().toStdString();
    // BRENVA_SHOT_DIR: every window as the user sees it, for a look.
    if (const QString shots = qEnvironmentVariable("BRENVA_SHOT_DIR"); !shots.isEmpty()) {
        QTest::qWait(500);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                top->grab().save(shots + "/top-"
                    + (top->objectName().isEmpty() ? top->metaObject()->className() : top->objectName()) + ".png");
        int n = 0;
        for (QMenu* menu : w->findChildren<QMenu*>()) {
            menu->popup(QPoint(0, 0));
            QTest::qWait(100);
            menu->grab().save(shots + QStringLiteral("/menu-%1.png").arg(n++));
            menu->hide();
        }
    }
    ASSERT_NE(w->tools()->logViewer(), nullptr);
    w->tools()->logViewer()->close();
    QApplication::processEvents();
    const QString file = w->settings()->fileName();
    w->findChild<QAction*>("actionExit")->trigger();
    QApplication::processEvents();
    w.reset();
    QSettings back(file, QSettings::IniFormat);
    EXPECT_TRUE(back.contains("Geometry/MainWindow"));
    back.remove("Geometry/InfoWindowV"); // the next window starts without the statistics
}

// The Upload entry opens the window only while uploads are switched on; the window takes the
// live window's file, asks the settings dialog for the default login, and its Done only hides it.
TEST_F(MainWindowTest, UploadEntryOpensTheWindowWithTheLiveWindowsFile)
{
    auto* entry = w->findChild<QAction*>("actionFTP");
    ASSERT_NE(entry, nullptr);
    w->settings()->setValue("Upload/FTP/On", false);
    entry->trigger();
    EXPECT_EQ(w->uploadWindow(), nullptr);

    w->settings()->setValue("Upload/FTP/On", true);
    w->settings()->setValue("Upload/FTP/URL", "sftp://upload.example");
    w->options()->store().setValue("Upload/FTP/User", "reporter7");
    entry->trigger();
    Upload* upload = w->uploadWindow();
    ASSERT_NE(upload, nullptr);
    EXPECT_TRUE(upload->isVisible());
    // The default server's login comes from the settings dialog.
    const auto* server = upload->findChild<QComboBox*>("server");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(UploadServerEntry::fromRow(server->itemData(0).toString()).user, "reporter7");

    QTemporaryDir dir;
    const QString take = dir.filePath("morning take.wav");
    {
        // A short 16-bit stereo WAV of silence.
        QFile f(take);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const int frames = 4800, bytes = frames * 4;
        QByteArray h("RIFF");
        const auto le32 = [&h](quint32 v) { h.append(reinterpret_cast<const char*>(&v), 4); };
        const auto le16 = [&h](quint16 v) { h.append(reinterpret_cast<const char*>(&v), 2); };
        le32(36 + bytes);
        h.append("WAVEfmt ");
        le32(16);
        le16(1);
        le16(2);
        le32(48000);
        le32(48000 * 4);
        le16(4);
        le16(16);
        h.append("data");
        le32(bytes);
        f.write(h);
        f.write(QByteArray(bytes, 0));
    }
    emit w->liveWindow()->studio()->UpdateUploadFile(take);
    EXPECT_EQ(upload->findChild<QLineEdit*>("filename")->text(), "morning take");

    upload->findChild<QPushButton*>("Exit")->click();
    ASSERT_SOON(!upload->isVisible(), 5000);
    EXPECT_EQ(w->uploadWindow(), upload); // kept, so a transfer would go on
    entry->trigger();
    EXPECT_TRUE(upload->isVisible());
}

// An upload the editor started: closing the upload window brings the editor back to the front.
TEST_F(MainWindowTest, UploadFromTheEditorReturnsToTheEditorWhenDone)
{
    w->settings()->setValue("Upload/FTP/On", true);
    auto* editorEntry = w->findChild<QAction*>("actionAudio_Editor");
    ASSERT_NE(editorEntry, nullptr);
    editorEntry->trigger();
    QPointer<Edit> edit = w->editor();
    ASSERT_FALSE(edit.isNull());
    emit edit->OpenFTP(QString(), 0);
    Upload* upload = w->uploadWindow();
    ASSERT_NE(upload, nullptr);
    ASSERT_TRUE(upload->isVisible());
    // Not the main window's: it stays in front of the editor that asked for it, so a click in
    // the editor does not hide it and its Stop does not land in the editor.
    EXPECT_EQ(upload->parent(), nullptr);
    ASSERT_NE(upload->windowHandle(), nullptr);
    EXPECT_EQ(upload->windowHandle()->transientParent(), edit->windowHandle());

    struct RaiseCounter : QObject {
        int raised = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::ZOrderChange)
                ++raised;
            return false;
        }
    } counter;
    edit->installEventFilter(&counter);
    upload->findChild<QPushButton*>("Exit")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !upload->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.raised > 0; }, 10000));
    EXPECT_TRUE(edit->isVisible());
    edit->removeEventFilter(&counter);

    // Without an editor the upload window only hides.
    edit->on_DoneAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 10000));
    w->OpenFTP(QString(), 0);
    ASSERT_TRUE(upload->isVisible());
    EXPECT_EQ(upload->windowHandle()->transientParent(), w->windowHandle());
    upload->findChild<QPushButton*>("Exit")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !upload->isVisible(); }, 10000));
    EXPECT_EQ(w->uploadWindow(), upload);
}

// The player and the answering machine keep their place beside the main window when it moves.
TEST_F(MainWindowTest, PlayerAndAnsweringMachineFollowTheMainWindow)
{
    auto* playerEntry = w->findChild<QAction*>("actionPlayer");
    auto* answerEntry = w->findChild<QAction*>("actionAnswer_Machine");
    ASSERT_TRUE(playerEntry && answerEntry);
    playerEntry->trigger();
    answerEntry->trigger();
    Player* player = w->player();
    Answer* answer = w->answerMachine();
    ASSERT_TRUE(player && answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->isVisible() && answer->isVisible(); }, 10000));
    player->move(300, 200);
    answer->move(120, 340);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->pos() == QPoint(300, 200); }, 10000))
        << player->pos().x() << "," << player->pos().y();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->pos() == QPoint(120, 340); }, 10000))
        << answer->pos().x() << "," << answer->pos().y();
    // A hidden answering machine follows too, so it comes back in its place beside the main window.
    answer->hide();

    const QPoint start = w->pos();
    const QPoint offsets[] = { { 40, 25 }, { -15, 0 }, { 0, -30 } };
    QPoint total;
    for (const QPoint& offset : offsets) {
        total += offset;
        w->move(w->pos() + offset);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->pos() == start + total; }, 10000))
            << w->pos().x() << "," << w->pos().y();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->pos() == QPoint(300, 200) + total; }, 10000))
            << player->pos().x() << "," << player->pos().y();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer->pos() == QPoint(120, 340) + total; }, 10000))
            << answer->pos().x() << "," << answer->pos().y();
    }
}

// A damaged settings file: the user is told in a window under which name it was kept.
TEST(MainWindowStart, DamagedSettingsFileIsNamedInAWindow)
{
    // A file of its own: this process has read the data folder's already.
    QTemporaryDir dir;
    const QString file = dir.filePath("damaged.brup");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < 2048; ++i)
            f.putChar(char((i * 7919 + 13) % 251));
    }
    auto w = std::make_unique<MainWindow>(QByteArrayList { "brenva", file.toUtf8() }, shellHost());
    ASSERT_TRUE(showThroughPhaseTwo(*w));
    auto* box = w->findChild<QMessageBox*>("settingssetaside");
    ASSERT_NE(box, nullptr) << QDir(dir.path()).entryList().join(' ').toStdString() << " settings "
                            << w->settings()->fileName().toStdString();
    EXPECT_TRUE(box->isVisible());
    const QStringList aside = QDir(dir.path()).entryList({ "damaged.brup.*.unreadable" }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(box->text().contains(aside.first())) << box->text().toStdString();
    box->close();
    w.reset();
}

TEST_F(MainWindowTest, LanguageSwitchLoadsTheTextsAndBack)
{
    w->setLanguage(QLocale::German);
    auto* exit = w->findChild<QAction*>("actionExit");
    EXPECT_EQ(exit->text(), "Beenden");
    w->setLanguage(75);
    EXPECT_EQ(exit->text(), "Exit");
}

// Every window's texts are in the German file and follow the language both ways.
TEST_F(MainWindowTest, EveryWindowSpeaksGermanAndBack)
{
    w->findChild<QAction*>("actionChoose_Station")->trigger();
    w->ShowOptions();
    w->findChild<QAction*>("actionPlayer")->trigger();
    ASSERT_NE(w->player(), nullptr);
    QTabWidget* optionTabs = w->options()->findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(optionTabs, nullptr);
    struct Text {
        const char* what;
        std::function<QString()> now;
        const char* english;
        const char* german;
    };
    const Text texts[] = {
        { "menu", [&] { return w->findChild<QMenu*>("menuGet_Phonebook")->title(); }, "Add Phonebook",
            "Telefonbuch hinzufügen" },
        { "options page", [&] { return optionTabs->tabText(0); }, "General", "Allgemein" },
        { "options field", [&] { return w->options()->findChild<QLabel*>("labelRTPalarm")->text(); },
            "Connection Lost Alert:", "Alarm bei Verbindungsverlust:" },
        { "station chooser", [&] { return w->stationWindows()->chooser()->action("actionReload")->text(); }, "Reload",
            "Neu laden" },
        { "statistics", [&] { return w->tools()->statistics()->table()->horizontalHeaderItem(0)->text(); }, "Type",
            "Typ" },
        { "keyboard commands", [&] { return w->tools()->keyCommands()->windowTitle(); }, "Keyboard Command Editor",
            "Tastaturbefehle bearbeiten" },
        { "live window", [&] { return w->liveWindow()->studio()->findChild<QPushButton*>("MicButton")->toolTip(); },
            "Microphone on and transmit", "Mikrofon an und senden" },
        { "sound-file player", [&] { return w->player()->windowTitle(); }, "Sound File Player", "Tondatei-Player" },
    };
    for (const Text& t : texts)
        ASSERT_EQ(t.now(), QString::fromUtf8(t.english)) << t.what;
    w->setLanguage(QLocale::German);
    for (const Text& t : texts)
        EXPECT_EQ(t.now(), QString::fromUtf8(t.german)) << t.what;
    w->setLanguage(75);
    for (const Text& t : texts)
        EXPECT_EQ(t.now(), QString::fromUtf8(t.english)) << t.what;
    w->options()->hide();
    w->stationWindows()->chooser()->hide();
    w->player()->hide();
}

TEST_F(MainWindowTest, StationWindowsFromTheMenus)
{
    for (const char* name : { "actionChoose_Station", "actionAdd_Station", "actionConnection_Wizard" }) {
        auto* a = w->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_TRUE(a->isEnabled()) << name;
    }
    StationWindows* sw = w->stationWindows();
    ASSERT_NE(sw, nullptr);

    // The chooser shows the store's books; a click selects through the store.
    w->findChild<QAction*>("actionChoose_Station")->trigger();
    ASSERT_TRUE(sw->chooser()->isVisible());
    QTreeWidget* tree = sw->chooser()->tree();
    ASSERT_GE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* folder = tree->topLevelItem(0);
    ASSERT_GE(folder->childCount(), 2);
    emit tree->itemClicked(folder->child(1), 0);
    EXPECT_EQ(w->phonebook()->currentIndex(), 1);

    // Add: the editor opens on a copy of the current station; OK lands it in the local book.
    const int before = w->phonebook()->book(kLocalBook)->count();
    w->findChild<QAction*>("actionAdd_Station")->trigger();
    ASSERT_NE(sw->editor(), nullptr);
    ASSERT_TRUE(sw->editor()->isVisible());
    sw->editor()->findChild<QLineEdit*>("Name")->setText("From the menu");
    sw->editor()->findChild<QPushButton*>("OK")->click();
    QApplication::processEvents();
    EXPECT_FALSE(sw->editor()->isVisible());
    EXPECT_EQ(w->phonebook()->book(kLocalBook)->count(), before + 1);
    EXPECT_EQ(w->phonebook()->book(kLocalBook)->StationName(before), "From the menu");
    EXPECT_EQ(w->phonebook()->currentIndex(), before) << "the new station is current";

    // The wizard is made on first use and made again after a language change.
    w->findChild<QAction*>("actionConnection_Wizard")->trigger();
    ASSERT_NE(sw->wizard(), nullptr);
    EXPECT_TRUE(sw->wizard()->isVisible());
    w->setLanguage(QLocale::German);
    EXPECT_EQ(sw->wizard(), nullptr);
    w->setLanguage(75);
}

TEST_F(MainWindowTest, CallPopupIsAnsweredThroughTheMainWindow)
{
    QSettings& s = *w->settings();
    xplatform& x = xplatform::instance();
    s.setValue("Options/SipRingtone", false);
    w->NewOptions();
    EXPECT_TRUE(x.defaultRingtone().isEmpty()) << "ring tones off: no default source";
    s.setValue("Options/SipRingtone", true);
    w->NewOptions();
    EXPECT_EQ(x.defaultRingtone(), "qrc:/files/ringtone.wav");

    CLiveLib* lib = w->lib();
    xplatform::IncomingCallNotification(1, QStringLiteral("Bob <b>"));
    callwarning* p = x.callPopup();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(p->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(lib->RemoteWarningText(), "BRENVA::Incoming call from:\nBob <b>::Pickup call::Reject::Ignore::");
    EXPECT_NE(x.soundEffect(), nullptr);
    QTest::mouseClick(p->findChild<QPushButton*>("ignore"), Qt::LeftButton);
    EXPECT_FALSE(p->isVisible());
    EXPECT_TRUE(lib->RemoteWarningText().isEmpty()) << "hiding withdraws the question";
    EXPECT_EQ(x.soundEffect(), nullptr);
    xplatform::IncomingCallNotification(0, QString());

    auto* mic = w->findChild<QPushButton*>("MicButton");
    ASSERT_NE(mic, nullptr);
    QSignalSpy micToggled(mic, &QPushButton::toggled);
    xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
    p->on_pickup_clicked();
    EXPECT_FALSE(p->isVisible());
    // Queued to the main window. Without an engine the Mic falls back at once (inside the
    // same press), so the press shows among the toggles.
    ASSERT_SOON(micToggled.count() >= 1, 2000);
    bool pressed = false;
    for (const QList<QVariant>& t : micToggled)
        pressed = pressed || t.at(0).toBool();
    EXPECT_TRUE(pressed) << "the Mic answers";
    mic->setChecked(false);
    xplatform::IncomingCallNotification(0, QString());

    QSignalSpy calls(lib, &CLiveLib::UpdateCall);
    xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
    QTest::mouseClick(p->findChild<QPushButton*>("reject"), Qt::LeftButton);
    ASSERT_GE(calls.count(), 1);
    EXPECT_EQ(calls.at(0).at(1).toInt(), 0) << "rejected through the controller";
    EXPECT_FALSE(p->isVisible());
}

TEST_F(MainWindowTest, LiveWindowButtonsOpenTheirWindows)
{
    StudioWindow* live = w->liveWindow()->studio();
    ASSERT_NE(live, nullptr);
    auto* info = live->findChild<QPushButton*>("Info");
    auto* station = live->findChild<QPushButton*>("Station");
    ASSERT_TRUE(info && station);
    EXPECT_TRUE(info->isEnabled());
    EXPECT_TRUE(station->isEnabled());

    Info* statistics = w->tools()->statistics();
    ASSERT_NE(statistics, nullptr);
    info->click();
    EXPECT_TRUE(statistics->isVisible()) << "the statistics button shows the statistics window";
    EXPECT_TRUE(w->settings()->value("Geometry/InfoWindowV").toBool());
    info->click();
    EXPECT_FALSE(statistics->isVisible());
    EXPECT_FALSE(w->settings()->value("Geometry/InfoWindowV").toBool());

    station->click();
    EXPECT_TRUE(w->stationWindows()->chooser()->isVisible()) << "the station name opens the chooser while idle";

    // Every button of the panel leads somewhere.
    for (QPushButton* b : live->findChildren<QPushButton*>()) {
        const QString name = b->objectName();
        if (name == "DisplayRecord" || name == "pushPhoneUI" || name.isEmpty())
            continue; // a display only; the dial pad follows the station
        EXPECT_TRUE(b->isEnabled()) << name.toStdString();
    }
}

// The statistics window is a window of its own: a title bar with a close button, Esc closes it
// as the close button does (and it stays closed at the next start), and its menu entry is ticked
// while it is open, whichever way it was opened or closed.
TEST_F(MainWindowTest, StatisticsWindowHasATitleBarClosesOnEscAndItsMenuEntryIsTicked)
{
    Info* statistics = w->tools()->statistics();
    auto* entry = w->findChild<QAction*>("actionStatistics");
    ASSERT_TRUE(statistics && entry);
    EXPECT_TRUE(entry->isCheckable());
    EXPECT_FALSE(entry->isChecked());
    const Qt::WindowFlags flags = statistics->windowFlags();
    EXPECT_FALSE(flags & Qt::FramelessWindowHint);
    EXPECT_FALSE(flags & Qt::WindowDoesNotAcceptFocus) << "Esc could never reach it";

    enum Close { Escape, CloseButton, MenuEntry };
    for (const Close how : { Escape, CloseButton, MenuEntry }) {
        SCOPED_TRACE(how);
        entry->trigger();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(statistics));
        EXPECT_TRUE(entry->isChecked());
        EXPECT_TRUE(w->settings()->value("Geometry/InfoWindowV").toBool());
        switch (how) {
        case Escape:
            statistics->activateWindow();
            ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == statistics; }, 5000));
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : statistics, Qt::Key_Escape);
            break;
        case CloseButton:
            statistics->close();
            break;
        case MenuEntry:
            entry->trigger();
            break;
        }
        EXPECT_FALSE(statistics->isVisible());
        EXPECT_FALSE(entry->isChecked());
        EXPECT_FALSE(w->settings()->value("Geometry/InfoWindowV").toBool());
    }
    // Shown by the live window's button, the entry is ticked too.
    w->tools()->ShowInfo(true);
    EXPECT_TRUE(entry->isChecked());
    w->tools()->ShowInfo(false);
    EXPECT_FALSE(entry->isChecked());
}

// An idle program wakes for nothing it does not show: the statistics tick runs while the
// statistics window is shown (or the engine runs), the quality eye's while the eye is shown.
TEST_F(MainWindowTest, TicksRunOnlyWhileWhatTheyUpdateIsShown)
{
    StudioWindow* live = w->liveWindow()->studio();
    ASSERT_NE(live, nullptr);
    auto* statistics = w->tools()->findChild<QTimer*>("statisticsTick");
    auto* eye = live->findChild<QTimer*>("qualityEyeTick");
    ASSERT_TRUE(statistics && eye);
    ASSERT_FALSE(w->lib()->engineRunning());
    EXPECT_FALSE(statistics->isActive()) << "no call and the statistics window hidden";
    EXPECT_FALSE(eye->isActive()) << "the quality eye hidden";

    w->tools()->ShowInfo(true);
    EXPECT_TRUE(statistics->isActive());
    w->tools()->statistics()->close(); // the window's own close button
    EXPECT_FALSE(statistics->isActive());

    live->setQualityEyeShown(true);
    EXPECT_TRUE(eye->isActive());
    live->setQualityEyeShown(false);
    EXPECT_FALSE(eye->isActive());
}

// Links as someone might send them to a broadcast engineer, handed over as a second start
// hands them to the running program: the confirmation shows where the call would go, never a
// password, a name never renders as markup, and a name that collides goes beside the real
// station. (What reaches the log is followed with the real program, in test_program.)
// A link clicked while the program is still starting: the instance listens from the moment it
// holds its settings (a later start finds it and ends), and takes the link once its books are
// loaded.
TEST(MainWindowStart, LinkHandedOverDuringStartUpIsTakenOnceTheBooksAreThere)
{
    auto w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
    ASSERT_EQ(w->phaseTwoRuns(), 0);
    auto* handover = w->findChild<UriHandover*>();
    ASSERT_NE(handover, nullptr) << "listening before the window is up";
    emit handover->uriReceived(QStringLiteral("qira://early.example:5004?Name=Early%20Studio"));
    const Phonebook* uris = w->phonebook()->book(kUriBook);
    EXPECT_TRUE(!uris || uris->IndexOfName("Early Studio") == -1) << "not before the books are read";
    ASSERT_TRUE(showThroughPhaseTwo(*w));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w->phonebook()->book(kUriBook)->IndexOfName("Early Studio") >= 0; }, 5000));
    auto* ask = w->findChild<asktocall*>("asktocall");
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isVisible()) << "asked before calling, as any link";
    ask->findChild<QPushButton*>("reject")->click();
}

TEST_F(MainWindowTest, HostileLinksThroughTheHandOver)
{
    const QString settingsFile = w->settings()->fileName();
    phonebookIO* store = w->findChild<phonebookIO*>();
    ASSERT_NE(store, nullptr);
    // The running side's pipe comes up a moment after the window; until then nothing is taken.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return handOverStationUris(settingsFile, { "qira://studio.example:5004?Name=Studio%20Main" }, 500); },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->book(kUriBook)->IndexOfName("Studio Main") >= 0; }, 5000));

    struct Case {
        const char* what;
        const char* uri;
        const char* storedName; // the name the URI book holds afterwards
        const char* shown; // in the confirmation
        const char* neverLogged; // nor shown
    };
    const Case cases[] = {
        { "credentials", "qira://reporter:PASSW0RD-1@cred.example:5010?Seed=SEED-2&Name=Field", "Field",
            "RTP, host cred.example, port 5010", "PASSW0RD-1" },
        { "a line break", "qira://lb.example?Name=Evil%0A0|2026-01-01T00:00:00|Warning| planted",
            "Evil 0|2026-01-01T00:00:00|Warning| planted", "RTP, host lb.example, default port", nullptr },
        { "markup", "qira://mk.example:5004?Name=%3Cimg%20src%3D%22http://x/%22%3EStudio",
            "<img src=\"http://x/\">Studio", "<img src=\"http://x/\">Studio", nullptr },
        { "a name that collides", "qira://attacker.example?Name=Studio%20Main&Protocol=34",
            "Studio Main (attacker.example)", "SIP, host attacker.example, default port", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = store->book(kUriBook)->count();
        ASSERT_TRUE(handOverStationUris(settingsFile, { QString::fromUtf8(c.uri) }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->book(kUriBook)->count() == before + 1; }, 5000));
        const StationProfile* stored = store->book(kUriBook)->entry(store->book(kUriBook)->count() - 1);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(QString::fromUtf8(stored->name).simplified(), QString::fromUtf8(c.storedName).simplified());
        auto* ask = w->findChild<asktocall*>("asktocall");
        ASSERT_NE(ask, nullptr);
        auto* label = ask->findChild<QLabel*>("label");
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->text().contains(QString::fromUtf8(c.shown))) << label->text().toStdString();
        if (c.neverLogged)
            EXPECT_FALSE(label->text().contains(c.neverLogged));
        ask->findChild<QPushButton*>("reject")->click();
    }
    // The real station is still there, unchanged, and calls where it did.
    const int real = store->book(kUriBook)->IndexOfName("Studio Main");
    ASSERT_GE(real, 0);
    EXPECT_STREQ(store->book(kUriBook)->entry(real)->server, "studio.example:5004");
    EXPECT_EQ(store->book(kUriBook)->entry(real)->protocol, CONN_RTP);
    // Handed over once more, the same link replaces its own station and makes no third one.
    const int count = store->book(kUriBook)->count();
    auto* ask = w->findChild<asktocall*>("asktocall");
    ASSERT_FALSE(ask->isVisible());
    ASSERT_TRUE(handOverStationUris(settingsFile, { "qira://attacker.example?Name=Studio%20Main&Protocol=34" }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ask->isVisible(); }, 5000)) << "asked again";
    EXPECT_EQ(store->book(kUriBook)->count(), count);
    ask->findChild<QPushButton*>("reject")->click();
}

TEST_F(MainWindowTest, StationFromALinkAsksBeforeCalling)
{
    StudioWindow* live = w->liveWindow()->studio();
    auto* connect = live->findChild<QPushButton*>("ConnectButton");
    auto* mic = live->findChild<QPushButton*>("MicButton");
    // The buttons' handlers would really call: the test watches the buttons only.
    const QSignalBlocker b1(connect), b2(mic);

    w->AskToCall(QStringLiteral("Studio <b>B</b>"), QString());
    auto* ask = w->findChild<asktocall*>("asktocall");
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->isVisible());
    EXPECT_EQ(ask->windowTitle(), w->windowTitle());
    auto* label = ask->findChild<QLabel*>("label");
    EXPECT_EQ(label->text(), "Added to station list:\nStudio <b>B</b>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << "a name from a link is never markup";
    EXPECT_EQ(ask->findChild<QPushButton*>("call")->text(), "Call");

    ask->findChild<QPushButton*>("reject")->click();
    EXPECT_FALSE(ask->isVisible());
    EXPECT_FALSE(connect->isChecked()) << "Done calls nobody";

    w->AskToCall(QStringLiteral("Studio C"), QStringLiteral("Connect"));
    EXPECT_EQ(w->findChild<asktocall*>("asktocall"), ask) << "made once, reused";
    EXPECT_EQ(ask->findChild<QPushButton*>("call")->text(), "Connect");
    ask->findChild<QPushButton*>("call")->click();
    EXPECT_FALSE(ask->isVisible());
    EXPECT_TRUE(connect->isChecked());
    EXPECT_TRUE(mic->isChecked()) << "Call connects and takes the microphone";
    connect->setChecked(false);
    mic->setChecked(false);
}

TEST_F(MainWindowTest, MenusRestWhileOnAirAndTheStationComesBack)
{
    StudioWindow* live = w->liveWindow()->studio();
    auto* options = w->findChild<QAction*>("actionOptions");
    auto* exit = w->findChild<QAction*>("actionExit");
    ASSERT_TRUE(options && exit);
    // An entry whose window this program does not build yet, when there is one.
    QAction* missing = nullptr;
    for (QAction* a : w->findChildren<QAction*>())
        if (a->property("windowMissing").toBool())
            missing = a;
    if (missing)
        ASSERT_FALSE(missing->isEnabled()) << "a window that does not exist";
    emit live->EnableMenu(false);
    EXPECT_FALSE(options->isEnabled());
    EXPECT_FALSE(w->findChild<QAction*>("actionChoose_Station")->isEnabled());
    EXPECT_TRUE(exit->isEnabled());
    emit live->EnableMenu(true);
    EXPECT_TRUE(options->isEnabled());
    if (missing)
        EXPECT_FALSE(missing->isEnabled()) << "stays off: its window still does not exist";

    // A call that redirected the controller: the store's station goes back to it.
    StationProfile other = w->phonebook()->current();
    std::strcpy(other.description, "unsetCallUser");
    w->lib()->NewProfile(&other);
    ASSERT_FALSE(w->lib()->IsCurrentStation(&w->phonebook()->current()));
    emit live->reLoadProfile();
    EXPECT_TRUE(w->lib()->IsCurrentStation(&w->phonebook()->current()));
}

// A station that only waits for a caller (the answering machine on: listening, or registered)
// leaves the settings open; a caller, and only a caller, greys them. The station itself stays.
TEST_F(MainWindowTest, WaitingForACallerLeavesTheSettingsOpen)
{
    StudioWindow* live = w->liveWindow()->studio();
    const char* settings[]
        = { "actionOptions", "actionAudio_IO", "actionConnection_Wizard", "actionCreate_Instance_File" };
    const auto enabled = [&](const char* name) {
        auto* a = w->findChild<QAction*>(QLatin1String(name));
        return a && a->isEnabled();
    };
    struct Case {
        int state;
        bool settingsOpen;
    };
    for (const Case c :
        { Case { ConnectWaitingStream, true }, Case { ConnectSipReady, true }, Case { ConnectStreaming, false },
            Case { ConnectIncomingCall, false }, Case { ConnectConnecting, false } }) {
        SCOPED_TRACE(c.state);
        w->lib()->setConnectState(c.state);
        emit live->EnableMenu(false); // the connect button is down
        for (const char* name : settings)
            EXPECT_EQ(enabled(name), c.settingsOpen) << name;
        EXPECT_FALSE(enabled("actionChoose_Station"));
    }
    // A caller comes to the waiting station: the live window tells the menus, whatever its
    // buttons do.
    w->lib()->setConnectState(ConnectWaitingStream);
    emit live->EnableMenu(false);
    ASSERT_TRUE(enabled("actionOptions"));
    QSignalSpy told(live, &StudioWindow::EnableMenu);
    w->lib()->setConnectState(ConnectStreaming);
    live->UpdateCall(QString(), CallFirstStream);
    EXPECT_GE(told.count(), 1);
    w->lib()->setConnectState(ConnectIdle);
    emit live->EnableMenu(true);
    for (const char* name : settings)
        EXPECT_TRUE(enabled(name)) << name;
}

// View Maximized is ticked exactly while the window has the live page's full size, not its
// full height on the narrow page.
TEST_F(MainWindowTest, ViewMaximizedIsTickedOnlyAtTheFullSize)
{
    auto* maximized = w->findChild<QAction*>("actionView_Maximized");
    ASSERT_NE(maximized, nullptr);
    QWidget* page = w->liveWindow()->studio();
    const QSize full = page->maximumSize();
    const QSize small = page->minimumSize();
    ASSERT_NE(full, small);
    struct Case {
        QSize size;
        bool ticked;
    };
    for (const Case c :
        { Case { full, true }, Case { small, false }, Case { QSize(small.width(), full.height()), false },
            Case { QSize(full.width(), small.height()), false }, Case { full, true } }) {
        w->resize(c.size);
        QApplication::processEvents();
        EXPECT_EQ(maximized->isChecked(), c.ticked) << c.size.width() << "x" << c.size.height();
    }
    maximized->trigger();
    EXPECT_EQ(w->size(), small);
    EXPECT_FALSE(maximized->isChecked());
    maximized->trigger();
    EXPECT_EQ(w->size(), full);
    EXPECT_TRUE(maximized->isChecked());
}

// The ownership table as the main window's switchboard must keep it.
TEST(DroppedFile, SuffixInAnyCaseDecides)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        DropKind kind;
    } cases[] = {
        { "studio.brup", DropKind::Instance },
        { "STUDIO.BRUP", DropKind::Instance },
        { "Book.CSV", DropKind::Phonebook },
        { "take.wav", DropKind::Import },
        { "noext", DropKind::Import },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(dropKindFor(path), DropKind::None) << "not there yet";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        EXPECT_EQ(dropKindFor(path), c.kind);
    }
    EXPECT_EQ(dropKindFor(dir.path()), DropKind::None) << "a folder is not a file";
    EXPECT_EQ(dropKindFor(QString()), DropKind::None);
}

TEST(WindowOwnershipTable, MatchesWhatTheMainWindowKeeps)
{
    struct Row {
        const char* name;
        WindowParent parent;
        WindowMade made;
        HideLink link;
        OnHide onHide;
    };
    using P = WindowParent;
    using M = WindowMade;
    using L = HideLink;
    using H = OnHide;
    const Row expected[] = {
        { "StudioWindow", P::MainWindow, M::StartUp, L::None, H::Page },
        { "about", P::None, M::StartUp, L::Auto, H::HideRaise },
        { "choosestation", P::MainWindow, M::StartUp, L::Queued, H::HideRaise },
        { "choosevideoio", P::MainWindow, M::StartUp, L::Auto, H::HideRaise },
        { "Options", P::MainWindow, M::StartUp, L::Queued, H::HideRaise },
        { "Info", P::MainWindow, M::StartUp, L::Auto, H::Hide },
        { "swupdate", P::None, M::StartUp, L::Queued, H::HideRaise },
        { "KeyCommands", P::None, M::StartUp, L::Auto, H::HideRaise },
        { "chooseaudioio", P::MainWindow, M::PhaseTwo, L::Auto, H::HideRaise },
        { "addstation", P::MainWindow, M::OnDemandKept, L::Queued, H::HideUpdateChooser },
        { "ChooseURL", P::MainWindow, M::OnDemand, L::Queued, H::DeleteRaise },
        { "choosename", P::MainWindow, M::EveryCall, L::Queued, H::Hide },
        { "Edit", P::MainWindow, M::OnDemand, L::Queued, H::DeleteRaise },
        { "Upload", P::MainWindow, M::OnDemandKept, L::Queued, H::HideRaiseEditor },
        { "asktocall", P::MainWindow, M::OnDemandKept, L::Auto, H::HideRaise },
        { "Player", P::MainWindow, M::OnDemandKept, L::Queued, H::HideRaise },
        { "Answer", P::MainWindow, M::OnDemandKept, L::Queued, H::HideRaise },
        { "LogViewer", P::MainWindow, M::OnDemandKept, L::Queued, H::LogViewerOff },
        { "PreviewWindow", P::MainWindow, M::OnDemand, L::Auto, H::Delete },
    };
    for (const Row& r : expected) {
        const WindowOwnership* w = findWindow(r.name);
        ASSERT_NE(w, nullptr) << r.name;
        EXPECT_EQ(w->parent, r.parent) << r.name;
        EXPECT_EQ(w->made, r.made) << r.name;
        EXPECT_EQ(w->link, r.link) << r.name;
        EXPECT_EQ(w->onHide, r.onHide) << r.name;
    }
}

TEST(CommandLine, FirstPassFindsPortAndSettingsFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("studio 1.brup");
    QFile(file).open(QIODevice::WriteOnly);
    QFile(dir.filePath("other.BRUP")).open(QIODevice::WriteOnly);
    const QByteArray encoded = QUrl::toPercentEncoding(file, "/");
    struct Case {
        QByteArrayList args;
        quint32 port;
        QString settings;
    };
    const Case cases[] = {
        { { "brenva", "-emberport=9001" }, 9001, {} },
        { { "brenva", "-emberport:9001" }, 9001, {} },
        { { "brenva", "-emberport9001" }, 1, {} },
        { { "brenva", "-emberport=" }, 0, {} },
        { { "brenva", "-emberport=9001", encoded }, 9001, file },
        { { "brenva", dir.filePath("other.BRUP").toUtf8() }, 0, {} },
        { { "brenva", encoded, "-emberport=9001" }, 0, file },
        // A name that does not exist yet is a new instance's.
        { { "brenva", "~/new/studio2.brup", encoded }, 0, dir.filePath("new/studio2.brup") },
        { { "brenva", "http://example.org/a.brup", encoded }, 0, file },
        { { "brenva", dir.path().toUtf8(), encoded }, 0, file },
    };
    for (const Case& c : cases) {
        const FirstPassResult r = commandLineFirstPass(c.args, dir.path());
        EXPECT_EQ(r.emberPort, c.port) << c.args.join(' ').constData();
        EXPECT_EQ(r.settingsFile, c.settings) << c.args.join(' ').constData();
        EXPECT_EQ(r.newFile, c.settings == dir.filePath("new/studio2.brup")) << c.args.join(' ').constData();
    }
    const FirstPassResult home = commandLineFirstPass({ "brenva", "~/studio%201.brup" }, dir.path());
    EXPECT_EQ(home.settingsFile, file);
}

TEST(CommandLine, SecondPassSortsStationsAndBooks)
{
    QTemporaryDir dir;
    const QString book = dir.filePath("book.csv");
    QFile f(book);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QDir().mkpath(dir.filePath("h"));
    QFile::copy(book, dir.filePath("h/home.csv"));
    const SecondPassResult r = commandLineSecondPass(
        { "brenva", "qirast:Studio%20A", "QIRA://h?Name=csv", book.toUtf8(), "~/home.csv", "https://example.org/b.CSV",
            "https://example.org/b.csv", "sftp://h.example/x.csv", "-emberport=1", "missing.csv", "file:///tmp/x.csv",
            "qiracsv:nothing", "javascript:csv" },
        dir.filePath("h"));
    EXPECT_EQ(r.stationUris, (QStringList { "qirast:Studio A", "QIRA://h?Name=csv" }));
    EXPECT_EQ(r.books, (QStringList { book, dir.filePath("h/home.csv") }));
    EXPECT_EQ(r.bookUrls, (QStringList { "https://example.org/b.csv", "sftp://h.example/x.csv" }));
    EXPECT_EQ(r.ignored, (QStringList { "missing.csv", "file:///tmp/x.csv", "qiracsv:nothing", "javascript:csv" }));
}

// Every local user can read a process's arguments for its whole run: a station link loses all
// but its scheme, any other URL its user and password, in place and at its length.
TEST(CommandLine, CredentialsLeaveTheArguments)
{
    const struct {
        const char* given;
        const char* left;
    } cases[] = {
        { "qirast://rep:PW@studio.example:5010?Seed=S", "qirast:***********************************" },
        { "https://book:PW1@books.example/b.csv", "https://********@books.example/b.csv" },
        { "sftp://book:p@ss@h.example/x.csv", "sftp://*********@h.example/x.csv" },
        { "ftp://anonymous@ftp.example/pub/b.csv", "ftp://*********@ftp.example/pub/b.csv" },
        { "https%3A%2F%2Fbook%3APW2%40h.example%2Fb.csv", "https***************************************" },
        { "https://books.example/b.csv", "https://books.example/b.csv" },
        { "/home/ops/book.csv", "/home/ops/book.csv" },
        { "-emberport=9000", "-emberport=9000" },
        { "mail@example.org", "mail@example.org" },
    };
    std::vector<std::string> storage { "brenva" };
    for (const auto& c : cases)
        storage.emplace_back(c.given);
    std::vector<char*> argv;
    for (std::string& a : storage)
        argv.push_back(a.data());
    hideCredentialArguments(int(argv.size()), argv.data());
    EXPECT_EQ(storage[0], "brenva");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(storage[i + 1], cases[i].left) << cases[i].given;
}

} // namespace

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
