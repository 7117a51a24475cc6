// Writing: the recording path (units appended as they arrive) and the box layout of moov.

#include "video/mp4file.h"

#include "video/mp4bytes.h"

#include <QDateTime>
#include <QSaveFile>

#include <algorithm>
#include <bit>
#include <chrono>

namespace
{

// Seconds from 1904-01-01 (the MP4 epoch) to 1970-01-01.
constexpr uint64_t kMp4EpochOffset = 2082844800;
constexpr uint32_t kMaxSps = 31; // the avcC count field has 5 bits
// The avcC box stores the PPS count in one byte.
constexpr uint32_t kMaxPps = 255;
// A step of the stamps further ahead than the time that passed since the last picture, by more
// than this [1/90000 s], is a sender that started again from another base. A real pause moves
// the stamps as far as the clock, and so stays in the file beside the sound.
constexpr int64_t kNewTimeLineTicks = 90000;

uint64_t mp4Now()
{
    return static_cast<uint64_t>(QDateTime::currentSecsSinceEpoch()) + kMp4EpochOffset;
}

bool needs64(uint64_t v)
{
    return v > 0xFFFFFFFFull;
}

// Descriptor sizes in the four-byte form every reader takes.
void descriptorSize(mp4::BoxWriter& w, uint32_t size)
{
    // Seven bits go into each byte, and a set top bit says another byte follows: 300 is 2 * 128 +
    // 44 and becomes 80 80 82 2C. Sizes must stay below 2^28.
    w.u8(0x80 | ((size >> 21) & 0x7F));
    w.u8(0x80 | ((size >> 14) & 0x7F));
    w.u8(0x80 | ((size >> 7) & 0x7F));
    w.u8(size & 0x7F);
}

void unityMatrix(mp4::BoxWriter& w)
{
    // The entries are 16.16 fixed point except the last column, which is 2.30, so 0x10000 and
    // 0x40000000 both mean 1.
    const uint32_t m[9] = { 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000 };
    for (uint32_t v : m)
        w.u32(v);
}

} // namespace

// The array reference accepts only four characters plus the terminator, so a literal of another
// length does not compile. The cast through uint8_t keeps a negative char from spreading its sign
// bits.
uint32_t Mp4File::fourcc(const char (&text)[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8)
        | uint32_t(uint8_t(text[3]));
}

// Run-length codes the stts table: steps of 3000, 3000 and 3600 become {2, 3000} and {1, 3600}. A
// run whose 32-bit count is full is followed by a new one with the same delta.
void Mp4Track::addSampleTime(uint32_t delta)
{
    mediaDuration += delta;
    if (!stts.empty() && stts.back().delta == delta && stts.back().count < 0xFFFFFFFFu)
        ++stts.back().count;
    else
        stts.push_back({ 1, delta });
}

bool Mp4Track::isVideo() const
{
    return handler == Mp4File::fourcc("vide");
}

bool Mp4Track::isSound() const
{
    return handler == Mp4File::fourcc("soun");
}

Mp4File::Mp4File()
{
    reset();
}

Mp4File::~Mp4File()
{
    // A recording whose owner went away without closing is still kept.
    if (outputOpen_)
        close();
}

// Leaves outputPath_, out_ and outputOpen_ alone, so an open recording has to be closed before
// this is called, as createForRecording() does.
void Mp4File::reset()
{
    ok_ = true;
    majorBrand_ = fourcc("mp41");
    minorVersion_ = 0;
    compatibleBrands_.clear();
    mediaData_.clear();
    creationTime_ = modificationTime_ = 0;
    movieTimeScale_ = 0;
    movieDuration_ = 0;
    nextTrackId_ = 1;
    tracks_.clear();
    currentTrackId_ = 0;
    videoTrackId_ = audioTrackId_ = 0;
    frameRate_ = 0;
    videoTimeScale_ = 90000;
    width_ = height_ = 0;
    audioChannels_ = 0;
    audioBits_ = 16;
    audioSampleRate_ = audioOutputRate_ = 0;
    cutStartMs_ = cutEndMs_ = -1;
    newChunkPending_ = true;
    awaitingKeyFrame_ = true;
    writeFailed_ = false;
    chunkSamples_ = chunkNumber_ = 0;
    stampPending_ = false;
    lastStamp_ = lastFrameDelta_ = 0;
    lastPictureArrival_ = 0;
    distinctStamps_ = stampSpan_ = 0;
    parents_.clear();
    readIndex_.clear();
    readSample_ = 0;
    pendingUnits_.clear();
    lastDuration_ = 0;
}

// Returns null only when there are no tracks; an unknown current id falls back to the first track
// of the container.
Mp4Track* Mp4File::currentTrack()
{
    if (tracks_.empty())
        return nullptr;
    auto it = tracks_.find(currentTrackId_);
    if (it == tracks_.end()) {
        qWarning("m_track_current_id invalid");
        return &tracks_.begin()->second;
    }
    return &it->second;
}

// Ids count up from 1 after reset(), which leaves 0 free to mean "no such track" in videoTrackId_
// and audioTrackId_. A second track of the same kind takes over the remembered id. The sound
// volume 0x0100 is 1.0 in 8.8 fixed point.
Mp4Track& Mp4File::newTrack(uint32_t handler)
{
    Mp4Track t;
    t.id = nextTrackId_++;
    t.handler = handler;
    t.volume = handler == fourcc("soun") ? 0x0100 : 0;
    Mp4Track& stored = tracks_[t.id] = t;
    currentTrackId_ = t.id;
    if (handler == fourcc("vide"))
        videoTrackId_ = t.id;
    else if (handler == fourcc("soun"))
        audioTrackId_ = t.id;
    return stored;
}

const Mp4Track* Mp4File::videoTrack() const
{
    auto it = tracks_.find(videoTrackId_);
    return videoTrackId_ && it != tracks_.end() ? &it->second : nullptr;
}

const Mp4Track* Mp4File::soundTrack() const
{
    auto it = tracks_.find(audioTrackId_);
    return audioTrackId_ && it != tracks_.end() ? &it->second : nullptr;
}

// Touches no new file yet; openOutput() does that. The pushed entry becomes the video's mdat, and
// openOutput() refuses to run without it.
void Mp4File::createForRecording(const QString& outputPath)
{
    if (outputOpen_)
        close();
    reset();
    outputPath_ = outputPath;
    majorBrand_ = fourcc("mp42");
    compatibleBrands_ = { fourcc("mp42"), fourcc("isom") };
    newTrack(fourcc("vide"));
    mediaData_.push_back({ 0, 0 });
}

// Sizes are cut to the 16 bits of the sample entry. The frame rate is in thousandths of a frame
// per second, as the arithmetic in close() shows, and 0 means unknown.
void Mp4File::setVideoFormat(int width, int height, int frameRate, int timeScale)
{
    width_ = width & 0xFFFF;
    height_ = height & 0xFFFF;
    frameRate_ = frameRate > 0 ? static_cast<uint32_t>(frameRate) : 0;
    videoTimeScale_ = timeScale > 0 ? static_cast<uint32_t>(timeScale) : 90000;
}

void Mp4File::setAudioFormat(int channels, int bitsPerSample, int sampleRate)
{
    audioChannels_ = channels;
    audioBits_ = bitsPerSample;
    audioSampleRate_ = audioOutputRate_ = sampleRate;
}

// The movie takes over the video's time scale, so video durations need no conversion in
// settleDurations(). The track header wants 16.16 sizes, the sample entry plain pixels: a width of
// 1920 is stored as 0x07800000 and as 1920.
void Mp4File::fillHeaders()
{
    creationTime_ = modificationTime_ = mp4Now();
    movieTimeScale_ = videoTimeScale_;
    auto it = tracks_.find(videoTrackId_);
    if (it == tracks_.end())
        return;
    Mp4Track& v = it->second;
    v.rateValue = frameRate_;
    v.creationTime = v.modificationTime = v.mediaCreationTime = v.mediaModificationTime = creationTime_;
    v.width = static_cast<uint32_t>(width_) << 16;
    v.height = static_cast<uint32_t>(height_) << 16;
    v.entryWidth = static_cast<uint16_t>(width_);
    v.entryHeight = static_cast<uint16_t>(height_);
    v.timeScale = videoTimeScale_;
}

// outPos_ advances only after a complete write, because chunk offsets are taken from it. The first
// failure sticks in writeFailed_, so later writes return at once and commitOutput() discards the
// file.
bool Mp4File::writeOut(const QByteArray& bytes)
{
    if (writeFailed_ || !out_)
        return false;
    if (out_->write(bytes) != bytes.size()) {
        writeFailed_ = true;
        ok_ = false;
        qWarning(
            "MP4 file can not be written: %s (%s)", qUtf8Printable(outputPath_), qUtf8Printable(out_->errorString()));
        return false;
    }
    outPos_ += static_cast<uint64_t>(bytes.size());
    return true;
}

// Overwrites bytes already written and then seeks back to outPos_, so that the next writeOut()
// appends at the end again. outPos_ itself must not change here.
bool Mp4File::patchAt(uint64_t at, const QByteArray& bytes)
{
    if (writeFailed_ || !out_)
        return false;
    const bool done = out_->seek(static_cast<qint64>(at)) && out_->write(bytes) == bytes.size()
        && out_->seek(static_cast<qint64>(outPos_));
    if (!done) {
        writeFailed_ = true;
        ok_ = false;
    }
    return done;
}

bool Mp4File::openOutput()
{
    if (outputOpen_)
        return true;
    if (outputPath_.isEmpty() || mediaData_.empty()) {
        ok_ = false;
        return false;
    }
    // QSaveFile writes to a temporary file, and the target path is replaced only when
    // commitOutput() commits.
    out_ = std::make_unique<QSaveFile>(outputPath_);
    if (!out_->open(QIODevice::WriteOnly)) {
        qWarning(
            "MP4 file can not be created: %s (%s)", qUtf8Printable(outputPath_), qUtf8Printable(out_->errorString()));
        out_.reset();
        ok_ = false;
        return false;
    }
    outPos_ = 0;
    writeFailed_ = false;
    fillHeaders();
    mp4::BoxWriter w;
    const qsizetype ftyp = w.begin(fourcc("ftyp"));
    w.u32(majorBrand_);
    w.u32(minorVersion_);
    for (uint32_t b : compatibleBrands_)
        w.u32(b);
    w.end(ftyp);
    // "wide" leaves room for a 64-bit mdat header should the video reach 4 GiB.
    w.u32(8);
    w.u32(fourcc("wide"));
    // The size 8 describes an empty mdat for now; finishVideoMdat() patches in the real one.
    w.u32(8);
    w.u32(fourcc("mdat"));
    // Set before the first write, so that after a failure close() still reaches commitOutput() and
    // the temporary file is discarded.
    outputOpen_ = true;
    if (!writeOut(w.bytes))
        return false;
    // The offset lies just behind the mdat header: the header starts 8 bytes before it and the
    // "wide" box 16 bytes before it. finishVideoMdat() counts on exactly this layout.
    mediaData_[0] = { outPos_, 0 };
    newChunkPending_ = true;
    chunkSamples_ = chunkNumber_ = 0;
    return true;
}

// The data must begin at the unit's header byte, not at a start code, since the type is read from
// the first byte. The result tells only whether writing still works; a unit that addNal() drops
// does not make it false.
bool Mp4File::writeVideoNal(const char* data, int length, int timestamp)
{
    if (!outputOpen_ || data == nullptr || length <= 0)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    const size_t n = static_cast<size_t>(length);
    const Timing timing { true, static_cast<uint32_t>(timestamp) };
    const int type = p[0] & 0x1F;
    if (type == 7 || type == 8) {
        // Some senders hand SPS and PPS over as one piece with start codes between them.
        size_t begin = 0;
        for (size_t i = 0; i + 3 <= n;) {
            if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
                // Zeros in front of a start code belong to its longer form or are padding, not to
                // the unit. In 67 42 00 0A 00 00 00 01 68 CE the match is at index 5, the end
                // moves back to 4, and the next unit begins at 8.
                size_t end = i;
                while (end > begin && p[end - 1] == 0)
                    --end;
                if (end > begin)
                    addNal(p + begin, end - begin, timing);
                begin = i + 3;
                i += 3;
            } else {
                ++i;
            }
        }
        if (n > begin)
            addNal(p + begin, n - begin, timing);
    } else {
        addNal(p, n, timing);
    }
    return !writeFailed_;
}

// Senders may repeat their parameter sets, so a byte-for-byte copy of a known one is ignored. The
// limits come from avcC, which has a small count field and a 16-bit length for each set.
void Mp4File::storeParameterSet(std::vector<QByteArray>& list, const uint8_t* data, size_t length, bool sps)
{
    const QByteArray set(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    for (const QByteArray& known : list)
        if (known == set)
            return;
    if (list.size() >= (sps ? kMaxSps : kMaxPps) || length > 0xFFFF) {
        qWarning("MP4: %s not kept (too many or too long)", sps ? "SPS" : "PPS");
        return;
    }
    list.push_back(set);
    // Bytes 1 to 3 of an SPS are the profile, the compatibility flags and the level that avcC
    // repeats. The newest distinct SPS wins. addNal() has already made the video track current.
    if (sps && length >= 4) {
        Mp4Track* track = currentTrack();
        track->profile = data[1];
        track->compatibility = data[2];
        track->level = data[3];
    }
}

// The old chunk is closed first because closeChunk() records it under chunkNumber_, which must
// still be its own number.
void Mp4File::startChunk(Mp4Track& track, uint64_t offset)
{
    closeChunk(track);
    track.chunkOffsets.push_back(offset);
    ++chunkNumber_;
    chunkSamples_ = 0;
}

// An stsc entry holds from its first chunk until the next entry, so one is added only when the
// sample count changes. Chunks of 30, 30 and 25 samples give {1, 30} and {3, 25}. Chunk numbers
// start at 1.
void Mp4File::closeChunk(Mp4Track& track)
{
    if (chunkSamples_ == 0)
        return;
    if (track.stsc.empty() || track.stsc.back().samplesPerChunk != chunkSamples_)
        track.stsc.push_back({ chunkNumber_, chunkSamples_, 1 });
    chunkSamples_ = 0;
}

// Parameter sets go to the track's lists and end up in avcC; any other accepted unit becomes a
// sample of its own in the file. The size and time tables grow only after the bytes were written,
// so they do not describe a sample whose write failed.
void Mp4File::addNal(const uint8_t* data, size_t length, Timing timing)
{
    if (length == 0 || videoTrackId_ == 0 || writeFailed_)
        return;
    currentTrackId_ = videoTrackId_;
    Mp4Track* track = currentTrack();
    if (track == nullptr)
        return;
    // The top bit of an H.264 unit header must be zero.
    if (data[0] & 0x80) {
        qWarning("NAL stream error");
        return;
    }
    const int type = data[0] & 0x1F;
    if (type == 7) {
        storeParameterSet(track->sps, data, length, true);
        return;
    }
    if (type == 8) {
        storeParameterSet(track->pps, data, length, false);
        return;
    }
    // The stored sample is four bytes longer than the unit, and its size has to fit a 32-bit stsz
    // entry.
    if (length > 0xFFFFFFFFull - 4)
        return;
    // A picture's first slice (first_mb_in_slice 0, a leading 1 bit) is where decoding can start.
    const bool keyFrame = type == 5 && length > 1 && (data[1] & 0x80);
    if (type == 5)
        awaitingKeyFrame_ = false;
    if (keyFrame || track->chunkOffsets.empty())
        newChunkPending_ = true;
    if (newChunkPending_) {
        // Taken before the write, so the offset points at the length prefix of the chunk's first
        // sample.
        startChunk(*track, outPos_);
        newChunkPending_ = false;
    }
    mp4::BoxWriter w;
    w.u32(static_cast<uint32_t>(length));
    w.bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    if (!writeOut(w.bytes))
        return;
    // Sync samples are numbered from 1, and this sample is not in sizes yet, hence the + 1.
    if (keyFrame)
        track->syncSamples.push_back(static_cast<uint32_t>(track->sizes.size() + 1));
    // A stamp says when a unit starts, so its duration is known only once the next one arrives.
    // The time added here belongs to the previous sample, and stts stays one behind sizes until
    // close() adds the last duration.
    if (timing.stamped) {
        const int64_t now = arrivalClock_
            ? arrivalClock_()
            : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
        if (stampPending_) {
            // Unsigned subtraction survives the wrap of the 32-bit stamp: from 0xFFFFFF00 to
            // 0x00000A00 is 0xB00, or 2816 ticks. Units that share a stamp are 0 apart, so the
            // last unit of a picture carries its whole duration.
            uint32_t delta = timing.value - lastStamp_;
            if (delta != 0) {
                // Pictures that arrive late keep their stamps (the network held them); a step
                // back or ahead of the clock is a new time line, and what passed is the pause.
                const int64_t passed = std::max<int64_t>(now - lastPictureArrival_, 0) * 90;
                // Read as signed, a step back shows up as negative. If 40 ms passed, passed is
                // 3600 and the limit is 93600: a step of 45000 is kept, while one of 200000 is
                // replaced by 3600, or by the last frame's delta if that is larger.
                const int64_t step = static_cast<int32_t>(delta);
                if (step < 0 || step > passed + kNewTimeLineTicks)
                    delta = static_cast<uint32_t>(
                        std::min<int64_t>(std::max<int64_t>(passed, lastFrameDelta_), 0x7FFFFFFF));
                // Updated only when the stamp changes, so the elapsed time runs from the first
                // unit of one picture to the first unit of the next.
                lastPictureArrival_ = now;
            }
            track->addSampleTime(delta);
            if (delta > 0) {
                lastFrameDelta_ = delta;
                ++distinctStamps_;
                stampSpan_ += delta;
            }
        } else {
            distinctStamps_ = 1;
            lastPictureArrival_ = now;
        }
        lastStamp_ = timing.value;
        stampPending_ = true;
    } else {
        // Without a stamp the value is the sample's own duration and is added at once.
        track->addSampleTime(timing.value);
    }
    track->sizes.push_back(static_cast<uint32_t>(length + 4));
    track->sampleCount = static_cast<uint32_t>(track->sizes.size());
    ++chunkSamples_;
    mediaData_[0].size += length + 4;
}

// Derives the presentation times from the media duration. The track and edit durations are in the
// movie's time scale, while skipTicks, the part to leave out at the start, is in the track's. A
// skip that is negative or longer than the media counts as 0.
void Mp4File::settleDurations(Mp4Track& track, int64_t skipTicks)
{
    if (skipTicks < 0 || static_cast<uint64_t>(skipTicks) > track.mediaDuration)
        skipTicks = 0;
    const uint64_t shown = track.mediaDuration - static_cast<uint64_t>(skipTicks);
    uint64_t duration = shown;
    // For example, 450000 ticks at 90000 per second become 5000 in a movie scale of 1000. The
    // 128-bit product keeps a long duration from overflowing before the division.
    if (track.timeScale != movieTimeScale_ && track.timeScale != 0)
        duration = static_cast<uint64_t>(static_cast<unsigned __int128>(shown) * movieTimeScale_ / track.timeScale);
    track.duration = duration;
    if (track.elst.empty())
        track.elst.push_back({ duration, skipTicks, 1, 0 });
    else
        track.elst.front().segmentDuration = duration;
    // The movie lasts as long as its longest track, so the maximum is taken anew over all tracks.
    movieDuration_ = 0;
    for (const auto& [id, t] : tracks_)
        movieDuration_ = std::max(movieDuration_, t.duration);
}

// Up to 4 GiB the 32-bit size is patched in place and "wide" stays as filler. Beyond that the
// header starts 8 bytes earlier, over "wide": a size of 1 announces the 64-bit size behind the
// type, 16 header bytes in all. The payload does not move in either case, so the chunk offsets
// stay valid.
bool Mp4File::finishVideoMdat()
{
    const MediaData& md = mediaData_[0];
    mp4::BoxWriter w;
    if (md.size + 8 <= 0xFFFFFFFFull) {
        w.u32(static_cast<uint32_t>(md.size + 8));
        w.u32(fourcc("mdat"));
        return patchAt(md.offset - 8, w.bytes);
    }
    w.u32(1);
    w.u32(fourcc("mdat"));
    w.u64(md.size + 16);
    return patchAt(md.offset - 16, w.bytes);
}

// Completes the tables, patches the mdat size and appends moov, in that order, because moov
// describes what the earlier steps settle. Returns false when nothing is open, so a second call
// does no harm to the finished file.
bool Mp4File::close()
{
    if (!outputOpen_ || !out_)
        return false;
    if (ok_ && !writeFailed_) {
        auto it = tracks_.find(videoTrackId_);
        if (it != tracks_.end()) {
            Mp4Track& v = it->second;
            closeChunk(v);
            if (stampPending_) {
                // The last unit lasts as long as the frames before it did.
                uint32_t last = lastFrameDelta_;
                // Reached with a single picture, where no step was measured: 25000 at a time scale
                // of 90000 gives 90000 * 1000 / 25000 = 3600 ticks.
                if (last == 0 && frameRate_ != 0)
                    last = static_cast<uint32_t>(uint64_t(videoTimeScale_) * 1000 / frameRate_);
                v.addSampleTime(last);
                stampPending_ = false;
            }
            // The video size may have been set only after openOutput() filled the headers. This
            // has to come before settleDurations(), which uses the time scales set here.
            if (v.entryWidth == 0)
                fillHeaders();
            // N distinct stamps span N - 1 intervals: 101 stamps over 360000 ticks at 90000 per
            // second give 25000, or 25 frames per second. The given rate is replaced only if the
            // measured one is more than about 1% away; 25000 replaces 30000 but not 25100.
            if (distinctStamps_ > 1 && stampSpan_ > 0) {
                const uint64_t measured = (distinctStamps_ - 1) * uint64_t(videoTimeScale_) * 1000 / stampSpan_;
                if (measured < frameRate_ - frameRate_ / 100 || measured > frameRate_ + frameRate_ / 100) {
                    frameRate_ = static_cast<uint32_t>(std::min<uint64_t>(measured, 0xFFFFFFFFu));
                    v.rateValue = frameRate_;
                }
            }
            settleDurations(v, 0);
        }
        finishVideoMdat();
        // An empty mdat for sound follows the video's and becomes the second entry of mediaData_.
        mp4::BoxWriter sound;
        sound.u32(8);
        sound.u32(fourcc("mdat"));
        if (writeOut(sound.bytes))
            mediaData_.push_back({ outPos_, 0 });
        // A failure in any step above has set writeFailed_, which turns this into a no-op and
        // makes commitOutput() discard the file.
        writeOut(moovBox());
    }
    return commitOutput();
}

bool Mp4File::commitOutput()
{
    // An explicit flush: commit() alone misses a write error of its own final flush.
    const bool kept = ok_ && !writeFailed_ && out_ && out_->flush() && out_->commit();
    if (!kept) {
        if (out_) {
            // After cancelWriting(), commit() removes the temporary file and leaves a file already
            // at the target path as it was.
            out_->cancelWriting();
            out_->commit();
        }
        ok_ = false;
        qWarning("MP4 file not completed, nothing kept: %s", qUtf8Printable(outputPath_));
    }
    out_.reset();
    outputOpen_ = false;
    return kept;
}

// Builds the whole index in memory from the finished tracks. Version 1 of mvhd, with 64-bit times,
// is chosen as soon as one of its times or the duration exceeds 32 bits; the version is the top
// byte of the version and flags word.
QByteArray Mp4File::moovBox() const
{
    mp4::BoxWriter w;
    const qsizetype moov = w.begin(fourcc("moov"));
    const bool v1 = needs64(creationTime_) || needs64(modificationTime_) || needs64(movieDuration_);
    const qsizetype mvhd = w.beginFull(fourcc("mvhd"), v1 ? 0x01000000 : 0);
    if (v1) {
        w.u64(creationTime_);
        w.u64(modificationTime_);
        w.u32(movieTimeScale_);
        w.u64(movieDuration_);
    } else {
        w.u32(static_cast<uint32_t>(creationTime_));
        w.u32(static_cast<uint32_t>(modificationTime_));
        w.u32(movieTimeScale_);
        w.u32(static_cast<uint32_t>(movieDuration_));
    }
    // Playback rate 1.0 in 16.16, followed by volume 1.0 in 8.8.
    w.u32(0x10000);
    w.u16(0x0100);
    w.u16(0);
    w.u32(0);
    w.u32(0);
    unityMatrix(w);
    w.zeros(24);
    w.u32(nextTrackId_);
    w.end(mvhd);

    const Mp4Track* video = videoTrack();
    const Mp4Track* sound = soundTrack();
    const qsizetype iods = w.beginFull(fourcc("iods"), 0);
    w.u8(0x10);
    // The length 7 covers the two-byte id word and the five profile bytes after it. In those bytes
    // 0xFF means that no such capability is needed, which is why an absent track gets it.
    descriptorSize(w, 7);
    w.u16(0x004F);
    w.u8(0xFF);
    w.u8(0xFF);
    w.u8(sound ? 0x0F : 0xFF);
    w.u8(video ? 0x0F : 0xFF);
    w.u8(0xFF);
    w.end(iods);
    if (video)
        w.raw(trakBox(*video));
    if (sound)
        w.raw(trakBox(*sound));

    const qsizetype udta = w.begin(fourcc("udta"));
    const qsizetype meta = w.beginFull(fourcc("meta"), 0);
    const qsizetype hdlr = w.beginFull(fourcc("hdlr"), 0);
    w.u32(0);
    w.u32(fourcc("mdir"));
    w.zeros(12);
    w.u8(0);
    w.end(hdlr);
    w.end(meta);
    const qsizetype ilst = w.begin(fourcc("ilst"));
    const qsizetype too = w.begin(0xA9746F6F); // "\xA9too", the encoding tool
    const qsizetype data = w.begin(fourcc("data"));
    w.u32(1);
    w.u32(0);
    w.raw(QByteArrayLiteral("Quendal mp4 1.0"));
    w.u8(0);
    w.end(data);
    w.end(too);
    w.end(ilst);
    w.end(udta);
    w.end(moov);
    return w.bytes;
}

// The tkhd duration is in the movie's time scale and the mdhd duration in the track's own, so the
// two headers choose between 32 and 64 bits separately.
QByteArray Mp4File::trakBox(const Mp4Track& t) const
{
    mp4::BoxWriter w;
    const qsizetype trak = w.begin(fourcc("trak"));
    const bool v1 = needs64(t.creationTime) || needs64(t.modificationTime) || needs64(t.duration);
    const qsizetype tkhd = w.beginFull(fourcc("tkhd"), (v1 ? 0x01000000 : 0) | (t.flags & 0xFFFFFF));
    if (v1) {
        w.u64(t.creationTime);
        w.u64(t.modificationTime);
        w.u32(t.id);
        w.u32(0);
        w.u64(t.duration);
    } else {
        w.u32(static_cast<uint32_t>(t.creationTime));
        w.u32(static_cast<uint32_t>(t.modificationTime));
        w.u32(t.id);
        w.u32(0);
        w.u32(static_cast<uint32_t>(t.duration));
    }
    w.zeros(8);
    w.u16(0); // layer
    w.u16(0); // alternate group
    w.u16(t.volume);
    w.u16(0);
    unityMatrix(w);
    w.u32(t.width);
    w.u32(t.height);
    w.end(tkhd);

    const qsizetype mdia = w.begin(fourcc("mdia"));
    const bool m1 = needs64(t.mediaCreationTime) || needs64(t.mediaModificationTime) || needs64(t.mediaDuration);
    const qsizetype mdhd = w.beginFull(fourcc("mdhd"), m1 ? 0x01000000 : 0);
    if (m1) {
        w.u64(t.mediaCreationTime);
        w.u64(t.mediaModificationTime);
        w.u32(t.timeScale);
        w.u64(t.mediaDuration);
    } else {
        w.u32(static_cast<uint32_t>(t.mediaCreationTime));
        w.u32(static_cast<uint32_t>(t.mediaModificationTime));
        w.u32(t.timeScale);
        w.u32(static_cast<uint32_t>(t.mediaDuration));
    }
    w.u16(t.language);
    w.u16(0);
    w.end(mdhd);
    const qsizetype hdlr = w.beginFull(fourcc("hdlr"), 0);
    w.u32(0);
    w.u32(t.handler);
    w.zeros(12);
    w.u8(0);
    w.end(hdlr);
    const qsizetype minf = w.begin(fourcc("minf"));
    if (t.isVideo()) {
        const qsizetype vmhd = w.beginFull(fourcc("vmhd"), 1);
        w.zeros(8);
        w.end(vmhd);
    } else {
        const qsizetype smhd = w.beginFull(fourcc("smhd"), 0);
        w.u16(static_cast<uint16_t>(t.balance));
        w.u16(0);
        w.end(smhd);
    }
    const qsizetype dinf = w.begin(fourcc("dinf"));
    const qsizetype dref = w.beginFull(fourcc("dref"), 0);
    w.u32(1);
    // Flag 1 says that the media is in this same file, so no location string follows.
    const qsizetype url = w.beginFull(fourcc("url "), 1);
    w.end(url);
    w.end(dref);
    w.end(dinf);
    w.raw(stblBox(t));
    w.end(minf);
    w.end(mdia);

    const qsizetype edts = w.begin(fourcc("edts"));
    bool e1 = false;
    // The media time of a version 0 entry is a signed 32-bit field, so its limit is 0x7FFFFFFF,
    // while the duration may use all 32 bits. One entry that is too large switches the whole list
    // to version 1.
    for (const Mp4ElstEntry& e : t.elst)
        e1 = e1 || needs64(e.segmentDuration) || e.mediaTime > 0x7FFFFFFF;
    const qsizetype elst = w.beginFull(fourcc("elst"), e1 ? 0x01000000 : 0);
    w.u32(static_cast<uint32_t>(t.elst.size()));
    for (const Mp4ElstEntry& e : t.elst) {
        if (e1) {
            w.u64(e.segmentDuration);
            w.u64(static_cast<uint64_t>(e.mediaTime));
        } else {
            w.u32(static_cast<uint32_t>(e.segmentDuration));
            w.u32(static_cast<uint32_t>(e.mediaTime));
        }
        w.u16(static_cast<uint16_t>(e.rateInteger));
        w.u16(static_cast<uint16_t>(e.rateFraction));
    }
    w.end(elst);
    w.end(edts);
    w.end(trak);
    return w.bytes;
}

// Together these tables let a reader find any sample: stsc and stco lead to its chunk, stsz to its
// place and length there, and stts to its time.
QByteArray Mp4File::stblBox(const Mp4Track& t) const
{
    mp4::BoxWriter w;
    const qsizetype stbl = w.begin(fourcc("stbl"));
    const qsizetype stsd = w.beginFull(fourcc("stsd"), 0);
    w.u32(1);
    w.raw(sampleEntry(t));
    w.end(stsd);

    const qsizetype stts = w.beginFull(fourcc("stts"), 0);
    w.u32(static_cast<uint32_t>(t.stts.size()));
    for (const Mp4SttsEntry& e : t.stts) {
        w.u32(e.count);
        w.u32(e.delta);
    }
    w.end(stts);

    const qsizetype stsz = w.beginFull(fourcc("stsz"), 0);
    w.u32(t.sampleSize);
    w.u32(t.sampleCount);
    // A nonzero common size stands for all samples, and the list is then left out.
    if (t.sampleSize == 0)
        for (uint32_t s : t.sizes)
            w.u32(s);
    w.end(stsz);

    const qsizetype stsc = w.beginFull(fourcc("stsc"), 0);
    w.u32(static_cast<uint32_t>(t.stsc.size()));
    for (const Mp4StscEntry& e : t.stsc) {
        w.u32(e.firstChunk);
        w.u32(e.samplesPerChunk);
        w.u32(e.descriptionIndex);
    }
    w.end(stsc);

    // Recording appends chunks at a growing outPos_, so the last offset is the largest and testing
    // it is enough. All entries of the box share one width.
    const bool wide = !t.chunkOffsets.empty() && needs64(t.chunkOffsets.back());
    const qsizetype stco = w.beginFull(fourcc(wide ? "co64" : "stco"), 0);
    w.u32(static_cast<uint32_t>(t.chunkOffsets.size()));
    for (uint64_t o : t.chunkOffsets) {
        if (wide)
            w.u64(o);
        else
            w.u32(static_cast<uint32_t>(o));
    }
    w.end(stco);

    // A track without stss is read as having sync samples throughout, which suits sound but not
    // video.
    if (t.isVideo()) {
        const qsizetype stss = w.beginFull(fourcc("stss"), 0);
        w.u32(static_cast<uint32_t>(t.syncSamples.size()));
        for (uint32_t s : t.syncSamples)
            w.u32(s);
        w.end(stss);
    }
    w.end(stbl);
    return w.bytes;
}

// Chooses one of three layouts: avc1 for video, mp4a with an esds box when an object type is set,
// and lpcm for the remaining sound tracks.
QByteArray Mp4File::sampleEntry(const Mp4Track& t) const
{
    mp4::BoxWriter w;
    if (t.isVideo()) {
        const qsizetype avc1 = w.begin(fourcc("avc1"));
        w.zeros(6);
        w.u16(1);
        w.zeros(16);
        w.u16(t.entryWidth);
        w.u16(t.entryHeight);
        // 72 dots per inch in 16.16, horizontally and then vertically.
        w.u32(0x480000);
        w.u32(0x480000);
        w.u32(0);
        w.u16(1);
        // A counted string: its length first, as every reader expects.
        const QByteArray name = QByteArrayLiteral("AVC Coding");
        w.u8(static_cast<uint32_t>(name.size()));
        w.raw(name);
        // The name field is 32 bytes wide: one for the length, 10 for the text and 21 zeros.
        w.zeros(31 - static_cast<int>(name.size()));
        w.u16(0x0018);
        w.u16(0xFFFF);
        const qsizetype avcc = w.begin(fourcc("avcC"));
        w.u8(1);
        w.u8(t.profile);
        w.u8(t.compatibility);
        w.u8(t.level);
        // The low two bits hold the length prefix size minus one. The 3 means four bytes and must
        // match the prefix that addNal() writes.
        w.u8(0xFC | 3);
        // The top three bits are reserved ones, so a single SPS gives 0xE1. kMaxSps keeps the
        // count from running into them.
        w.u8(0xE0 | static_cast<uint32_t>(t.sps.size()));
        for (const QByteArray& s : t.sps) {
            w.u16(static_cast<uint32_t>(s.size()));
            w.raw(s);
        }
        w.u8(static_cast<uint32_t>(t.pps.size()));
        for (const QByteArray& p : t.pps) {
            w.u16(static_cast<uint32_t>(p.size()));
            w.raw(p);
        }
        w.end(avcc);
        w.end(avc1);
    } else if (t.objectType != 0) {
        const qsizetype mp4a = w.begin(fourcc("mp4a"));
        w.zeros(6);
        w.u16(1);
        w.zeros(8);
        w.u16(t.channels);
        w.u16(t.sampleBits);
        w.u16(0);
        w.u16(0);
        w.u32(t.sampleRate);
        const qsizetype esds = w.beginFull(fourcc("esds"), 0);
        const uint32_t dsi = static_cast<uint32_t>(t.audioConfig.size());
        // Descriptor lengths come before their contents, so they are added up first. 13 is the
        // fixed part, 1 + 1 + 3 + 4 + 4, and 5 is a tag plus its four-byte size. A two-byte audio
        // config gives 13 + 7 = 20 here and 3 + 5 + 20 + 5 + 1 = 34 for the outer descriptor.
        const uint32_t decoderConfig = 13 + (dsi ? 5 + dsi : 0);
        const uint32_t es = 3 + 5 + decoderConfig + 5 + 1;
        w.u8(3);
        descriptorSize(w, es);
        w.u16(t.id);
        w.u8(0);
        w.u8(4);
        descriptorSize(w, decoderConfig);
        w.u8(t.objectType);
        // Stream type 5, audio, in the upper six bits, and the reserved lowest bit set.
        w.u8(0x15);
        w.u24(t.bufferSize);
        w.u32(t.maxBitrate);
        w.u32(t.avgBitrate);
        if (dsi) {
            w.u8(5);
            descriptorSize(w, dsi);
            w.raw(t.audioConfig);
        }
        w.u8(6);
        descriptorSize(w, 1);
        w.u8(2);
        w.end(esds);
        w.end(mp4a);
    } else {
        // This is QuickTime's version 2 sound description. The old 16-bit fields carry fixed
        // values, and the real format follows in the wider fields behind them.
        const qsizetype lpcm = w.begin(fourcc("lpcm"));
        w.u32(0);
        w.u32(1);
        w.u16(2);
        w.u16(0);
        w.u32(0);
        w.u16(3);
        w.u16(16);
        w.u16(0xFFFE);
        w.u16(0);
        w.u32(0x10000);
        // The length of this entry including its 8-byte header; it has to change if a field is
        // added or removed.
        w.u32(72);
        // The rate is stored as the bits of a 64-bit float: 44100 becomes 0x40E5888000000000.
        // Using the time scale as the rate means one tick per sample frame.
        w.u64(std::bit_cast<uint64_t>(static_cast<double>(t.timeScale)));
        w.u32(t.channels);
        w.u32(0x7F000000);
        w.u32(t.sampleBits);
        // float 1, signed 4, packed 8; little-endian (no big-endian flag 2)
        w.u32(t.pcmFloat ? 9 : (t.pcmSigned ? 12 : 8));
        w.u32(t.bytesPerPacket);
        w.u32(t.framesPerPacket);
        w.end(lpcm);
    }
    return w.bytes;
}
