// The MP4 writer's tables and the reader's handling of odd and hostile files, with hand-made
// units and boxes (FFmpeg judges real streams in interop_mp4file).

#include "video/mp4bytes.h"
#include "video/mp4file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace
{

// Taking ints lets the lists hold values above 0x7F, which would be a narrowing error in a brace
// list of char.
QByteArray bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(static_cast<char>(v));
    return out;
}

// The units below carry no start code; the low five bits of the first byte give the type, so 0x67
// is 7 (SPS), 0x68 is 8 (PPS), 0x65 is 5 (IDR) and 0x41 is 1. The second SPS differs in its
// profile byte, 0x42 against 0x64, which shows whose profile a track ends up with.
const QByteArray kSps = bytes({ 0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9, 0x40 });
const QByteArray kSps2 = bytes({ 0x67, 0x42, 0xC0, 0x0D, 0x8C, 0x8D, 0x40 });
const QByteArray kPps = bytes({ 0x68, 0xEE, 0x3C, 0x80 });
const QByteArray kIdr = bytes({ 0x65, 0x88, 0x84, 0x00, 0x21 });
// The slice header opens with first_mb_in_slice in Exp-Golomb code: 0x41 begins with the bits 010,
// which is 1, while the 0x88 of kIdr begins with a 1 bit, which is 0.
const QByteArray kIdrSecondSlice = bytes({ 0x65, 0x41, 0x9A, 0x02 }); // first_mb_in_slice != 0
const QByteArray kP = bytes({ 0x41, 0x9A, 0x22, 0x11 });
const QByteArray kNonRefP = bytes({ 0x01, 0x9A, 0x33 }); // nal_ref_idc 0
const QByteArray kAud = bytes({ 0x09, 0x10 });
// The low five bits of 0xE5 still say IDR, so only the check of the top bit can keep this unit out
// of the samples and the key frames.
const QByteArray kBroken = bytes({ 0xE5, 0x88, 0x00 }); // forbidden bit set

// The result of writeVideoNal() is dropped here, so a test that cares about a refusal calls it
// directly. The cast keeps the 32 bits of stamps above INT_MAX, which the wrap test relies on.
void write(Mp4File& mp4, const QByteArray& unit, uint32_t timestamp)
{
    mp4.writeVideoNal(unit.constData(), static_cast<int>(unit.size()), static_cast<int>(timestamp));
}

// An open recording with its parameter sets in.
void startRecording(Mp4File& mp4, const QString& out, int frameRate)
{
    mp4.createForRecording(out);
    // The rate counts thousandths of a picture per second: 25000 is 25 pictures. A rate of 0
    // leaves it to be measured from the stamps.
    mp4.setVideoFormat(16, 16, frameRate, 90000);
    // A failed ASSERT returns from this helper only; the calling test runs on with no output open.
    ASSERT_TRUE(mp4.openOutput());
    write(mp4, kSps, 0);
    write(mp4, kPps, 0);
}

// Returns nothing when the file can't be opened or prepared, so callers compare the size before
// they index the result.
std::vector<std::pair<QByteArray, int64_t>> readBack(const QString& path)
{
    Mp4File mp4;
    std::vector<std::pair<QByteArray, int64_t>> units;
    if (!mp4.openForReading(path) || !mp4.prepareReading())
        return units;
    QByteArray unit;
    // sampleDuration() is asked after each successful read and belongs to the unit just read.
    while (mp4.readNextVideoSample(unit))
        units.emplace_back(unit, mp4.sampleDuration());
    return units;
}

void save(const QString& path, const QByteArray& content)
{
    // The file is closed, and so flushed, when f goes out of scope; the caller can open it for
    // reading right after save() returns.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Each test gets a fixture object and so a folder of its own, deleted with everything in it at the
// end; tests can reuse file names without meeting each other's files.
class Mp4Test : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    QTemporaryDir dir_;
};

TEST_F(Mp4Test, RecordingTablesFollowTheUnits)
{
    const QString out = path("rec.mp4");
    Mp4File mp4;
    mp4.createForRecording(out);
    mp4.setVideoFormat(320, 240, 25000, 90000);
    EXPECT_FALSE(mp4.isRecording()) << "not before the output is open";
    ASSERT_TRUE(mp4.openOutput());
    // isRecording() is narrower than its name: it holds from openOutput() to the first key frame,
    // while units are still accepted after that and the output stays open until close().
    EXPECT_TRUE(mp4.isRecording());
    write(mp4, kP, 0); // the recording begins inside a group of pictures
    write(mp4, kSps, 3600);
    write(mp4, kSps, 3600);
    write(mp4, kSps2, 3600);
    write(mp4, kPps, 3600);
    write(mp4, kIdr, 3600);
    EXPECT_FALSE(mp4.isRecording()) << "a key frame arrived";
    write(mp4, kIdrSecondSlice, 3600);
    write(mp4, kNonRefP, 7200);
    write(mp4, kAud, 10800);
    write(mp4, kP, 10800);
    write(mp4, kBroken, 14400);
    write(mp4, kIdr, 14400);
    ASSERT_TRUE(mp4.close());
    EXPECT_FALSE(mp4.isOutputOpen());

    Mp4File in;
    ASSERT_TRUE(in.openForReading(out));
    const Mp4Track* v = in.videoTrack();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sps, (std::vector<QByteArray> { kSps, kSps2 })) << "both kept, the repeat not";
    EXPECT_EQ(v->pps, (std::vector<QByteArray> { kPps }));
    EXPECT_EQ(v->profile, 0x42) << "from the last SPS stored";
    EXPECT_EQ(v->entryWidth, 320);
    EXPECT_EQ(v->timeScale, 90000u);
    // Samples: P, IDR, IDR slice 2, non-reference P, AUD, P, IDR; key frames only where
    // decoding can start.
    EXPECT_EQ(v->sampleCount, 7u);
    // Sample numbers count from 1: 2 is the IDR at 3600 and 7 the one at 14400. The second IDR
    // slice, sample 3, is left out because decoding can't begin in the middle of a picture.
    EXPECT_EQ(v->syncSamples, (std::vector<uint32_t> { 2, 7 }));
    EXPECT_EQ(v->chunkOffsets.size(), 3u) << "the first sample and every key frame open a chunk";
    // The last stamp is 14400 and the frame before lasted 3600, which makes 18000.
    EXPECT_EQ(v->mediaDuration, 18000u) << "the last unit lasts as long as the frame before";
    EXPECT_EQ(in.movieDuration(), 18000u);

    const auto units = readBack(out);
    const std::vector<QByteArray> expected { kP, kIdr, kIdrSecondSlice, kNonRefP, kAud, kP, kIdr };
    ASSERT_EQ(units.size(), expected.size());
    // A duration is the distance to the next sample's stamp, so of several units with one stamp
    // only the last carries the time: the IDR gets 0 and its second slice 3600, the AUD 0 and the
    // P after it 3600. The broken unit is no sample and adds no entry.
    const int64_t durations[] = { 3600, 0, 3600, 3600, 0, 3600, 3600 };
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].first, expected[i]) << i;
        EXPECT_EQ(units[i].second, durations[i]) << i;
    }
}

TEST_F(Mp4Test, TimesRunOnAcrossTheTimestampWrap)
{
    const QString out = path("wrap.mp4");
    Mp4File mp4;
    startRecording(mp4, out, 0);
    // The first three stamps end exactly at 0xFFFFFFFF and the fourth wraps to 2999. Taken as
    // 32-bit differences all steps are 3000, which at 90 kHz is 30 pictures a second.
    uint32_t t = 0xFFFFFFFFu - 2 * 3000;
    for (int i = 0; i < 6; ++i, t += 3000)
        write(mp4, i == 0 ? kIdr : kP, t);
    ASSERT_TRUE(mp4.close());
    Mp4File in;
    ASSERT_TRUE(in.openForReading(out));
    EXPECT_EQ(in.videoTrack()->mediaDuration, 6u * 3000);
    EXPECT_EQ(in.frameRateValue(), 30000u) << "measured from the stream when none was given";
}

// The far end restarts its sender during the recording, its stamps going on from another base:
// a step back, or ahead of the time that passed, is a new time line, and the picture before it
// lasts the time that really passed, so that the pictures stay beside the sound (nor does the
// measured frame rate take the step in). A pause of the stamps and the clock alike is kept.
TEST_F(Mp4Test, ASenderThatStartsAgainAddsNoHoursToTheRecording)
{
    // Ten pictures have nine steps, and the last picture repeats the step before it. Eight steps
    // and the last picture make 9 * 3600, to which the step after the fifth picture is added: 3600
    // for the usual 40 ms, or 2 * 90000 where a restart took 2 s. In the burst case the clock runs
    // ahead of the stamps, and the stamps win.
    const struct {
        const char* what;
        // Added modulo 2^32, so 0xF0000000 is a step back by 0x10000000 ticks.
        uint32_t jump; // from the fifth picture's stamp to the sixth's
        int64_t passedMs; // and the time between their arrivals
        uint64_t duration;
        bool steadyRate; // the measured rate is the stream's
    } cases[] = {
        { "steady", 3600, 40, 10 * 3600, true },
        { "paused for 45 s", 45 * 90000, 45000, 9 * 3600 + 45 * 90000, false },
        { "held 1.5 s by the network, then a burst", 3600, 1500, 10 * 3600, true },
        { "started again hours ahead", 2000000000u, 40, 10 * 3600, true },
        { "started again 26 s ahead", 26 * 90000, 40, 10 * 3600, true },
        { "started again 26 s ahead after 2 s", 26 * 90000, 2000, 9 * 3600 + 2 * 90000, false },
        { "started again lower at once", 0xF0000000u, 40, 10 * 3600, true },
        { "started again lower after 2 s", 0xF0000000u, 2000, 9 * 3600 + 2 * 90000, false },
    };
    for (const auto& c : cases) {
        const QString out = path("restart.mp4");
        Mp4File mp4;
        int64_t clock = 1000;
        startRecording(mp4, out, 25000);
        // The clock is captured by reference, so the loop moves the arrival time between writes
        // without any waiting.
        mp4.setArrivalClock([&clock] { return clock; });
        // The parameter sets went in with stamp 0, yet the expected durations have no room for a
        // step of 90000: the time line begins at the first picture, not at the sets.
        uint32_t t = 90000;
        for (int i = 0; i < 10; ++i) {
            write(mp4, i % 5 == 0 ? kIdr : kP, t);
            // Stamp and clock move on after the write, so the odd step lies between the fifth
            // picture (i = 4) and the sixth, which is the next key frame.
            t += i == 4 ? c.jump : 3600;
            clock += i == 4 ? c.passedMs : 40;
        }
        ASSERT_TRUE(mp4.close());
        Mp4File in;
        ASSERT_TRUE(in.openForReading(out)) << c.what;
        ASSERT_NE(in.videoTrack(), nullptr);
        EXPECT_EQ(in.videoTrack()->mediaDuration, c.duration) << c.what;
        if (c.steadyRate) {
            EXPECT_EQ(in.videoTrack()->rateValue, 25000u) << c.what;
        }
    }
}

TEST_F(Mp4Test, ParameterSetsHandedOverTogetherAreSplit)
{
    const QString out = path("split.mp4");
    Mp4File mp4;
    mp4.createForRecording(out);
    ASSERT_TRUE(mp4.openOutput());
    // The four-byte start code contains the three-byte one. A split at 0 0 1 alone would leave the
    // first zero on the end of the SPS.
    write(mp4, kSps + bytes({ 0, 0, 0, 1 }) + kPps, 0);
    write(mp4, kIdr, 0);
    ASSERT_TRUE(mp4.close());
    Mp4File in;
    ASSERT_TRUE(in.openForReading(out));
    EXPECT_EQ(in.firstSps(), kSps) << "no trailing zero byte";
    EXPECT_EQ(in.firstPps(), kPps);
}

TEST_F(Mp4Test, UnopenedOrUnwritableOutput)
{
    Mp4File mp4;
    write(mp4, kIdr, 0);
    EXPECT_FALSE(mp4.close()) << "nothing was open";
    // The parent folders don't exist, so it is openOutput() that fails; after that the object has
    // to refuse units and close() just as if it had never been opened.
    mp4.createForRecording(path("no/such/folder/x.mp4"));
    EXPECT_FALSE(mp4.openOutput());
    EXPECT_FALSE(mp4.isOutputOpen());
    EXPECT_FALSE(mp4.writeVideoNal(kIdr.constData(), static_cast<int>(kIdr.size()), 0));
    EXPECT_FALSE(mp4.close());
}

TEST_F(Mp4Test, CutPositionsSnapToTheKeyFrameBefore)
{
    const QString out = path("gop.mp4");
    Mp4File mp4;
    startRecording(mp4, out, 25000);
    for (int i = 0; i < 20; ++i)
        write(mp4, i % 5 == 0 ? kIdr : kP, static_cast<uint32_t>(i) * 3600); // 40 ms pictures
    ASSERT_TRUE(mp4.close());
    Mp4File in;
    ASSERT_TRUE(in.openForReading(out));
    // Each sample is stored behind a 4-byte length, so the IDR takes 9 bytes, a P takes 8 and a
    // group of five pictures 9 + 4 * 8 = 41.
    const uint64_t idr = static_cast<uint64_t>(kIdr.size()) + 4, p = static_cast<uint64_t>(kP.size()) + 4;
    const uint64_t group = idr + 4 * p;
    EXPECT_EQ(in.byteOffsetAt(0), 0u);
    // 190 ms falls in the fifth picture, still in the first group; 200 ms is exactly the start of
    // the second key frame.
    EXPECT_EQ(in.byteOffsetAt(190), 0u);
    EXPECT_EQ(in.byteOffsetAt(200), group);
    EXPECT_EQ(in.byteOffsetAt(330), group);
    // With false there is no snapping: 330 ms lies in picture 8 counted from 0, behind one whole
    // group, an IDR and two P, at 41 + 9 + 16 = 66.
    EXPECT_EQ(in.byteOffsetAt(330, false), group + idr + 2 * p) << "the picture of 320 ms to 360 ms";
    EXPECT_EQ(in.byteOffsetAt(5000), in.mediaData()[0].size) << "past the end";
}

// Files made box by box.
struct Box {
    static QByteArray make(const char* type, const QByteArray& payload)
    {
        mp4::BoxWriter w;
        // The size field counts its own 4 bytes and the 4 of the type as well as the payload.
        w.u32(static_cast<uint32_t>(payload.size() + 8));
        w.raw(QByteArray(type, 4));
        w.raw(payload);
        return w.bytes;
    }
    static QByteArray full(const char* type, uint32_t versionFlags, const QByteArray& rest)
    {
        mp4::BoxWriter w;
        // Version and flags share one word, the version in the top byte; 7 therefore means version
        // 0 with three flags set.
        w.u32(versionFlags);
        w.raw(rest);
        return make(type, w.bytes);
    }
};

QByteArray ftyp(const char* major, std::initializer_list<const char*> compatible)
{
    // The four zero bytes are the minor version, which stands between the major brand and the
    // compatible ones.
    QByteArray p = QByteArray(major, 4) + QByteArray(4, '\0');
    for (const char* c : compatible)
        p += QByteArray(c, 4);
    return Box::make("ftyp", p);
}

QByteArray u32s(std::initializer_list<uint32_t> values)
{
    mp4::BoxWriter w;
    for (uint32_t v : values)
        w.u32(v);
    return w.bytes;
}

QByteArray tkhd(uint32_t id)
{
    // The third word is the track id. The 52 bytes cover everything up to width and height, which
    // are 16.16 fixed point, hence the shifts by 16.
    QByteArray rest = u32s({ 0, 0, id, 0, 0 }) + QByteArray(52, '\0') + u32s({ 160u << 16, 120u << 16 });
    return Box::full("tkhd", 7, rest);
}

QByteArray mdhd(uint32_t timeScale)
{
    return Box::full("mdhd", 0, u32s({ 0, 0, timeScale, 0, 0 }));
}

QByteArray hdlr(const char* handler)
{
    return Box::full("hdlr", 0, u32s({ 0 }) + QByteArray(handler, 4) + QByteArray(13, '\0'));
}

QByteArray videoTrak(uint32_t id, const QByteArray& stblChildren)
{
    // Empty stblChildren give a track with headers but no sample tables, enough for the cases that
    // only look at which track was found.
    return Box::make("trak",
        tkhd(id) + Box::make("mdia", mdhd(90000) + hdlr("vide") + Box::make("minf", Box::make("stbl", stblChildren))));
}

QByteArray soundTrak(uint32_t id, uint32_t rate)
{
    mp4::BoxWriter entry;
    entry.zeros(6);
    entry.u16(1);
    entry.zeros(8);
    entry.u16(2);
    entry.u16(16);
    entry.u32(0);
    // The rate is 16.16 fixed point in 32 bits, so it must stay below 65536. The same rate is the
    // media time scale in mdhd, and no decoder configuration box follows the entry.
    entry.u32(rate << 16);
    const QByteArray stsd = Box::full("stsd", 0, u32s({ 1 }) + Box::make("mp4a", entry.bytes));
    return Box::make(
        "trak", tkhd(id) + Box::make("mdia", mdhd(rate) + hdlr("soun") + Box::make("minf", Box::make("stbl", stsd))));
}

TEST_F(Mp4Test, ReaderTakesOddAndHostileFilesWithoutHarm)
{
    const QByteArray mdat = Box::make("mdat", QByteArray(16, '\x11'));
    struct Case {
        const char* name;
        QByteArray file;
        bool ok;
        std::function<void(const Mp4File&)> check;
    };
    mp4::BoxWriter huge;
    // A size of 1 means that the real size follows the type as 64 bits. It claims 2^40 bytes, but
    // only 32 follow in the file, and the reader has to cut the box to those.
    huge.u32(1);
    huge.u32(Mp4File::fourcc("mdat"));
    huge.u64(1ull << 40);
    mp4::BoxWriter zeroSized;
    // Size 0 makes a box run to the end of the file, so the track appended later lies inside this
    // moov. A zero word after the ftyp is stepped over instead, and the moov behind it must still
    // be found.
    zeroSized.u32(0);
    zeroSized.u32(Mp4File::fourcc("moov"));
    QByteArray deep = videoTrak(1, {});
    // Built from the inside out: each pass wraps the result so far, which leaves the track 200
    // boxes deep.
    for (int i = 0; i < 200; ++i)
        deep = Box::make("udta", deep);
    // The ok field is only the answer of openForReading(). An empty file opens too and simply has
    // no tracks, so success doesn't promise a video track.
    const Case cases[] = {
        { "isom major, mp42 compatible", ftyp("isom", { "isom", "mp42" }) + mdat, true, nullptr },
        { "isom and avc1 only", ftyp("isom", { "isom", "avc1" }) + mdat, false, nullptr },
        { "box smaller than its header", ftyp("mp42", {}) + u32s({ 4, Mp4File::fourcc("free") }) + mdat, false,
            nullptr },
        { "zero word between boxes", ftyp("mp42", {}) + u32s({ 0 }) + Box::make("moov", videoTrak(1, {})), true,
            [](const Mp4File& f) { EXPECT_NE(f.videoTrack(), nullptr); } },
        { "size 0 at the start spans the file", zeroSized.bytes + videoTrak(3, {}), true,
            [](const Mp4File& f) { EXPECT_EQ(f.videoTrack()->id, 3u); } },
        { "mdat larger than the file", ftyp("mp42", {}) + huge.bytes + QByteArray(32, '\0'), true,
            [](const Mp4File& f) {
                ASSERT_EQ(f.mediaData().size(), 1u);
                EXPECT_EQ(f.mediaData()[0].size, 32u);
            } },
        { "table counts beyond their boxes",
            ftyp("mp42", {})
                + Box::make("moov",
                    videoTrak(1,
                        Box::full("stsz", 0, u32s({ 0, 0xFFFFFFFF, 10, 20 }))
                            + Box::full("stts", 0, u32s({ 0x7FFFFFFF, 300, 3000 }))
                            + Box::full("stco", 0, u32s({ 0xFFFFFFFF, 40 }))
                            + Box::full("stsc", 0, u32s({ 0xFFFFFFFF, 1, 0xFFFFFFFF, 1 }))
                            + Box::full("stss", 0, u32s({ 0xFFFFFFFF })))),
            true,
            [](const Mp4File& f) {
                const Mp4Track* v = f.videoTrack();
                ASSERT_NE(v, nullptr);
                // Only entries that really lie in the box are kept, whatever the count says: two
                // sizes, one stts pair, one chunk offset, no sync sample. The tables also
                // contradict each other, with 300 timed samples against 2 sizes, and the read loop
                // below has to cope with that.
                EXPECT_EQ(v->sizes.size(), 2u);
                EXPECT_EQ(v->stts.size(), 1u);
                EXPECT_EQ(f.frameRateValue(), 30000u) << "300 samples of 3000 ticks at 90 kHz";
                EXPECT_EQ(v->chunkOffsets.size(), 1u);
                EXPECT_TRUE(v->syncSamples.empty());
            } },
        { "boxes nested without end", ftyp("mp42", {}) + deep, false, nullptr },
        { "two movie boxes: the later counts",
            ftyp("mp42", {}) + Box::make("moov", videoTrak(1, {}))
                + Box::make("moov", videoTrak(2, {}) + soundTrak(3, 24000)),
            true,
            [](const Mp4File& f) {
                // The first moov's track is dropped, not merged; merging would give three tracks.
                EXPECT_EQ(f.tracks().size(), 2u);
                EXPECT_EQ(f.videoTrack()->id, 2u);
                EXPECT_EQ(f.audioOutputRate(), 48000) << "HE-AAC's half-rate core";
            } },
        { "sound at 22050 Hz", ftyp("mp42", {}) + Box::make("moov", soundTrak(1, 22050)), true,
            [](const Mp4File& f) {
                EXPECT_EQ(f.videoTrack(), nullptr);
                EXPECT_EQ(f.audioOutputRate(), 44100);
            } },
        { "track boxes before any track header",
            ftyp("mp42", {}) + Box::make("moov", Box::make("trak", mdhd(1000) + hdlr("vide"))), true, nullptr },
        { "empty file", QByteArray(), true, [](const Mp4File& f) { EXPECT_TRUE(f.tracks().empty()); } },
        { "header cut short", QByteArray("\0\0\0", 3), true, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("case.mp4");
        save(file, c.file);
        Mp4File mp4;
        EXPECT_EQ(mp4.openForReading(file), c.ok);
        // The check runs even when the file was refused, so a case expected to fail has none.
        if (c.check)
            c.check(mp4);
        // Reading is tried after a refused open as well. Nothing is expected of the units; the
        // limit of 1000 only ends the loop if the tables describe endless samples.
        if (mp4.prepareReading()) {
            QByteArray unit;
            for (int i = 0; i < 1000 && mp4.readNextVideoSample(unit); ++i) { }
        }
    }
}

// Assembly inputs that are not what they claim.
TEST_F(Mp4Test, AssemblyRefusesBadSoundFiles)
{
    const QString video = path("v.h264");
    // Start codes of four and three bytes are mixed on purpose; the single IDR gives the one video
    // sample expected at the end.
    save(video, bytes({ 0, 0, 0, 1 }) + kSps + bytes({ 0, 0, 1 }) + kPps + bytes({ 0, 0, 0, 1 }) + kIdr);

    const auto riff = [](const QByteArray& chunks) {
        QByteArray body = QByteArray("WAVE") + chunks;
        const uint32_t n = static_cast<uint32_t>(body.size());
        // The size counts "WAVE" and the chunks, not the 8 bytes before them. Its top byte is
        // fixed at 0, so the body must stay below 2^24 bytes.
        return QByteArray("RIFF") + bytes({ int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF), 0 }) + body;
    };
    // RIFF numbers go low byte first: 8000 is 0x1F40 and becomes 40 1F 00 00.
    const auto le = [](uint32_t v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(static_cast<char>(v >> (8 * i)));
        return b;
    };
    const auto fmt = [&](int extra) {
        // PCM, stereo, 8000 Hz, 32000 bytes a second, 4 bytes for each pair of 16-bit samples.
        // That is 16 bytes, so extra = 2 gives the 18-byte form and 24 the 40-byte one.
        QByteArray f
            = le(1, 2) + le(2, 2) + le(8000, 4) + le(32000, 4) + le(4, 2) + le(16, 2) + QByteArray(extra, '\0');
        return QByteArray("fmt ") + le(static_cast<uint32_t>(f.size()), 4) + f;
    };
    // 16000 bytes at 4 bytes a pair are the 4000 samples the WAV cases expect.
    const QByteArray data = QByteArray("data") + le(16000, 4) + QByteArray(16000, '\x05');
    // An ADTS frame: AAC-LC, rate index idx, stereo, payload of 10 bytes.
    const auto adts = [](int idx, bool crc) {
        // The frame length includes the header and is spread over three bytes. Without CRC it is
        // 17: the top two bits are 0, the middle byte is 2 and the low three bits are 1, which
        // gives 0x3F with the filling bits.
        const int length = 7 + (crc ? 2 : 0) + 10;
        QByteArray h = bytes({ 0xFF, crc ? 0xF0 : 0xF1, (1 << 6) | (idx << 2), (2 << 6) | ((length >> 11) & 3),
            (length >> 3) & 0xFF, ((length & 7) << 5) | 0x1F, 0xFC });
        // The pair is fixed and not computed from the frame, so the CRC case doesn't depend on a
        // matching checksum.
        if (crc)
            h += bytes({ 0x12, 0x34 });
        return h + QByteArray(10, '\x21');
    };

    struct Case {
        const char* name;
        QByteArray sound;
        bool ok;
        int channels, rate, samples;
    };
    // For WAV a sample is one stereo pair, for ADTS one whole frame. The LIST chunk declares 3
    // bytes but takes 4, since RIFF chunks are padded to even length; without skipping the pad
    // byte the reader would miss "data". Rate index 6 is 24000 Hz and is reported doubled, index 3
    // is 48000 Hz and stays as it is.
    const Case cases[] = {
        { "WAV with an 18-byte fmt", riff(fmt(2) + data), true, 2, 8000, 4000 },
        { "WAV with a 40-byte fmt and a list chunk",
            riff(fmt(24) + QByteArray("LIST") + le(3, 4) + QByteArray("abc\0", 4) + data), true, 2, 8000, 4000 },
        { "WAV without data", riff(fmt(0)), false, 0, 0, 0 },
        { "not a WAVE", QByteArray("RIFX") + QByteArray(40, '\0'), false, 0, 0, 0 },
        { "ADTS with CRC", adts(3, true) + adts(3, true) + adts(3, true), true, 2, 48000, 3 },
        { "ADTS at 24 kHz", adts(6, false) + adts(6, false), true, 2, 48000, 2 },
        { "ADTS with rate index 13", adts(13, false), false, 0, 0, 0 },
        { "neither", QByteArray(64, 'x'), false, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sound = path("s.bin");
        const QString out = path("out.mp4");
        // All cases share one output name; a file left by the case before would spoil the check
        // that a refused one leaves none.
        QFile::remove(out);
        save(sound, c.sound);
        Mp4File mp4;
        mp4.setVideoFormat(16, 16, 25000, 90000);
        EXPECT_EQ(mp4.buildFromH264(out, video, sound), c.ok);
        EXPECT_EQ(QFile::exists(out), c.ok);
        // The pattern also matches names that go on after "out.mp4", hidden ones included, so
        // success leaves exactly the output and a refusal nothing.
        EXPECT_EQ(QDir(dir_.path()).entryList({ QStringLiteral("out.mp4*") }, QDir::Files | QDir::Hidden).size(),
            c.ok ? 1 : 0)
            << "no temporary file left";
        if (!c.ok)
            continue;
        Mp4File in;
        ASSERT_TRUE(in.openForReading(out));
        const Mp4Track* s = in.soundTrack();
        // A failed ASSERT ends the whole test here, and the remaining cases don't run.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(in.audioChannels(), c.channels);
        EXPECT_EQ(in.audioOutputRate(), c.rate);
        EXPECT_EQ(s->sampleCount, static_cast<uint32_t>(c.samples));
        EXPECT_EQ(in.videoTrack()->sampleCount, 1u);
        EXPECT_EQ(in.firstSps(), kSps);
    }
}

} // namespace
