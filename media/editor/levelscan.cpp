/*
 * Gets the items' lengths, formats and peak bytes, from the file headers where they hold them and
 * otherwise by reading the samples. probeItems fills the items in the calling thread. LevelScanner
 * runs one scan at a time in a thread of its own and reports through signals that carry the scan
 * number, so that a receiver can tell late signals of an earlier scan apart.
 */
#include "media/editor/levelscan.h"

#include "engine/soundfile/wavreader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

// The peak byte of a left-justified sample, as the engine stores it in "levl".
inline uint8_t peakByte(int32_t sample)
{
    // Widened first, as the lowest 32-bit value has no positive counterpart. It gives 256 after
    // the shift and is capped to 255; half scale gives 128.
    const int64_t m = std::llabs(int64_t(sample));
    return uint8_t(std::min<int64_t>(m >> 23, 255));
}

} // namespace

namespace levelscan
{

void probeItems(PlaylistItem* items, int count)
{
    if (!items || count <= 0)
        return;
    WavReader* r = wav_reader_create(nullptr, 0);
    for (int i = 0; i < count; ++i) {
        PlaylistItem& it = items[i];
        // A path with no terminator inside its array would be read past the end, so such an item
        // is left as it is, like an empty one.
        if (!std::memchr(it.path, 0, sizeof it.path) || it.path[0] == 0)
            continue;
        if (wav_parse_header(r, it.path, 0) != wav_ok) {
            qWarning("Editor cannot read %s", it.path);
            continue;
        }
        it.total = r->total_frames;
        it.sample_rate = uint32_t(r->sample_rate);
        it.channels = uint32_t(r->channels);
        if (it.part_count <= 0 || !it.parts)
            it.set_parts(r->parts.data(), int(r->parts.size()));
        if (!it.level && !r->peaks.empty())
            it.set_level(r->peaks.data(), int(r->peaks.size()));
    }
    wav_reader_destroy(r);
}

} // namespace levelscan

LevelScanner::LevelScanner(QObject* parent)
    : QObject(parent)
{
}

LevelScanner::~LevelScanner()
{
    stop();
}

int LevelScanner::start(const QList<QByteArray>& paths)
{
    // The old thread must be joined before m_cancel is cleared, or it could miss the request, and
    // before m_thread is assigned, which ends the program if it is still joinable.
    stop();
    m_cancel = false;
    m_running = true;
    const int scan = ++m_scan;
    m_thread = std::thread([this, scan, paths] { run(scan, paths); });
    return scan;
}

void LevelScanner::stop()
{
    // run looks at this between blocks and items, so the join waits for the block in hand. Calling
    // stop from the scan's own thread would make it join itself.
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

void LevelScanner::run(int scan, QList<QByteArray> paths)
{
    WavReader* r = wav_reader_create(nullptr, 0);
    for (int item = 0; item < paths.size() && !m_cancel; ++item) {
        if (wav_parse_header(r, paths[item].constData(), 0) != wav_ok || wav_open(r) != 0)
            continue;
        const int ch = r->channels;
        const int64_t total = r->total_frames;
        // One byte per channel for each 256 frames, plus one group for the remainder: 1000 stereo
        // frames need 4 groups, 8 bytes. An exact multiple leaves the last group 0.
        QByteArray level(int((total / 256 + 1) * ch), '\0');
        auto* peaks = reinterpret_cast<uint8_t*>(level.data());
        int64_t frame = 0, nextStep = levelscan::kStepFrames;
        while (frame < total && !m_cancel) {
            WavBlock* b = wav_read_block(r, 0);
            if (!b || b->frames <= 0)
                break;
            // The bound on total keeps a block that runs past the announced length from writing
            // beyond level.
            for (int32_t f = 0; f < b->frames && frame + f < total; ++f) {
                uint8_t* slot = peaks + ((frame + f) / 256) * ch;
                const int32_t* s = b->samples.get() + size_t(f) * size_t(b->channels);
                for (int c = 0; c < ch && c < b->channels; ++c)
                    slot[c] = std::max(slot[c], peakByte(s[c]));
            }
            frame += b->frames;
            // Hands the block back to the reader, so its samples and frame count must not be used
            // after this.
            b->in_use.store(0);
            if (frame >= nextStep && frame < total) {
                nextStep += levelscan::kStepFrames;
                emit levels(scan, item, level, false);
                // The receiver shares the bytes handed over: write on into a copy of our own.
                peaks = reinterpret_cast<uint8_t*>(level.data());
            }
        }
        wav_close(r);
        if (!m_cancel)
            emit levels(scan, item, level, true);
    }
    wav_reader_destroy(r);
    // Cleared before finished goes out, so its receiver already finds the scan ended. A cancelled
    // scan sends no finished.
    m_running = false;
    if (!m_cancel)
        emit finished(scan);
}
