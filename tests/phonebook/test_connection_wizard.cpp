// The connection wizard: both roads to a finished station, the mandatory fields, the checks
// of addresses, ports and names, and what Finish hands on.
#include "engine/tables.h"
#include "phonebook/connectionwizard.h"
#include "stationwindowtest.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{

// Drives a real wizard through its fields and page steps, with a fake link in place of the engine.
// The stations handed out are collected in made. Both signals also write into the one list events,
// so that a test can check their order, and path holds the page reached after each step of next().
class WizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("BRENVA.brup"), QSettings::IniFormat);
        wizard = std::make_unique<ConnectionWizard>(settings.get(), &link);
        QObject::connect(
            wizard.get(), &ConnectionWizard::AddLocalStation, wizard.get(), [this](StationProfile np, int b, int i) {
                made.push_back(np);
                events << QStringLiteral("add %1 %2").arg(b).arg(i);
            });
        QObject::connect(
            wizard.get(), &ConnectionWizard::ConnectNewStation, wizard.get(), [this] { events << "connect"; });
        // Until it is started the wizard has no current page, and next() would have nothing to
        // leave.
        wizard->restart();
        wizard->show();
    }
    void TearDown() override
    {
        // Boxes are closed while the wizard, which may be their parent, still exists.
        takeMessageBoxes();
        wizard.reset();
    }
    // Next, recording the page reached.
    void next()
    {
        // QWizard::next() validates the page but does not ask whether the Next button is enabled,
        // which is why nextEnabled() is a separate check. A refused step appends the same page id
        // again.
        wizard->next();
        path << wizard->currentId();
    }
    bool nextEnabled() const { return wizard->button(QWizard::NextButton)->isEnabled(); }
    // A click on a disabled button does nothing, so a Finish that is not available shows up as an
    // empty made.
    void finish() { wizard->button(QWizard::FinishButton)->click(); }
    void clientRoad(const QString& destination, const QString& port, bool speech = false)
    {
        wizard->setField("rtp_as.client", true);
        next();
        wizard->setField("rtpclient.destination", destination);
        wizard->setField("rtpclient.port", port);
        next();
        // A refused address or port keeps the wizard on its page. The helper then stops, and the
        // caller sees where from currentId().
        if (wizard->currentId() != ConnectionWizard::RtpClientPageCodecId)
            return;
        wizard->setField(speech ? "rtpclient.speech" : "rtpclient.music", true);
        next();
        next();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    FakeStationLink link;
    std::unique_ptr<ConnectionWizard> wizard;
    std::vector<StationProfile> made;
    QStringList events;
    QList<int> path;
};

} // namespace

TEST_F(WizardTest, ClientRoadMakesAStreamingStation)
{
    shot(wizard.get(), "wizard_intro");
    struct Case {
        const char* destination;
        const char* port;
        bool speech;
        const char* server;
        int codec, channels, bitrate;
    };
    const Case cases[] = {
        { "10.0.0.5", "6000", false, "10.0.0.5:6000", CODEC_AAC_LC, 2, 192000 },
        { "10.0.0.5:7000", "6000", true, "10.0.0.5:7000", CODEC_AAC_HE, 1, 48000 },
        { "2001:db8::1", "6000", false, "2001:db8::1", CODEC_AAC_LC, 2, 192000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        // One wizard serves all the rows, so the records of the row before must go, or the size
        // check below would count them.
        made.clear();
        events.clear();
        wizard->restart();
        clientRoad(c.destination, c.port, c.speech);
        ASSERT_EQ(wizard->currentId(), ConnectionWizard::RtpClientPageNameId);
        EXPECT_EQ(wizard->field("rtpclient.name").toString(), QString("%1 at %2").arg(c.destination, c.port))
            << "the name page proposes destination and port";
        next();
        ASSERT_EQ(wizard->currentId(), ConnectionWizard::RtpClientConclusionPageId);
        if (!c.speech)
            shot(wizard.get(), "wizard_client_conclusion");
        finish();
        ASSERT_EQ(made.size(), 1u);
        // The station must be added before the connect is asked for, since the connect signal
        // carries no station of its own.
        EXPECT_EQ(events, (QStringList { "add 0 -1", "connect" }));
        const StationProfile& s = made[0];
        EXPECT_STREQ(s.server, c.server);
        EXPECT_EQ(QString::fromUtf8(s.name), QString("%1 at %2").arg(c.destination, c.port));
        EXPECT_EQ(s.protocol, CONN_RTP);
        EXPECT_EQ(s.encoder, c.codec);
        EXPECT_EQ(s.mode, c.channels);
        EXPECT_EQ(s.bitrate, c.bitrate);
        EXPECT_EQ(s.sample_rate, 48000);
        EXPECT_EQ(s.jitter, jitter_word(100, 0));
        EXPECT_EQ(s.locked, 0);
        EXPECT_STREQ(s.user, "") << "every other field stays zero";
    }
}

TEST_F(WizardTest, ClientAddressAndPortAreChecked)
{
    wizard->setField("rtp_as.client", true);
    next();
    ASSERT_EQ(wizard->currentId(), ConnectionWizard::RtpClientPageIpPortId);
    EXPECT_FALSE(nextEnabled()) << "the destination is mandatory";
    // The fake link compares the part of the host before the first colon with this list, so the
    // name fails without any real look-up.
    link.unresolvable << "nowhere.invalid";
    struct Case {
        const char* destination;
        const char* port;
        bool passes;
        const char* refusal;
    };
    // The port limits are tried at their edges: 1000 is refused and 1001 passes, while 65536 is
    // one more than a 16-bit port can hold. The passing row has to stay last, because it leaves
    // the page and the rows after it would no longer be checked there.
    const Case cases[] = {
        { "nowhere.invalid", "6000", false, "The Destination Address is not correct" },
        { "10.0.0.5", "1000", false, "The Destination Port is not correct" },
        { "10.0.0.5", "abc", false, "The Destination Port is not correct" },
        { "10.0.0.5", "65536", false, "The Destination Port is not correct" },
        { "10.0.0.5", "1001", true, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.destination) + " " + c.port);
        wizard->setField("rtpclient.destination", c.destination);
        wizard->setField("rtpclient.port", c.port);
        // Next is enabled as soon as the fields hold some text. Whether the text is usable is
        // decided only when the step is taken.
        EXPECT_TRUE(nextEnabled());
        const int before = wizard->currentId();
        wizard->next();
        EXPECT_EQ(wizard->currentId() != before, c.passes);
        if (!c.passes) {
            EXPECT_EQ(wizard->lastRefusal(), c.refusal);
            // Reading the boxes also closes them, so each row finds just its own refusal.
            EXPECT_EQ(takeMessageBoxes(), QStringList { c.refusal });
        }
    }
    EXPECT_TRUE(link.lookedUp.contains("nowhere.invalid"));
}

TEST_F(WizardTest, ServerRoadWithAndWithoutVideo)
{
    // No UPnP client: the road starts with the UPnP check page.
    next();
    next();
    wizard->setField("rtpserver.port", "5030");
    next();
    wizard->setField("rtpserver.lite", true);
    next();
    wizard->setField("rtpserver.mobile", true);
    next();
    next();
    EXPECT_EQ(wizard->field("rtpserver.name").toString(), "Server at 5030, Lite, 3G");
    next();
    // The client option was not chosen, so this is the server road. Page 6 is the UPnP check, 7
    // takes the port, 8 the codec, 9 the mobile choice, 11 the name, and 12 is the conclusion.
    EXPECT_EQ(path, (QList<int> { 6, 7, 8, 9, 10, 11, 12 }));
    finish();
    ASSERT_EQ(made.size(), 1u);
    // A server station has no host, only a colon and the port to receive on.
    EXPECT_STREQ(made[0].server, ":5030");
    EXPECT_STREQ(made[0].name, "Server at 5030 Lite 3G") << "commas never reach a station text";
    EXPECT_EQ(made[0].protocol, CONN_RTP);
    EXPECT_EQ(made[0].encoder, CODEC_G722);
    EXPECT_EQ(made[0].bitrate, 64000);
    EXPECT_EQ(made[0].mode, 1);
    // The mobile choice raises the first jitter value to 250; the run below, without it, gets 100.
    EXPECT_EQ(made[0].jitter, jitter_word(250, 0));

    // Video skips the codec page; going back over it restores its first answer.
    made.clear();
    path.clear();
    wizard->restart();
    next();
    next();
    wizard->setField("rtpserver.port", "5020");
    next();
    wizard->setField("rtpserver.lite", true);
    wizard->back();
    wizard->setField("rtpserver.video", true);
    // back() has returned to page 7, where video is now chosen. The path starts afresh here, so
    // that it shows the jump from 7 straight to 9.
    path.clear();
    next();
    next();
    next();
    EXPECT_EQ(wizard->field("rtpserver.name").toString(), "Video Server at 5020");
    next();
    EXPECT_EQ(path, (QList<int> { 9, 10, 11, 12 }));
    finish();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].protocol, CONN_AVRTP);
    // Lite was chosen before going back. Had that answer stuck, this would be G722 at 64000 as in
    // the first run, and the proposed name would mention Lite.
    EXPECT_EQ(made[0].encoder, CODEC_AAC_LC);
    EXPECT_EQ(made[0].bitrate, 56000);
    EXPECT_EQ(made[0].jitter, jitter_word(100, 0));
}

TEST_F(WizardTest, ReceivingPortAndNameAreChecked)
{
    next();
    next();
    // The step is refused even for an empty port, since next() is called directly and the page's
    // own validation has to hold.
    for (const char* bad : { "1000", "", "x" }) {
        wizard->setField("rtpserver.port", bad);
        wizard->next();
        EXPECT_EQ(wizard->currentId(), ConnectionWizard::RtpServerPagePortId) << bad;
        EXPECT_EQ(wizard->lastRefusal(), "The Receiving Port is not correct");
    }
    takeMessageBoxes();
    wizard->setField("rtpserver.port", "1001");
    next();
    next();
    next();
    next();
    ASSERT_EQ(wizard->currentId(), ConnectionWizard::RtpServerPageNameId);
    wizard->setField("rtpserver.name", QString());
    EXPECT_FALSE(nextEnabled()) << "the name is mandatory";
    // A name that does not fit is refused and stays on the page, instead of being cut silently.
    wizard->setField("rtpserver.name", QString(300, QLatin1Char('n')));
    wizard->next();
    EXPECT_EQ(wizard->currentId(), ConnectionWizard::RtpServerPageNameId);
    EXPECT_EQ(wizard->lastRefusal(), "The station name is too long");
    // Separators, unlike excess length, are no reason to refuse: a/b\c is accepted and loses both
    // of them.
    wizard->setField("rtpserver.name", "a/b\\c");
    next();
    finish();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_STREQ(made[0].name, "abc") << "no path separators in a station name";
}

TEST_F(WizardTest, WhatIsMyAddressButtonOnlyWithItsSetting)
{
    auto reachConclusion = [this] {
        wizard->restart();
        // Seven steps lead from the start page over pages 6 to 12, the full server road without
        // UPnP.
        for (int i = 0; i < 7; ++i)
            wizard->next();
        EXPECT_EQ(wizard->currentId(), ConnectionWizard::RtpServerConclusionPageId);
    };
    auto buttonShown = [this] {
        for (auto* b : wizard->currentPage()->findChildren<QPushButton*>())
            if (b->text() == "What is my address?")
                return !b->isHidden();
        return false;
    };
    reachConclusion();
    EXPECT_FALSE(buttonShown());
    // The setting is changed while the wizard exists, so the conclusion page has to read it again
    // when it is next reached.
    settings->setValue("Options/WhatIsMyIpPage", "https://address.example.org/");
    reachConclusion();
    EXPECT_TRUE(buttonShown());
    shot(wizard.get(), "wizard_server_conclusion");
    // The address field shows a place-holder and the port.
    bool found = false;
    // The comparison is done first and |= then keeps an earlier hit, so the order of the line
    // edits does not matter. This run sets no port: 5020 is the page's own default.
    for (auto* e : wizard->currentPage()->findChildren<QLineEdit*>())
        found |= e->text() == "your.global.internet.address:5020";
    EXPECT_TRUE(found);
}

TEST_F(WizardTest, ServerRoadWithUpnpTestsAndMapsThePort)
{
    // Set before the first step, because the page after the start page depends on it.
    link.upnp = true;
    link.address = "203.0.113.7";
    next();
    EXPECT_EQ(path, QList<int> { ConnectionWizard::RtpServerPagePortId }) << "the UPnP check page is skipped";
    EXPECT_EQ(link.discoveries, 1);
    wizard->setField("rtpserver.video", true);
    next();
    // Video needs a second port, two above the first: 5020 for audio gives 5022 for video. Both
    // are tried on leaving the port page.
    EXPECT_EQ(link.quietTests, (QList<int> { 5020, 5022 })) << "tested, not reported, mapped when it fails";
    next();
    next();
    next();
    next();
    ASSERT_EQ(wizard->currentId(), ConnectionWizard::RtpServerConclusionPageId);
    QPushButton* test = nullptr;
    // Looked up by the start of its text, because the rest names the ports and changes with them.
    for (auto* b : wizard->currentPage()->findChildren<QPushButton*>())
        if (b->text().startsWith("Test Reachable"))
            test = b;
    ASSERT_NE(test, nullptr);
    EXPECT_FALSE(test->isHidden());
    EXPECT_EQ(test->text(), "Test Reachable on 5020(a) and 5022(v)");
    bool found = false;
    for (auto* e : wizard->currentPage()->findChildren<QLineEdit*>())
        found |= e->text() == "203.0.113.7:5020";
    EXPECT_TRUE(found) << "the public address to give to the clients";
    shot(wizard.get(), "wizard_server_upnp");
    // The button uses the reporting test, whose results the user sees, and not the quiet one from
    // the port page, so the two lists of the fake link stay apart.
    test->click();
    EXPECT_EQ(link.reportedTests, (QList<int> { 5020, 5022 }));
    finish();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].protocol, CONN_AVRTP);
}
