#pragma once
// One broadcast-WAV recording of a call (and its companion MP4 when video comes with it).
//
// Threads:
// - constructor, Start, Finish, HasError, destructor: the GUI thread (an import runs every call
//   there);
// - WriteSamples: the one audio thread that feeds this writer. Real time: no lock, no
//   allocation, no file access; a block that finds no room is dropped and counted;
// - Flush: the record tick's thread, every 100 ms (after every block during an import);
// - WriteVideo, OpenVideo: the video receiver's thread;
// - FileName, Counter, SampleRate, Failed, ErrorText, DroppedFrames: any thread.
//
// The audio thread copies 32-bit samples into a ring of slots; the tick converts them to the
// file's width, builds the peak envelope, appends them to the file and patches both RIFF sizes,
// so a file cut off by a crash is readable up to the last tick. A file never grows past the
// 32-bit size fields: before that the recording goes on in the next numbered file. A write
// error stops the recording, leaves a readable file and is reported through Failed/ErrorText.
// Existing files are never truncated: one in the way is renamed to a "_Backup_" name.

#include "media/recordingfile.h"
#include "media/recordingvideo.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class RecordingWriter : public QFile
{
public:
    // Makes the folder, settles the counter (negative: the highest number already in the folder
    // for this pattern plus 1), names the file and checks that the folder takes new files. The
    // owner reads HasError at once and drops a writer that has it. video may be null (no
    // companion MP4 is then written).
    RecordingWriter(const QString& folder, const QString& baseName, int counter, const QString& pattern,
        std::unique_ptr<RecordingVideo> video = nullptr);
    // A recording still running is completed and kept.
    ~RecordingWriter() override;

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates the file (a file already at the path is first renamed to its backup name) and
    // writes the head. False, with ErrorText, when the format is not supported or the file
    // cannot be made; also false after a kept recording (the owner builds a new writer).
    bool Start(const RecordingFormat& format);
    // samples: interleaved 32-bit left-justified, frames x inputChannels of them.
    void WriteSamples(const int32_t* samples, int frames, int inputChannels);
    void Flush();
    // Writes the rest and completes the file: true when the recording is kept. A recording of
    // two seconds or less is deleted with its MP4 (false); an MP4 that never got a key frame is
    // deleted alone. False too when nothing was started.
    bool Finish();
    QString FileName() const;
    // timestamp [1/90000 s] from the first unit of the recording.
    void WriteVideo(const char* data, int length, int timestamp);
    // For the video receiver when video arrives at a recording started without it: sets the
    // picture format and opens the MP4 unless it is open already. False when it cannot.
    bool OpenVideo(int width, int height, int frameRate);
    // The picture format learnt later (the decoder knows it only after the first picture).
    void SetVideoFormat(int width, int height, int frameRate);

    bool HasError() const { return error_; }
    int Counter() const { return counter_.load(std::memory_order_relaxed); }
    int SampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    // True once a write error (disk full, device gone) has stopped the recording.
    bool Failed() const { return failed_.load(std::memory_order_acquire); }
    QString ErrorText() const;
    // [frames] audio dropped because the tick fell behind the audio thread.
    uint64_t DroppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    // Largest data chunk of one file [bytes] (rounded down to whole peak runs at Start); below
    // the 4 GiB limit of the size fields by default. Smaller values are for tests.
    void SetMaxDataBytes(qint64 bytes) { maxDataRequest_ = bytes; }

    // The file path for a name pattern: "%b", "%i", "%d" the base name ("_" and "." made
    // blanks), "%n" the counter (at least three digits), "%s" and "%t" the local date and time
    // (or "000" for a counter of 0 or less); then characters that cannot stand in a file name
    // are removed, the name is capped and never left empty.
    static QString BuildFileName(
        const QString& folder, const QString& baseName, int counter, const QString& pattern, const QDateTime& now);
    // The counter for a negative one: the highest "%n" number among the folder's files that
    // match the pattern, plus 1; 1 when none matches or the pattern has no "%n".
    static int NextCounter(const QString& folder, const QString& baseName, const QString& pattern);

private:
    enum class State { Built, Recording, Failed, Kept, Deleted };

    // Producer guard: a count of callers inside and an accepting flag, so Start and Finish
    // can wait until no audio call is left in the writer.
    void StopAccepting();
    bool MoveAside(const QString& path, QString* error) const;
    void SetError(const QString& text);

    // Consumer side; all under fileLock_.
    void DrainFullSlots();
    bool ConsumeSamples(const int32_t* src, int count);
    bool WriteOut();
    bool PatchSizes();
    bool OpenNextPart();
    bool CompletePart(bool withLevel);
    void Fail(const QString& what);
    bool WriteAt(qint64 pos, const char* data, qint64 length);

    // Fixed at construction.
    QString folder_;
    QString baseName_;
    QString pattern_;
    bool error_ = false;
    std::unique_ptr<RecordingVideo> video_;

    // Path and error text: written by the GUI or tick thread, read anywhere.
    mutable std::mutex textLock_;
    QString path_;
    QString mp4Path_;
    QString errorText_;

    std::atomic<int> counter_ { 0 };
    std::atomic<int> sampleRate_ { 44100 };
    std::atomic<bool> failed_ { false };
    std::atomic<uint64_t> dropped_ { 0 };
    qint64 maxDataRequest_ = 0;

    // Ring of slots of kSlotSamples samples each. full: set by the producer (release) when the
    // slot is complete, cleared by the consumer (release) once it is on disk.
    static constexpr int kSlotSamples = 8192; // [samples]
    std::unique_ptr<int32_t[]> ring_;
    std::unique_ptr<std::atomic<uint8_t>[]> full_;
    int slotCount_ = 0;
    std::atomic<int> inside_ { 0 };
    std::atomic<bool> accepting_ { false };

    // Producer state (the audio thread while recording, the GUI thread when it is out).
    int channels_ = 1;
    int writeSlot_ = 0;
    int fillPos_ = 0; // [samples] already in the write slot

    // Consumer state, guarded by fileLock_.
    std::mutex fileLock_;
    State state_ = State::Built;
    int bits_ = 24;
    int bytesPerSample_ = 3;
    int blockAlign_ = 3; // [bytes]
    qint64 maxData_ = 0; // [bytes] largest data chunk of one file
    int readSlot_ = 0;
    QDateTime startTime_;
    QString firstPath_; // the first file of this recording
    uint64_t framesBefore_ = 0; // [frames] in earlier parts of this recording
    int part_ = 0; // 0 for the first file of a recording
    qint64 dataBytes_ = 0; // [bytes] audio in the current file
    qint64 patchedBytes_ = -1; // data size last written to the head
    QByteArray out_; // converted bytes not yet written (at most one slot + a frame)
    qint64 outLen_ = 0;
    QByteArray peaks_;
    int32_t chanMax_[recfile::kMaxChannels] = {};
    int chanPos_ = 0;
    int runFrames_ = 0; // [frames] into the current peak run
    uint64_t fileFrames_ = 0; // [frames] in the current file
    int32_t overallMax_ = 0;
    uint32_t peakFrame_ = recfile::kNoPeakPosition;

    // Companion MP4, guarded by videoLock_.
    std::mutex videoLock_;
    bool videoActive_ = false;
};
