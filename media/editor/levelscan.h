#pragma once
// What the editor learns of its items' files: their length, rate, channels and stored parts,
// read from the headers on the caller's thread, and their level data (one peak byte per channel
// per 256 frames, as the "levl" chunk holds it). A file without stored level data is scanned on a
// thread of the scanner's own, and what is scanned so far is handed over in steps, so the window
// stays responsive and draws what is ready even for an hour of audio.

#include "engine/soundfile/playlist.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <atomic>
#include <thread>

namespace levelscan
{

// Fills length, rate and channels of every item from its file's header, its parts when it has
// none (the file's stored ones, or the whole file), and its level data when the file stores it.
// Reads headers only. Items whose file cannot be read keep rate 0. The caller's thread.
void probeItems(PlaylistItem* items, int count);

// Frames the scanner reads between two hand-overs: five minutes at 48 kHz.
constexpr int64_t kStepFrames = int64_t(48000) * 300;

} // namespace levelscan

class LevelScanner : public QObject
{
    Q_OBJECT
public:
    explicit LevelScanner(QObject* parent = nullptr);
    ~LevelScanner() override; // stops the scan and waits for its thread

    // Scans the files (local 8-bit paths, as the items hold them) one after the other; an
    // earlier scan is abandoned. Returns the number of this scan, which its signals carry.
    int start(const QList<QByteArray>& paths);
    // Abandons the scan and waits for its thread.
    void stop();
    bool running() const { return m_running.load(); }

signals:
    // Level data of file `item` of the scan: the whole size, with the frames not yet scanned at
    // 0; complete when done. Emitted on the scanner's thread (receivers get it queued).
    void levels(int scan, int item, QByteArray level, bool complete);
    void finished(int scan);

private:
    void run(int scan, QList<QByteArray> paths);

    std::thread m_thread;
    std::atomic<bool> m_cancel { false };
    std::atomic<bool> m_running { false };
    int m_scan = 0;
};
