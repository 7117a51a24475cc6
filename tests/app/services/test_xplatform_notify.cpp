// The call pop-up, the ring tone and the sound layer of the platform object.

#include "app/live/callwarning.h"
#include "app/services/programhost_app.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace
{

// Drives the one shared platform object through its static calls and reads the effect back from
// its pop-up, its two tone players and its signals, then does the same through the program host,
// whose notices and questions must turn up as real message boxes. Because the platform object
// outlives each test, its default tone, warning sink and settings pointer carry over unless a test
// puts them back. The tests run without a main event loop, so timers, posted events and deferred
// deletes take effect only where a test pumps them or a modal question runs its own loop.
const QString kOwnTone = QStringLiteral("qrc:/files/ringtone.wav");

// Each case starts with nothing ringing and the program's own tone as the default.
class CallNotification : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // State 0 ends whatever call an earlier test left behind, since a 1 on top of an
        // unfinished call closes the pop-up instead of opening it.
        x.IncomingCallNotification(0, QString());
        x.setDefaultRingtone(kOwnTone);
    }
    void TearDown() override
    {
        // The default tone is left empty, so a later test that rings through the host shows the
        // pop-up without playing anything.
        x.IncomingCallNotification(0, QString());
        x.setDefaultRingtone(QString());
    }
    // The pop-up object stays after it is hidden, so its existence and its visibility are separate
    // questions, and the pointer is tested first.
    bool popupShown() const { return x.callPopup() && x.callPopup()->isVisible(); }
    xplatform& x = xplatform::instance();
};

TEST_F(CallNotification, RingingShowsThePopupAndLoopsTheToneUntilItEnds)
{
    QString published;
    // The sink receives each published question as text and an empty string when the question is
    // withdrawn; it writes into a local of this test.
    x.setRemoteWarningSink([&published](const QString& t) { published = t; });
    xplatform::IncomingCallNotification(1, QStringLiteral("<b>Alice</b>"));
    ASSERT_TRUE(popupShown());
    EXPECT_EQ(x.callPopup()->windowTitle(), "BRENVA");
    // The caller's name comes from the other side, so markup in it has to appear literally and not
    // be rendered.
    EXPECT_EQ(x.callPopup()->findChild<QLabel*>("label")->textFormat(), Qt::PlainText);
    // The remote form is the title, the text and each button caption, each followed by "::". The
    // name goes in unescaped, and the line break before it belongs to the text.
    EXPECT_EQ(published, "BRENVA::Incoming call from:\n<b>Alice</b>::Pickup call::Reject::Ignore::");
    ASSERT_NE(x.soundEffect(), nullptr) << "the default tone rings";
    EXPECT_EQ(x.soundEffect()->source(), QUrl(kOwnTone));
    EXPECT_EQ(x.soundEffect()->loopCount(), int(QSoundEffect::Infinite));

    xplatform::IncomingCallNotification(2, QStringLiteral("<b>Alice</b>")); // ring tick: ignored
    EXPECT_TRUE(popupShown());
    EXPECT_NE(x.soundEffect(), nullptr);

    // A second "ringing" without an end between closes it (the same call reported again).
    callwarning* first = x.callPopup();
    xplatform::IncomingCallNotification(1, QStringLiteral("<b>Alice</b>"));
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(x.soundEffect(), nullptr);
    EXPECT_TRUE(published.isEmpty()) << "hiding withdraws the question";

    xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(x.callPopup(), first) << "one pop-up, kept";
    xplatform::IncomingCallNotification(0, QString());
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(x.soundEffect(), nullptr);
    // The sink refers to the local string, and TearDown ends the call once more, so the sink is
    // removed before the string goes out of scope.
    x.setRemoteWarningSink({});
}

TEST_F(CallNotification, EachButtonGivesOneAnswerAfterManyCalls)
{
    // Three full calls run before any button is pressed. If each showing added its own
    // connections, the first press, on the fourth showing, would emit four signals instead of one.
    QSignalSpy pickup(&x, &xplatform::Pickup), dismiss(&x, &xplatform::Dismiss);
    for (int i = 0; i < 3; ++i) { // the buttons are connected once, not per call
        xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
        xplatform::IncomingCallNotification(0, QString());
    }
    struct Case {
        const char* button;
        int pickups, dismisses;
    };
    // Pickup and reject each raise their own signal and not the other's. Ignore raises neither,
    // yet it still closes the pop-up and silences the tone here.
    for (const Case& c : { Case { "pickup", 1, 0 }, Case { "reject", 0, 1 }, Case { "ignore", 0, 0 } }) {
        SCOPED_TRACE(c.button);
        pickup.clear();
        dismiss.clear();
        xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
        ASSERT_TRUE(popupShown());
        QTest::mouseClick(x.callPopup()->findChild<QPushButton*>(c.button), Qt::LeftButton);
        EXPECT_EQ(pickup.count(), c.pickups);
        EXPECT_EQ(dismiss.count(), c.dismisses);
        if (c.pickups) {
            EXPECT_TRUE(pickup.at(0).at(0).toString().isEmpty());
        }
        EXPECT_FALSE(popupShown()) << "closed whatever the answer";
        EXPECT_EQ(x.soundEffect(), nullptr) << "the ring stops";
        // The call itself is ended as well, so the next round's 1 counts as a new call.
        xplatform::IncomingCallNotification(0, QString());
    }
}

TEST_F(CallNotification, RingToneSources)
{
    // The program's own tone is a real sound of about two seconds.
    QFile tone(QStringLiteral(":/files/ringtone.wav"));
    ASSERT_TRUE(tone.open(QIODevice::ReadOnly));
    const QByteArray wav = tone.readAll();
    // 44 bytes is the size of a plain WAV header, so anything longer holds samples too.
    ASSERT_GT(wav.size(), 44);
    // Bytes 4 to 7 hold the RIFF length, which is why the second tag is looked for at offset 8.
    EXPECT_TRUE(wav.startsWith("RIFF") && wav.mid(8, 4) == "WAVE");
    // With 16-bit mono samples, one second at 16 kHz is 16000 * 2 = 32000 bytes.
    EXPECT_GT(wav.size(), 16000 * 2) << "at least a second at 16 kHz";

    // The first flag starts or stops the tone and the second selects looping. The built-in
    // resource plays through the sound effect, while files and theme names further down go through
    // the media player.
    x.RingTone(true, false, kOwnTone);
    ASSERT_NE(x.soundEffect(), nullptr);
    EXPECT_EQ(x.soundEffect()->loopCount(), 1) << "played once";
    x.RingTone(true, true, kOwnTone);
    EXPECT_EQ(x.soundEffect()->loopCount(), int(QSoundEffect::Infinite));
    // Off stops what rings even when the default changed in between.
    x.setDefaultRingtone(QString());
    x.RingTone(false, false);
    EXPECT_EQ(x.soundEffect(), nullptr);

    // Ring tones switched off: the default source is empty and nothing rings.
    xplatform::IncomingCallNotification(1, QStringLiteral("Bob"));
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(x.soundEffect(), nullptr);
    EXPECT_EQ(x.ringPlayer(), nullptr);
    xplatform::IncomingCallNotification(0, QString());

    // Any other source: a sound file, or a name of the desktop's sound theme.
    QTemporaryDir dir;
    // A theme name resolves to sounds/freedesktop/stereo/<name>.wav below a data directory, so the
    // copy is laid out in that shape.
    const QString themeDir = dir.filePath("sounds/freedesktop/stereo");
    ASSERT_TRUE(QDir().mkpath(themeDir));
    ASSERT_TRUE(QFile::copy(":/files/ringtone.wav", themeDir + "/phone-incoming-call.wav"));
    // The variable is process-wide, so the old value is kept and put back at the end of the test.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", dir.path().toUtf8());
    EXPECT_EQ(xplatform::soundThemeFile("phone-incoming-call"), themeDir + "/phone-incoming-call.wav");
    // The first name would reach the existing copy if it were simply joined to the theme folder,
    // so an empty result shows that it is refused and not merely missing. Absolute paths, a
    // leading dot and an empty name are turned down as well.
    for (const char* name : { "../stereo/phone-incoming-call", "/etc/passwd", ".hidden", "" })
        EXPECT_TRUE(xplatform::soundThemeFile(name).isEmpty()) << name;

    x.RingTone(true, true, QStringLiteral("phone-incoming-call"));
    ASSERT_NE(x.ringPlayer(), nullptr);
    EXPECT_EQ(x.ringPlayer()->source(), QUrl::fromLocalFile(themeDir + "/phone-incoming-call.wav"));
    EXPECT_EQ(x.ringPlayer()->loops(), int(QMediaPlayer::Infinite));
    // A full path is played as it stands, and the new request replaces the looping one with a
    // single pass.
    x.RingTone(true, false, themeDir + "/phone-incoming-call.wav");
    ASSERT_NE(x.ringPlayer(), nullptr);
    EXPECT_EQ(x.ringPlayer()->loops(), 1);
    x.RingTone(false, false);
    EXPECT_EQ(x.ringPlayer(), nullptr);
    x.RingTone(true, true, dir.filePath("missing.wav"));
    EXPECT_EQ(x.ringPlayer(), nullptr) << "a missing file is logged, not played";
    qputenv("XDG_DATA_DIRS", dataDirs);
}

TEST(PlaySound, FilesAreHandedToThePlayerAndMissingOnesAreNot)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The length 44 is given explicitly because the literal contains zero bytes, and a plain
    // conversion would stop at the first one.
    QByteArray head("RIFF\x2c\x03\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00"
                    "\x02\x00\x10\x00"
                    "data\x08\x03\x00\x00",
        44);
    // The 0x308 bytes of silence match the length in the data chunk, whose low byte 08 comes
    // before 03.
    f.write(head + QByteArray(0x308, '\0'));
    f.close();

    QSignalSpy played(&xplatform::instance(), &xplatform::soundPlayed);
    xplatform::PlaySound(wav);
    xplatform::PlaySound(wav); // again while the first may still play
    xplatform::PlaySound(dir.filePath("none.wav"));
    xplatform::PlaySound(QString()); // stops
    // Four calls give three signals: the two plays and the stop, which reports an empty name. The
    // missing file reports nothing, so the stop sits at index 2.
    ASSERT_EQ(played.size(), 3);
    EXPECT_EQ(played.at(0).at(0).toString(), wav);
    EXPECT_EQ(played.at(2).at(0).toString(), QString());
    QCoreApplication::processEvents();
    xplatform::instance().stopSound();
    xplatform::PlaySound(wav); // a new player after a stop
    // One more than before: the new play is announced, while stopSound adds no signal of its own.
    EXPECT_EQ(played.size(), 4);
}

// Notices and questions of the controller as message boxes.
TEST(AppProgramHost, NoticesAndQuestionsAreMessageBoxes)
{
    AppProgramHost host;
    int pressed = 0;
    HostNotice n;
    n.kind = HostNotice::Kind::Warning;
    n.title = QStringLiteral("Network Error");
    n.text = QStringLiteral("<b>down</b>");
    n.richText = true;
    n.modal = true;
    n.actionText = QStringLiteral("Set Port Forwarding in router");
    n.action = [&pressed] { ++pressed; };
    host.showNotice(n);
    // The host hands back no pointer to its boxes, so they are found among the visible top-level
    // widgets.
    auto shown = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                boxes << b;
        return boxes;
    };
    QList<QMessageBox*> boxes = shown();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes.first();
    EXPECT_EQ(box->windowTitle(), n.title);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->textFormat(), Qt::RichText);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    // The action button is recognised by its caption, and pressing it must both run the callback
    // and close the box.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == n.actionText)
            b->click();
    EXPECT_EQ(pressed, 1);
    // Deferred deletes wait for an event loop, and none runs here, so they are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown().isEmpty()) << "the box goes when answered";

    // A slot's notice: one box, its text replaced, selectable plain text.
    HostNotice mic;
    mic.kind = HostNotice::Kind::Critical;
    mic.title = QStringLiteral("Mic error");
    mic.slot = mic.title;
    mic.text = QStringLiteral("first <b>");
    host.showNotice(mic);
    mic.text = QStringLiteral("second");
    host.showNotice(mic);
    boxes = shown();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first()->text(), QStringLiteral("second"));
    EXPECT_EQ(boxes.first()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(boxes.first()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    boxes.first()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A question: the index of the button pressed; Cancel and a dismissal give -1.
    for (const QString& press : { QStringLiteral("Mono"), QStringLiteral("Stereo"), QStringLiteral("Cancel") }) {
        // askChoice blocks until the box is answered, so the press is queued beforehand and fires
        // inside the question's own loop. The caption is captured by value.
        QTimer::singleShot(0, [press] {
            auto* q = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(q->windowTitle(), QStringLiteral("Mixed mono/stereo"));
            // Cancel is found by its role, so the test does not depend on that button's caption.
            for (QAbstractButton* b : q->buttons())
                if (b->text() == press
                    || (press == QStringLiteral("Cancel") && q->buttonRole(b) == QMessageBox::RejectRole))
                    return b->click();
        });
        // The result is the position in the list of choices: Mono 0, Stereo 1, and -1 for anything
        // that is not a choice.
        const int expected = press == QStringLiteral("Mono") ? 0 : press == QStringLiteral("Stereo") ? 1 : -1;
        EXPECT_EQ(host.askChoice(QStringLiteral("Mixed mono/stereo"), QStringLiteral("?"),
                      { QStringLiteral("Mono"), QStringLiteral("Stereo") }),
            expected)
            << press.toStdString();
    }
    // Here the host closes its own open question from inside the modal loop, and the waiting call
    // returns as if cancelled.
    QTimer::singleShot(0, [&host] { host.dismissQuestions(); });
    EXPECT_EQ(host.askChoice(QStringLiteral("t"), QStringLiteral("?"), { QStringLiteral("a") }), -1);
}

// The manager sees a message box as its title, text and standard buttons, until it closes.
TEST(AppProgramHost, MirrorsABoxToTheManager)
{
    CLiveLib lib;
    QSignalSpy remote(&lib, &CLiveLib::SendToRemote);
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("t"));
    box.setText(QStringLiteral("<b>x</b>"));
    // The flags are given out of order on purpose to the check below: the mirrored text always
    // lists Ok, Cancel, Yes, No, and Help is left out.
    box.setStandardButtons(
        QMessageBox::No | QMessageBox::Yes | QMessageBox::Cancel | QMessageBox::Ok | QMessageBox::Help);
    mirrorToRemote(&lib, &box);
    // Mirroring the same box twice must not connect it twice, which the single signal counted
    // after it finishes confirms.
    mirrorToRemote(&lib, &box);
    EXPECT_EQ(lib.RemoteWarningText(), QStringLiteral("t::<b>x</b>::Ok::Cancel::Yes::No::"));
    remote.clear();
    // The box is never shown; raising its signal directly stands for the user closing it.
    emit box.finished(0);
    EXPECT_TRUE(lib.RemoteWarningText().isEmpty());
    EXPECT_EQ(remote.count(), 1) << "cleared once";
    mirrorToRemote(&lib, &box);
    // A null box withdraws the text that the line before has just published.
    mirrorToRemote(&lib, nullptr);
    EXPECT_TRUE(lib.RemoteWarningText().isEmpty());
}

// The controller's host in the program: notices, settings and the identity text come from
// the platform object and the main window; the redial countdown is the real dialog.
TEST(AppProgramHost, PassesThroughToThePlatformObject)
{
    AppProgramHost host;
    xplatform& x = xplatform::instance();
    xplatform::IncomingCallNotification(0, QString());
    host.incomingCallNotification(1, QStringLiteral("Bob"));
    ASSERT_NE(x.callPopup(), nullptr);
    EXPECT_TRUE(x.callPopup()->isVisible());
    EXPECT_TRUE(x.callPopup()->findChild<QLabel*>("label")->text().endsWith("Bob"));
    host.incomingCallNotification(0, QString());
    EXPECT_FALSE(x.callPopup()->isVisible());

    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    // The platform object keeps the plain pointer to this local object, so it is set back to null
    // before the settings go out of scope.
    x.setSettings(&settings);
    EXPECT_EQ(host.settings(), &settings);
    x.setSettings(nullptr);
    EXPECT_EQ(host.settings(), nullptr);

    EXPECT_TRUE(host.identityText().startsWith("Brenva(_"));
    EXPECT_TRUE(host.identityText().endsWith("_)Linux"));
    {
        int fired = 0;
        std::unique_ptr<RedialCountdown> redial = host.createRedial([&fired] { ++fired; });
        ASSERT_NE(redial, nullptr);
        // One second of waiting and at most two tries.
        redial->SetRedial(1, 2);
        EXPECT_EQ(redial->tries(), 2);
        EXPECT_TRUE(redial->StartRedial(QStringLiteral("No answer"), QStringLiteral("bob")));
        EXPECT_EQ(redial->triesUsed(), 1) << "a redial is in progress";
        // The countdown needs events to advance, so they are pumped until the callback fires or
        // three seconds have passed.
        QDeadlineTimer deadline(3000);
        while (fired == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(fired, 1) << "the one-second countdown reaches the controller's callback";
    }
    { // a file-playback receiver: no socket, a decoder that takes units
        std::unique_ptr<VideoReceiverControl> receiver = host.createVideoReceiver(-1, QStringLiteral("a@b"));
        ASSERT_NE(receiver, nullptr);
        std::unique_ptr<VideoFilePlayer> player = host.createVideoPlayer();
        ASSERT_NE(player, nullptr);
        // The player only borrows the receiver, which stays owned here, so the link is cut again
        // before either is destroyed.
        player->setReceiver(receiver.get());
        EXPECT_FALSE(player->openForAudioFile(dir.filePath("none.wav"))) << "no companion video beside it";
        player->setReceiver(nullptr);
        int delay = 100;
        // The value travels both ways through the pointer: 100 goes in and 231 is read back.
        receiver->setParameter(0, &delay);
        EXPECT_EQ(delay, 231) << "the decoder's effective delay comes back";
        EXPECT_EQ(receiver->skippedFrames(), 0u);
    }
    EXPECT_NE(host.createRecordingVideo(), nullptr) << "recordings keep their companion video";
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets need the application object, so it exists before the first test builds one and lasts
    // until the last has finished.
    QApplication app(argc, argv); // the redial countdown is a dialog
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
