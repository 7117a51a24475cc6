// The station editor: the choices it offers against the engine's tables, the texts it stores,
// and a station made, saved, read back and edited again.
#include "engine/tables.h"
#include "phonebook/addstation.h"
#include "phonebooktest.h"
#include "stationwindowtest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>

namespace
{

// Tests the station editor by working its widgets the way a user would and looking at what it
// emits. A test fills a station record, opens the dialog with PrepareEdit or PrepareAdd, changes
// fields and presses OK; the fixture records each emitted station with its book and index, and
// counts the requests to hide. Between those steps, working() shows the record as the editor
// currently has it. Expected lists of codecs, rates and channels are computed from the engine's
// tables, so they follow a change there. One test carries the result on through the store, its
// file and back into the editor.
struct Emitted {
    StationProfile station;
    int book, index;
};

class EditorTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        store->LoadAllPhonebooks();
        editor = std::make_unique<addstation>(settings.get(), &link);
        // The editor is also the context object, so the connection ends with it. The station
        // arrives by value and is kept as a copy, which stays valid after the dialog has moved on
        // to another one.
        QObject::connect(
            editor.get(), &addstation::AddLocalStation, editor.get(), [this](StationProfile np, int b, int i) {
                emitted.push_back({ np, b, i });
            });
        QObject::connect(editor.get(), &addstation::hideme, editor.get(), [this] { ++hides; });
    }
    void TearDown() override
    {
        // Message boxes still open are taken away first, so that none is left over for the next
        // test.
        takeMessageBoxes();
        editor.reset();
        StoreFixture::TearDown();
    }
    template <class W> W* w(const char* name) const { return editor->findChild<W*>(QString::fromLatin1(name)); }
    QComboBox* combo(const char* name) const { return w<QComboBox>(name); }
    QLineEdit* edit(const char* name) const { return w<QLineEdit>(name); }
    QStringList items(const char* name) const
    {
        QStringList out;
        for (int i = 0; i < combo(name)->count(); ++i)
            out << combo(name)->itemText(i);
        return out;
    }
    void open(const StationProfile& s, int book = 0, int index = 0)
    {
        // The dialog is hidden before it gets the new station and shown again after, so every call
        // starts from the given record and drops whatever an earlier case typed.
        editor->hide();
        editor->PrepareEdit(&s, book, index);
        editor->show();
    }
    // Looks the entry up by its type value, not by position. A type that is not on offer gives -1,
    // which leaves the box without a selection.
    void chooseProtocol(int type) { combo("Protocol")->setCurrentIndex(combo("Protocol")->findData(type)); }
    void chooseCodec(int codec)
    {
        // The format list is sorted by name, so a codec's number says nothing about its place; the
        // long name from the engine's preset finds it.
        const int at
            = combo("Format")->findText(QString::fromLatin1(livelib_codec_preset(codec, kUnitType)->long_name));
        // An ASSERT leaves only this helper, not the test that called it, which is why the table
        // test checks the working encoder again afterwards.
        ASSERT_GE(at, 0) << codec;
        combo("Format")->setCurrentIndex(at);
    }
    // isHidden() looks at the widget's own flag, so a row counts as shown even when the dialog
    // around it is not on screen.
    bool shown(const char* name) const { return !w<QWidget>(name)->isHidden(); }
    void ok() { w<QPushButton>("OK")->click(); }

    FakeStationLink link;
    std::unique_ptr<addstation> editor;
    std::vector<Emitted> emitted;
    int hides = 0;
};

// What the engine's tables allow for a codec at a channel count and rate.
QStringList tableBitrates(int codec, int channels, int rate)
{
    // The function fills at most kBitrateListMin entries and returns how many it wrote; only those
    // n are read.
    uint32_t list[kBitrateListMin];
    const int n = livelib_codec_bitrates(list, kBitrateListMin, codec, channels, rate);
    QStringList out;
    // The entries are unsigned. The cast makes the value of a codec that follows the caller print
    // as -1 and not as 4294967295, matching the text in the editor's list.
    for (int i = 0; i < n; ++i)
        out << QString::number(int32_t(list[i]));
    return out;
}

bool hasBitrates(int codec, int channels, int rate)
{
    uint32_t list[kBitrateListMin];
    // A count of zero means that the codec cannot run at this combination, so the rate or channel
    // count should not be offered.
    return livelib_codec_bitrates(list, kBitrateListMin, codec, channels, rate) > 0;
}

QString csvRow(const StationProfile& s)
{
    // The station's row is the second line of the text; value(1) gives an empty string if it is
    // missing.
    const QStringList lines = QString::fromUtf8(csvOf({ s })).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.value(1);
}

} // namespace

TEST_F(EditorTest, OffersExactlyWhatTheEngineTablesAllowForEveryTypeAndCodec)
{
    StationProfile s = makeTestStation("Table");
    open(s);
    // The table ends with an entry of type -1, not with a count.
    for (const ProtocolEntry* p = livelib_protocol_table(kUnitType); p->type != -1; ++p) {
        SCOPED_TRACE(p->name);
        chooseProtocol(p->type);
        // The multicast receiver has no format of its own to choose, so the rows are hidden and
        // the codec checks below are skipped.
        if (p->type == CONN_MC_RCV) {
            EXPECT_EQ(editor->working().encoder, CODEC_NO_ENCODING);
            EXPECT_FALSE(shown("Format"));
            EXPECT_FALSE(shown("Samplerate"));
            EXPECT_FALSE(shown("Bitrate"));
            continue;
        }
        QStringList offered;
        for (int c = 0; c < kCodecCount; ++c)
            if (codec_selectable(c))
                offered << QString::fromLatin1(livelib_codec_preset(c, kUnitType)->long_name);
        QStringList list = items("Format");
        // Sorted the same way as the list in the dialog, ignoring case, so the comparison covers
        // order as well as content.
        offered.sort(Qt::CaseInsensitive);
        EXPECT_EQ(list, offered);

        for (int c = 0; c < kCodecCount; ++c) {
            if (!codec_selectable(c))
                continue;
            const CodecPreset* preset = livelib_codec_preset(c, kUnitType);
            SCOPED_TRACE(preset->long_name);
            chooseCodec(c);
            ASSERT_EQ(editor->working().encoder, c);
            // A negative first channel count marks a codec that takes its format from the caller.
            // There is nothing to choose, and -1 stands as the only bit rate.
            if (preset->channels[0] < 0) {
                EXPECT_FALSE(shown("Samplerate"));
                EXPECT_FALSE(shown("Bitrate"));
                EXPECT_EQ(items("Bitrate"), QStringList { "-1" }) << "a codec that follows the caller";
                continue;
            }
            // Every channel count on offer, at every rate on offer: the lists are the tables'.
            for (int ci = 0; ci < combo("channels")->count(); ++ci) {
                combo("channels")->setCurrentIndex(ci);
                // Read after the index changes: mode is the channel count the editor has taken
                // over, and it must equal the number stored with the chosen entry.
                const int ch = editor->working().mode;
                EXPECT_EQ(combo("channels")->itemData(ci).toInt(), ch);
                // The preset's rates end at a zero, with 32 as the upper bound. A rate belongs in
                // the list only if the tables have a bit rate for it at this channel count.
                QStringList rates;
                for (int r = 0; r < 32 && preset->rates[r] != 0; ++r)
                    if (hasBitrates(c, ch, preset->rates[r]))
                        rates << QString::number(preset->rates[r]);
                EXPECT_EQ(items("Samplerate"), rates) << "channels " << ch;
                for (int ri = 0; ri < combo("Samplerate")->count(); ++ri) {
                    combo("Samplerate")->setCurrentIndex(ri);
                    const int rate = editor->working().sample_rate;
                    // The mode is read again instead of using ch, because choosing a rate can
                    // change which channel counts are possible.
                    EXPECT_EQ(items("Bitrate"), tableBitrates(c, editor->working().mode, rate))
                        << "channels " << editor->working().mode << " rate " << rate;
                    // Whatever bit rate was set before, the one now in the record has to be among
                    // those on offer, or the station would be stored with an impossible value.
                    EXPECT_TRUE(tableBitrates(c, editor->working().mode, rate)
                                    .contains(QString::number(editor->working().bitrate)));
                }
            }
            // The dependency also runs the other way: the channel list is narrowed by the current
            // sample rate, here the last one the loops selected.
            QStringList channelOptions;
            for (int i = 0; i < 32 && preset->channels[i] != 0; ++i)
                if (hasBitrates(c, preset->channels[i], editor->working().sample_rate))
                    channelOptions << QString::number(preset->channels[i]);
            // Compares the numbers behind the entries, since the visible text is a word such as
            // Mono.
            QStringList listed;
            for (int i = 0; i < combo("channels")->count(); ++i)
                listed << QString::number(combo("channels")->itemData(i).toInt());
            EXPECT_EQ(listed, channelOptions);
        }
    }
}

TEST_F(EditorTest, RowsFollowTheConnectionType)
{
    StationProfile s = makeTestStation("Rows");
    open(s);
    struct Case {
        int type;
        bool title, stun, user, password, mount, jitter, dialpad;
    };
    // One row per type with the widgets it should show. Description has no column of its own
    // because it appears and disappears together with Mount.
    const Case cases[] = {
        { CONN_ICECAST, true, false, true, true, true, true, false },
        { CONN_SHOUTCAST, true, false, false, true, true, true, false },
        { CONN_RTP, false, false, false, false, false, true, false },
        { CONN_SRT_TX, false, false, false, false, false, false, false },
        { CONN_SIP, false, true, true, true, false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        chooseProtocol(c.type);
        EXPECT_EQ(shown("Title"), c.title);
        EXPECT_EQ(shown("Stun"), c.stun);
        EXPECT_EQ(shown("User"), c.user);
        EXPECT_EQ(shown("Password"), c.password);
        EXPECT_EQ(shown("Mount"), c.mount);
        EXPECT_EQ(shown("Description"), c.mount);
        EXPECT_EQ(shown("Jitterbuffer"), c.jitter);
        EXPECT_EQ(shown("checkUseDialPad"), c.dialpad);
        EXPECT_FALSE(shown("AnswerFormat"));
        EXPECT_FALSE(shown("pushtotalk"));
        EXPECT_FALSE(shown("pushTestPort")) << "no UPnP client: no port test";
    }
    // The same address field means where the stream comes from for a receiver and where it goes
    // for a sender, so its label changes with the type.
    chooseProtocol(CONN_SRT_RX);
    EXPECT_EQ(w<QLabel>("labelServer")->text(), "source");
    chooseProtocol(CONN_RTP);
    EXPECT_EQ(w<QLabel>("labelServer")->text(), "destination");
}

TEST_F(EditorTest, StationMadeSavedAndReadBackGivesTheSameRow)
{
    // The template carries a code, a folder and a lock on purpose: a new station must take over
    // none of them, as the checks after OK show.
    StationProfile tmpl = makeTestStation("Template", "10.1.1.1:5004", CONN_SIP);
    std::strcpy(tmpl.secure_seed, "seed");
    std::strcpy(tmpl.folder, "Folder A");
    tmpl.locked = 1;
    editor->PrepareAdd(&tmpl);
    editor->show();
    EXPECT_EQ(editor->windowTitle(), "Add a station");
    EXPECT_FALSE(w<QPushButton>("OK")->isEnabled()) << "no name yet";
    edit("Name")->setText("Studio \"B\", line 2");
    // The choices go from type to codec to channels to bit rate, because each one decides which
    // entries the later lists hold.
    chooseProtocol(CONN_RTP);
    edit("Server")->setText("127.0.0.1:6004");
    chooseCodec(CODEC_OPUS_AUDIO);
    combo("channels")->setCurrentIndex(combo("channels")->findData(2));
    combo("Bitrate")->setCurrentIndex(combo("Bitrate")->findText("128000"));
    edit("Jitterbuffer")->setText("150");
    edit("dynjitterbuffer")->setText("40");
    w<QCheckBox>("autorecord")->setChecked(true);
    shot(editor.get(), "editor_rtp");
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    // Pressing OK both hands over the station and asks for the dialog to be hidden, once each.
    EXPECT_EQ(hides, 1);
    const StationProfile& made = emitted[0].station;
    EXPECT_EQ(emitted[0].book, 0);
    // Index -1 marks a station that is not in the book yet; editing an existing one gives its real
    // index, as seen further down.
    EXPECT_EQ(emitted[0].index, -1);
    EXPECT_STREQ(made.name, "Studio B line 2") << "commas and quotes are taken out";
    EXPECT_STREQ(made.server, "127.0.0.1:6004");
    EXPECT_EQ(made.protocol, CONN_RTP);
    EXPECT_EQ(made.encoder, CODEC_OPUS_AUDIO);
    EXPECT_EQ(made.mode, 2);
    EXPECT_EQ(made.bitrate, 128000);
    EXPECT_EQ(made.sample_rate, 48000);
    // Both delays share one word: 150 from the fixed field and 40 from the dynamic one.
    EXPECT_EQ(made.jitter, jitter_word(150, 40));
    EXPECT_EQ(made.auto_record, 1);
    EXPECT_EQ(made.answer_mode, 255);
    EXPECT_EQ(made.pushtotalk, 0);
    EXPECT_STREQ(made.secure_seed, "") << "a new station takes no code from its template";
    EXPECT_STREQ(made.folder, "");
    EXPECT_EQ(made.locked, 0);
    EXPECT_EQ(made.video_bitrate, 2000);
    EXPECT_EQ(made.video_ff_interval, 500);

    // Through the store to the file: the file holds exactly the row the editor made.
    store->AddLocalStation(made, emitted[0].book, emitted[0].index);
    const QStringList fileRows = QString::fromUtf8(readBook("local.csv")).split(QLatin1Char('\n'));
    EXPECT_TRUE(fileRows.contains(csvRow(made))) << csvRow(made).toStdString();

    // Read back as at the next start, opened and confirmed unchanged, saved and read again:
    // the same station.
    auto again = reopen();
    const int at = again->book(kLocalBook)->IndexOfName("Studio B line 2");
    ASSERT_GE(at, 0);
    // Taken as a copy, because the entry belongs to a store that is destroyed before the last
    // comparison.
    const StationProfile first = *again->book(kLocalBook)->entry(at);
    emitted.clear();
    open(first, kLocalBook, at);
    EXPECT_EQ(editor->windowTitle(), "Edit station");
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].index, at);
    again->AddLocalStation(emitted[0].station, emitted[0].book, emitted[0].index);
    // The second store is closed before the third one opens, so the third can know the station
    // only from the file.
    again.reset();
    auto third = reopen();
    const Phonebook* local = third->book(kLocalBook);
    // Still at the same index: confirming an edit replaces the entry and does not append a second
    // one.
    ASSERT_EQ(local->IndexOfName("Studio B line 2"), at);
    // Comparing the rows as text covers every field that goes into the file in one step.
    EXPECT_EQ(csvRow(*local->entry(at)), csvRow(first));
}

TEST_F(EditorTest, TooLongTextIsRefusedWithAMessageAndTheDialogStays)
{
    StationProfile s = makeTestStation("Long");
    open(s);
    struct Case {
        const char* field;
        QString text;
    };
    // The limit counts bytes, not characters: 128 letters of two bytes each make 256, just as much
    // as the 256 plain letters of the name.
    const Case cases[] = {
        { "Name", QString(256, QLatin1Char('n')) }, { "Server", QString(300, QLatin1Char('h')) },
        { "Stun", QString(128, QChar(0x00e9)) }, // two bytes each in UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        open(s);
        edit(c.field)->setText(c.text);
        ok();
        if (QByteArray(c.field) == "Name")
            for (QWidget* b : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(b) && b->isVisible())
                    shot(b, "editor_too_long");
        EXPECT_TRUE(emitted.empty()) << "nothing stored";
        EXPECT_EQ(hides, 0) << "the dialog stays with the user's texts";
        // Collecting the boxes also clears them, so each case has to raise exactly one of its own.
        const QStringList boxes = takeMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains("too long"));
        EXPECT_EQ(edit(c.field)->text(), c.text);
    }
    // Exactly 255 bytes fit.
    open(s);
    edit("Name")->setText(QString(255, QLatin1Char('n')));
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    // 255 bytes and the closing zero fill 256, so the name one letter longer in the cases above is
    // the first that fails.
    EXPECT_EQ(std::strlen(emitted[0].station.name), 255u);
}

TEST_F(EditorTest, NamesLoseSeparatorsAndControlCharacters)
{
    StationProfile s = makeTestStation("x");
    open(s);
    // Both slashes, the backslash, the tab and the characters 0x01 and 0x7f are dropped without a
    // space in their place. The two dots stay, so the result is one unbroken word.
    edit("Name")->setText(QString::fromUtf8("../etc/pass\\wd\t\x01Studio\x7f"));
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_STREQ(emitted[0].station.name, "..etcpasswdStudio");
}

TEST_F(EditorTest, StoredValuesTheTablesDoNotOfferFallBack)
{
    StationProfile s = makeTestStation("Unset");
    // With no codec set the editor falls back to a complete format, not just to a codec: G722,
    // mono, 48000 Hz and 64000 bit/s.
    s.encoder = kCodecNotSet;
    open(s);
    EXPECT_EQ(editor->working().encoder, CODEC_G722);
    EXPECT_EQ(editor->working().mode, 1);
    EXPECT_EQ(editor->working().sample_rate, 48000);
    EXPECT_EQ(editor->working().bitrate, 64000);
    EXPECT_EQ(combo("Format")->currentText(), "G722");

    // A bit rate not in the list takes the middle entry: AAC-LC stereo has six, index 3.
    s.encoder = CODEC_AAC_LC;
    s.mode = 2;
    s.bitrate = 100000;
    open(s);
    EXPECT_EQ(combo("Bitrate")->currentText(), "256000");
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    // OK stores the replacement, so opening and confirming such a station changes its bit rate
    // from 100000 to 256000.
    EXPECT_EQ(emitted[0].station.bitrate, 256000);

    // MP2 below 32 kHz is mono only.
    emitted.clear();
    s.encoder = CODEC_MP2;
    s.mode = 2;
    s.sample_rate = 48000;
    s.bitrate = 256000;
    open(s);
    EXPECT_EQ(combo("Samplerate")->findText("24000"), -1) << "no stereo MP2 at 24 kHz";
    // Mono has to be chosen first: 24000 appears in the rate list only then. Once that rate is
    // set, stereo disappears from the channel list in turn.
    combo("channels")->setCurrentIndex(combo("channels")->findData(1));
    combo("Samplerate")->setCurrentIndex(combo("Samplerate")->findText("24000"));
    EXPECT_EQ(items("channels"), QStringList { "Mono" });
    EXPECT_EQ(editor->working().mode, 1);
}

TEST_F(EditorTest, MulticastReceiverAndBack)
{
    StationProfile s = makeTestStation("Multicast");
    s.encoder = CODEC_AAC_LC;
    s.mode = 1;
    s.bitrate = 64000;
    open(s);
    chooseProtocol(CONN_MC_RCV);
    EXPECT_EQ(editor->working().encoder, CODEC_NO_ENCODING);
    chooseProtocol(CONN_RTP);
    // The receiver type sets the working codec to none, yet going back to RTP brings AAC-LC again,
    // so the editor has to remember the earlier choice over the change of type.
    EXPECT_EQ(editor->working().encoder, CODEC_AAC_LC);
    EXPECT_EQ(combo("Format")->currentText(), "AAC-LC");
    EXPECT_EQ(editor->working().sample_rate, 48000);
    EXPECT_TRUE(shown("Bitrate"));
}

TEST_F(EditorTest, HiddenRowsStoreNothingAndSipRulesApply)
{
    StationProfile s = makeTestStation("Rtp");
    // An RTP station hides all of these rows. Filling them anyway shows which texts the editor
    // empties on OK and that the STUN server is the exception.
    std::strcpy(s.stream_title, "title");
    std::strcpy(s.description, "desc");
    std::strcpy(s.mount, "/live");
    std::strcpy(s.user, "someone");
    std::strcpy(s.password, "secret");
    std::strcpy(s.stun_server, "stun.example.org");
    open(s);
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    const StationProfile& r = emitted[0].station;
    EXPECT_STREQ(r.stream_title, "");
    EXPECT_STREQ(r.description, "");
    EXPECT_STREQ(r.mount, "");
    EXPECT_STREQ(r.user, "");
    EXPECT_STREQ(r.password, "");
    EXPECT_STREQ(r.stun_server, "stun.example.org") << "kept while hidden";

    // SIP: a leading colon loses every colon; "Default user" in any case means the account.
    emitted.clear();
    StationProfile sip = makeTestStation("Sip", ":5060", CONN_SIP);
    // Written in capitals to show that the comparison ignores case, while the stored text comes
    // back in the one fixed spelling.
    std::strcpy(sip.user, "DEFAULT USER");
    std::strcpy(sip.password, "pw,with\ncomma");
    open(sip);
    EXPECT_TRUE(w<QCheckBox>("UseDefaultUser")->isChecked());
    EXPECT_FALSE(shown("Password"));
    shot(editor.get(), "editor_sip");
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_STREQ(emitted[0].station.server, "5060");
    EXPECT_STREQ(emitted[0].station.user, "Default user");
    // With the default account the password row is hidden, and the station keeps no password of
    // its own.
    EXPECT_STREQ(emitted[0].station.password, "");

    // Its own account: the password keeps quotes, loses commas and line breaks.
    emitted.clear();
    open(sip);
    // The box is ticked again because open() starts from the original record; it has to be cleared
    // before an own user name can count.
    w<QCheckBox>("UseDefaultUser")->setChecked(false);
    edit("User")->setText("me@example.org");
    edit("Password")->setText("p'w\"d,\r\n");
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_STREQ(emitted[0].station.user, "me@example.org");
    EXPECT_STREQ(emitted[0].station.password, "p'w\"d");

    // Waiting for a call with the dial pad.
    emitted.clear();
    open(sip);
    // Ticking the box writes the fixed word into the server field and locks it, and that word is
    // what OK stores in place of the address.
    w<QCheckBox>("checkUseDialPad")->setChecked(true);
    EXPECT_EQ(edit("Server")->text(), "waitforcall");
    EXPECT_FALSE(edit("Server")->isEnabled());
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].station.dialpad, 1);
    EXPECT_STREQ(emitted[0].station.server, "waitforcall");
}

TEST_F(EditorTest, JitterWordRules)
{
    struct Case {
        const char* fixed;
        const char* dynamic;
        uint32_t expected;
    };
    // The stored word starts as 100 and 5 in every case. In the first one, 5 | 10 is binary 0101 |
    // 1010, so the dynamic half becomes 15. Two values of -1 leave the word as it was, whereas 0
    // is a valid entry and replaces both halves.
    const Case cases[] = {
        { "20000", "10", jitter_word(100, 5 | 10) }, // fixed out of range keeps the word, OR-s the dynamic half
        { "150", "10", jitter_word(150, 10) },
        { "-1", "-1", jitter_word(100, 5) },
        { "0", "0", jitter_word(0, 0) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixed);
        // Each round must see just its own station, since the size check expects exactly one.
        emitted.clear();
        StationProfile s = makeTestStation("Jitter");
        s.jitter = jitter_word(100, 5);
        open(s);
        edit("Jitterbuffer")->setText(c.fixed);
        edit("dynjitterbuffer")->setText(c.dynamic);
        ok();
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].station.jitter, c.expected);
    }
}

TEST_F(EditorTest, FollowCallerAndFrames)
{
    StationProfile s = makeTestStation("Follow");
    open(s);
    chooseCodec(CODEC_FOLLOW_CALLER);
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    // A codec that follows the caller stores no format: -1 for the bit rate and 0 for both sample
    // rate and channels.
    EXPECT_EQ(emitted[0].station.bitrate, -1);
    EXPECT_EQ(emitted[0].station.sample_rate, 0);
    EXPECT_EQ(emitted[0].station.mode, 0);

    // MP2 shows the frames choice with the gross rate per packet count.
    emitted.clear();
    s.encoder = CODEC_MP2;
    s.mode = 1;
    s.bitrate = 64000;
    s.frames = 3;
    open(s);
    EXPECT_TRUE(shown("frames"));
    // The list starts at one frame, so three frames are entry 2.
    EXPECT_EQ(combo("frames")->currentIndex(), 2);
    // The number of packets per second adds 384 for each packet to the net rate: 64000 + 384 * 41
    // = 79744, so the text reads "1 Rb=79744 p/s=41".
    EXPECT_EQ(combo("frames")->itemText(0), QString("1 Rb=%1 p/s=%2").arg(64000 + 384 * 41).arg(41));
    ok();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].station.frames, 3);
    open(s);
    chooseCodec(CODEC_G722);
    // The frames row goes as soon as another codec is chosen, without reopening the dialog.
    EXPECT_FALSE(shown("frames"));
}

TEST_F(EditorTest, PortTestOnlyForListeningStationsWithUpnp)
{
    link.upnp = true;
    StationProfile s = makeTestStation("Server", ":4000");
    open(s);
    struct Case {
        int type;
        const char* server;
        bool shown;
    };
    // The test is offered when the address is a colon and a port, and the type is RTP or AVRTP.
    // Port 999 is not accepted, 4000 without the colon is not a listening address, and SIP is left
    // out even with one.
    const Case cases[] = {
        { CONN_RTP, ":4000", true },
        { CONN_RTP, ":999", false },
        { CONN_RTP, "4000", false },
        { CONN_AVRTP, ":4000", true },
        { CONN_SIP, ":4000", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + std::to_string(c.type));
        chooseProtocol(c.type);
        edit("Server")->setText(c.server);
        EXPECT_EQ(shown("pushTestPort"), c.shown);
    }
    // No public address yet: disabled, and the search for one starts.
    chooseProtocol(CONN_AVRTP);
    // The last case left the SIP type behind, so type and address are set again to get a listening
    // station with the button on view.
    edit("Server")->setText(":4000");
    EXPECT_FALSE(w<QPushButton>("pushTestPort")->isEnabled());
    EXPECT_GT(link.discoveries, 0);
    link.address = "203.0.113.7";
    // The fake link does not announce its new address, so the editor is told to look again.
    editor->testIsServer();
    ASSERT_TRUE(w<QPushButton>("pushTestPort")->isEnabled());
    w<QPushButton>("pushTestPort")->click();
    // The AVRTP station tests two ports, the one typed and the one two above it: 4000 and 4002.
    EXPECT_EQ(link.reportedTests, (QList<int> { 4000, 4002 })) << "audio and video port";

    // The address stays known; taking UPnP away is enough to hide the button.
    link.upnp = false;
    editor->testIsServer();
    EXPECT_FALSE(shown("pushTestPort"));
}
