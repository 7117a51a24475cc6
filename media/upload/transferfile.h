#pragma once
// The audio an upload sends: a recording or a playlist (".lpl"), measured by the engine's
// converter when it is taken, and rendered into a transfer file with the chosen codec and bit
// rate, optionally as a broadcast WAV with a description. GUI thread; the conversion lets the
// caller run events between blocks through its step function.

#include "engine/soundfile/playlist.h"

#include <QString>

#include <functional>
#include <vector>

struct TransferFileOptions {
    int codec = 3; // CodecId: 3 AAC-HE, 0 MP2, anything else 16-bit WAVE
    int bitRate = 64000; // [bit/s]
    bool bwf = false; // broadcast WAV; only with MP2
    QString reporter, description, country, organisation;
};

struct TransferFile {
    bool ok = false;
    bool stopped = false; // the step function asked to stop
    QString path; // the file written (removed again when not ok)
    QString remoteName; // base name and the converter's extension
    QString error; // the status text of a failure
    qint64 videoStartMs = -1, videoEndMs = -1; // range of the companion video; -1: whole
};

class UploadSource
{
public:
    // Takes a recording or a playlist and measures it; an empty path clears. False when nothing
    // usable was taken.
    bool load(const QString& path);
    void clear();
    bool empty() const { return m_items.empty(); }
    // The channel count the probe found; 1 without a file.
    int channels() const { return m_channels > 0 ? m_channels : 1; }
    // The file's name up to its first dot.
    QString baseName() const { return m_baseName; }
    // The ".mp4" beside a recording; empty for a playlist.
    QString companionVideo() const { return m_video; }
    const std::vector<PlaylistItem>& items() const { return m_items; }
    // A recording with a stored play range is sent in that range only: its length and the
    // whole file's [ms]; both 0 when the whole recording goes.
    qint64 playRangeMs() const { return m_rangeMs; }
    qint64 wholeMs() const { return m_wholeMs; }

    // Converts into folder/<name><extension>, name cleaned as a typed file name (refused, with
    // nothing written, when it names a step out of the folder). step(position, total) runs after every block;
    // false from it stops the conversion (the result is then stopped).
    TransferFile make(const TransferFileOptions& options, const QString& folder, const QString& name,
        const std::function<bool(qint64, qint64)>& step);

private:
    std::vector<PlaylistItem> m_items;
    int m_channels = 0;
    QString m_baseName, m_video;
    qint64 m_rangeMs = 0, m_wholeMs = 0;
};

// The codec the upload sends for a stored codec: 3 and 0 as they are, anything else WAVE (10).
int uploadCodecOf(int stored);
