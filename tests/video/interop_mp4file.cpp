// MP4 files judged by FFmpeg: what we write (recordings and assembled files) read by ffprobe
// and decoded by ffmpeg picture for picture; what ffmpeg writes read by our reader.

#include "media/recordingwriter.h"
#include "video/mp4file.h"

#include "common/run_tool.h"
#include "h264util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using testtool::keyValues;
using testtool::quoted;
using testtool::run;

namespace
{

// Has ffmpeg make source clips once for the suite, passes them through Mp4File and
// RecordingWriter, and compares picture hashes and probed stream facts with those of the source.
// Commands are built as strings, so a test can run one at once or hand a list to testtool::runAll
// and match the results to the commands by position. The tests share one temporary directory and
// the source's hashes, so each writes under names of its own. Several of them start from the file
// that record() makes.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ffmpeg's picture hashes of a file's first video stream, and their list from its output.
QString hashCommand(const QString& path, const QString& options = {})
{
    // The options stand after the input, so ffmpeg applies them to the output. Mapping the first
    // video stream alone keeps sound out of the hash list.
    return QStringLiteral("ffmpeg -v error -i %1 %2 -map 0:v:0 -f framemd5 -").arg(quoted(path), options);
}

// Keeps the text after the last comma, which is the hash in framemd5 output, and drops the stream
// number, times and size before it, so files with different timing can still compare equal. Lines
// starting with # are the header. A space after the comma stays in, the same on both sides of a
// comparison.
std::vector<std::string> parseHashes(const std::string& framemd5)
{
    std::vector<std::string> hashes;
    std::istringstream in(framemd5);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

// The picture hashes of a file's first video stream, in order (times left out).
std::vector<std::string> pictureHashes(const QString& path, const QString& options = {})
{
    return parseHashes(run(hashCommand(path, options)).out);
}

// ffmpeg runs this many at a time where a test has many (the test's PROCESSORS in CMake).
constexpr int kToolsAtOnce = 4;

QString probeCommand(const QString& path, const char* stream)
{
    // -count_frames makes ffprobe decode the stream, so nb_read_frames counts frames really read
    // and is not taken from the file's tables. nw=1 drops the section wrappers and leaves plain
    // key=value lines for keyValues.
    return QStringLiteral("ffprobe -v error -count_frames -select_streams %1 -show_entries "
                          "stream=codec_name,width,height,nb_read_frames,duration,sample_rate,channels "
                          "-of default=nw=1 %2")
        .arg(QLatin1String(stream), quoted(path));
}

std::map<std::string, std::string> probeStream(const QString& path, const char* stream)
{
    // Callers look values up with at(), which throws on a key ffprobe did not print, so a missing
    // stream fails the test.
    return keyValues(run(probeCommand(path, stream)).out);
}

// Presentation times [s] of the packets of one stream and their key-frame flags.
std::vector<std::pair<double, bool>> packets(const QString& path, const char* stream)
{
    const auto r = run(QStringLiteral("ffprobe -v error -select_streams %1 -show_entries packet=pts_time,flags "
                                      "-of csv=p=0 %2")
                           .arg(QLatin1String(stream), quoted(path)));
    std::vector<std::pair<double, bool>> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // A line such as "1.000000,K__" gives the time 1.0 and, by the K after the comma, a key
        // frame. Packets without a time are skipped, as std::stod would throw on "N/A".
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.substr(0, comma) == "N/A")
            continue;
        out.emplace_back(std::stod(line.substr(0, comma)), line.find('K', comma) != std::string::npos);
    }
    return out;
}

// Fixture with one set of inputs for all tests: a 100-picture H.264 stream and a four-second tone
// as AAC and as WAV. The tests take these as input and write their results to other files in the
// same directory.
class Mp4Interop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Must come before the commands are built, because path() dereferences dir_.
        dir_ = new QTemporaryDir();
        // 4 s at 25 fps, a key frame every second, no B-frames, with access unit delimiters
        // (units with nal_ref_idc 0 besides x264's SEI).
        const std::vector<testtool::Result> made = testtool::runAll(
            { QStringLiteral("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -c:v libx264 "
                             "-preset ultrafast -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 "
                             "-x264-params aud=1 -pix_fmt yuv420p -f h264 %1")
                    .arg(quoted(path("src.h264"))),
                QStringLiteral("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -ac 2 "
                               "-c:a aac -b:a 96k -f adts %1")
                    .arg(quoted(path("tone.aac"))),
                QStringLiteral("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -ac 2 "
                               "-c:a pcm_s16le %1")
                    .arg(quoted(path("tone.wav"))) },
            kToolsAtOnce);
        for (const testtool::Result& r : made)
            ASSERT_EQ(r.exit, 0) << r.out;
        // Needs the finished clip, so it runs only after the exit codes are checked.
        sourceHashes_ = pictureHashes(path("src.h264"));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the directory with all the files the tests left
        // in it.
        delete dir_;
        dir_ = nullptr;
    }
    static QString path(const char* name) { return dir_->filePath(QLatin1String(name)); }

    // Reads and splits the file again at each call. The units come without start codes, the form
    // in which writeVideoNal is handed them.
    static std::vector<QByteArray> sourceUnits() { return h264test::splitAnnexB(readAll(path("src.h264"))); }

    // A recording as the recording writer makes it: units with their 90 kHz times.
    static bool record(const QString& out, uint32_t ticksPerFrame, int statedRate = 25000)
    {
        Mp4File mp4;
        mp4.createForRecording(out);
        // The stated rate is in thousandths of a picture per second, so 25000 announces 25; 90000
        // is the clock that the unit times count on.
        mp4.setVideoFormat(160, 120, statedRate, 90000);
        if (!mp4.openOutput())
            return false;
        // 3600 ticks of 1/90000 s are 40 ms a picture, so 25 pictures/s; 7200 ticks are 80 ms, so
        // 12.5. All units of one picture carry the same time.
        for (const auto& u : h264test::stamp(sourceUnits(), ticksPerFrame, 0))
            mp4.writeVideoNal(u.bytes.constData(), static_cast<int>(u.bytes.size()), static_cast<int>(u.timestamp));
        // Success rests on the result of close(), since the single writes are not checked in the
        // loop.
        return mp4.close();
    }

    // Made in SetUpTestSuite and deleted in TearDownTestSuite; path() may be used only between the
    // two.
    static QTemporaryDir* dir_;
    static std::vector<std::string> sourceHashes_; // ffmpeg's decode of src.h264
};

QTemporaryDir* Mp4Interop::dir_ = nullptr;
std::vector<std::string> Mp4Interop::sourceHashes_;

TEST_F(Mp4Interop, RecordingPlaysPictureForPictureWithItsKeyFrames)
{
    const QString out = path("rec.mp4");
    ASSERT_TRUE(record(out, 3600));

    const auto v = probeStream(out, "v:0");
    EXPECT_EQ(v.at("codec_name"), "h264");
    EXPECT_EQ(v.at("width"), "160");
    EXPECT_EQ(v.at("height"), "120");
    EXPECT_EQ(v.at("nb_read_frames"), "100");
    // The stamps from first to last picture span only 99 × 40 ms = 3.96 s, so the last picture
    // must have its 40 ms too for the file to reach 4 s.
    EXPECT_NEAR(std::stod(v.at("duration")), 4.0, 0.001);

    const auto ours = pictureHashes(out);
    const auto theirs = sourceHashes_;
    // The count is checked first, so that two empty lists from failed ffmpeg runs cannot pass as
    // equal.
    ASSERT_EQ(theirs.size(), 100u);
    EXPECT_EQ(ours, theirs);

    // Key frames exactly where the encoder put its IDR pictures, one a second.
    std::vector<double> keys;
    for (const auto& [time, key] : packets(out, "v:0"))
        if (key)
            keys.push_back(time);
    // Pictures 0, 25, 50 and 75 at 40 ms each fall on whole seconds, which a double holds exactly,
    // so no tolerance is needed.
    EXPECT_EQ(keys, (std::vector<double> { 0.0, 1.0, 2.0, 3.0 }));
}

TEST_F(Mp4Interop, RecordingTimesFollowTheStreamNotTheStatedRate)
{
    // 12.5 pictures a second arrive although 25 were announced: the file lasts 8 s.
    const QString out = path("slow.mp4");
    ASSERT_TRUE(record(out, 7200, 25000));
    const auto v = probeStream(out, "v:0");
    // 100 pictures of 80 ms make 8 s; timing by the announced rate would give 4 s.
    EXPECT_NEAR(std::stod(v.at("duration")), 8.0, 0.001);
    EXPECT_EQ(v.at("nb_read_frames"), "100");
    EXPECT_EQ(pictureHashes(out), sourceHashes_);
}

// Reads the units of each file back with Mp4File, writes them out as an Annex B stream, and
// compares ffmpeg's decode of that stream with its decode of the same MP4 file.
TEST_F(Mp4Interop, OurReaderReadsWhatFfmpegWrites)
{
    struct Case {
        const char* name;
        const char* options; // ffmpeg output options
        bool video, sound;
    };
    // The layouts differ in where the sample index lies: behind the media by default, ahead of it
    // with faststart, spread over movie fragments with empty_moov. The last two cases lack one
    // kind of track, for which the reader must return a null pointer.
    const Case cases[] = {
        { "plain.mp4", "-c:v copy -c:a aac", true, true },
        { "faststart.mp4", "-c:v copy -c:a aac -movflags +faststart", true, true },
        { "fragmented.mp4", "-c:v copy -c:a aac -movflags frag_keyframe+empty_moov", true, true },
        { "videoonly.mp4", "-c:v copy -an", true, false },
        { "soundonly.mp4", "-vn -c:a aac", false, true },
    };
    // ffmpeg writes every file first, then decodes each and what our reader read of it back.
    std::vector<QString> make;
    // -r 25 stands before the first -i and so sets the input rate of the bare stream. Both streams
    // are mapped each time; -an or -vn among the options takes one out again.
    for (const Case& c : cases)
        make.push_back(QStringLiteral("ffmpeg -v error -r 25 -i %1 -i %2 -map 0:v -map 1:a %3 -y %4")
                           .arg(quoted(path("src.h264")), quoted(path("tone.aac")), QLatin1String(c.options),
                               quoted(path(c.name))));
    const std::vector<testtool::Result> made = testtool::runAll(make, kToolsAtOnce);
    std::vector<QString> decode; // what our reader read back, then the file, for each file with video
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        ASSERT_EQ(made[i].exit, 0) << made[i].out;

        Mp4File mp4;
        ASSERT_TRUE(mp4.openForReading(file));
        ASSERT_EQ(mp4.videoTrack() != nullptr, c.video);
        ASSERT_EQ(mp4.soundTrack() != nullptr, c.sound);
        if (c.sound) {
            EXPECT_EQ(mp4.soundTrack()->objectType, 0x40);
            EXPECT_EQ(mp4.audioChannels(), 2);
            EXPECT_EQ(mp4.audioOutputRate(), 48000);
        }
        // The sound-only file has no pictures to read back and adds no commands to decode.
        if (!c.video)
            continue;
        EXPECT_EQ(mp4.width(), 160);
        ASSERT_TRUE(mp4.prepareReading());
        std::vector<QByteArray> units;
        // The parameter sets come from the track and go in front, because a decoder cannot start
        // on a slice without them.
        for (const QByteArray& s : mp4.videoTrack()->sps)
            units.push_back(s);
        for (const QByteArray& p : mp4.videoTrack()->pps)
            units.push_back(p);
        int64_t ticks = 0;
        QByteArray unit;
        while (mp4.readNextVideoSample(unit)) {
            units.push_back(unit);
            ticks += mp4.sampleDuration();
        }
        mp4.closeReading();
        // Dividing by 90000 holds sampleDuration() to the 90 kHz clock, whatever time scale ffmpeg
        // chose for the file: 4 s are 360000 ticks, with 4500 allowed either way.
        EXPECT_NEAR(ticks / 90000.0, 4.0, 0.05);
        const QString readback = file + QStringLiteral(".readback.h264");
        QFile annexB(readback);
        ASSERT_TRUE(annexB.open(QIODevice::WriteOnly));
        annexB.write(h264test::joinAnnexB(units));
        // Flushes Qt's write buffer, as ffmpeg reads the file from another process.
        annexB.close();
        // Two commands for each case with video, the read-back first; the loop below takes the
        // results in this order.
        decode.push_back(hashCommand(readback));
        decode.push_back(hashCommand(file));
    }
    const std::vector<testtool::Result> decoded = testtool::runAll(decode, kToolsAtOnce);
    size_t k = 0;
    for (const Case& c : cases) {
        if (!c.video)
            continue;
        SCOPED_TRACE(c.name);
        // Each initialiser is complete before the next begins, so ours takes the first result of
        // the pair and theirs the second. k stands still for a case without video, which has no
        // results in the list.
        const std::vector<std::string> ours = parseHashes(decoded[k++].out), theirs = parseHashes(decoded[k++].out);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(theirs.size(), 100u);
    }
}

// Covers three ways to a file with sound: a recording joined with AAC, the same with WAV, and a
// bare stream turned into an MP4 that gets its sound in a second step.
TEST_F(Mp4Interop, AssemblyPutsSoundBesideTheVideo)
{
    const QString rec = path("asm-rec.mp4");
    ASSERT_TRUE(record(rec, 3600));
    struct Case {
        const char* sound;
        const char* codec;
    };
    const Case cases[] = { { "tone.aac", "aac" }, { "tone.wav", "pcm_s16le" } };
    // Both files first, then ffprobe and ffmpeg on each: its streams, its pictures, and its sound
    // beside the sound file's own decode.
    std::vector<QString> tools;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        const QString out = path(c.sound) + QStringLiteral(".asm.mp4");
        Mp4File mp4;
        ASSERT_TRUE(mp4.buildFromH264(out, rec, path(c.sound)));
        // The checks below rely on five commands per sound file in this order: video probe, sound
        // probe, picture hashes, MD5 of the assembled sound, MD5 of the sound file. A command
        // added here changes the stride there.
        tools.push_back(probeCommand(out, "v:0"));
        tools.push_back(probeCommand(out, "a:0"));
        tools.push_back(hashCommand(out));
        // Both sounds are decoded to raw 16-bit stereo at 48 kHz before hashing, so codec and
        // container do not enter the comparison.
        tools.push_back(
            QStringLiteral("ffmpeg -v error -i %1 -map 0:a -f s16le -ac 2 -ar 48000 - | md5sum").arg(quoted(out)));
        tools.push_back(
            QStringLiteral("ffmpeg -v error -i %1 -f s16le -ac 2 -ar 48000 - | md5sum").arg(quoted(path(c.sound))));
    }
    const std::vector<testtool::Result> said = testtool::runAll(tools, kToolsAtOnce);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.sound);
        // Results of case i start at 5 × i: the AAC case has entries 0 to 4, the WAV case 5 to 9.
        const testtool::Result* r = &said[i * 5];
        const auto v = keyValues(r[0].out);
        const auto a = keyValues(r[1].out);
        EXPECT_EQ(v.at("nb_read_frames"), "100");
        EXPECT_NEAR(std::stod(v.at("duration")), 4.0, 0.001);
        EXPECT_EQ(a.at("codec_name"), c.codec);
        EXPECT_EQ(a.at("sample_rate"), "48000");
        EXPECT_EQ(a.at("channels"), "2");
        // (the AAC encoder's priming frame included)
        EXPECT_NEAR(std::stod(a.at("duration")), 4.0, 0.05);
        EXPECT_EQ(parseHashes(r[2].out), sourceHashes_);
        // The sound decodes to what the sound file holds.
        EXPECT_EQ(r[3].out, r[4].out);
    }

    // A stream file with the frame rate given by the caller, and the sound added in place.
    Mp4File fromStream;
    fromStream.setVideoFormat(160, 120, 25000, 90000);
    const QString streamOut = path("asm-stream.mp4");
    ASSERT_TRUE(fromStream.buildFromH264(streamOut, path("src.h264"), QString()));
    // 100 pictures at the 25 pictures/s set above make 4 s.
    EXPECT_NEAR(std::stod(probeStream(streamOut, "v:0").at("duration")), 4.0, 0.001);
    Mp4File inPlace;
    // Source and target are the same file, so the pictures are hashed again afterwards to show
    // that adding the sound left them as they were.
    ASSERT_TRUE(inPlace.addAudio(streamOut, streamOut, path("tone.wav")));
    EXPECT_EQ(probeStream(streamOut, "a:0").at("codec_name"), "pcm_s16le");
    EXPECT_EQ(pictureHashes(streamOut), sourceHashes_);
}

TEST_F(Mp4Interop, CutStartsAtTheKeyFrameBeforeAndKeepsSoundInStep)
{
    const QString rec = path("cut-rec.mp4");
    ASSERT_TRUE(record(rec, 3600));
    // The sound of the range 1.5 s to 3.5 s, as the editor renders it.
    const QString sound = path("cut-sound.wav");
    ASSERT_EQ(run(QStringLiteral("ffmpeg -v error -ss 1.5 -t 2 -i %1 -c:a pcm_s16le %2")
                      .arg(quoted(path("tone.wav")), quoted(sound)))
                  .exit,
        0);
    Mp4File mp4;
    // The range is in milliseconds and has to be set before the build. The sound file is already
    // trimmed to it, while the recording is still whole.
    mp4.setCutRange(1500, 3500);
    const QString out = path("cut.mp4");
    ASSERT_TRUE(mp4.buildFromH264(out, rec, sound));

    // Decoding starts at the key frame of 1 s; the first picture shown is the one that holds
    // 1.5 s (picture 37, 1.48 s to 1.52 s), at the time the sound starts.
    const auto source = sourceHashes_;
    const auto cut = pictureHashes(out);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.front(), source[37]);
    // Picture 87 lasts from 3.48 s to 3.52 s and so holds the end of the range, 3.5 s. Pictures 37
    // to 87, both included, are 51.
    EXPECT_EQ(cut.back(), source[87]);
    EXPECT_EQ(cut.size(), 51u);

    const auto video = packets(out, "v:0");
    const auto audio = packets(out, "a:0");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    EXPECT_TRUE(video.front().second) << "the first sample is a key frame";
    // Picture 37 at 1.48 s is time zero, so the key frame at 1.0 s lies at 1.0 - 1.48 = -0.48 s.
    // Pictures 25 to 36 are thus among the packets but not among the decoded hashes.
    EXPECT_NEAR(video.front().first, -0.48, 0.001) << "decoded ahead of the range, not shown";
    double firstShown = 1e9;
    // Finds the earliest time not below zero; the small margin lets a zero that rounding pushed
    // just under still count. With no such packet firstShown stays at 1e9 and the next check
    // fails.
    for (const auto& [time, key] : video)
        if (time >= -1e-9)
            firstShown = std::min(firstShown, time);
    // The range begins 20 ms into picture 37, so the two starts may lie that far apart; 0.021
    // leaves 1 ms for rounding.
    EXPECT_NEAR(firstShown, audio.front().first, 0.021);
    // 51 whole pictures would last 2.04 s, so the tolerance admits a track that ends with its last
    // picture as well as one cut at 2 s.
    EXPECT_NEAR(std::stod(probeStream(out, "v:0").at("duration")), 2.0, 0.05);
}

// Runs the writer with all units and then without IDR slices. Nothing could be decoded from a
// video with no key frame, so in the second run only the sound file may remain.
TEST_F(Mp4Interop, RecordingWriterKeepsItsCompanionVideo)
{
    struct Case {
        const char* name;
        bool keyFrames; // false: the IDR pictures are left out
    };
    for (const Case c : { Case { "withvideo", true }, Case { "nokeyframe", false } }) {
        SCOPED_TRACE(c.name);
        const QString folder = path(c.name);
        // The writer takes ownership of the Mp4File it is to fill.
        RecordingWriter w(folder, QStringLiteral("call"), 1, QStringLiteral("%b_%n"), std::make_unique<Mp4File>());
        ASSERT_FALSE(w.HasError());
        RecordingFormat format;
        format.channels = 1;
        format.sampleRate = 1000;
        format.bitsPerSample = 16;
        format.videoWidth = 160;
        format.videoHeight = 120;
        format.videoFrameRate = 25000;
        ASSERT_TRUE(w.Start(format));
        // 3000 samples at 1000 a second are 3 s of sound beside 4 s of video; the 100 frames
        // expected below show that the video is not shortened to the sound.
        std::vector<int32_t> audio(3000, 0x10000000);
        w.WriteSamples(audio.data(), static_cast<int>(audio.size()), 1);
        for (const auto& u : h264test::stamp(sourceUnits(), 3600, 0))
            if (c.keyFrames || h264test::type(u.bytes) != 5)
                w.WriteVideo(u.bytes.constData(), static_cast<int>(u.bytes.size()), static_cast<int>(u.timestamp));
        const QString wav = w.FileName();
        ASSERT_TRUE(w.Finish());
        // Swaps the last four characters, the dot and three-letter ending, for .mp4: the video
        // shares the sound file's folder and base name.
        const QString mp4 = wav.left(wav.size() - 4) + QStringLiteral(".mp4");
        EXPECT_TRUE(QFile::exists(wav));
        EXPECT_EQ(QFile::exists(mp4), c.keyFrames);
        if (c.keyFrames) {
            EXPECT_EQ(probeStream(mp4, "v:0").at("nb_read_frames"), "100");
        }
        // Nothing else is left in the folder (no temporary files).
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), c.keyFrames ? 2 : 1);
    }
}

// Stands in for a full disk with a limit on file size, set in a child process that records the
// clip and tells by its exit code whether close() reported the failure.
TEST_F(Mp4Interop, FullDiskLeavesNoHalfFile)
{
    ASSERT_TRUE(record(path("whole.mp4"), 3600));
    const qint64 whole = QFileInfo(path("whole.mp4")).size();
    // Full while the pictures go in, and full just before moov.
    for (const qint64 limit : { whole / 4, whole - 64 }) {
        SCOPED_TRACE(limit);
        const QString folder = path("full");
        // Gives each round an empty folder, so a file found at the end comes from that round.
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString out = folder + QStringLiteral("/full.mp4");
        const auto units = h264test::stamp(sourceUnits(), 3600, 0);
        // A process without privileges cannot raise a hard limit again once lowered, so the limit
        // is set in a child and the test process keeps its own.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored,
            // it lets the write fail with an error that Mp4File can handle.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit cap { static_cast<rlim_t>(limit), static_cast<rlim_t>(limit) };
            setrlimit(RLIMIT_FSIZE, &cap);
            Mp4File mp4;
            mp4.createForRecording(out);
            mp4.setVideoFormat(160, 120, 25000, 90000);
            if (!mp4.openOutput())
                _exit(2);
            for (const auto& u : units)
                mp4.writeVideoNal(u.bytes.constData(), static_cast<int>(u.bytes.size()), static_cast<int>(u.timestamp));
            // The code is turned round: 0 when close() reports the failure, 1 when it claims
            // success; 2 above means the output did not open. _exit runs no destructors or exit
            // handlers, so the child leaves the parent's test state alone, and the clean-up must
            // be done by the time close() returns.
            _exit(mp4.close() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal fails here too, as WIFEXITED is then false.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failure is reported " << status;
        // Hidden files are listed as well, so a temporary file whose name starts with a dot would
        // be found.
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << "nothing half-written is left: "
            << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
