// Assembly: one new MP4 from a video (an H.264 stream file or an MP4, optionally a time range
// of it) and a sound file (AAC in ADTS frames or WAV). The result is written whole to a
// temporary file and takes the output's name only when complete, so the output may be the
// video file itself.

#include "video/mp4file.h"

#include "video/mp4bytes.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace
{

constexpr uint32_t kMaxUnit = 64u << 20; // [bytes] one unit of a stream file
// MP4 counts its seconds from an earlier epoch than Unix time; adding this moves a Unix time onto
// the MP4 scale.
constexpr uint64_t kMp4EpochOffset = 2082844800;

// An invalid time gives 0 rather than the bare offset, which would read as a real date.
uint64_t mp4Time(const QDateTime& t)
{
    return t.isValid() ? static_cast<uint64_t>(t.toSecsSinceEpoch()) + kMp4EpochOffset : 0;
}

// The bytes go through uint8_t because char may be signed and a byte of 0x80 or more would then
// fill the upper bits. The caller makes sure that at + 1 lies inside b.
uint32_t le16(const QByteArray& b, int at)
{
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8);
}

// WAV numbers are little-endian: the bytes 44 AC 00 00 give 0xAC44, which is 44100.
uint32_t le32(const QByteArray& b, int at)
{
    return le16(b, at) | (le16(b, at + 2) << 16);
}

// The sample shown at ticks (the one whose span holds it), or samples.size() past the end;
// with snap, the key frame at or before it. start: that sample's time [ticks].
size_t sampleAt(const std::vector<Mp4Sample>& samples, uint64_t ticks, bool snap, uint64_t* start)
{
    // A time on a boundary belongs to the later sample: with spans of 3000 ticks, tick 2999 finds
    // sample 0 and tick 3000 finds sample 1, start 3000.
    uint64_t t = 0;
    size_t k = 0;
    while (k < samples.size() && t + samples[k].duration <= ticks) {
        t += samples[k].duration;
        ++k;
    }
    // Past the end, start receives the sum of the durations.
    if (k >= samples.size() || !snap) {
        *start = t;
        return k;
    }
    size_t key = k;
    uint64_t keyStart = t;
    while (key > 0 && !samples[key].sync) {
        --key;
        keyStart -= samples[key].duration;
    }
    if (!samples[key].sync) {
        // No key frame before it: the first one after it, shown late rather than broken.
        key = k;
        keyStart = t;
        // If no key frame follows either, key ends at samples.size(), which callers must treat as
        // no sample found.
        while (key < samples.size() && !samples[key].sync) {
            keyStart += samples[key].duration;
            ++key;
        }
    }
    *start = keyStart;
    return key;
}

} // namespace

// What is to be copied and how to read it. The samples, their range and the time scale serve an
// MP4 source; a stream file uses just the two flags. The range is half open: last is one past the
// final sample taken.
struct Mp4File::VideoSource {
    QString path;
    bool stream = false;
    bool annexB = false;
    std::unique_ptr<Mp4File> parsed; // an MP4 source
    std::vector<Mp4Sample> samples;
    size_t first = 0, last = 0; // the samples taken
    uint32_t timeScale = 90000;
    int lengthSize = 4;
    int64_t skip = 0; // [1/90000 s] of the first sample not shown (a cut between key frames)
};

// In milliseconds of the source; a negative value leaves that end uncut. openVideoSource applies
// the range when it reads an MP4.
void Mp4File::setCutRange(int64_t startMs, int64_t endMs)
{
    cutStartMs_ = startMs;
    cutEndMs_ = endMs;
}

// The offset counts from the start of the first media data, not of the file, and is capped at that
// data's size. A time past the end gives the full size; a file without a video track or media data
// gives 0.
uint64_t Mp4File::byteOffsetAt(uint32_t ms, bool snapToKeyFrame) const
{
    const Mp4Track* v = videoTrack();
    if (v == nullptr || mediaData_.empty())
        return 0;
    const std::vector<Mp4Sample> samples = indexSamples(*v);
    // The product is formed in 64 bits: 1500 ms at 90000 ticks per second is 135000 ticks, but
    // about 48 seconds would already overflow 32 bits.
    const uint64_t ticks = v->timeScale == 1000 ? ms : uint64_t(ms) * v->timeScale / 1000;
    uint64_t start = 0;
    const size_t k = sampleAt(samples, ticks, snapToKeyFrame, &start);
    if (k >= samples.size() || samples[k].offset < mediaData_[0].offset)
        return mediaData_[0].size;
    return std::min(samples[k].offset - mediaData_[0].offset, mediaData_[0].size);
}

bool Mp4File::buildFromH264(const QString& output, const QString& video, const QString& audio)
{
    // The caller's settings are saved across reset(). A stream file is not asked for its size and
    // frame rate, so these values describe it; an MP4 source replaces them in openVideoSource.
    const int64_t cutStart = cutStartMs_, cutEnd = cutEndMs_;
    const int w = width_, h = height_;
    const uint32_t rate = frameRate_;
    reset();
    setCutRange(cutStart, cutEnd);
    width_ = w;
    height_ = h;
    frameRate_ = rate;
    VideoSource source;
    if (!openVideoSource(video, source)) {
        ok_ = false;
        return false;
    }
    return writeWholeFile(output, source, audio);
}

bool Mp4File::addAudio(const QString& output, const QString& videoMp4, const QString& audio)
{
    reset();
    VideoSource source;
    if (!openVideoSource(videoMp4, source)) {
        ok_ = false;
        return false;
    }
    // Nothing but the video track is copied from the source, so its old sound is left out of the
    // result.
    if (source.parsed && source.parsed->soundTrack() && !audio.isEmpty())
        qInfo("File already has audio, overwriting it.");
    return writeWholeFile(output, source, audio);
}

// Fills source and leaves videoIn_ open for writeVideoFromSource. For an MP4 it also takes over
// the picture size and frame rate and turns the cut times into a sample range.
bool Mp4File::openVideoSource(const QString& video, VideoSource& source)
{
    source.path = video;
    // The suffix alone decides, and the comparison is case-sensitive; other names are read as MP4.
    if (QFileInfo(video).suffix().contains(QLatin1String("h264"))) {
        // A stream file is taken whole: it has no times to cut by.
        source.stream = true;
        videoIn_.setFileName(video);
        if (!videoIn_.open(QIODevice::ReadOnly)) {
            qWarning("Video file can not be read: %s", qUtf8Printable(video));
            return false;
        }
        // peek leaves the position at 0, so the copy later starts with the first unit. Without a
        // start code the units are taken as length-prefixed.
        const QByteArray head = videoIn_.peek(4);
        source.annexB = head.startsWith(QByteArray("\0\0\1", 3)) || head == QByteArray("\0\0\0\1", 4);
        return true;
    }
    // The parsed file lives on in source because writeWholeFile still takes the parameter sets
    // from its video track.
    source.parsed = std::make_unique<Mp4File>();
    Mp4File& parsed = *source.parsed;
    parsed.openForReading(video);
    const Mp4Track* v = parsed.videoTrack();
    if (v == nullptr) {
        qWarning("No video found in video file.");
        return false;
    }
    source.samples = parsed.indexSamples(*v);
    // A time scale of 0 would end in a division by zero below.
    source.timeScale = v->timeScale ? v->timeScale : 90000;
    source.lengthSize = v->lengthSize;
    source.first = 0;
    source.last = source.samples.size();
    frameRate_ = parsed.frameRate_;
    // The track header holds its size as 16.16 fixed point: 0x05000000 >> 16 is 1280. It is used
    // when the sample entry gives none.
    width_ = v->entryWidth ? v->entryWidth : static_cast<int>(v->width >> 16);
    height_ = v->entryHeight ? v->entryHeight : static_cast<int>(v->height >> 16);
    if (cutStartMs_ >= 0) {
        // Two lookups with the same target: the picture that holds the cut, and the key frame to
        // decode from. With 3000-tick samples at 90000, key frames at 0 and 60 and a cut at 1000
        // ms, the first finds sample 30 at 90000 and the second sample 0, so skip is 90000. When
        // the key frame had to be taken after the cut, skip is 0.
        const uint64_t target = uint64_t(cutStartMs_) * source.timeScale / 1000;
        uint64_t shown = 0, start = 0;
        sampleAt(source.samples, target, false, &shown);
        source.first = sampleAt(source.samples, target, true, &start);
        // Decoding starts at the key frame; showing starts with the picture that holds the cut.
        const uint64_t skip = shown > start ? shown - start : 0;
        source.skip = static_cast<int64_t>(skip * 90000 / source.timeScale);
    }
    // With 3000-tick samples at 90000, an end of 1000 ms falls on the start of sample 30, so last
    // stays 30 and sample 29 is the final one. An end of 1010 ms falls inside sample 30, so last
    // becomes 31.
    if (cutEndMs_ >= 0) {
        uint64_t start = 0;
        source.last = sampleAt(source.samples, uint64_t(cutEndMs_) * source.timeScale / 1000, false, &start);
        // The sample that holds the end is still shown.
        if (start < uint64_t(cutEndMs_) * source.timeScale / 1000 && source.last < source.samples.size())
            ++source.last;
    }
    if (source.first >= source.last || source.first >= source.samples.size()) {
        qWarning("The cut range holds no video: %s", qUtf8Printable(video));
        return false;
    }
    videoIn_.setFileName(video);
    if (!videoIn_.open(QIODevice::ReadOnly)) {
        qWarning("Video file can not be read: %s", qUtf8Printable(video));
        return false;
    }
    return true;
}

// Builds the file front to back: the video data, a second mdat box for the sound, then the moov
// box. The order matters because chunk offsets are taken from outPos_ as the data is written.
bool Mp4File::writeWholeFile(const QString& output, VideoSource& source, const QString& audio)
{
    const auto finish = [this](bool result) {
        videoIn_.close();
        audioIn_.close();
        return result;
    };
    outputPath_ = output;
    awaitingKeyFrame_ = false;
    majorBrand_ = fourcc("mp42");
    compatibleBrands_ = { fourcc("mp42"), fourcc("isom") };
    Mp4Track& video = newTrack(fourcc("vide"));
    // Entry 0 is the video's media data, the sound's is pushed after it; writeVideoFromSource and
    // byteOffsetAt rely on index 0.
    mediaData_.push_back({ 0, 0 });
    if (source.parsed) {
        // An MP4 usually keeps its parameter sets in the track's header and not in the samples, so
        // copying the samples alone could lose them.
        const Mp4Track& from = *source.parsed->videoTrack();
        video.sps = from.sps;
        video.pps = from.pps;
        video.profile = from.profile;
        video.compatibility = from.compatibility;
        video.level = from.level;
    }
    if (!audio.isEmpty()) {
        // Opened before the output, so an unreadable sound file fails before anything is written.
        audioIn_.setFileName(audio);
        if (!audioIn_.open(QIODevice::ReadOnly)) {
            qWarning("Sound file can not be read: %s", qUtf8Printable(audio));
            ok_ = false;
            return finish(false);
        }
    }
    if (!openOutput())
        return finish(false);
    const QFileInfo videoInfo(source.path);
    {
        Mp4Track& v = tracks_[videoTrackId_];
        // Not every file system records a birth time; the last change stands in for it.
        v.creationTime = v.mediaCreationTime
            = mp4Time(videoInfo.birthTime().isValid() ? videoInfo.birthTime() : videoInfo.lastModified());
        v.modificationTime = v.mediaModificationTime = mp4Time(videoInfo.lastModified());
    }
    writeVideoFromSource(source);
    {
        Mp4Track& v = tracks_[videoTrackId_];
        closeChunk(v);
        settleDurations(v, source.skip);
    }
    finishVideoMdat();

    // The header goes out with size 8, a valid empty box, and stays so when there is no sound. Its
    // position is kept so that the real size can be patched in once it is known.
    const uint64_t soundHeader = outPos_;
    mp4::BoxWriter head;
    head.u32(8);
    head.u32(fourcc("mdat"));
    writeOut(head.bytes);
    mediaData_.push_back({ outPos_, 0 });
    if (audioIn_.isOpen()) {
        const QByteArray magic = audioIn_.peek(2);
        const uint32_t word = magic.size() == 2 ? (uint32_t(uint8_t(magic[0])) << 8) | uint8_t(magic[1]) : 0;
        // The video track used the same chunk counters; the sound has to start from zero.
        chunkSamples_ = chunkNumber_ = 0;
        const QFileInfo audioInfo(audio);
        Mp4Track& sound = newTrack(fourcc("soun"));
        sound.creationTime = sound.mediaCreationTime
            = mp4Time(audioInfo.birthTime().isValid() ? audioInfo.birthTime() : audioInfo.lastModified());
        sound.modificationTime = sound.mediaModificationTime = mp4Time(audioInfo.lastModified());
        uint64_t bytes = 0;
        // An ADTS frame begins with 12 set bits, so its first two bytes read as 0xFFF0 or more,
        // such as 0xFFF1. 0x5249 is "RI", the start of "RIFF".
        if (word >= 0xFFF0)
            bytes = importAdts();
        else if (word == 0x5249)
            bytes = importWav();
        else
            qWarning("Sound file is neither AAC (ADTS) nor WAV: %s", qUtf8Printable(audio));
        // The box size is a 32-bit field that includes its own 8 header bytes. No sound bytes at
        // all also counts as a failure, since a sound file was asked for.
        if (bytes == 0 || bytes + 8 > 0xFFFFFFFFull) {
            ok_ = false;
        } else {
            mediaData_.back().size = bytes;
            mp4::BoxWriter sized;
            sized.u32(static_cast<uint32_t>(bytes + 8));
            sized.u32(fourcc("mdat"));
            patchAt(soundHeader, sized.bytes);
        }
    }
    // The moov box comes last because its tables describe samples and chunks that are known only
    // after the copy.
    if (ok_)
        writeOut(moovBox());
    return finish(commitOutput());
}

// Feeds the source's units to addNal along one of three paths: length-prefixed stream, Annex B
// stream, or MP4 samples. Returns the size of the video's media data.
uint64_t Mp4File::writeVideoFromSource(VideoSource& source)
{
    // frameRate_ counts frames per 1000 seconds: with a time scale of 90000, 25000 gives 3600
    // ticks and 29970 gives 3003. An unknown rate gives 0.
    const uint32_t perFrame = frameRate_ ? static_cast<uint32_t>(uint64_t(videoTimeScale_) * 1000 / frameRate_) : 0;
    // A stream file has no times: each picture lasts one frame, carried by its first slice.
    const auto frameTime = [perFrame](const char* unit, qsizetype size) -> Timing {
        const int type = unit[0] & 0x1F;
        // Types 1 and 5 are picture slices. The top bit after the header byte is set when the
        // slice starts at macroblock 0, so a picture of four slices gets its time once.
        const bool picture = (type == 1 || type == 5) && size > 1 && (unit[1] & 0x80);
        return { false, picture ? perFrame : 0 };
    };
    if (source.stream && !source.annexB) {
        const uint64_t size = static_cast<uint64_t>(videoIn_.size());
        while (!writeFailed_) {
            const QByteArray word = videoIn_.read(4);
            if (word.size() < 4)
                break;
            const uint32_t length = mp4::FieldReader(word).u32();
            // The length comes from the file, so it is checked against the bytes left before that
            // much is read.
            if (length > kMaxUnit || length > size - static_cast<uint64_t>(videoIn_.pos())) {
                qWarning("Video file: a unit of %u bytes runs past its end", length);
                break;
            }
            const QByteArray unit = videoIn_.read(length);
            if (!unit.isEmpty())
                addNal(reinterpret_cast<const uint8_t*>(unit.constData()), static_cast<size_t>(unit.size()),
                    frameTime(unit.constData(), unit.size()));
        }
    } else if (source.stream) {
        // Units run from one start code (00 00 01, or 00 00 00 01) to the next; zero bytes in
        // front of a start code belong to neither.
        QByteArray buffer;
        // Stays -1 until the first start code is found; bytes in front of that are not passed on.
        qsizetype unitStart = -1;
        qsizetype scanFrom = 0;
        const QByteArray startCode("\0\0\1", 3);
        // An H.264 unit does not end in a zero byte, so trailing zeros are padding or the first
        // byte of a four-byte start code: in 65 88 00 00 00 01 the unit is 65 88.
        const auto take = [&](qsizetype from, qsizetype to) {
            while (to > from && buffer[to - 1] == 0)
                --to;
            if (to > from)
                addNal(reinterpret_cast<const uint8_t*>(buffer.constData() + from), static_cast<size_t>(to - from),
                    frameTime(buffer.constData() + from, to - from));
        };
        while (!writeFailed_) {
            const QByteArray block = videoIn_.read(1 << 20);
            buffer.append(block);
            for (qsizetype at = buffer.indexOf(startCode, scanFrom); at >= 0;
                 at = buffer.indexOf(startCode, unitStart)) {
                if (unitStart >= 0)
                    take(unitStart, at);
                unitStart = at + 3;
            }
            // An empty read is the end of the file, and no start code closes the last unit there,
            // so it runs to the end of the buffer.
            if (block.isEmpty()) {
                if (unitStart >= 0)
                    take(unitStart, buffer.size());
                break;
            }
            // Units already passed on are dropped from the buffer; the open unit moves to its
            // front and waits for its end in the next block.
            if (unitStart > 0) {
                buffer.remove(0, unitStart);
                unitStart = 0;
            }
            // A start code may straddle two blocks, for instance 00 00 at the end of one and 01 at
            // the start of the next, so the last two bytes are searched again.
            scanFrom = std::max<qsizetype>(std::max<qsizetype>(unitStart, 0), buffer.size() - 2);
            if (buffer.size() > qsizetype(kMaxUnit)) {
                qWarning("Video file: no start code in %u bytes", kMaxUnit);
                break;
            }
        }
    } else {
        // Times carried over from the source, summed before conversion so that nothing drifts.
        uint64_t sourceTime = 0, written = 0;
        for (size_t i = source.first; i < source.last && !writeFailed_; ++i) {
            const Mp4Sample& s = source.samples[i];
            if (s.size > kMaxUnit || !videoIn_.seek(static_cast<qint64>(s.offset)))
                break;
            const QByteArray bytes = videoIn_.read(s.size);
            if (static_cast<uint32_t>(bytes.size()) != s.size)
                break;
            sourceTime += s.duration;
            // At 24000 ticks per second, four samples of 1001 are due at 3753, 7507, 11261 and
            // 15015. Converting each alone would give 3753 four times, 15012 in total, and the
            // loss would grow.
            const uint64_t due = sourceTime * 90000 / source.timeScale;
            const std::vector<QByteArray> units = splitSample(bytes, source.lengthSize);
            // The sample's duration goes with its last unit that becomes a sample here.
            ptrdiff_t carrier = -1;
            for (size_t u = 0; u < units.size(); ++u) {
                const int type = units[u][0] & 0x1F;
                // Types 7 and 8 are parameter sets, and a set top bit marks a damaged unit;
                // neither may carry the time. If a sample has no carrier, written stays behind and
                // the next carrier's delta makes up for it.
                if (type != 7 && type != 8 && !(units[u][0] & 0x80))
                    carrier = static_cast<ptrdiff_t>(u);
            }
            for (size_t u = 0; u < units.size(); ++u) {
                uint32_t delta = 0;
                if (static_cast<ptrdiff_t>(u) == carrier) {
                    delta = static_cast<uint32_t>(due - written);
                    written = due;
                }
                addNal(reinterpret_cast<const uint8_t*>(units[u].constData()), static_cast<size_t>(units[u].size()),
                    { false, delta });
            }
        }
    }
    return mediaData_[0].size;
}

// Strips the ADTS header from each frame and stores the payload as one sample. Bad or cut-off
// input ends the loop and keeps the frames so far. Returns the payload bytes written; 0 makes
// writeWholeFile fail.
uint64_t Mp4File::importAdts()
{
    static const uint32_t rates[13]
        = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };
    Mp4Track& sound = tracks_[audioTrackId_];
    currentTrackId_ = sound.id;
    sound.objectType = 0x40;
    uint64_t written = 0, frames = 0, bits = 0;
    uint32_t largest = 0, rate = 0, perChunk = 1;
    while (!writeFailed_) {
        const QByteArray h = audioIn_.read(7);
        if (h.size() < 7)
            break;
        const auto* p = reinterpret_cast<const uint8_t*>(h.constData());
        if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
            break;
        // A cleared lowest bit means that a two-byte checksum follows the seven header bytes; it
        // is skipped and not verified.
        const bool crc = !(p[1] & 1);
        const int profile = p[2] >> 6;
        const int index = (p[2] >> 2) & 0xF;
        const int channels = ((p[2] & 1) << 2) | (p[3] >> 6);
        // The 13-bit length is spread over three bytes and includes the header: 80 2E 7F gives 46
        // * 8 + 3 = 371, so without a checksum the payload is 364 bytes.
        const uint32_t frameLength = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
        // The index has four bits but the table 13 entries; 13 to 15 would read past its end.
        if (index > 12) {
            qWarning("Unsuported sample frequency");
            break;
        }
        const uint32_t header = crc ? 9 : 7;
        if (frameLength < header)
            break;
        if (crc)
            audioIn_.read(2);
        const QByteArray payload = audioIn_.read(frameLength - header);
        if (static_cast<uint32_t>(payload.size()) != frameLength - header)
            break;
        if (payload.isEmpty())
            continue;
        // The first frame with a payload sets rate and channels for the whole track; later frames
        // are not compared with it.
        if (frames == 0) {
            rate = rates[index];
            audioSampleRate_ = static_cast<int>(rate);
            audioOutputRate_ = static_cast<int>(rate == 24000 || rate == 22050 ? rate * 2 : rate);
            audioChannels_ = channels;
            sound.timeScale = rate;
            sound.rateValue = static_cast<uint32_t>(audioOutputRate_);
            // AudioSpecificConfig: object type, rate index, channel configuration.
            const int objectType = profile + 1;
            sound.audioConfig = QByteArray(2, '\0');
            // Five bits of object type, four of rate index, four of channels. Profile 1, index 4
            // and two channels give object type 2 and the bytes 0x12 0x10.
            sound.audioConfig[0] = static_cast<char>((objectType << 3) | (index >> 1));
            sound.audioConfig[1] = static_cast<char>(((index & 1) << 7) | (channels << 3));
            // Makes chunks of about one second: at 44100 Hz, 44 frames of 1024 samples last 1.02
            // s.
            perChunk = std::max<uint32_t>(1, rate / 1000);
        }
        if (chunkSamples_ == 0 || chunkSamples_ >= perChunk)
            startChunk(sound, outPos_);
        if (!writeOut(payload))
            break;
        sound.addSampleTime(1024);
        sound.sizes.push_back(static_cast<uint32_t>(payload.size()));
        ++chunkSamples_;
        ++frames;
        written += static_cast<uint64_t>(payload.size());
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(payload.size()));
        bits += static_cast<uint64_t>(payload.size()) * 8;
    }
    closeChunk(sound);
    sound.sampleCount = static_cast<uint32_t>(sound.sizes.size());
    settleDurations(sound, 0);
    sound.channels = static_cast<uint16_t>(audioChannels_);
    sound.sampleBits = static_cast<uint16_t>(audioBits_);
    // The rate field is 16.16 fixed point, so 88200 and 96000 do not fit and 0 is stored;
    // timeScale still has the true rate.
    sound.sampleRate = rate <= 0xFFFF ? rate << 16 : 0;
    sound.bufferSize = largest;
    // The peak rate assumes that the largest frame repeats: 400 bytes at 44100 Hz give 3200 *
    // 44100 / 1024 = 137812 bits per second.
    sound.maxBitrate = static_cast<uint32_t>(uint64_t(largest) * 8 * rate / 1024);
    sound.avgBitrate = frames ? static_cast<uint32_t>(bits * rate / (1024 * frames)) : 0;
    return written;
}

// Finds the format and the data by walking the RIFF chunks, checks that they agree, then copies
// the samples unchanged in chunks of about one second. Returns the bytes written, or 0 when the
// file is refused.
uint64_t Mp4File::importWav()
{
    Mp4Track& sound = tracks_[audioTrackId_];
    currentTrackId_ = sound.id;
    const QByteArray riff = audioIn_.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") {
        qWarning("Not a WAVE file");
        return 0;
    }
    const uint64_t fileSize = static_cast<uint64_t>(audioIn_.size());
    uint32_t tag = 0, channels = 0, rate = 0, byteRate = 0, blockAlign = 0, bits = 0;
    uint64_t dataStart = 0, dataSize = 0;
    for (uint64_t pos = 12; pos + 8 <= fileSize;) {
        if (!audioIn_.seek(static_cast<qint64>(pos)))
            break;
        const QByteArray head = audioIn_.read(8);
        if (head.size() < 8)
            break;
        const uint64_t size = le32(head, 4);
        const uint64_t body = pos + 8;
        // Cannot go below zero, because the loop condition guarantees the eight header bytes.
        const uint64_t room = fileSize - body;
        if (head.startsWith("fmt ")) {
            const QByteArray f = audioIn_.read(static_cast<qint64>(std::min<uint64_t>(size, 40)));
            if (f.size() >= 16) {
                tag = le16(f, 0);
                channels = le16(f, 2);
                rate = le32(f, 4);
                byteRate = le32(f, 8);
                blockAlign = le16(f, 12);
                bits = le16(f, 14);
                if (tag == 0xFFFE && f.size() >= 26)
                    tag = le16(f, 24); // the sub-format of an extensible header
            }
        } else if (head.startsWith("data")) {
            dataStart = body;
            dataSize = std::min(size, room); // a recording cut short keeps what it holds
        }
        if (size > room)
            break;
        // RIFF chunks are padded to an even length: a chunk of 5 bytes is followed by one zero
        // byte, so the next header is 6 bytes on.
        pos = body + size + (size & 1);
    }
    const bool integer = tag == 1 && bits >= 8 && bits <= 32 && bits % 8 == 0;
    const bool floating = tag == 3 && (bits == 32 || bits == 64);
    // The block size must match the format, such as 2 channels * 16 bits / 8 = 4 bytes, since the
    // frame count and the chunk sizes below are computed from it.
    if (dataSize == 0 || rate == 0 || blockAlign == 0 || channels == 0 || !(integer || floating)
        || blockAlign != channels * bits / 8) {
        qWarning("Invalid WAVE file");
        return 0;
    }
    audioSampleRate_ = audioOutputRate_ = static_cast<int>(rate);
    audioChannels_ = static_cast<int>(channels);
    audioBits_ = static_cast<int>(bits);
    sound.objectType = 0;
    sound.timeScale = rate;
    sound.rateValue = rate;
    sound.channels = static_cast<uint16_t>(channels);
    sound.sampleBits = static_cast<uint16_t>(bits);
    sound.pcmFloat = floating;
    sound.pcmSigned = bits > 8; // 8-bit WAV is unsigned
    // The division drops an incomplete frame at the end: 1003 bytes in blocks of 4 give 250
    // frames. The cap keeps the count within the 32-bit table fields.
    const uint64_t frames = std::min<uint64_t>(dataSize / blockAlign, 0xFFFFFFFFu);
    // One table entry is enough: the time scale is the sample rate, so a frame lasts one tick, and
    // the duration equals the frame count.
    sound.stts = { { static_cast<uint32_t>(frames), 1 } };
    sound.mediaDuration = frames;
    sound.sampleSize = blockAlign;
    sound.sampleCount = static_cast<uint32_t>(frames);
    uint64_t chunkBytes = byteRate ? byteRate : uint64_t(rate) * blockAlign;
    // A chunk must hold whole frames. If the byte rate is smaller than one block this gives 0, and
    // the copy loop would never advance; hence one block as the minimum.
    chunkBytes -= chunkBytes % blockAlign;
    if (chunkBytes == 0)
        chunkBytes = blockAlign;
    uint64_t left = frames * blockAlign, written = 0;
    audioIn_.seek(static_cast<qint64>(dataStart));
    while (left > 0 && !writeFailed_) {
        const uint64_t n = std::min(chunkBytes, left);
        startChunk(sound, outPos_);
        const QByteArray bytes = audioIn_.read(static_cast<qint64>(n));
        // The size was checked against the file's length, so a short read is an error. ok_ is
        // cleared and writeWholeFile then writes no moov box.
        if (static_cast<uint64_t>(bytes.size()) != n) {
            ok_ = false;
            break;
        }
        if (!writeOut(bytes))
            break;
        chunkSamples_ = static_cast<uint32_t>(n / blockAlign);
        closeChunk(sound);
        left -= n;
        written += n;
    }
    settleDurations(sound, 0);
    sound.sampleRate = rate <= 0xFFFF ? rate << 16 : 0;
    sound.bytesPerPacket = blockAlign;
    sound.framesPerPacket = 1;
    sound.maxBitrate = sound.avgBitrate = byteRate * 8;
    return written;
}
