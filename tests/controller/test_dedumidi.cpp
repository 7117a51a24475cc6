// The DEDU-D mixer link: the report's unpacking and the control table as tables, the link over
// a fake MIDI system (messages from another thread), and over real JACK MIDI ports of a dummy
// server with a "mixer" made of RtMidi virtual ports.

#include "controller/callstate.h"
#include "controller/clivelib.h"
#include "controller/clivelibtestaccess.h"
#include "controller/dedumidi.h"
#include "controller/fakehost.h"
#include "controller/fakemidi.h"
#include "controller/jackloop.h"
#include "controller/stubengine.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <RtMidi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace
{

using Bytes = std::vector<uint8_t>;

// Packs 8-bit bytes the way the mixer does: seven become eight 7-bit bytes, MSB first.
Bytes pack7(const Bytes& u)
{
    // Bits wait in acc until seven are there to go out, oldest first. For 0xFF, the top seven bits
    // go out as 0x7F and the last one, padded, as 0x40.
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t b : u) {
        acc = (acc << 8) | b;
        bits += 8;
        // Up to six bits can be left from earlier bytes, so a new byte makes at most 14 and the
        // loop then runs twice. That happens on every seventh byte, which is how seven bytes
        // become eight.
        while (bits >= 7) {
            bits -= 7;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0x7F));
        }
        // Only the bits not yet sent stay in acc. With bits at 0 the mask is 0 and acc is emptied.
        acc &= (1u << bits) - 1;
    }
    // Left-over bits go to the top of a last 7-bit byte with zeros below, because the unpacker
    // reads from the top bit down.
    if (bits > 0)
        out.push_back(static_cast<uint8_t>((acc << (7 - bits)) & 0x7F));
    return out;
}

// Wraps the packed bytes as a MIDI system exclusive message: 0xF0, a three-byte header that the
// parser compares, the data, 0xF7. The data must be 7-bit, since a byte from 0x80 up would be
// taken as a status byte. The 40 bytes of stateBytes pack into 46, giving a message of 51.
Bytes report(const Bytes& unpacked)
{
    Bytes m { 0xF0, 0x00, 0x21, 0x4C };
    const Bytes d = pack7(unpacked);
    m.insert(m.end(), d.begin(), d.end());
    m.push_back(0xF7);
    return m;
}

// A report: preset, rate pair index, level A, level B, cue byte, mic level, name.
Bytes stateBytes(int preset, int k, int levelA, int levelB, bool cue, int mic, const std::string& name)
{
    // Bytes not set below stay zero, so a name shorter than 12 characters is followed by a zero.
    Bytes u(40, 0);
    u[0] = uint8_t(preset);
    u[1] = uint8_t(k);
    // A negative level wraps to its two's complement byte: -5 is stored as 0xFB, and the parser
    // has to read it back as signed.
    u[2] = uint8_t(levelA);
    u[3] = uint8_t(levelB);
    u[4] = cue ? 0x40 : 0;
    u[19] = uint8_t(mic);
    for (size_t i = 0; i < name.size() && i < 12; ++i)
        u[21 + i] = uint8_t(name[i]);
    return u;
}

TEST(DeduReport, SevenBitsInEight)
{
    // Bits that do not fill a whole byte are discarded: two input bytes give 14 bits, so one byte
    // comes out and the six padding bits vanish. The third case is the exact fit, 56 bits for
    // seven bytes.
    const struct {
        Bytes data;
        Bytes unpacked;
    } cases[] = {
        { { 0x7F, 0x40 }, { 0xFF } }, // d0 bits 6-0, then d1 bit 6
        { { 0x00, 0x3F, 0x60 }, { 0x00, 0xFF } }, // d1 bits 5-0, then d2 bits 6-5
        { { 0x55, 0x2A, 0x55, 0x2A, 0x55, 0x2A, 0x55, 0x2A }, { 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA } },
        { {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(dedu::unpack7in8(c.data.data(), c.data.size()), c.unpacked);
    // Round trip through the mixer's packing, and the cap of 128 bytes.
    Bytes many(200);
    // The factor 37 is odd, so the 200 values modulo 256 all differ and a skipped or repeated byte
    // shows up in the comparison.
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = uint8_t(i * 37 + 11);
    const Bytes packed = pack7(many);
    const Bytes back = dedu::unpack7in8(packed.data(), packed.size());
    // The size must be settled first: the comparison below runs only over the length of back, so a
    // result cut too short would still pass it.
    ASSERT_EQ(back.size(), dedu::kMaxUnpacked);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), many.begin()));
}

TEST(DeduReport, MicrophoneLevel)
{
    // The expected values cut the fraction towards zero. On a straight line from 30 (-50 dB) to 60
    // (-30 dB), 59 would be about -30.67, and -30 is wanted, not -31.
    const std::pair<int, int> cases[]
        = { { 90, -18 }, { 60, -30 }, { 30, -50 }, { 1, -69 }, { 0, -70 }, { 127, -10 }, { 89, -18 }, { 59, -30 } };
    for (auto [v, db] : cases)
        EXPECT_EQ(dedu::micLevelDb(v), db) << v;
}

TEST(DeduReport, ControlChanges)
{
    // The shift of 60 that turns level -10 into 50 would turn 100 into 160, more than a MIDI data
    // byte can hold, so the expected 100 for level B is a limited value.
    dedu::Controls c;
    c.cue = true;
    c.levelA = -10;
    c.levelB = 100;
    c.sendGainDb = 0;
    c.mixerPreset = 6;
    // The first number picks the control to send. Numbers outside the table, 6 and -1 here, give
    // an empty message.
    const std::pair<int, Bytes> cases[] = { { 0, { 0xB0, 16, 127 } }, { 1, { 0xB0, 17, 50 } }, { 2, { 0xB0, 18, 100 } },
        { 3, { 0xB0, 121, 0 } }, { 4, { 0xB0, 19, 70 } }, { 5, { 0xB0, 20, 6 } }, { 6, {} }, { -1, {} } };
    for (const auto& [item, bytes] : cases)
        EXPECT_EQ(dedu::controlMessage(item, c), bytes) << item;
    // The bottom of the send range: -70 dB goes out as 0, where 0 dB went out as 70.
    c.sendGainDb = -70;
    EXPECT_EQ(dedu::controlMessage(4, c), (Bytes { 0xB0, 19, 0 }));
    c.cue = false;
    EXPECT_EQ(dedu::controlMessage(0, c), (Bytes { 0xB0, 16, 0 }));
}

TEST(DeduReport, ParsedOnlyWhenItIsTheMixers)
{
    // The preset byte 0x34 has extra high bits set, and the parser must ignore them and return 4.
    const Bytes good = report(stateBytes(0x34, 0, -5, 7, true, 90, "Talk"));
    const auto r = dedu::parseReport(good.data(), good.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->preset, 4);
    EXPECT_EQ(r->presetName, QStringLiteral("Talk"));
    EXPECT_EQ(r->levelA, -5);
    EXPECT_EQ(r->levelB, 7);
    EXPECT_TRUE(r->cue);
    EXPECT_EQ(r->sendGainDb, -18);

    // No name: "Preset" and the preset number plus one.
    const Bytes unnamed = report(stateBytes(4, 0, 0, 0, false, 0, ""));
    EXPECT_EQ(dedu::parseReport(unnamed.data(), unnamed.size())->presetName, QStringLiteral("Preset 5"));

    // Rates by the pair index k: u[2 + k] and u[3 + k].
    Bytes u = stateBytes(1, 5, 0, 0, false, 0, "R");
    u[7] = 44;
    u[8] = 48;
    // With k = 5 the pair lies at bytes 7 and 8, which stateBytes leaves zero. With k = 0 it would
    // fall on the two level bytes.
    const Bytes rated = report(u);
    const auto rr = dedu::parseReport(rated.data(), rated.size());
    EXPECT_EQ(rr->firstRate, 44);
    EXPECT_EQ(rr->secondRate, 48);

    // A rate index from the mixer that points past the kept bytes reads zeros, not memory.
    Bytes far = stateBytes(1, 255, 0, 0, false, 0, "F");
    // An index of 255 asks for byte 257, while unpacking keeps 128 at most and this report has
    // only 40.
    const Bytes farReport = report(far);
    const auto fr = dedu::parseReport(farReport.data(), farReport.size());
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->firstRate, 0);

    // The cut message still has the right header, so it is refused for being incomplete. The
    // foreign one below is complete and differs only in its last header byte.
    Bytes sixteen(good.begin(), good.begin() + 16);
    EXPECT_FALSE(dedu::parseReport(sixteen.data(), sixteen.size()));
    Bytes foreign = good;
    foreign[3] = 0x4D;
    EXPECT_FALSE(dedu::parseReport(foreign.data(), foreign.size()));
    EXPECT_FALSE(dedu::parseReport(nullptr, 0));
}

// ---- the link over a fake MIDI system -----------------------------------------------------------

QiraAudioDevice named(const QString& n)
{
    QiraAudioDevice d(true);
    d.name = n;
    return d;
}

TEST(DeduLink, OpensOnlyForADeduOnBothSidesAndTakesReportsFromAnotherThread)
{
    CLiveLib lib { fakeHost() };
    FakeMidi* midi = nullptr;
    // The link owns the fake; midi only borrows it, so the pointer is good only while the link
    // keeps the object. That is why nothing reads it after the link is closed at the end.
    lib.setMidiPortsFactory([&] {
        auto m = std::make_unique<FakeMidi>();
        m->ins = { "Other", "DEDU-D", "DEDU-D 2" };
        m->outs = { "Other", "DEDU-D" };
        midi = m.get();
        return m;
    });
    lib.setDeduIntegration(true);
    // The input alone is not enough.
    lib.NewAudioIO(QStringLiteral("Standard Windows"), named("DEDU-D USB"), named("Speakers"), 0, 0, 0);
    EXPECT_FALSE(lib.deduMidi().outputOpen());
    // Created before the link opens, so the zero count checked further down also shows that
    // opening alone announces no preset.
    QSignalSpy preset(&lib.deduMidi(), &DeduMidi::presetChanged);
    lib.NewAudioIO(QStringLiteral("Standard Windows"), named("DEDU-D USB"), named("DEDU-D USB"), 0, 0, 0);
    ASSERT_TRUE(lib.deduMidi().outputOpen());
    ASSERT_NE(midi, nullptr);
    // The input whose name the device's holds is taken at once; the output of the same name.
    EXPECT_EQ(midi->openIn, 1);
    EXPECT_EQ(midi->openOut, 1);
    ASSERT_FALSE(midi->sent.empty());
    EXPECT_EQ(midi->sent.front(), (Bytes { 0xB0, 121, 0 }));

    // Reports from the MIDI thread: a short one and a foreign one are dropped, the mixer's kept.
    const Bytes good = report(stateBytes(2, 0, 0, 0, false, 60, "Music"));
    std::thread midiThread([&] {
        const Bytes shortOne(good.begin(), good.begin() + 10);
        midi->receiver(shortOne.data(), shortOne.size());
        const Bytes noteOn { 0x90, 60, 100 };
        midi->receiver(noteOn.data(), noteOn.size());
        midi->receiver(good.data(), good.size());
    });
    // Joining first means all three messages have been handed over. The zero count then proves
    // that received data waits for the event loop, which preset.wait runs.
    midiThread.join();
    EXPECT_EQ(preset.count(), 0) << "the values change only on the GUI thread";
    ASSERT_TRUE(preset.wait(2000));
    EXPECT_EQ(lib.deduMidi().presetName, QStringLiteral("Music"));
    EXPECT_EQ(lib.deduMidi().controls.sendGainDb, -30);

    // Cue and send level go to the mixer while its output is open.
    midi->sent.clear();
    EXPECT_EQ(lib.SetCue(true), 0);
    EXPECT_TRUE(lib.IsCueOn());
    lib.SetSendGain(0);
    // The exact count matters: each call sends its own control and nothing else.
    ASSERT_EQ(midi->sent.size(), 2u);
    EXPECT_EQ(midi->sent[0], (Bytes { 0xB0, 16, 127 }));
    EXPECT_EQ(midi->sent[1], (Bytes { 0xB0, 19, 70 }));
    // The manager's Input Level goes to the mixer the same way.
    midi->sent.clear();
    lib.SetInputLevel(-12);
    EXPECT_EQ(lib.deduMidi().controls.sendGainDb, -12);
    ASSERT_EQ(midi->sent.size(), 1u);
    EXPECT_EQ(midi->sent[0][1], 19);
    EXPECT_NE(midi->sent[0][2], 70);

    // Integration off: the link closes, the values reset and the dialog hears of it.
    const int before = preset.count();
    lib.OpenDeduMidi(false);
    EXPECT_FALSE(lib.deduMidi().outputOpen());
    EXPECT_TRUE(lib.deduMidi().presetName.isEmpty());
    EXPECT_EQ(preset.count(), before + 1);
    EXPECT_FALSE(lib.IsCueOn()) << "the engine's own cue was never switched";
}

ControlBits localBits(const CLiveLib& lib)
{
    // Copying the bytes avoids reading lf_value through a pointer of another type. The size is
    // that of ControlBits, which therefore must not be larger than the field.
    ControlBits b {};
    std::memcpy(&b, &lib.connectionRecord().lf_value, sizeof b);
    return b;
}

TEST(DeduLink, MixerPresetGoesToADxModelOnlyWhenItChanges)
{
    struct Case {
        const char* port; // the mixer's MIDI name
        bool takesPresets;
    };
    for (const Case c : { Case { "DEDU-DX", true }, Case { "DEDU-D", false } }) {
        SCOPED_TRACE(c.port);
        CLiveLib lib { fakeHost() };
        FakeMidi* midi = nullptr;
        lib.setMidiPortsFactory([&] {
            auto m = std::make_unique<FakeMidi>();
            m->ins = m->outs = { c.port };
            midi = m.get();
            return m;
        });
        lib.setDeduIntegration(true);
        const QString device = QString::fromLatin1(c.port) + QStringLiteral(" USB");
        lib.NewAudioIO(QStringLiteral("Standard Windows"), named(device), named(device), 0, 0, 0);
        ASSERT_TRUE(lib.deduMidi().outputOpen());
        // Opening the link sends a message of its own, so the list is emptied to let the counts
        // below start from zero.
        midi->sent.clear();

        lib.SetMixerPreset(0); // the preset it has
        EXPECT_TRUE(midi->sent.empty());
        lib.SetMixerPreset(6);
        if (!c.takesPresets) {
            EXPECT_TRUE(midi->sent.empty()) << "only a -DX model has presets";
            continue;
        }
        ASSERT_EQ(midi->sent.size(), 1u);
        EXPECT_EQ(midi->sent[0], (Bytes { 0xB0, 20, 6 }));
        EXPECT_EQ(lib.connectionRecord().lf_value, 0u) << "without an engine the far end is not told";
        lib.SetMixerPreset(6);
        EXPECT_EQ(midi->sent.size(), 1u) << "the same preset again sends nothing";

        lib.setEngineApi(&stub::recordingApi());
        lib.StartLivelib(0);
        // The mixer gets the full number 7, but the far end's field has room for only two bits of
        // it, so 3 is recorded there.
        lib.SetMixerPreset(7);
        EXPECT_EQ(midi->sent.back(), (Bytes { 0xB0, 20, 7 }));
        const ControlBits b = localBits(lib);
        EXPECT_EQ(b.flags, 2) << "preset present";
        EXPECT_EQ(b.preset(), 3) << "7 & 3";
        lib.OpenDeduMidi(false);
    }
}

TEST(DeduLink, TheFarEndsFieldSetsTheMixerPresetInTheMikidxMode)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.brup"), QSettings::IniFormat);
    settings.setValue("Vaskel/mode", "mikidx");
    // The host object is shared between tests and now points at a local. The inner block destroys
    // the library before the settings go, and the pointer is reset at the end.
    fakeHost().settingsObject = &settings;
    {
        CLiveLib lib { fakeHost() };
        FakeMidi* midi = nullptr;
        lib.setMidiPortsFactory([&] {
            auto m = std::make_unique<FakeMidi>();
            m->ins = m->outs = { "DEDU-DX" };
            midi = m.get();
            return m;
        });
        lib.setDeduIntegration(true);
        lib.setEngineApi(&stub::recordingApi());
        lib.NewAudioIO(QStringLiteral("Standard Windows"), named("DEDU-DX"), named("DEDU-DX"), 0, 0, 0);
        ASSERT_TRUE(lib.deduMidi().outputOpen());
        lib.StartLivelib(0);
        midi->sent.clear();

        // Field A arrives while streaming: the mixer takes it as its preset.
        ControlBits far {};
        far.flags = 1;
        far.control = 2;
        // The bits are put where received ones are kept, and LibTimer is then called by hand, so
        // the step needs neither an engine's data nor a running timer.
        std::memcpy(&CLiveLibTestAccess::connectionRecord(lib).received_lf, &far, sizeof far);
        lib.setConnectState(ConnectStreaming);
        lib.LibTimer();
        ASSERT_FALSE(midi->sent.empty());
        EXPECT_EQ(midi->sent.back(), (Bytes { 0xB0, 20, 2 }));
        EXPECT_EQ(lib.deduMidi().controls.mixerPreset, 2);

        // Cleared bits put the mixer back on preset 0.
        lib.ClearControlBits();
        EXPECT_EQ(midi->sent.back(), (Bytes { 0xB0, 20, 0 }));
        EXPECT_EQ(lib.connectionRecord().lf_value, 0u);
        lib.setConnectState(ConnectIdle);
        lib.OpenDeduMidi(false);
    }
    fakeHost().settingsObject = nullptr;
}

TEST(DeduLink, AFloodFromTheMidiThreadIsDroppedNotQueuedWithoutEnd)
{
    DeduMidi link;
    QSignalSpy preset(&link, &DeduMidi::presetChanged);
    const Bytes good = report(stateBytes(1, 0, 0, 0, false, 0, "A"));
    // No events are processed between the calls, so everything handed in has to wait. At most 8
    // signals for 100 reports shows that the waiting room is bounded.
    for (int i = 0; i < 100; ++i)
        link.received(good.data(), good.size());
    const Bytes huge(4000, 0x7F);
    link.received(huge.data(), huge.size());
    QCoreApplication::processEvents();
    EXPECT_GE(preset.count(), 1);
    EXPECT_LE(preset.count(), 8);
    EXPECT_EQ(link.presetName, QStringLiteral("A"));
}

// ---- real JACK MIDI ports -----------------------------------------------------------------------

class JackMidi : public jackloop::JackLoopTest
{
protected:
    JackMidi()
        : JackLoopTest("brenva-m")
    {
    }
    void SetUp() override
    {
        // The base class goes first. The variable then directs JACK clients that name no server,
        // such as the RtMidi ports, to the one of this fixture.
        JackLoopTest::SetUp();
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    }
};

TEST_F(JackMidi, AVirtualMixerSendsPresetsAndHearsTheControls)
{
    // The mixer: a MIDI output and input named as the device names itself.
    RtMidiOut mixerOut(RtMidi::UNIX_JACK, "DEDU-D mixer");
    mixerOut.openVirtualPort("DEDU-D");
    RtMidiIn mixerIn(RtMidi::UNIX_JACK, "DEDU-D mixer in");
    std::mutex heardLock;
    std::vector<Bytes> heard;
    // RtMidi takes a plain function and one pointer, so the lambda can capture nothing and reaches
    // both the lock and the list through this pair. The callback runs on another thread, hence the
    // lock.
    std::pair<std::mutex*, std::vector<Bytes>*> sink { &heardLock, &heard };
    mixerIn.setCallback(
        [](double, std::vector<unsigned char>* m, void* self) {
            auto* h = static_cast<std::pair<std::mutex*, std::vector<Bytes>*>*>(self);
            std::lock_guard g(*h->first);
            h->second->push_back(*m);
        },
        &sink);
    // Both virtual ports must exist before NewAudioIO looks for them, or the link would find no
    // mixer to open.
    mixerIn.openVirtualPort("DEDU-D");

    CLiveLib lib { fakeHost() };
    lib.setDeduIntegration(true);
    QSignalSpy preset(&lib.deduMidi(), &DeduMidi::presetChanged);
    lib.NewAudioIO(QStringLiteral("Standard Windows"), named("DEDU-D USB Audio"), named("DEDU-D USB Audio"), 0, 0, 0);
    ASSERT_TRUE(lib.deduMidi().outputOpen()) << "the ports: mixer's output and input";
    EXPECT_EQ(lib.deduMidi().deviceName, QStringLiteral("DEDU-D"));

    const Bytes r = report(stateBytes(3, 0, 0, 0, true, 90, "Studio"));
    mixerOut.sendMessage(&r);
    ASSERT_TRUE(jackloop::waitFor([&] { return lib.deduMidi().presetName == QStringLiteral("Studio"); }, 5000));
    EXPECT_EQ(lib.deduMidi().controls.sendGainDb, -18);
    EXPECT_TRUE(lib.IsCueOn()) << "the mixer's cue as it reported it";

    lib.SetCue(false);
    // Returns a copy made under the lock, so the checks never read the list while the callback is
    // adding to it.
    const auto heardSoFar = [&] {
        std::lock_guard g(heardLock);
        return heard;
    };
    ASSERT_TRUE(jackloop::waitFor([&] { return heardSoFar().size() >= 2; }, 5000));
    EXPECT_EQ(heardSoFar()[0], (Bytes { 0xB0, 121, 0 }));
    // Cue off comes directly after the opening message. The cue and level that the mixer reported
    // were not echoed back to it.
    EXPECT_EQ(heardSoFar()[1], (Bytes { 0xB0, 16, 0 }));
    lib.OpenDeduMidi(false);
    // The locals die in reverse order, so mixerIn outlives sink, the list and the lock. Without
    // this call a late message could reach them after their end.
    mixerIn.cancelCallback();
}

} // namespace
