/*
 * Turns blocks of 32-bit samples into a WAV file with a trailing peak chunk, and hands video units
 * to an optional companion writer. After a successful Start, WriteSamples copies blocks into a
 * ring of slots without taking a lock, and Flush, under fileLock_, moves full slots through
 * ConsumeSamples and WriteOut to disk and brings the header sizes up to date. The two sides meet
 * in the per-slot full_ flags and in accepting_ and inside_. A file that reaches its data limit is
 * completed and a next part goes on; a failed write ends in Fail, which keeps what is on disk.
 * Finish decides whether the recording stays.
 */
#include "media/recordingwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <thread>

#include <sys/file.h>
#include <unistd.h>

namespace
{

// Ring size: two seconds of audio, so that a disk that stalls for a moment loses nothing.
constexpr int kRingSeconds = 2;
constexpr int kMinSlots = 8;
// Also bounds the ring: two seconds of 8 channels at this rate are 12288000 samples, about 49 MB.
constexpr int kMaxSampleRate = 768000; // [Hz]
// Largest data chunk by default [bytes]: leaves room below 4 GiB for the head, the level chunk
// (at most one byte per 512 audio bytes) and the pad bytes.
constexpr qint64 kDefaultMaxData = 0xF0000000LL;

// Puts the addition before the extension. A dot counts only after the last slash, so with stamp S
// and attempt 2 "/r.d/a.wav" becomes "/r.d/a_Backup_S_2.wav", while "/r.d/a" gets it at the end.
QString backupName(const QString& path, const QString& stamp, int attempt)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype at = dot > slash ? dot : path.size();
    QString extra = QStringLiteral("_Backup_") + stamp;
    if (attempt > 0)
        extra += QStringLiteral("_%1").arg(attempt);
    return path.left(at) + extra + path.mid(at);
}

bool pathTaken(const QString& path)
{
    // exists() follows links and is false for one whose target is gone; such a link still occupies
    // the name, hence the second test.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Other programs' readers (the engine's WAV reader among them) leave a file alone while its
// writer holds this lock; it goes with the close.
void lockWhileRecording(QFile& file)
{
    if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0)
        qWarning("Recording: %s is locked by another program", qUtf8Printable(file.fileName()));
}

} // namespace

// Settles the names and tests the folder; the recording file itself is created by Start. An error_
// set here is lasting: Start then returns false at once.
RecordingWriter::RecordingWriter(const QString& folder, const QString& baseName, int counter, const QString& pattern,
    std::unique_ptr<RecordingVideo> video)
    : folder_(folder)
    , baseName_(baseName)
    , pattern_(pattern)
    , video_(std::move(video))
{
    // Holds one full slot at 24 bits plus the incomplete frame that WriteOut may leave in front of
    // it, less than one sample for each of 8 channels.
    out_.resize((kSlotSamples + recfile::kMaxChannels) * 3);
    if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        error_ = true;
        SetError(QStringLiteral("The recording folder can not be created: %1").arg(folder));
        qWarning("Recording folder can not be created: %s", qUtf8Printable(folder));
        return;
    }
    // A negative counter asks for the next free number in the folder.
    const int c = counter >= 0 ? counter : NextCounter(folder, baseName, pattern);
    counter_.store(c, std::memory_order_relaxed);
    const QString path = BuildFileName(folder, baseName, c, pattern, QDateTime::currentDateTime());
    {
        std::lock_guard lock(textLock_);
        path_ = path;
        // BuildFileName ends its result in ".wav", so cutting four characters leaves the stem.
        mp4Path_ = path.left(path.size() - 4) + QStringLiteral(".mp4");
    }
    // Can new files be made here? A temporary name, so no user's file is touched.
    QTemporaryFile probe(folder + QStringLiteral("/.brenva-probe-XXXXXX"));
    if (!probe.open()) {
        error_ = true;
        SetError(QStringLiteral("The recording folder does not take new files: %1").arg(folder));
        qWarning("Recording folder does not take new files: %s (%s)", qUtf8Printable(folder),
            qUtf8Printable(probe.errorString()));
        return;
    }
    if (video_)
        video_->createForRecording(mp4Path_);
}

// Does the work of Finish for an owner that never called it, but without the two-second limit:
// even a very short recording is kept.
RecordingWriter::~RecordingWriter()
{
    StopAccepting();
    std::lock_guard lock(fileLock_);
    if (state_ == State::Recording) {
        // Never lose audio because the owner went away: keep whatever is there.
        DrainFullSlots();
        // Draining can end in Fail, so the state is tested again. The last slot is only partly
        // filled and has no full_ flag, so it is read directly, up to fillPos_.
        if (state_ == State::Recording && fillPos_ > 0
            && ConsumeSamples(ring_.get() + static_cast<size_t>(writeSlot_) * kSlotSamples, fillPos_))
            fillPos_ = 0;
        if (state_ == State::Recording)
            CompletePart(true);
        state_ = State::Kept;
    }
    std::lock_guard videoLock(videoLock_);
    videoActive_ = false;
    if (video_ && video_->isOutputOpen()) {
        // Asked before close(), because isRecording() is true only while the output is open.
        const bool noKeyFrame = video_->isRecording();
        video_->close();
        if (noKeyFrame)
            QFile::remove(mp4Path_);
    }
}

// textLock_ is the innermost lock: it is taken while fileLock_ or videoLock_ is held, so neither
// may be requested under it.
void RecordingWriter::SetError(const QString& text)
{
    std::lock_guard lock(textLock_);
    errorText_ = text;
}

// Deep copies: the texts are replaced on the tick thread while other threads hold copies.
QString RecordingWriter::ErrorText() const
{
    std::lock_guard lock(textLock_);
    return QString(errorText_.constData(), errorText_.size());
}

QString RecordingWriter::FileName() const
{
    std::lock_guard lock(textLock_);
    return QString(path_.constData(), path_.size());
}

void RecordingWriter::StopAccepting()
{
    // Pairs with WriteSamples: either the caller sees accepting false, or we see it inside.
    accepting_.store(false, std::memory_order_seq_cst);
    // Once the count is 0, no caller is inside the ring, and writeSlot_, fillPos_ and the buffers
    // may be read or replaced. The wait is short, since WriteSamples only copies and never waits
    // for a lock.
    while (inside_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

// Frees a path for a new recording by renaming what is there. Returns true at once when nothing is
// there; the error text is set only when the result is false.
bool RecordingWriter::MoveAside(const QString& path, QString* error) const
{
    if (!pathTaken(path))
        return true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_hhmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = backupName(path, stamp, attempt);
        if (pathTaken(target))
            continue;
        // A rename keeps the old recording whole; it never replaces an existing file.
        if (QFile::rename(path, target)) {
            qInfo("Recording: existing file kept as %s", qUtf8Printable(target));
            return true;
        }
        // The name was free a moment ago: if it is taken now, another program was faster and the
        // next number is tried. Otherwise the rename failed for a reason that a different name
        // would not cure.
        if (pathTaken(target))
            continue;
        break;
    }
    *error = QStringLiteral("An existing file can not be moved aside: %1").arg(path);
    return false;
}

// Checks the format, sets up the ring and all counters, then creates the file with a head whose
// sizes are 0. A failure leaves state_ as it was, so Start may be called again; so it may after
// Finish has deleted a short recording.
bool RecordingWriter::Start(const RecordingFormat& format)
{
    std::lock_guard lock(fileLock_);
    if (error_)
        return false;
    if (state_ == State::Recording || state_ == State::Failed || state_ == State::Kept) {
        // Starting again would overwrite the recording this writer made.
        SetError(QStringLiteral("The recording writer was already used"));
        qWarning("Recording: start refused, the writer was already used");
        return false;
    }
    const int channels = format.channels;
    const int rate = format.sampleRate;
    const int bits = format.bitsPerSample;
    if (channels < 1 || channels > recfile::kMaxChannels || rate < 1 || rate > kMaxSampleRate
        || (bits != 16 && bits != 24)) {
        SetError(QStringLiteral("Recording format not supported: %1 channels, %2 Hz, %3 bits")
                     .arg(channels)
                     .arg(rate)
                     .arg(bits));
        qWarning("Recording format not supported: %d channels, %d Hz, %d bits", channels, rate, bits);
        return false;
    }
    // The ring may be replaced below, so no WriteSamples call may still be inside it.
    StopAccepting();

    // The division rounds two seconds up to whole slots. The extra slot makes up for the one being
    // filled, which WriteSamples needs free beyond those a block completes.
    const int ringSlots = std::max<int>(kMinSlots,
        static_cast<int>((static_cast<qint64>(rate) * channels * kRingSeconds + kSlotSamples - 1) / kSlotSamples) + 1);
    if (ringSlots != slotCount_) {
        ring_ = std::make_unique<int32_t[]>(static_cast<size_t>(ringSlots) * kSlotSamples);
        full_ = std::make_unique<std::atomic<uint8_t>[]>(static_cast<size_t>(ringSlots));
        slotCount_ = ringSlots;
    }
    // Relaxed stores are enough: the store to accepting_ at the end makes them visible to
    // WriteSamples.
    for (int i = 0; i < slotCount_; ++i)
        full_[i].store(0, std::memory_order_relaxed);
    channels_ = channels;
    writeSlot_ = 0;
    fillPos_ = 0;
    readSlot_ = 0;

    bits_ = bits;
    bytesPerSample_ = bits / 8;
    blockAlign_ = bytesPerSample_ * channels;
    // One peak run in bytes: 24-bit stereo gives 6 x 256 = 1536. A requested limit of 10000 then
    // becomes 6 x 1536 = 9216, and a request below 1536 becomes 1536, so a file always takes at
    // least one run.
    const qint64 unit = static_cast<qint64>(blockAlign_) * recfile::kPeakRunFrames;
    const qint64 limit = maxDataRequest_ > 0 ? std::min(maxDataRequest_, kDefaultMaxData) : kDefaultMaxData;
    maxData_ = std::max(unit, limit / unit * unit);
    part_ = 0;
    framesBefore_ = 0;
    dataBytes_ = 0;
    // Differs from every real size, so the first Flush writes the sizes even when no audio has
    // come yet.
    patchedBytes_ = -1;
    outLen_ = 0;
    peaks_.clear();
    std::fill(std::begin(chanMax_), std::end(chanMax_), 0);
    chanPos_ = 0;
    runFrames_ = 0;
    fileFrames_ = 0;
    overallMax_ = 0;
    // Stays like this for pure silence, because only a magnitude above 0 sets a frame.
    peakFrame_ = recfile::kNoPeakPosition;
    dropped_.store(0, std::memory_order_relaxed);
    startTime_ = QDateTime::currentDateTime();

    const QString path = FileName();
    QString mp4Path;
    {
        std::lock_guard textLock(textLock_);
        mp4Path = mp4Path_;
    }
    QString error;
    if (!MoveAside(path, &error) || !MoveAside(mp4Path, &error)) {
        SetError(error);
        qWarning("Recording not started: %s", qUtf8Printable(error));
        return false;
    }
    firstPath_ = path;
    setFileName(path);
    // Exclusive creation: whatever appeared at the path since is left alone.
    if (!open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        SetError(QStringLiteral("The recording file can not be created: %1 (%2)").arg(path, errorString()));
        qWarning("Recording file can not be created: %s (%s)", qUtf8Printable(path), qUtf8Printable(errorString()));
        return false;
    }
    lockWhileRecording(*this);
    const QByteArray head
        = recfile::makeHead(channels, rate, bits, startTime_, recfile::timeReference(startTime_.time(), rate));
    if (!WriteAt(0, head.constData(), head.size())) {
        SetError(QStringLiteral("The recording file can not be written: %1 (%2)").arg(path, errorString()));
        qWarning("Recording file can not be written: %s (%s)", qUtf8Printable(path), qUtf8Printable(errorString()));
        // Takes the unusable file away again, so that its name is free for another attempt.
        close();
        remove();
        return false;
    }
    state_ = State::Recording;
    failed_.store(false, std::memory_order_release);
    sampleRate_.store(rate, std::memory_order_relaxed);
    {
        std::lock_guard textLock(textLock_);
        errorText_.clear();
    }
    {
        std::lock_guard videoLock(videoLock_);
        if (video_) {
            // Also forgets a wait for a key frame left from a deleted recording.
            video_->createForRecording(mp4Path);
            videoActive_ = true;
            // With frame rate 0 the output stays closed, but videoActive_ is already set, so
            // OpenVideo can open it once the format is known. A video that cannot be opened does
            // not stop the audio.
            if (format.videoFrameRate != 0) {
                video_->setVideoFormat(
                    format.videoWidth & 0xFFFF, format.videoHeight & 0xFFFF, format.videoFrameRate, 90000);
                if (!video_->openOutput())
                    qWarning("Recording: the companion video can not be written: %s", qUtf8Printable(mp4Path));
            }
        }
    }
    qInfo("Recording started: %s (%d channels, %d Hz, %d bits)", qUtf8Printable(path), channels, rate, bits);
    // Comes last: from here WriteSamples may run, and it reads the ring, channels_ and the
    // positions without a lock.
    accepting_.store(true, std::memory_order_seq_cst);
    return true;
}

// Copies one interleaved block into the ring, adapted to the recording's channel count, and takes
// it whole or drops it whole. It neither locks nor allocates. writeSlot_ and fillPos_ are plain
// fields, so calls must not overlap each other.
void RecordingWriter::WriteSamples(const int32_t* samples, int frames, int inputChannels)
{
    if (samples == nullptr || frames <= 0 || inputChannels <= 0)
        return;
    // The count must rise before accepting_ is read. In the other order StopAccepting could see 0
    // and go on while this call is about to write. Leave lowers it again on each return path.
    inside_.fetch_add(1, std::memory_order_seq_cst);
    struct Leave {
        std::atomic<int>& inside;
        ~Leave() { inside.fetch_sub(1, std::memory_order_release); }
    } leave { inside_ };
    if (!accepting_.load(std::memory_order_seq_cst))
        return;

    const int channels = channels_;
    const int64_t total = static_cast<int64_t>(frames) * channels;
    // Every slot the block reaches must be free, or the whole block is dropped: a file with a
    // gap is better than one with audio from a second ago in it.
    const int64_t completes = (fillPos_ + total) / kSlotSamples;
    // A block that completes as many slots as the ring has would run into its own beginning.
    if (completes >= slotCount_) {
        dropped_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
        return;
    }
    // From slot 6 of 8, a block completing 3 slots needs 7, 0 and 1 free. The last of them is
    // needed even if the block ends exactly on a slot border, because writeSlot_ must never point
    // at a full slot.
    for (int64_t k = 1; k <= completes; ++k) {
        if (full_[(writeSlot_ + k) % slotCount_].load(std::memory_order_acquire)) {
            dropped_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
            return;
        }
    }

    int slot = writeSlot_;
    int fill = fillPos_;
    int64_t done = 0; // [samples] of the adapted block
    int64_t frame = 0;
    int channel = 0;
    while (done < total) {
        // Goes to the end of the slot or of the block, whichever comes first.
        const int run = static_cast<int>(std::min<int64_t>(kSlotSamples - fill, total - done));
        int32_t* dst = ring_.get() + static_cast<size_t>(slot) * kSlotSamples + fill;
        if (inputChannels == channels) {
            std::memcpy(dst, samples + done, static_cast<size_t>(run) * sizeof(int32_t));
        } else if (inputChannels == 2 && channels == 1) {
            // One output sample stands for one stereo frame, so the input advances by two. Each
            // side is halved before adding, since the sum of two loud samples would not fit 32
            // bits.
            const int32_t* src = samples + 2 * done;
            for (int i = 0; i < run; ++i)
                dst[i] = (src[2 * i] >> 1) + (src[2 * i + 1] >> 1);
        } else {
            // Recording channel c takes input channel c modulo the input's count.
            for (int i = 0; i < run; ++i) {
                // Stereo into 4 channels gives 0, 1, 0, 1; 4 channels into stereo take the first
                // two. A slot can end inside a frame, so frame and channel carry over to the next
                // run.
                dst[i] = samples[frame * inputChannels + channel % inputChannels];
                if (++channel == channels) {
                    channel = 0;
                    ++frame;
                }
            }
        }
        fill += run;
        done += run;
        if (fill == kSlotSamples) {
            // The release store publishes the samples copied above; DrainFullSlots reads the flag
            // with acquire before it touches them.
            full_[slot].store(1, std::memory_order_release);
            slot = (slot + 1) % slotCount_;
            fill = 0;
        }
    }
    // Stored only after the whole block is in, so the next call goes on behind it.
    writeSlot_ = slot;
    fillPos_ = fill;
}

// Has to be called regularly: the ring holds about two seconds, and blocks that find no free slot
// are dropped. Sizes are written only if audio was added since the last time.
void RecordingWriter::Flush()
{
    std::lock_guard lock(fileLock_);
    if (state_ != State::Recording)
        return;
    DrainFullSlots();
    if (state_ == State::Recording && dataBytes_ != patchedBytes_ && !PatchSizes())
        Fail(QStringLiteral("the file sizes can not be written"));
}

// Takes slots in the order they were filled and stops at the first that is not full. The caller
// holds fileLock_.
void RecordingWriter::DrainFullSlots()
{
    while (state_ == State::Recording && full_[readSlot_].load(std::memory_order_acquire)) {
        if (!ConsumeSamples(ring_.get() + static_cast<size_t>(readSlot_) * kSlotSamples, kSlotSamples))
            return;
        // Cleared only after the samples are used, because WriteSamples may overwrite the slot
        // from this moment on.
        full_[readSlot_].store(0, std::memory_order_release);
        readSlot_ = (readSlot_ + 1) % slotCount_;
    }
}

// Converts samples to file bytes, gathers the peaks on the way and writes. Callers pass at most
// one slot, the amount out_ has room for. False means that Fail has already run.
bool RecordingWriter::ConsumeSamples(const int32_t* src, int count)
{
    const int channels = channels_;
    while (count > 0) {
        // Whole peak runs per file: the limit is a multiple of them.
        const qint64 room = (maxData_ - dataBytes_ - outLen_) / bytesPerSample_;
        // With 600 bytes of room at 24 bits, 500 samples are split: 200 complete this file and the
        // other 300 go to the next part.
        const int take = static_cast<int>(std::min<qint64>(count, room));
        char* o = out_.data() + outLen_;
        for (int i = 0; i < take; ++i) {
            const int32_t v = src[i];
            // The samples use the full 32 bits, so the low bytes are cut off, without rounding:
            // 0x12345678 is stored as 56 34 12 at 24 bits and as 34 12 at 16 bits.
            if (bytesPerSample_ == 3) {
                o[0] = static_cast<char>(v >> 8);
                o[1] = static_cast<char>(v >> 16);
                o[2] = static_cast<char>(v >> 24);
                o += 3;
            } else {
                o[0] = static_cast<char>(v >> 16);
                o[1] = static_cast<char>(v >> 24);
                o += 2;
            }
            const int32_t m = recfile::magnitude(v);
            if (m > chanMax_[chanPos_])
                chanMax_[chanPos_] = m;
            // Strictly greater, so the first of several equal peaks gives the position.
            if (m > overallMax_) {
                overallMax_ = m;
                peakFrame_ = static_cast<uint32_t>(fileFrames_);
            }
            // The channel position outlives the call, as a slot may end in the middle of a frame.
            if (++chanPos_ == channels) {
                chanPos_ = 0;
                ++fileFrames_;
                // Each full run of 256 frames adds one byte per channel: 1000 frames give 3, and
                // the 232 left over add none. A peak of 2^30 becomes 128, full scale 255.
                if (++runFrames_ == recfile::kPeakRunFrames) {
                    runFrames_ = 0;
                    for (int c = 0; c < channels; ++c) {
                        peaks_.append(static_cast<char>(recfile::peakByte(chanMax_[c])));
                        chanMax_[c] = 0;
                    }
                }
            }
        }
        outLen_ += static_cast<qint64>(take) * bytesPerSample_;
        src += take;
        count -= take;
        if (!WriteOut())
            return false;
        if (dataBytes_ >= maxData_ && !OpenNextPart())
            return false;
    }
    return true;
}

// Writes what out_ holds up to the last whole frame and moves the rest to the front: of 100 bytes
// at 6 per frame, 96 are written and 4 wait. Having less than a frame is a success.
bool RecordingWriter::WriteOut()
{
    // Whole frames only, so the file on disk always ends on a frame.
    const qint64 n = outLen_ - outLen_ % blockAlign_;
    if (n == 0)
        return true;
    if (!WriteAt(recfile::kHeadSize + dataBytes_, out_.constData(), n)) {
        Fail(QStringLiteral("the audio can not be written"));
        return false;
    }
    // Advanced only after the full write, so after a failure it still tells how much of the file
    // is valid audio.
    dataBytes_ += n;
    std::memmove(out_.data(), out_.constData() + n, static_cast<size_t>(outLen_ - n));
    outLen_ -= n;
    return true;
}

bool RecordingWriter::WriteAt(qint64 pos, const char* data, qint64 length)
{
    // The seek is needed after PatchSizes, which leaves the position in the head; successive audio
    // writes skip it.
    if (this->pos() != pos && !seek(pos))
        return false;
    // A short write is retried once more, which also brings out the system's reason.
    while (length > 0) {
        const qint64 n = write(data, length);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool RecordingWriter::PatchSizes()
{
    // Sizes that match the audio on disk at every tick: a crash leaves a readable file.
    const qint64 n = dataBytes_;
    // An odd length comes only from odd frame sizes such as 24-bit mono. The pad byte is
    // provisional here: the next audio is written at the same offset and replaces it.
    const qint64 pad = n & 1;
    char bytes[4];
    if (pad != 0) {
        const char zero = 0;
        if (!WriteAt(recfile::kHeadSize + n, &zero, 1))
            return false;
    }
    recfile::putU32(bytes, static_cast<uint32_t>(n));
    if (!WriteAt(recfile::kDataSizeOffset, bytes, 4))
        return false;
    // The RIFF size leaves out the first 8 bytes of the file: 3 bytes of audio and one pad byte
    // give 656 + 3 + 1 - 8 = 652.
    recfile::putU32(bytes, static_cast<uint32_t>(recfile::kHeadSize + n + pad - 8));
    if (!WriteAt(recfile::kRiffSizeOffset, bytes, 4))
        return false;
    patchedBytes_ = n;
    return true;
}

// Ends the current file: level chunk if wanted, exact length, final sizes, sync and close. An open
// file is closed whatever fails on the way; true means that every requested step worked.
bool RecordingWriter::CompletePart(bool withLevel)
{
    if (!isOpen())
        return false;
    qint64 n = dataBytes_;
    qint64 end = recfile::kHeadSize + n + (n & 1);
    bool levelWritten = false;
    if (withLevel) {
        QByteArray tail;
        if (n & 1)
            tail.append('\0');
        // Earlier parts are counted in frames, so 4800000 of them at 48000 Hz put this part 100
        // seconds after the start.
        const QDateTime partStart = startTime_.addMSecs(
            static_cast<qint64>(framesBefore_ * 1000 / static_cast<uint64_t>(sampleRate_.load())));
        tail += recfile::makeLevelHead(channels_, static_cast<uint32_t>(peaks_.size()), peakFrame_, partStart);
        tail += peaks_;
        if (peaks_.size() & 1)
            tail.append('\0');
        // Written at the end of the audio, over a pad byte that PatchSizes may have left. A
        // failure here costs only the peaks; the audio is still completed below.
        levelWritten = WriteAt(recfile::kHeadSize + n, tail.constData(), tail.size());
        if (levelWritten)
            end = recfile::kHeadSize + n + tail.size();
        else
            qWarning("Recording: the level chunk can not be written to %s (%s)", qUtf8Printable(fileName()),
                qUtf8Printable(errorString()));
    }
    if (!levelWritten && (n & 1)) {
        const char zero = 0;
        if (!WriteAt(recfile::kHeadSize + n, &zero, 1)) {
            // No room for the pad byte: give up the last frame instead (the frame is odd-sized).
            n -= blockAlign_;
            // An odd length less an odd frame is even, so no pad byte is needed: 9 - 3 = 6 for
            // 24-bit mono.
            end = recfile::kHeadSize + n;
            dataBytes_ = n;
        }
    }
    bool ok = true;
    // Drops what a failed write may have left beyond the valid end.
    if (size() != end && !resize(end))
        ok = false;
    char bytes[4];
    recfile::putU32(bytes, static_cast<uint32_t>(n));
    // The write stands before "&& ok" so that both sizes are attempted even after an earlier step
    // failed.
    ok = WriteAt(recfile::kDataSizeOffset, bytes, 4) && ok;
    recfile::putU32(bytes, static_cast<uint32_t>(end - 8));
    ok = WriteAt(recfile::kRiffSizeOffset, bytes, 4) && ok;
    if (::fdatasync(handle()) != 0)
        ok = false;
    close();
    return ok && (levelWritten || !withLevel);
}

// Runs when dataBytes_ has reached maxData_, a multiple of whole peak runs. out_ is therefore
// empty and no frame or run is half done, so the resets below lose nothing.
bool RecordingWriter::OpenNextPart()
{
    // The size fields are 32-bit: go on in a new file before they overflow.
    const uint64_t frames = fileFrames_;
    if (!CompletePart(true))
        qWarning("Recording: part %d was not completed cleanly", part_ + 1);
    framesBefore_ += frames;
    ++part_;
    dataBytes_ = 0;
    patchedBytes_ = -1;
    peaks_.clear();
    std::fill(std::begin(chanMax_), std::end(chanMax_), 0);
    chanPos_ = 0;
    runFrames_ = 0;
    fileFrames_ = 0;
    overallMax_ = 0;
    peakFrame_ = recfile::kNoPeakPosition;

    const int rate = sampleRate_.load();
    const QDateTime partStart
        = startTime_.addMSecs(static_cast<qint64>(framesBefore_ * 1000 / static_cast<uint64_t>(rate)));
    const bool numbered = pattern_.contains(QStringLiteral("%n"));
    const int counter = counter_.load();
    bool opened = false;
    QString path;
    // With "%n" in the pattern the counter moves on to the next free number. Otherwise the first
    // file's name gets a suffix: part_ is 1 for the second file, so its first try is "_002".
    for (int attempt = 1; attempt <= 1000 && !opened; ++attempt) {
        if (numbered)
            path = BuildFileName(folder_, baseName_, counter + attempt, pattern_, partStart);
        else
            path = firstPath_.chopped(4) + QStringLiteral("_%1.wav").arg(part_ + attempt, 3, 10, QLatin1Char('0'));
        if (pathTaken(path))
            continue;
        setFileName(path);
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            lockWhileRecording(*this);
            opened = true;
            if (numbered)
                counter_.store(counter + attempt, std::memory_order_relaxed);
        } else if (!pathTaken(path)) {
            // The name is free and still cannot be created, so other names would not help.
            break;
        }
    }
    if (!opened) {
        Fail(QStringLiteral("the next part of a long recording can not be created"));
        return false;
    }
    // The time reference counts on from the first part, which lets the parts be lined up without a
    // gap.
    const QByteArray head = recfile::makeHead(
        channels_, rate, bits_, partStart, recfile::timeReference(startTime_.time(), rate) + framesBefore_);
    if (!WriteAt(0, head.constData(), head.size())) {
        // Taken before close(), since Fail asks for a reason only while the file is open.
        const QString reason = errorString();
        close();
        remove();
        Fail(QStringLiteral("the next part of a long recording can not be written (%1)").arg(reason));
        return false;
    }
    {
        // Changed only once the new file has its head, so FileName never gives a part that failed
        // to start. The video is not split and keeps the name from the first part.
        std::lock_guard lock(textLock_);
        path_ = path;
    }
    qInfo("Recording goes on in %s", qUtf8Printable(path));
    return true;
}

// Ends the recording after an error; the caller holds fileLock_. It clears accepting_ without
// waiting for a running WriteSamples, which does no harm because the ring stays allocated.
void RecordingWriter::Fail(const QString& what)
{
    accepting_.store(false, std::memory_order_seq_cst);
    const QString path = fileName();
    // Read before CompletePart, whose own writes could replace the original reason.
    const QString reason = isOpen() ? errorString() : QString();
    const QString text = QStringLiteral("Recording stopped: %1: %2%3")
                             .arg(path, what, reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
    qWarning("%s", qUtf8Printable(text));
    SetError(text);
    // Keep what is on disk, as a valid file without the level chunk.
    if (isOpen())
        CompletePart(false);
    // Stops the loop in DrainFullSlots and the later steps of the callers, which test the state
    // again.
    state_ = State::Failed;
    failed_.store(true, std::memory_order_release);
}

// Ends the recording and tells whether the audio file was kept. It also works after Fail: what was
// saved then is judged by the same length rule, and the video is closed as well.
bool RecordingWriter::Finish()
{
    StopAccepting();
    std::lock_guard lock(fileLock_);
    if (state_ == State::Recording) {
        DrainFullSlots();
        if (state_ == State::Recording && fillPos_ > 0
            && ConsumeSamples(ring_.get() + static_cast<size_t>(writeSlot_) * kSlotSamples, fillPos_))
            fillPos_ = 0;
    }
    // Never started or already finished: there is nothing to end.
    if (state_ != State::Recording && state_ != State::Failed)
        return false;

    // At 48000 Hz and 24-bit stereo this is 288000, so up to and including 576000 bytes the file
    // is removed.
    const qint64 byteRate = static_cast<qint64>(sampleRate_.load()) * blockAlign_;
    // Two seconds or less is taken for a slip of the finger; later parts are always kept.
    const bool tooShort = part_ == 0 && dataBytes_ <= 2 * byteRate;
    bool keep = !tooShort;
    const QString path = fileName();
    if (state_ == State::Recording) {
        if (tooShort) {
            // Closed without level chunk or final sizes, as the file is deleted just below.
            close();
        } else if (!CompletePart(true)) {
            // The audio is on disk with valid sizes; only the level chunk may be missing.
            SetError(QStringLiteral("The recording could not be completed: %1").arg(path));
        }
    }
    if (tooShort)
        QFile::remove(path);
    const uint64_t dropped = dropped_.load();
    if (dropped > 0)
        qWarning(
            "Recording: %llu frames dropped in %s", static_cast<unsigned long long>(dropped), qUtf8Printable(path));

    {
        std::lock_guard videoLock(videoLock_);
        // Units that arrive after this are ignored by WriteVideo, which tests the flag under the
        // same lock.
        videoActive_ = false;
        if (video_ && video_->isOutputOpen()) {
            const bool noKeyFrame = video_->isRecording();
            video_->close();
            if (noKeyFrame || !keep) {
                // A video that never became decodable is worthless, but the audio is kept.
                QString mp4Path;
                {
                    std::lock_guard textLock(textLock_);
                    mp4Path = mp4Path_;
                }
                QFile::remove(mp4Path);
                if (noKeyFrame && keep)
                    qInfo("Recording: no video key frame arrived, the video file is removed");
            }
        }
    }
    // Deleted lets this writer be started again, while Kept makes Start refuse.
    state_ = keep ? State::Kept : State::Deleted;
    if (keep)
        qInfo("Recording kept: %s", qUtf8Printable(path));
    else
        qInfo("Recording of 2 s or less removed: %s", qUtf8Printable(path));
    return keep;
}

// Takes only videoLock_, so video need not wait while Flush writes audio. Units that come before
// the output is open are dropped.
void RecordingWriter::WriteVideo(const char* data, int length, int timestamp)
{
    if (data == nullptr || length <= 0)
        return;
    std::lock_guard lock(videoLock_);
    if (videoActive_ && video_ && video_->isOutputOpen())
        video_->writeVideoNal(data, length, timestamp);
}

void RecordingWriter::SetVideoFormat(int width, int height, int frameRate)
{
    std::lock_guard lock(videoLock_);
    // The time scale of 90000 matches the unit of the timestamps given to WriteVideo.
    if (videoActive_ && video_)
        video_->setVideoFormat(width & 0xFFFF, height & 0xFFFF, frameRate, 90000);
}

// Opens the video during a recording when its format was not known at Start. If it is already
// open, the call succeeds and the format given here is not used.
bool RecordingWriter::OpenVideo(int width, int height, int frameRate)
{
    std::lock_guard lock(videoLock_);
    if (!videoActive_ || !video_)
        return false;
    if (video_->isOutputOpen())
        return true;
    video_->setVideoFormat(width & 0xFFFF, height & 0xFFFF, frameRate, 90000);
    return video_->openOutput();
}
