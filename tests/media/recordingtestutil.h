/*
 * Makes test samples from a formula, reads a written WAV file back into memory and works out the
 * values it should hold, so that a test can compare the two. The ramp goes by a sample's index in
 * the whole recording, so blocks made in separate calls join up and a single value can be
 * recomputed later. readWav walks the chunks once and fills a WavFile, whose samples and peaks are
 * then cut from the bytes kept in it. expectedPeaks starts from the 32-bit input instead,
 * independent of the file. FakeVideo keeps its state in a Log it does not own, which stays
 * readable after the writer is gone.
 */
#pragma once
// Test helpers for recordings: a ramp whose every sample is distinct (lost or repeated slots
// show), a fake companion-video writer, and a plain reader of our RIFF files.

#include "media/recordingfile.h"
#include "media/recordingvideo.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rectest
{

// Sample idx (frame x channels + channel) of the ramp: the stored value (the top `bits` bits)
// is ((idx x 37 + 11) mod 2^bits) - 2^(bits-1); the bits below carry noise that must be cut.
inline int32_t rampStored(uint64_t idx, int bits)
{
    // 37 is odd and so shares no factor with 2^bits: the values run through the whole range before
    // one repeats, after 65536 samples at 16 bits. Index 0 gives 11 - 32768 = -32757 there.
    const uint64_t range = uint64_t(1) << bits;
    return static_cast<int32_t>(static_cast<int64_t>((idx * 37 + 11) % range) - static_cast<int64_t>(range / 2));
}

inline int32_t rampSample(uint64_t idx, int bits)
{
    // The noise fills just the bits below the stored ones: 16 of them at 16 bits, 8 at 24 bits.
    const uint32_t low = static_cast<uint32_t>(idx * 13) & ((1u << (32 - bits)) - 1);
    // The shift is done unsigned because the stored value may be negative. At 16 bits, index 1 is
    // stored as -32720 (0x8030) and its noise is 13, which makes 0x8030000D.
    return static_cast<int32_t>((static_cast<uint32_t>(rampStored(idx, bits)) << (32 - bits)) | low);
}

inline std::vector<int32_t> ramp(uint64_t firstFrame, int frames, int channels, int bits)
{
    std::vector<int32_t> v(static_cast<size_t>(frames) * channels);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = rampSample(firstFrame * channels + i, bits);
    return v;
}

struct Chunk {
    std::string id;
    qint64 offset = 0; // of the chunk's body
    // Without the pad byte that follows a body of odd length.
    uint32_t size = 0;
};

struct WavFile {
    // Set only when the whole walk succeeded; on the other ways out of readWav, problem holds the
    // reason.
    bool ok = false;
    std::string problem;
    QByteArray bytes;
    // Counts the bytes after the first 8, so the RIFF part ends at riffSize + 8.
    uint32_t riffSize = 0;
    std::vector<Chunk> chunks; // walked with RIFF pad bytes
    int channels = 0, rate = 0, bits = 0;

    // The first chunk with this id, or null. The pointer goes into chunks and lasts only as long
    // as that vector is unchanged.
    const Chunk* find(const std::string& id) const
    {
        for (const Chunk& c : chunks)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    // Does no range check: the caller makes sure that four bytes exist at this place.
    uint32_t u32(qint64 at) const { return recfile::getU32(bytes.constData() + at); }
    // Stored sample values of the data chunk, sign-extended.
    std::vector<int32_t> samples() const
    {
        std::vector<int32_t> out;
        const Chunk* d = find("data");
        if (!d || bits == 0)
            return out;
        const int b = bits / 8;
        // Stops before a sample that is not complete.
        for (qint64 i = 0; i + b <= d->size; i += b) {
            const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + d->offset + i);
            int32_t v = b == 3 ? (p[0] | (p[1] << 8) | (p[2] << 16)) : (p[0] | (p[1] << 8));
            // Sign extension by hand: the bytes 30 80 at 16 bits give 32816, the top bit is set,
            // and 32816 - 65536 = -32720.
            if (v & (1 << (bits - 1)))
                v -= 1 << bits;
            out.push_back(v);
        }
        return out;
    }
    QByteArray peaks() const
    {
        // The peak bytes begin 120 bytes into the body of the level chunk.
        const Chunk* l = find("levl");
        return l ? bytes.mid(l->offset + 120, l->size - 120) : QByteArray();
    }
};

inline WavFile readWav(const QString& path)
{
    WavFile w;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        w.problem = "cannot open";
        return w;
    }
    w.bytes = f.readAll();
    if (w.bytes.size() < 12 || w.bytes.left(4) != "RIFF" || w.bytes.mid(8, 4) != "WAVE") {
        w.problem = "no RIFF/WAVE head";
        return w;
    }
    w.riffSize = w.u32(4);
    qint64 at = 12;
    // The walk is bound by the size in the header, not by the file's length, so a header that was
    // not brought up to date shows as an error or as missing chunks.
    const qint64 end = 8 + static_cast<qint64>(w.riffSize);
    if (end > w.bytes.size()) {
        w.problem = "RIFF size beyond the file";
        return w;
    }
    while (at + 8 <= end) {
        Chunk c;
        c.id = w.bytes.mid(at, 4).toStdString();
        c.size = w.u32(at + 4);
        c.offset = at + 8;
        if (c.offset + c.size > end) {
            w.problem = "chunk " + c.id + " beyond the RIFF end";
            return w;
        }
        w.chunks.push_back(c);
        // A body of 60003 bytes moves on by 60004.
        at = c.offset + c.size + (c.size & 1);
    }
    // Catches one to seven stray bytes at the end, and also a last chunk of odd size whose pad
    // byte the RIFF size leaves out: at is then end + 1.
    if (at != end) {
        w.problem = "chunks do not end at the RIFF end";
        return w;
    }
    // Without a format chunk the fields stay 0 and the file still counts as ok; samples() then
    // returns nothing.
    if (const Chunk* fmt = w.find("fmt ")) {
        w.channels
            = static_cast<uint8_t>(w.bytes[fmt->offset + 2]) | (static_cast<uint8_t>(w.bytes[fmt->offset + 3]) << 8);
        w.rate = static_cast<int>(w.u32(fmt->offset + 4));
        w.bits = static_cast<uint8_t>(w.bytes[fmt->offset + 14]);
    }
    w.ok = true;
    return w;
}

// Peak bytes of stored 32-bit samples, the way the level chunk defines them.
inline QByteArray expectedPeaks(const std::vector<int32_t>& samples32, int channels)
{
    QByteArray out;
    const size_t frames = samples32.size() / channels;
    // Only full runs of 256 frames get a peak, one byte per channel in channel order. Of 20001
    // frames, 78 runs count and the last 33 frames give none.
    for (size_t run = 0; run + 256 <= frames; run += 256) {
        for (int c = 0; c < channels; ++c) {
            int32_t m = 0;
            for (size_t f = run; f < run + 256; ++f)
                m = std::max(m, recfile::magnitude(samples32[f * channels + c]));
            out.append(static_cast<char>(recfile::peakByte(m)));
        }
    }
    return out;
}

// A companion-video writer that records the calls and writes a small file like the real one.
class FakeVideo : public RecordingVideo
{
public:
    struct Log {
        int creates = 0, formats = 0, opens = 0, units = 0, closes = 0;
        int width = 0, height = 0, rate = 0, timeScale = 0;
        QString path;
        bool open = false, waiting = false;
        // Set by the test to make openOutput fail; the attempt is counted all the same.
        bool failOpen = false;
    };
    explicit FakeVideo(Log* log)
        : log_(log)
    {
    }
    void createForRecording(const QString& path) override
    {
        // Only notes the path; the file itself appears in openOutput.
        ++log_->creates;
        log_->path = path;
        log_->waiting = true;
    }
    void setVideoFormat(int width, int height, int frameRate, int timeScale) override
    {
        ++log_->formats;
        log_->width = width;
        log_->height = height;
        log_->rate = frameRate;
        log_->timeScale = timeScale;
    }
    bool openOutput() override
    {
        ++log_->opens;
        if (log_->failOpen)
            return false;
        QFile f(log_->path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write("ftypmp42");
        log_->open = true;
        return true;
    }
    bool isOutputOpen() const override { return log_->open; }
    bool isRecording() const override { return log_->open && log_->waiting; }
    bool writeVideoNal(const char* data, int length, int) override
    {
        ++log_->units;
        // The low five bits of an H.264 NAL header are its type, and 5 is an IDR slice, as in
        // 0x65. The data must begin with that header byte, since a start code in front would hide
        // the type. From this unit on isRecording() is false.
        if (length > 0 && (data[0] & 0x1F) == 5)
            log_->waiting = false;
        return true;
    }
    bool close() override
    {
        ++log_->closes;
        log_->open = false;
        return true;
    }

private:
    // Not owned; it must outlive this object.
    Log* log_;
};

} // namespace rectest
