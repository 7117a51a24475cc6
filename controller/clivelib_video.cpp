// The companion video of a played sound file, shown while no connection is up. During a
// connection the receiver slot belongs to the network video, so nothing here touches it.

#include "controller/clivelib.h"
#include "engine/soundfile/playlist.h"
#include "logging/log.h"
#include "media/recordingwriter.h"

#include <QFile>
#include <QSettings>

#include <cstring>

namespace
{

const QString kSystemDefault = QStringLiteral("System default");
// Without a stored choice the pictures go out over NDI, as the selection dialog shows it.
const QString kNdiDriver = QStringLiteral("NDI\u00AE");

} // namespace

// Joins driver and output with an at sign. Without settings or stored values the result is
// "NDI®@System default".
QString CLiveLib::videoOutputName() const
{
    QString driver = kNdiDriver, output = kSystemDefault;
    if (QSettings* s = m_host.settings()) {
        driver = s->value(QStringLiteral("Video/OutputDriver"), kNdiDriver).toString();
        output = s->value(QStringLiteral("Video/Output"), kSystemDefault).toString();
    }
    return driver + QLatin1Char('@') + output;
}

// Each condition that is not met ends the call silently. openForAudioFile() comes before the
// receiver test, so a repeated call still reaches the player, but no second receiver is made.
void CLiveLib::StartVideoPlayback()
{
    const int count = playItemCount();
    const PlaylistItem* items = playItems();
    const int current = currentPlayItem();
    if (m_connectState.load() != ConnectIdle || !m_video.player || count <= 0 || !items || current < 0
        || current >= count)
        return;
    const char* field = items[current].path;
    // strnlen keeps the length inside the path array even when no terminating zero is found there.
    const QString path = QFile::decodeName(QByteArray(field, qsizetype(strnlen(field, sizeof items[current].path))));
    if (path.isEmpty() || !m_video.player->openForAudioFile(path) || m_video.receiver)
        return;

    const QString output = videoOutputName();
    std::unique_ptr<VideoReceiverControl> receiver = m_host.createVideoReceiver(-1, output);
    if (!receiver)
        return;
    // Both parameters and the NDI sender are set before the player gets the receiver, so no
    // picture from the player meets an unprepared one.
    int decoderDelay = 0; // [ms]: pictures come from a file, not the network
    receiver->setParameter(0, &decoderDelay);
    int filePlayback = 1;
    receiver->setParameter(1, &filePlayback);
    receiver->setNdiSender(m_video.ndi());
    m_video.receiver = std::move(receiver);
    // The player gets a plain pointer while m_video keeps ownership, so releaseVideoReceiver()
    // must clear it before the receiver is destroyed.
    m_video.player->setReceiver(m_video.receiver.get());
    log_printf(4, "companion video of %s on %s", field, output.toUtf8().constData());
    emit ShowVideoPlayWindow(true);
}

void CLiveLib::StopVideoPlayback()
{
    if (m_connectState.load() != ConnectIdle || !m_video.player)
        return;
    m_video.player->start(false, 0);
    releaseVideoReceiver();
}

// Order matters: the preview and the player let go of the receiver first, and only then is it
// destroyed. The connection state is not checked here, so callers must know that the slot is
// theirs to empty.
void CLiveLib::releaseVideoReceiver()
{
    if (m_video.receiver) {
        m_video.receiver->setPreview(nullptr);
        emit ShowVideoPlayWindow(false);
    }
    if (m_video.player)
        m_video.player->setReceiver(nullptr);
    m_video.receiver.reset();
}

void CLiveLib::SetVideoPreview(DecoderPreviewIF* sink)
{
    if (m_video.receiver)
        m_video.receiver->setPreview(sink);
}

// A size of zero or less is ignored. A valid one is remembered even when nothing is recording; the
// writer hears of it only during a recording and while the engine gate is not busy.
void CLiveLib::NoteVideoSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    m_video.noteSize(width, height);
    EngineUse use(*this);
    RecordingWriter* w = m_media->videoWriter();
    if (!use.gateBusy() && m_recordActive.load() && w)
        w->SetVideoFormat(width, height, 0);
}

void CLiveLib::offerVideoToRecording(const uint8_t* unit, int length, uint32_t timestamp)
{
    // Taken before the writer is fetched and held until the return, so it spans the whole use of
    // the writer.
    EngineUse use(*this);
    if (use.gateBusy() || !m_recordActive.load())
        return;
    if (RecordingWriter* w = m_media->videoWriter())
        m_video.offerUnit(*w, unit, length, timestamp);
}

// A negative time means stop. Any other time starts the playback if needed and then shows the
// frame for that time.
void CLiveLib::PlayShow(qlonglong ms)
{
    if (ms < 0) {
        StopVideoPlayback();
        return;
    }
    StartVideoPlayback();
    if (m_video.player)
        m_video.player->showFrameAt(ms);
}
