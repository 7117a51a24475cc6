// The SIP text-message window: history rows, what it publishes to the remote status, replies,
// sending and the manager's fill-in.

#include "engine/sip/sipmessage.h"
#include "engine/station.h"
#include "phonebook/sipmessagewindow.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Drives the SIP message window through its widgets and public slots while a recording host takes
// the place of the engine. A test hands a record to MessageReceived or a text to fromRemote, then
// reads labels, history rows and the send icon from the window, and published texts and sent
// messages from the host. The host's two flags choose the situation: engine off makes a send fail,
// and linked reports a manager. The host answers nothing by itself, so a test calls MessageSend to
// play the engine's answer to a send.
struct Host final : SipMessageHost {
    QStringList published;
    QList<QByteArray> sentTexts, sentAddresses;
    bool engine = true;
    bool linked = false;
    bool sendSipMessage(const SIPMessage& m) override
    {
        if (!engine)
            return false;
        sentTexts << QByteArray(m.text);
        sentAddresses << QByteArray(m.address);
        return true;
    }
    void setRemoteMessage(const QString& t) override { published << t; }
    QString currentStationName() const override { return QStringLiteral("Studio 2"); }
    bool managerLinked() const override { return linked; }
};

// The record starts zeroed and each copy stops one byte short of its field, so a text of any
// length still ends in a zero byte.
SIPMessage message(const char* text, const char* name, const char* address)
{
    SIPMessage m {};
    std::strncpy(m.text, text, sizeof m.text - 1);
    std::strncpy(m.display, name, sizeof m.display - 1);
    std::strncpy(m.address, address, sizeof m.address - 1);
    return m;
}

class SipWindow : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: the window goes before the host and settings it was
    // given pointers to, and the settings go before the folder that holds their file.
    QTemporaryDir dir;
    QSettings settings { dir.filePath("t.brup"), QSettings::IniFormat };
    Host host;
    sipmessage w { &host, &settings };
    template <class T> T* child(const char* name) { return w.findChild<T*>(QLatin1String(name)); }
    // Needs an existing row with a label in column 0, since the cast result is used directly. The
    // returned text is the row's raw markup, not what the user sees.
    QString rowLabel(int row) { return qobject_cast<QLabel*>(w.history()->cellWidget(row, 0))->text(); }
};

TEST_F(SipWindow, AReceivedMessageIsShownAndPublishedAsJson)
{
    SIPMessage m = message("Line is <b>up</b>", "Desk \"A\"", "desk@example.org");
    w.MessageReceived(&m);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(child<QLabel>("labelMessage")->text(), "Line is <b>up</b>");
    EXPECT_EQ(child<QLabel>("lineSenderInfo")->text(), "desk@example.org");
    EXPECT_EQ(w.peer(), "desk@example.org");
    EXPECT_TRUE(rowLabel(0).contains("Line is &lt;b&gt;up&lt;/b&gt;")) << "texts are escaped in the row";
    ASSERT_EQ(host.published.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(host.published[0].toUtf8()).object();
    EXPECT_EQ(o.value("M").toString(), "Line is <b>up</b>");
    EXPECT_EQ(o.value("N").toString(), "Desk A") << "double quotes are removed from the name";
    EXPECT_EQ(o.value("U").toString(), "desk@example.org");
    // Reading values out of a parsed object ignores their order, so the raw text is checked too: M
    // has to come first, with no space before the colon.
    EXPECT_TRUE(host.published[0].startsWith("{\"M\":"));
    w.hide();
    EXPECT_EQ(host.published.last(), "") << "hiding withdraws the message";
}

TEST_F(SipWindow, WithoutADisplayNameTheRowShowsTheAddressAndThePublishedObjectHasNoName)
{
    SIPMessage m = message("hi", "", "ob@example.org");
    w.MessageReceived(&m);
    EXPECT_TRUE(rowLabel(0).contains("ob@example.org"));
    const QJsonObject o = QJsonDocument::fromJson(host.published[0].toUtf8()).object();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever the order in the
    // text. N is left out altogether rather than sent empty.
    EXPECT_EQ(o.keys(), (QStringList { "M", "T", "U" }));
}

TEST_F(SipWindow, ReadyRepliesAndTypingSetTheSendIcon)
{
    child<QPushButton>("button1")->click();
    EXPECT_EQ(child<QLineEdit>("lineEdit")->text(), "Hold on");
    EXPECT_EQ(w.sendIcon(), ":/SipSendWhite");
    // clear() emits textChanged but not textEdited, so an icon that followed typing alone would
    // stay white here.
    child<QLineEdit>("lineEdit")->clear();
    EXPECT_EQ(w.sendIcon(), ":/SipSendGrey");
}

TEST_F(SipWindow, SendingWithoutAConnectionLeavesTheTextAndWaits)
{
    // With the engine off the host returns false before it records anything, which is why
    // sentTexts must be empty at the end.
    host.engine = false;
    SIPMessage m = message("hi", "", "ob@example.org");
    w.MessageReceived(&m);
    child<QPushButton>("button3")->click();
    w.on_sendButton_clicked();
    EXPECT_EQ(child<QLineEdit>("lineEdit")->text(), "To Busy");
    EXPECT_EQ(w.sendIcon(), ":/SipSendWait");
    EXPECT_TRUE(host.sentTexts.isEmpty());
}

TEST_F(SipWindow, ASentMessageGoesToTheShownAddressAndItsAnswerAddsARow)
{
    SIPMessage m = message("hi", "Bob", "ob@example.org");
    w.MessageReceived(&m);
    child<QLineEdit>("lineEdit")->setText("On air in 5");
    w.on_sendButton_clicked();
    ASSERT_EQ(host.sentTexts.size(), 1);
    EXPECT_EQ(host.sentTexts[0], "On air in 5");
    EXPECT_EQ(host.sentAddresses[0], "ob@example.org");
    // The row for a sent message comes with the engine's answer, not with the click: one received
    // row plus this one gives two. The answer also empties the input field.
    w.MessageSend();
    EXPECT_EQ(w.history()->rowCount(), 2);
    EXPECT_TRUE(child<QLineEdit>("lineEdit")->text().isEmpty());
    EXPECT_EQ(w.sendIcon(), ":/SipSendDone");
    EXPECT_EQ(w.history()->currentRow(), 0) << "the answer does not move the current row";
    // Too long for the record: nothing is sent.
    child<QLineEdit>("lineEdit")->setText(QString(1024, 'x'));
    w.on_sendButton_clicked();
    // Still the one message from before, so the 1024-character text never reached the host.
    EXPECT_EQ(host.sentTexts.size(), 1);
}

TEST_F(SipWindow, RemoteFillIn)
{
    QString two = "peer@x::reply";
    w.fromRemote(two);
    EXPECT_EQ(w.peer(), "peer@x");
    EXPECT_EQ(child<QLineEdit>("lineEdit")->text(), "reply");
    QString three = "p3::r3::Name";
    w.fromRemote(three);
    EXPECT_EQ(child<QLabel>("lineDisplayName")->text(), "Name");
    QString four = "p4::r4::N4::x";
    w.fromRemote(four);
    // The name is left over from the three-part text before it; had the fourth part been ignored,
    // N4 would show here.
    EXPECT_EQ(child<QLabel>("lineDisplayName")->text(), "Name") << "four parts show no name";
    EXPECT_TRUE(child<QLabel>("lineSenderInfo")->text().isEmpty());
}

TEST_F(SipWindow, CallBackIsAJsonObjectWhateverTheAddressHolds)
{
    // The address holds a quote and a backslash. JSON built without escaping them would not parse,
    // and D would come back empty.
    SIPMessage m = message("hi", "", "a\"b\\c@x");
    w.MessageReceived(&m);
    QString json;
    // Sender and receiver share a thread, so the lambda runs inside click() and json is filled
    // when that returns.
    QObject::connect(&w, &sipmessage::callAction, [&](const QString& j) { json = j; });
    child<QPushButton>("call")->click();
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()).object().value("D").toString(), "a\"b\\c@x");
}

TEST_F(SipWindow, ClearEmptiesTheHistoryAndShowsTheCurrentStation)
{
    SIPMessage m = message("hi", "", "ob@x");
    w.MessageReceived(&m);
    child<QPushButton>("clear")->click();
    EXPECT_EQ(w.history()->rowCount(), 0);
    EXPECT_EQ(child<QLabel>("lineDisplayName")->text(), "Studio 2");
    StationProfile p {};
    std::strcpy(p.name, "Remote 1");
    w.NewProfile(&p, 0);
    EXPECT_EQ(child<QLabel>("lineDisplayName")->text(), "Remote 1");
    // Clearing and then taking a new profile leaves no address of the earlier sender behind as the
    // peer.
    EXPECT_TRUE(w.peer().isEmpty());
}

TEST_F(SipWindow, WithAManagerLinkedAWindowOpenedByAMessageClosesAfterTenSeconds)
{
    host.linked = true;
    SIPMessage m = message("hi", "", "ob@x");
    w.MessageReceived(&m);
    ASSERT_TRUE(w.isVisible());
    // qWaitFor keeps the event loop running, which the closing timer needs. It returns as soon as
    // the window is hidden; 12000 ms leaves two seconds of slack over the ten.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 12000));
    EXPECT_EQ(host.published.last(), "");
}

TEST_F(SipWindow, ANullRecordOnlyUpdatesTheIcon)
{
    w.MessageReceived(nullptr);
    EXPECT_EQ(w.history()->rowCount(), 0);
    EXPECT_FALSE(w.isVisible());
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets need a QApplication, and the fixture builds its window inside RUN_ALL_TESTS, so the
    // application object has to exist first.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
