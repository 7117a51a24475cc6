#pragma once
// The system's own MP4 files: the companion video of a recording, written while the call runs;
// the same files (and those of other programs) read back for playback and cuts; and one file
// built from a video and a sound file.
//
// Files written hold ftyp, wide, the video mdat (one H.264 unit per sample behind a 4-byte
// big-endian length; SPS and PPS only in avcC), the sound mdat and moov at the end. The output
// is a temporary file beside the target that replaces the target only once moov is complete,
// so a crash or a full disk leaves no half-written file under the target's name.
// Sample durations come from the stream: the 90 kHz timestamps of the units while recording,
// the source's own sample durations when a file is built from an MP4.
//
// Threads: none of its own and no lock; one thread at a time (the recording writer orders its
// calls under its own lock). Every object holds all of its state, so files may be written and
// read on several threads at once, one object each.

#include "media/recordingvideo.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSaveFile;

struct Mp4SttsEntry {
    uint32_t count = 0;
    uint32_t delta = 0; // [media time-scale ticks]
};

struct Mp4StscEntry {
    uint32_t firstChunk = 0; // 1-based
    uint32_t samplesPerChunk = 0;
    uint32_t descriptionIndex = 1;
};

struct Mp4ElstEntry {
    uint64_t segmentDuration = 0; // [movie time-scale ticks]
    int64_t mediaTime = 0; // [media time-scale ticks], -1: empty edit
    int16_t rateInteger = 1;
    int16_t rateFraction = 0;
};

// One sample located in a file, as the reader indexes it.
struct Mp4Sample {
    uint64_t offset = 0; // [bytes] from the start of the file
    uint32_t size = 0; // [bytes]
    uint32_t duration = 0; // [media time-scale ticks]
    bool sync = false;
};

struct Mp4Track {
    uint32_t id = 0;
    uint32_t handler = 0; // FourCC "vide" or "soun"
    uint32_t rateValue = 0; // video: frames per 1000 s; sound: output sample rate [Hz]

    // tkhd
    uint32_t flags = 7;
    uint64_t creationTime = 0, modificationTime = 0; // [s since 1904-01-01 UTC]
    uint64_t duration = 0; // [movie time-scale ticks]
    uint16_t volume = 0; // 8.8 fixed point
    uint32_t width = 0, height = 0; // 16.16 fixed point

    // mdhd
    uint64_t mediaCreationTime = 0, mediaModificationTime = 0;
    uint32_t timeScale = 0; // [ticks per s]
    uint64_t mediaDuration = 0; // [media time-scale ticks]
    uint16_t language = 0;

    // Video sample entry (avc1, avcC)
    uint16_t entryWidth = 0, entryHeight = 0; // [pixels]
    uint8_t profile = 0, compatibility = 0, level = 0;
    int lengthSize = 4; // [bytes] of the length in front of every unit
    std::vector<QByteArray> sps, pps;

    // Sound sample entry (mp4a with esds, or lpcm)
    uint8_t objectType = 0; // 0: linear PCM, 0x40: MPEG-4 audio
    uint16_t channels = 0;
    uint16_t sampleBits = 16;
    uint32_t sampleRate = 0; // 16.16 fixed point
    uint32_t bufferSize = 0; // [bytes] largest sample
    uint32_t maxBitrate = 0, avgBitrate = 0; // [bit/s]
    QByteArray audioConfig; // decoder specific info (AudioSpecificConfig)
    uint32_t bytesPerPacket = 0, framesPerPacket = 0;
    bool pcmFloat = false, pcmSigned = true;
    uint32_t sampleDescriptionVersion = 0;
    int16_t balance = 0;

    // Sample tables
    std::vector<Mp4SttsEntry> stts;
    uint32_t sampleSize = 0; // 0: sizes in the list
    uint32_t sampleCount = 0;
    std::vector<uint32_t> sizes; // [bytes]
    std::vector<Mp4StscEntry> stsc;
    std::vector<uint64_t> chunkOffsets;
    std::vector<uint32_t> syncSamples; // 1-based sample numbers
    bool hasSyncTable = false; // read: without stss every sample is a sync sample
    std::vector<Mp4ElstEntry> elst;

    // Samples of movie fragments (read only), in file order.
    std::vector<Mp4Sample> fragmentSamples;
    uint32_t defaultDuration = 0, defaultSize = 0, defaultFlags = 0; // trex

    // One more sample of delta ticks.
    void addSampleTime(uint32_t delta);
    bool isVideo() const;
    bool isSound() const;
};

class Mp4File : public RecordingVideo
{
public:
    struct MediaData {
        uint64_t offset = 0; // [bytes] of the payload
        uint64_t size = 0; // [bytes] of the payload
    };

    Mp4File();
    ~Mp4File() override;
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    // All fields to their start values, no tracks; closes nothing.
    void reset();

    // Writing a recording's companion video (RecordingVideo).
    void createForRecording(const QString& outputPath) override;
    // frameRate [frames per 1000 s] (15000 = 15 fps), timeScale [ticks per s] (90000).
    void setVideoFormat(int width, int height, int frameRate, int timeScale) override;
    // Only stored: a recording's MP4 holds no sound.
    void setAudioFormat(int channels, int bitsPerSample, int sampleRate);
    bool openOutput() override;
    bool isOutputOpen() const override { return outputOpen_; }
    bool isRecording() const override { return outputOpen_ && awaitingKeyFrame_; }
    // A bare unit (header byte first) as it arrives; timestamp [1/90000 s], wrapping like RTP's.
    // Where the stamps start a new time line (a step back, or further ahead than the time since
    // the last picture), the picture before it lasts that time.
    bool writeVideoNal(const char* data, int length, int timestamp) override;
    // Completes and commits the output when every write succeeded; otherwise drops it. Returns
    // whether the file now stands under its name.
    bool close() override;
    // The clock the arrival of units is measured on [ms] (tests); null: the steady clock.
    void setArrivalClock(std::function<int64_t()> clock) { arrivalClock_ = std::move(clock); }

    // Reading.
    bool openForReading(const QString& path);
    bool prepareReading();
    // The next unit of the video track (bare, header byte first); empty at the end.
    bool readNextVideoSample(QByteArray& unit);
    QByteArray firstSps() const;
    QByteArray firstPps() const;
    // [1/90000 s] the time from the unit last read to the next one (0 inside a sample that
    // holds several units, the sample's duration after its last unit).
    int64_t sampleDuration() const;
    // The unit last read was the last of its sample (the rest of its picture has been read).
    bool sampleEnded() const { return pendingUnits_.empty(); }
    void closeReading();

    // Assembly. Cut range [ms] of the video (start -1: from its beginning, end -1: to its end).
    void setCutRange(int64_t startMs, int64_t endMs);
    // video: an H.264 stream file (suffix containing "h264": Annex B or length-prefixed) or an
    // MP4; audio: AAC in ADTS frames or a WAV file, or empty for none.
    bool buildFromH264(const QString& output, const QString& video, const QString& audio);
    // The MP4 with the sound file as its (only) sound track; output may be the video file.
    bool addAudio(const QString& output, const QString& videoMp4, const QString& audio);
    // [bytes] from the start of the video payload to the first unit of the sample that shows
    // at ms (the key frame before it when snapToKeyFrame). Needs a parsed file.
    uint64_t byteOffsetAt(uint32_t ms, bool snapToKeyFrame = true) const;

    bool ok() const { return ok_; }
    QString fileName() const { return mainPath_; }
    uint32_t majorBrand() const { return majorBrand_; }
    const std::vector<uint32_t>& compatibleBrands() const { return compatibleBrands_; }
    const std::vector<MediaData>& mediaData() const { return mediaData_; }
    uint32_t movieTimeScale() const { return movieTimeScale_; }
    uint64_t movieDuration() const { return movieDuration_; }
    uint32_t frameRateValue() const { return frameRate_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int audioChannels() const { return audioChannels_; }
    int audioBits() const { return audioBits_; }
    int audioSampleRate() const { return audioSampleRate_; }
    int audioOutputRate() const { return audioOutputRate_; }
    const Mp4Track* videoTrack() const;
    const Mp4Track* soundTrack() const;
    const std::map<uint32_t, Mp4Track>& tracks() const { return tracks_; }

    static uint32_t fourcc(const char (&text)[5]);
    // The units of one sample: every length-prefixed unit that lies wholly inside it.
    static std::vector<QByteArray> splitSample(const QByteArray& sample, int lengthSize);

private:
    struct Timing {
        bool stamped = false; // true: timestamp [1/90000 s]; false: duration [ticks]
        uint32_t value = 0;
    };
    struct VideoSource;

    Mp4Track* currentTrack();
    Mp4Track& newTrack(uint32_t handler);
    void fillHeaders();
    void addNal(const uint8_t* data, size_t length, Timing timing);
    void storeParameterSet(std::vector<QByteArray>& list, const uint8_t* data, size_t length, bool sps);
    void startChunk(Mp4Track& track, uint64_t offset);
    void closeChunk(Mp4Track& track);
    void settleDurations(Mp4Track& track, int64_t skipTicks);
    bool writeOut(const QByteArray& bytes);
    bool patchAt(uint64_t at, const QByteArray& bytes);
    bool finishVideoMdat();
    bool commitOutput();
    QByteArray moovBox() const;
    QByteArray trakBox(const Mp4Track& track) const;
    QByteArray stblBox(const Mp4Track& track) const;
    QByteArray sampleEntry(const Mp4Track& track) const;

    bool parseRange(uint64_t begin, uint64_t end, uint32_t parent, int depth);
    void readBox(uint32_t parent, uint32_t type, uint64_t payloadOffset, uint64_t payloadLength, int depth);
    bool readPayload(uint64_t offset, uint64_t length, QByteArray& out);
    std::vector<Mp4Sample> indexSamples(const Mp4Track& track) const;
    void readFragmentRun(const QByteArray& payload);

    bool writeWholeFile(const QString& output, VideoSource& video, const QString& audio);
    bool openVideoSource(const QString& video, VideoSource& source);
    uint64_t writeVideoFromSource(VideoSource& source);
    uint64_t importAdts();
    uint64_t importWav();

    bool ok_ = true;
    uint32_t majorBrand_ = 0, minorVersion_ = 0;
    std::vector<uint32_t> compatibleBrands_;
    std::vector<MediaData> mediaData_;
    uint64_t creationTime_ = 0, modificationTime_ = 0;
    uint32_t movieTimeScale_ = 0;
    uint64_t movieDuration_ = 0;
    uint32_t nextTrackId_ = 1;
    std::map<uint32_t, Mp4Track> tracks_;
    uint32_t currentTrackId_ = 0;
    uint32_t videoTrackId_ = 0, audioTrackId_ = 0;
    uint32_t frameRate_ = 0; // [frames per 1000 s]
    uint32_t videoTimeScale_ = 90000;
    int width_ = 0, height_ = 0; // [pixels]
    int audioChannels_ = 0, audioBits_ = 16, audioSampleRate_ = 0, audioOutputRate_ = 0;
    int64_t cutStartMs_ = -1, cutEndMs_ = -1;

    // Writing
    QString outputPath_;
    std::unique_ptr<QSaveFile> out_;
    uint64_t outPos_ = 0; // [bytes] where the next write lands
    bool newChunkPending_ = true;
    bool outputOpen_ = false;
    bool awaitingKeyFrame_ = true;
    bool writeFailed_ = false; // the output is lost; further units are not written
    uint32_t chunkSamples_ = 0; // of the open chunk of the track being written
    uint32_t chunkNumber_ = 0;
    // Stream timing of the recording: the last unit waits for the next one's timestamp.
    bool stampPending_ = false;
    uint32_t lastStamp_ = 0;
    uint32_t lastFrameDelta_ = 0; // [1/90000 s] last non-zero distance of two timestamps
    int64_t lastPictureArrival_ = 0; // [ms] on arrivalClock_, when the last new stamp came
    std::function<int64_t()> arrivalClock_; // [ms]; steady clock unless a test sets one
    uint64_t distinctStamps_ = 0;
    uint64_t stampSpan_ = 0; // [1/90000 s] from the first timestamp to the last

    // Reading
    QString mainPath_;
    QFile main_;
    uint64_t fileSize_ = 0;
    std::vector<uint32_t> parents_;
    uint64_t moofOffset_ = 0;
    uint32_t fragmentTrack_ = 0;
    uint64_t fragmentBase_ = 0, fragmentNext_ = 0;
    uint32_t fragmentDuration_ = 0, fragmentSize_ = 0, fragmentFlags_ = 0;
    std::vector<Mp4Sample> readIndex_;
    size_t readSample_ = 0; // next sample to load
    std::deque<QByteArray> pendingUnits_; // units of the loaded sample not yet handed out
    int64_t pendingDuration_ = 0; // [1/90000 s] of the loaded sample
    int64_t lastDuration_ = 0; // [1/90000 s]

    // Assembly inputs
    QFile videoIn_, audioIn_;
};
