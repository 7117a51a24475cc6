// Play and record control: the play file or list, playout, recordings and their files.

#include "controller/clivelib.h"

#include "controller/recordname.h"
#include "engine/soundfile/fileplayer.h"
#include "engine/soundfile/mpxreader.h"
#include "engine/soundfile/playlist.h"
#include "engine/soundfile/publisher.h"
#include "engine/util.h"
#include "media/recordingwriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QStorageInfo>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace
{

// UpdateCall codes of play and record.
constexpr int kRecordRefused = 30;
constexpr int kRecordStarted = 54;
constexpr int kRecordStopped = 55;
constexpr int kPlayStarted = 56;
constexpr int kPlayStopped = 57;

// RecordingCapacityText shows whole minutes, so a start is refused exactly when it would show 30
// or less: 1859 s gives 30 and is refused, 1860 s gives 31 and passes.
constexpr int kStartRefuseSeconds = 1860; // 31 minutes
constexpr int kRunningWarnSeconds = 960; // 16 minutes
constexpr int kCapacityTicks = 301; // record ticks between free-space checks

// The receivers treat any name of a missing file as "no file"; both spellings are what they
// have always been sent.
const char* const kNoFileAtAll = "nonextistentfile.wav";
const char* const kNoPlayableFile = "nonexistentfile.wav";

int settingInt(QSettings* s, const char* key, int fallback)
{
    return s ? s->value(QLatin1String(key), fallback).toInt() : fallback;
}

bool endsWith(const QString& path, const char* ending)
{
    return path.endsWith(QLatin1String(ending), Qt::CaseInsensitive);
}

bool isPlaylistPath(const QString& path)
{
    return MediaState::isPlaylistPath(path);
}

// The setting may hold a QSize or text such as "1280x720"; spaces around the numbers are trimmed.
// Text that is no number parses as 0, which makes the size empty and leads to the 640x480
// fallback.
QSize inputResolutionSetting(QSettings* s)
{
    const QSize fallback(640, 480);
    if (!s)
        return fallback;
    const QVariant v = s->value(QStringLiteral("Video/InputResolution"));
    if (v.canConvert<QSize>() && v.toSize().isValid() && !v.toSize().isEmpty())
        return v.toSize();
    const QStringList wh = v.toString().split(QLatin1Char('x'));
    if (wh.size() == 2) {
        const QSize parsed(wh[0].trimmed().toInt(), wh[1].trimmed().toInt());
        if (!parsed.isEmpty())
            return parsed;
    }
    return fallback;
}

bool primaryScreenIsPortrait()
{
    // Without a QGuiApplication there is no screen to ask, so a run without a user interface
    // counts as landscape.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const Qt::ScreenOrientation o = screen->orientation();
    return o == Qt::PortraitOrientation || o == Qt::InvertedPortraitOrientation;
}

} // namespace

// ---- state read by the windows --------------------------------------------------------------

const QString& CLiveLib::playFile() const
{
    return m_media->playPath;
}
int CLiveLib::playItemCount() const
{
    return m_media->itemCount();
}
const PlaylistItem* CLiveLib::playItems() const
{
    return m_media->itemData();
}
int CLiveLib::currentPlayItem() const
{
    return m_media->current;
}
int CLiveLib::playLength() const
{
    return m_media->playLength;
}
// Converts the length in frames with the current item's rate: 441000 frames at 44100 Hz give 10000
// ms. The length is widened to 64 bits first, because 3 million frames times 1000 already exceeds
// an int. No items, a bad index or a zero rate give 0.
qint64 CLiveLib::playItemLengthMs() const
{
    const PlaylistItem* items = playItems();
    const int current = currentPlayItem();
    if (!items || current < 0 || current >= playItemCount())
        return 0;
    const qint64 rate = items[current].sample_rate;
    return rate > 0 ? qint64(playLength()) * 1000 / rate : 0;
}
int CLiveLib::playFirstError() const
{
    return m_media->list.result;
}
bool CLiveLib::playFromEditor() const
{
    return m_media->fromEditor;
}
const QString& CLiveLib::recordFolder() const
{
    return m_media->recordFolder;
}
const QString& CLiveLib::recordBaseName() const
{
    return m_media->recordBaseName;
}
const QString& CLiveLib::recordPattern() const
{
    return m_media->recordPattern;
}
int CLiveLib::recordCounter() const
{
    return m_media->recordCounter;
}
// The states are -1 for not yet determined, 0 for no objection and 1 for too little space.
// RecordingCapacityText sets them; Record and CheckAutoRecord act on them.
int CLiveLib::recordingCapacity() const
{
    return m_media->capacity;
}
void CLiveLib::setAutoLoadRecording(bool on)
{
    m_media->autoLoad = on;
}
// A probe set here replaces QStorageInfo in RecordingCapacityText. A negative return means that
// the free space is unknown, which does not block recording.
void CLiveLib::setFreeBytesProbe(std::function<qint64(const QString&)> probe)
{
    m_media->freeBytes = std::move(probe);
}

QString CLiveLib::playDisplayName() const
{
    return m_media->displayName();
}

// The writer's file name shows what the pattern and counter were turned into, so it is preferred;
// the plain base name serves until a writer has a file name.
QString CLiveLib::recordDisplayName() const
{
    if (const RecordingWriter* w = m_media->writers[0].get(); w && !w->FileName().isEmpty())
        return QFileInfo(w->FileName()).completeBaseName();
    return m_media->recordBaseName;
}

// ---- the play file --------------------------------------------------------------------------

bool CLiveLib::readPlaylist(const QString& path, bool keepMissing)
{
    return m_media->readPlaylist(path, keepMissing);
}

void CLiveLib::setUpPlayItems(int count, int singleItem)
{
    m_media->setUpItems(count, singleItem);
}

// The file or list check: the engine's publisher fills each item's length, rate and
// channels, the total and the first error. False when the play path names no file.
bool CLiveLib::checkPlayItems(bool listReadHere)
{
    MediaState& m = *m_media;
    if (!QFileInfo(m.playPath).isFile()) {
        emit NewPlayFileEditor(QString::fromLatin1(kNoFileAtAll), 0);
        m.playPath.clear();
        FreePlayItems();
        return false;
    }
    // With no items there is nothing to check, but the path itself is a file. The verdict is left
    // to setPlayFile, which looks at the total length and the result.
    const int count = playItemCount();
    if (count <= 0)
        return true;
    const bool list = isPlaylistPath(m.playPath);
    // A list that the caller has not just read is read again, so that takeLoaded works on its
    // present entries.
    if (list && !listReadHere)
        readPlaylist(m.playPath, false);
    // A single file: the publisher then takes parts and envelope from it, as the editor left them.
    m.takeLoaded(list);
    // The item's path was refused as too long, so there is nothing for the publisher to open.
    // Returning true keeps the error code in place for setPlayFile to report.
    if (m.list.result == kPlayPathTooLong)
        return true;
    PlaylistPublisher* check = nullptr;
    // Opened and closed with no read between: what is wanted is the data filled into m.list, not
    // any audio.
    livelib_publish_open(&check, &m.list);
    livelib_publish_close(&check);
    return true;
}

// Tells the editor that there is no file and drops path and items. The error is fetched before the
// items are freed, and 0 is turned into 1 so that a file without frames is still reported as a
// failure.
int CLiveLib::failPlayFile(const char* literal)
{
    MediaState& m = *m_media;
    emit NewPlayFileEditor(QString::fromLatin1(literal), 0);
    m.playPath.clear();
    const int error = m.list.result;
    FreePlayItems();
    return error != 0 ? error : 1;
}

// A non-empty path loads that file or list from its first item. An empty path reads the current
// list again and keeps the current item number. Returns 0 on success, 33 for the MPEG endings,
// otherwise 1 or the error from the check.
int CLiveLib::setPlayFile(const QString& path)
{
    MediaState& m = *m_media;
    m.list.result = 0;
    bool listReadHere = false;
    if (!path.isEmpty()) {
        m.current = 0;
        if (!QFileInfo(path).isFile())
            return 1;
        qInfo().noquote() << "setPlayFile:" << path;
        FreePlayItems();
        int count = 0;
        if (isPlaylistPath(path)) {
            readPlaylist(path, false);
            listReadHere = true;
            count = static_cast<int>(m.loaded.size());
        } else if (endsWith(path, ".wav") || endsWith(path, ".bwf")) {
            count = 1;
        } else if (endsWith(path, ".mp3") || endsWith(path, ".mp2") || endsWith(path, ".mus")) {
            // A code of its own lets the caller tell these endings from a missing file. The
            // previous items are already freed here, but playPath has not been changed.
            return 33;
        }
        m.playPath = path;
        if (count > 0) {
            setUpPlayItems(count, 0);
            // A list's item paths come from the list itself below.
            if (!listReadHere && !(*m.items)[0].set_path(QFile::encodeName(path).constData())) {
                // The limit counts encoded bytes, not characters: in UTF-8 a path with accented
                // letters reaches it with fewer than 255 characters.
                qWarning().noquote() << "play file path too long for the player (255 bytes at most):" << path;
                m.list.result = kPlayPathTooLong;
            }
        }
    } else if (isPlaylistPath(m.playPath)) {
        // The old items are freed after the list was read successfully, so a failed read leaves
        // them in place for the check below.
        if (readPlaylist(m.playPath, false)) {
            listReadHere = true;
            FreePlayItems();
            setUpPlayItems(static_cast<int>(m.loaded.size()), -1);
        } else {
            m.loaded.clear();
        }
    }

    if (!checkPlayItems(listReadHere))
        return 1;
    // One faulty item is enough to reject a whole list, since result holds the first error found.
    if (m.list.total_frames == 0 || m.list.result != 0) {
        qWarning().noquote() << "file to play " << m.playPath << "error " << m.list.result;
        return failPlayFile(kNoPlayableFile);
    }
    UpdatePlayLength(-1);
    if (!path.isEmpty())
        emit NewPlayFileEditor(m.playPath, m.current);
    return 0;
}

void CLiveLib::ClearPlayFile()
{
    emit NewPlayFileEditor(QString::fromLatin1(kNoFileAtAll), 0);
    m_media->playPath.clear();
    FreePlayItems();
}

void CLiveLib::FreePlayItems()
{
    m_media->freeItems();
}

// A negative argument is passed on to lengthFrames, which settles the length to use; StartPlay
// gives the length reported by the player instead.
void CLiveLib::UpdatePlayLength(int frames)
{
    MediaState& m = *m_media;
    frames = m.lengthFrames(frames);
    m.playLength = frames;
    const PlaylistItem* item = m.currentItem();
    const int rate = item ? static_cast<int>(item->sample_rate) : 0;
    // One second is added so that a started second counts in full: 3000000 frames at 44100 Hz are
    // 68 whole seconds, shown as 69, that is 1 minute 9. An exact 10 seconds therefore shows as
    // 11.
    const int seconds = rate > 0 && frames >= 0 ? frames / rate + 1 : 0;
    SetPlayClock(rate, frames, seconds / 60, seconds % 60);
}

// A number outside the list keeps the current item, but the clock is still refreshed and the
// signal still sent, so the windows show the item really selected.
void CLiveLib::NewPlaylistStart(int nr)
{
    MediaState& m = *m_media;
    if (nr >= 0 && nr < playItemCount())
        m.current = nr;
    qInfo("Startplayfilenr=%d", m.current);
    UpdatePlayLength(-1);
    emit PlayListFileNrUpdated(m.current);
}

// ---- playout --------------------------------------------------------------------------------

void CLiveLib::startVideoAt(int ms)
{
    if (m_video.player)
        m_video.player->start(true, ms);
}

// An ms of -2 stops playout; another negative value starts at the item's first part, and 0 or more
// starts at that time. The order on start is player, video, audio, then the active flag and the
// timer, and the engine is enabled after these. Returns 0 on success and 1 on failure.
int CLiveLib::StartPlay(int ms, int fromEditor)
{
    MediaState& m = *m_media;
    auto* enable = m_api->play_enable ? m_api->play_enable : livelib_play_enable;
    // Stopping must work even after the items went: the engine may still be playing.
    if (ms == -2) {
        m_playActive.store(false);
        StopVideoPlayback();
        LiveLibHandle* h = m_handle.load();
        // Without an engine there is no player to disable, and the timer and stop notices are left
        // out.
        if (!h)
            return 1;
        emit StartStopTimer(3, 0);
        enable(h, 0);
        UpdatePlayLength(-1);
        emit redrawPlay();
        StopAudioWhenIdle();
        emit UpdateCall(playDisplayName(), kPlayStopped);
        return 0;
    }
    const int count = playItemCount();
    if (count <= 0)
        return 1;
    // The file may have been deleted since it was loaded, so its presence is tested at each start
    // and stale items are dropped.
    if (!QFileInfo(m.playPath).isFile()) {
        ClearPlayFile();
        emit NewPlayName(QString::fromLatin1(kNoPlayableFile));
        return 1;
    }
    if (m_playActive.load())
        emit StartStopTimer(3, 0);
    m.ended = false;
    m.fromEditor = fromEditor != 0;
    if (!m_handle.load())
        StartLivelib(0);
    if (m.current < 0 || m.current >= count)
        m.current = 0;

    PlaylistItem& item = (*m.items)[static_cast<size_t>(m.current)];
    PlayStartParams start {};
    start.stream_channels = m_il.channels;
    start.file_rate = static_cast<int32_t>(item.sample_rate);
    start.item_count = count;
    // A bare pointer into the item array: the array must stay alive for as long as the player
    // reads it. That is why playerItems takes hold of it after init, even if m.items is later
    // freed or replaced.
    start.items = m.items->data();
    start.single_item = m.current;
    start.start_offset = ms;
    LiveLibHandle* h = m_handle.load();
    FilePlayer* status = nullptr;
    if (h) {
        auto* init = m_api->play_init ? m_api->play_init : livelib_play_init;
        init(h, &start);
        m.playerItems = m.items; // the previous array is no longer read
    }
    StartVideoPlayback();
    if (h) {
        auto* statusOf = m_api->play_status ? m_api->play_status : livelib_play_status;
        status = statusOf(h);
    }
    // Covers both cases: the engine could not be started, so there is no handle, or the player did
    // not open the file.
    if (!status) {
        qWarning().noquote() << "the player could not open" << m.playPath;
        FreePlayItems();
        emit redrawPlay();
        return 1;
    }
    UpdatePlayLength(status->length);
    emit redrawPlay();
    const int rate = static_cast<int>(item.sample_rate);
    int64_t position = 0;
    // Starting without a time begins at the first part that the editor kept. With a time, 2500 ms
    // at 48000 Hz gives frame 120000, and the video is later started at the same 2500 ms.
    if (ms < 0)
        position = item.part_count > 0 && item.parts ? item.parts[0].start : 0;
    else
        position = static_cast<int64_t>(ms) * rate / 1000;
    SetPlayPosition(position);
    ResetTimeMarks();

    QString error;
    // Unlike a file that could not be opened, a sound device problem leaves the items loaded, so
    // playing can be tried again without choosing the file anew.
    if (!StartAudio(error)) {
        qWarning().noquote() << "play: audio did not start:" << error;
        emit PlayNotStarted(error);
        return 1;
    }
    m_playActive.store(true);
    emit StartStopTimer(2, 50);
    // The handle is read again instead of using h, because StartAudio has run in between.
    if (LiveLibHandle* now = m_handle.load())
        enable(now, 1);
    startVideoAt(rate > 0 ? static_cast<int>(position * 1000 / rate) : 0);
    emit UpdateCall(playDisplayName(), kPlayStarted);
    return 0;
}

// Asks the engine whether playing goes on. A 0 from the engine marks the end in m.ended and
// returns false; myplayFileEnd then does the work of ending. With no engine nothing has ended and
// the result is true.
bool CLiveLib::myplayTimer()
{
    MediaState& m = *m_media;
    if (LiveLibHandle* h = m_handle.load()) {
        auto* timer = m_api->play_timer ? m_api->play_timer : livelib_play_timer;
        if (timer(h, 0) == 0) {
            m.ended = true;
            return false;
        }
    }
    m.ended = false;
    return true;
}

// Acts once per end of file: it needs the mark set by myplayTimer and clears it at the finish, so
// a second call does nothing.
void CLiveLib::myplayFileEnd()
{
    MediaState& m = *m_media;
    LiveLibHandle* h = m_handle.load();
    if (!h || !m.ended)
        return;
    qInfo("end of file");
    auto* enable = m_api->play_enable ? m_api->play_enable : livelib_play_enable;
    enable(h, 0);
    emit StopPlay();
    const int count = playItemCount();
    if (count > 1 && !m.fromEditor) {
        // Selects the next item without starting it, wrapping at the end: with three items, 0 is
        // followed by 1, and 2 by 0. Playing from the editor stays on the item being edited.
        m.current = m.current + 1 >= count ? 0 : m.current + 1;
        UpdatePlayLength(-1);
        emit PlayListFileNrUpdated(m.current);
    }
    m.ended = false;
}

// Returns the channel count for rendering a list. If all items agree there is no question;
// otherwise the user chooses, and 0 means that no choice was made or that the list is empty.
int CLiveLib::AskPlaylistChannels(const PlaylistItem* items, int count)
{
    if (!items || count <= 0)
        return 0;
    bool same = true;
    for (int i = 1; i < count && same; ++i)
        same = items[i].channels == items[0].channels;
    if (same)
        return static_cast<int>(items[0].channels);
    // The choices in channel order: mono (1), stereo (2).
    const int choice = m_host.askChoice(QStringLiteral("Mixed mono/stereo"),
        QStringLiteral("Playlist contains mono and stereo files. Do you want to render to a mono or stereo file ?"),
        { QStringLiteral("Mono"), QStringLiteral("Stereo") });
    return choice == 0 || choice == 1 ? choice + 1 : 0;
}

// ---- recording ------------------------------------------------------------------------------

int CLiveLib::recordChannelsSetting() const
{
    const int channels = settingInt(m_host.settings(), "Options/RecordNrChannels", 0);
    // A stored 0, which is also the default, means that the recording follows the engine's channel
    // count.
    return channels != 0 ? channels : m_il.channels;
}

void CLiveLib::replaceWriters(std::unique_ptr<RecordingWriter> main, std::unique_ptr<RecordingWriter> second)
{
    std::unique_ptr<RecordingWriter> old[2];
    {
        // The device threads read the writer pointers: none may be inside while they change.
        // Only the swap is gated, so that a callback meets the gate for a moment at most.
        std::optional<BusyScope> busy;
        // The gate is taken when audio or a video receiver is running, as their threads may then
        // be using the writers. The scope ends with this block, before the old writers are
        // destroyed.
        if (audioIsOn() || m_video.receiver)
            busy.emplace(m_gate);
        old[0] = std::exchange(m_media->writers[0], std::move(main));
        old[1] = std::exchange(m_media->writers[1], std::move(second));
    }
    // This has to come before the resets: afterwards a reference to an old writer would point to
    // freed memory.
    m_video.forgetWriter();
    old[1].reset();
    old[0].reset();
}

// Builds the format from profile and settings and starts the writers. Either all of them run on
// return or none does; a failure is announced here, so Record just returns.
bool CLiveLib::startWriters(int channels, int bits)
{
    MediaState& m = *m_media;
    RecordingFormat format {};
    format.channels = channels;
    format.sampleRate = m_il.input_rate;
    format.bitsPerSample = bits;
    // Height goes in the upper 16 bits and width in the lower. The word is zero when both are
    // zero, and that means a recording without video.
    const uint32_t resolution = (uint32_t(uint16_t(m_profile.video_height)) << 16) | m_profile.video_width;
    m.videoRecording = resolution != 0;
    if (m.videoRecording) {
        QSize size(m_profile.video_width, static_cast<uint16_t>(m_profile.video_height));
        // A profile size of 1x1 is no picture size but stands for the input resolution from the
        // settings.
        if (size == QSize(1, 1))
            size = inputResolutionSetting(m_host.settings());
        if (primaryScreenIsPortrait())
            size.transpose();
        format.videoWidth = size.width();
        format.videoHeight = size.height();
        // The writer takes thousandths of a frame per second: a profile value of 25 becomes 25000.
        // The setting is already in this scale, so its default of 15000 means 15 frames and is not
        // multiplied.
        format.videoFrameRate = m_profile.video_framerate != 0
            ? m_profile.video_framerate * 1000
            : settingInt(m_host.settings(), "Video/InputFramerate", 15000);
    }
    RecordingWriter* second = m.writers[1].get();
    RecordingWriter* main = m.writers[0].get();
    QString error;
    if (second && !second->Start(format))
        error = second->ErrorText();
    // The picture size goes to the second writer alone. It was started above, so the fields can
    // now be cleared for the main writer, which starts without video.
    format.videoWidth = format.videoHeight = format.videoFrameRate = 0;
    if (error.isEmpty() && !main->Start(format)) {
        error = main->ErrorText();
        // The second writer is already running when the main one refuses, and it must be closed so
        // that no half-started pair remains.
        if (second)
            second->Finish();
    }
    if (error.isEmpty())
        return true;
    qWarning().noquote() << "recording could not be started:" << error;
    // A writer that refused may refuse again: the next attempt gets fresh ones.
    SetRecordFile(m.recordFolder, m.recordBaseName, m.recordCounter, m.recordPattern);
    emit UpdateCall(QStringLiteral("The recording could not be started: %1").arg(error), kRecordRefused);
    return false;
}

// True when the last recording was dropped for being too short, as opposed to one lost through a
// write error.
bool CLiveLib::lastRecordingRemoved() const
{
    return m_media->lastRemoved;
}

// Starting while recording and stopping while idle both succeed without touching the writers. A
// result of 1 means that there is no writer, too little space or a format the writers refused.
int CLiveLib::Record(bool on)
{
    MediaState& m = *m_media;
    qInfo("CLiveLib::Record: %d", on ? 1 : 0);
    if (!m.writers[0])
        return 1;
    if (on) {
        if (m_recordActive.load())
            return 0;
        if (!m_handle.load())
            StartLivelib(0);
        const int mode = m_options.recordMode;
        // Mode 4 records two channels and mode 6 as many as the input has; the other modes follow
        // the setting.
        const int channels = mode == 4 ? 2 : mode == 6 ? m_il.input_channels : recordChannelsSetting();
        const int bits = settingInt(m_host.settings(), "Options/RecordNrBits", 16);
        // Called for its effect on m.capacity; the text is not used. If it refuses, it has already
        // told the user why.
        RecordingCapacityText(m.recordFolder, channels, bits, true);
        if (m.capacity == 1)
            return 1;
        if (!startWriters(channels, bits))
            return 1;
        ResetRecordedTime();
        ResetTimeMarks();
        m.recordTicks = 0;
        m.lastRemoved = false;
        // The flag goes up after the writers have started and before the engine is told to record,
        // so the engine is not switched to recording without a running writer.
        m_recordActive.store(true);
        if (LiveLibHandle* h = m_handle.load())
            m_api->set_param(h, PARAM_RECORDING, 1);
        emit StartStopTimer(0, 100);
        emit UpdateCall(recordDisplayName(), kRecordStarted);
    } else if (m_recordActive.load()) {
        // The reverse of the start: the engine is told to stop first, then the flag falls, and the
        // files are closed last.
        if (LiveLibHandle* h = m_handle.load())
            m_api->set_param(h, PARAM_RECORDING, 0);
        m_recordActive.store(false);
        // Forgets a shortage met while recording, so that CheckAutoRecord can ask for a start
        // again.
        m.capacity = 0;
        StopAudioWhenIdle();
        emit StartStopTimer(1, 0);
        emit UpdateCall(recordDisplayName(), kRecordStopped);
        RecordingWriter* main = m.writers[0].get();
        RecordingWriter* second = m.writers[1].get();
        if (second)
            second->Finish();
        const bool kept = main->Finish();
        if (kept) {
            // With separate files it is the second writer's, the one with .in in its pattern, that
            // is offered for playing.
            const QString recorded = second ? second->FileName() : main->FileName();
            // Loading frees the current play items, so it is skipped while something is playing.
            if (m.autoLoad && !m_playActive.load())
                setPlayFile(recorded);
            // The writer may have gone on in further numbered files.
            m.recordCounter = main->Counter() + 1;
            // Sets up the writers for the next recording now: if the last file had number 7, the
            // next attempt starts from 8.
            SetRecordFile(m.recordFolder, m.recordBaseName, m.recordCounter, m.recordPattern);
        } else {
            // A recording that was not kept has used up no number, so counter and writers stay for
            // the next attempt unless a write error makes fresh writers necessary.
            ResetRecordedTime();
            m.lastRemoved = !main->Failed() && !(second && second->Failed());
            if (m.lastRemoved)
                qInfo().noquote() << "Recording not kept (two seconds or less):" << main->FileName();
            if (main->Failed() || (second && second->Failed()))
                SetRecordFile(m.recordFolder, m.recordBaseName, m.recordCounter, m.recordPattern);
        }
        emit RecordFileIncremented(m.recordCounter);
    }
    emit SendToRemote(RemoteStatusChanged);
    return 0;
}

// Makes new writers for the next recording and takes over the settings. While recording it changes
// nothing and returns 0, because the running writers must not be replaced. Returns 1 when the
// folder cannot be used.
int CLiveLib::SetRecordFile(const QString& folder, const QString& baseName, int counter, const QString& pattern)
{
    MediaState& m = *m_media;
    if (m_recordActive.load())
        return 0;
    ResetRecordedTime();
    QString usedPattern = pattern;
    QString name = baseName;
    if (usedPattern.isEmpty()) {
        // A counter of -1 leaves the number to the writer; the one it chose is read back through
        // Counter() below.
        usedPattern = QStringLiteral("%b_%n");
        counter = -1;
    }
    if (usedPattern.contains(QLatin1String("%d"))) {
        // The profile's name takes the place of the base name in the file name, while the caller's
        // base name is still what gets stored. strnlen stops at the array's size in case the name
        // fills it without a terminating zero.
        name
            = QString::fromUtf8(m_profile.name, static_cast<qsizetype>(strnlen(m_profile.name, sizeof m_profile.name)));
        counter = -1;
    }
    const bool separate = m_options.recordMode == 5;
    // Each writer has its companion MP4; it is made only when video reaches that writer.
    auto main = std::make_unique<RecordingWriter>(folder, name, counter,
        separate ? usedPattern + QStringLiteral(".out") : usedPattern, m_host.createRecordingVideo());
    // This comes before anything is stored, so an unusable folder leaves the previous writers and
    // settings in force.
    if (main->HasError()) {
        qWarning().noquote() << "recording folder not usable:" << folder << main->ErrorText();
        emit DefaultRecordingFolderError(folder);
        return 1;
    }
    m.recordFolder = folder;
    m.recordBaseName = baseName;
    // Stored without .out or .in: this value is passed in again for the next file, and the endings
    // would otherwise pile up.
    m.recordPattern = usedPattern;
    m.recordCounter = main->Counter();
    std::unique_ptr<RecordingWriter> second;
    if (separate) {
        second = std::make_unique<RecordingWriter>(
            folder, name, counter, usedPattern + QStringLiteral(".in"), m_host.createRecordingVideo());
        // Failure of the second writer is not fatal; recording goes on with the main file alone.
        if (second->HasError()) {
            qWarning().noquote() << "second recording writer not usable:" << second->ErrorText();
            second.reset();
        }
    }
    replaceWriters(std::move(main), std::move(second));
    ResetRecordedTime();
    return 0;
}

void CLiveLib::SetRecordMode(int mode)
{
    MediaState& m = *m_media;
    if (mode == m_options.recordMode)
        return;
    m_options.recordMode = mode;
    // Mode 5 is made here by using two writers, so the engine is given 0 instead of a 5. The
    // writers are then rebuilt, as their number depends on the mode.
    if (LiveLibHandle* h = m_handle.load())
        m_api->set_param(h, PARAM_RECORD_TAP, mode == 5 ? 0 : mode);
    if (!m.recordFolder.isEmpty())
        SetRecordFile(m.recordFolder, m.recordBaseName, m.recordCounter, m.recordPattern);
}

// Record(false) comes first, so that the files are closed and fresh writers are in place before
// the user is told.
void CLiveLib::stopFailedRecording(const QString& error)
{
    qWarning().noquote() << "recording stopped by a write error:" << error;
    Record(false);
    // The writer's text names the file and the cause.
    emit UpdateCall(error.isEmpty() ? QStringLiteral("The recording stopped: the file could not be written") : error,
        kRecordRefused);
    emit UpdateCall(QString(), CallAutoRecordStop); // the live window releases its button
}

// The regular work of recording: write out what has gathered, look for write errors, and check the
// free space from time to time.
void CLiveLib::myrecordTimer()
{
    MediaState& m = *m_media;
    RecordingWriter* main = m.writers[0].get();
    RecordingWriter* second = m.writers[1].get();
    if (main)
        main->Flush();
    if (second)
        second->Flush();
    // Flushing comes before this test and the error checks after it, so an error met while
    // flushing is handled in the same tick.
    if (!m_recordActive.load())
        return;
    if (main && main->Failed()) {
        stopFailedRecording(main->ErrorText());
        // Return at once: Record(false) may have replaced the writers, and main and second would
        // then point to destroyed objects.
        return;
    }
    if (second && second->Failed()) {
        stopFailedRecording(second->ErrorText());
        return;
    }
    // Channels and bits of -1 stand for the configured format, and false selects the lower limit
    // for a running recording.
    if (++m.recordTicks >= kCapacityTicks) {
        m.recordTicks = 0;
        RecordingCapacityText(m.recordFolder, -1, -1, false);
    }
}

// Works out how long the space lasts: 1000000000 bytes with 2 channels, 16 bits and 44100 Hz give
// 5668 seconds. Returns -1 if the space is unknown, the rate is not positive or a sample has fewer
// than 8 bits.
qint64 CLiveLib::RecordingSeconds(qint64 freeBytes, int channels, int bits, int rate)
{
    const int bytesPerSample = bits / 8;
    if (bytesPerSample <= 0 || rate <= 0 || freeBytes < 0)
        return -1;
    qint64 bytes = freeBytes;
    if (channels > 1)
        bytes /= channels;
    return bytes / bytesPerSample / rate;
}

// Gives the time left as coloured text and updates m.capacity on the way. Channels may be -1 for
// the configured number, 0 for the engine's and -2 for the input's; bits of -1 take the setting.
// startCheck selects the stricter test made before a recording.
QString CLiveLib::RecordingCapacityText(const QString& folder, int channels, int bits, bool startCheck)
{
    MediaState& m = *m_media;
    const QString dir = folder.isEmpty() ? m.recordFolder : folder;
    const qint64 free = m.freeBytes ? m.freeBytes(dir) : QStorageInfo(dir).bytesAvailable();
    const QString noInfo = tr("no size info");
    if (free < 0) {
        // Unknown free space counts as no objection, so a folder that gives no size can still be
        // recorded to.
        m.capacity = 0;
        return noInfo;
    }
    QString label;
    if (channels == -1) {
        label = tr("Free");
        channels = m_options.recordMode == 6 ? m_il.input_channels : recordChannelsSetting();
    } else {
        label = tr("Remaining");
        if (channels == 0)
            channels = m_il.channels;
        else if (channels == -2)
            channels = m_il.input_channels;
    }
    if (bits == -1)
        bits = settingInt(m_host.settings(), "Options/RecordNrBits", 16);
    const qint64 s = RecordingSeconds(free, channels, bits, m_il.input_rate);
    if (s < 0) {
        // A format that says nothing about space: no verdict, the writer checks the format.
        qWarning("recording capacity unknown: %d bits, %d Hz", bits, m_il.input_rate);
        if (m.capacity == -1)
            m.capacity = 0;
        return noInfo;
    }
    const qint64 hours = s / 3600;
    // The minutes left after the full hours: 5668 s are 94 minutes, shown as 1h:34m.
    const qint64 minutes = s / 60 - hours * 60;
    const QString text = QStringLiteral("<html><head/><body><p><span style=\" color:%4;\">%1: %2h:%3m</span></p>"
                                        "</body></html>")
                             .arg(label.toHtmlEscaped())
                             .arg(hours)
                             .arg(minutes)
                             .arg(s / 60 <= 30 ? QStringLiteral("red") : QStringLiteral("#00b000"));
    if (m.capacity == -1)
        m.capacity = 0;
    if (startCheck) {
        // Each start decides afresh: space freed since a refusal allows recording again.
        m.capacity = 0;
        if (s < kStartRefuseSeconds) {
            // Switches the automatic option off along with the refusal, so that this option does
            // not ask for a new start at the next change of state.
            m_options.autoRecord = false;
            m.capacity = 1;
            emit UpdateCall(
                QStringLiteral("The remaining recording capacity is 30 minutes or less. Recording is not possible."),
                kRecordRefused);
        }
    } else if (s < kRunningWarnSeconds) {
        // The limit is well below the one for starting: a recording allowed at 31 minutes uses up
        // about 15 before it gets here. The stop itself is requested by the UpdateCall below, not
        // carried out here.
        m.capacity = 1;
        if (LiveLibHandle* h = m_handle.load()) {
            auto* dtmf = m_api->play_dtmf ? m_api->play_dtmf : livelib_play_dtmf;
            dtmf(h, 1, 800);
        }
        emit UpdateCall(QString(), CallAutoRecordStop);
    }
    return text;
}

// Brings a file into the recordings folder: PCM wave files are copied unchanged, anything else the
// reader can decode is written as 16-bit audio. Returns the new path, or the given path when
// nothing was imported. keptAs receives the name under which an existing file was kept.
QString CLiveLib::ImportToRecordings(const QString& path, QString* keptAs)
{
    MediaState& m = *m_media;
    if (keptAs)
        keptAs->clear();
    QString result = path;
    const QByteArray encoded = QFile::encodeName(path);
    MpxReader reader;
    livelib_mpx_open(&reader, encoded.constData());
    const QFileInfo source(path);

    if (reader.is_pcm && (endsWith(path, ".wav") || endsWith(path, ".bwf"))) {
        livelib_mpx_close(&reader);
        if (m.recordFolder.isEmpty()) {
            qWarning().noquote() << "import: no recordings folder set for" << path;
            return result;
        }
        const QString target = m.recordFolder + QLatin1Char('/') + source.fileName();
        const QFileInfo t(target);
        // A file that is already in the folder stays as it is. Without this test it would be taken
        // for an older file of the same name and removed after its backup, leaving no source to
        // copy. Canonical paths also catch links.
        if (t.exists() && t.canonicalFilePath() == source.canonicalFilePath())
            return result;
        if (t.exists()) {
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_hhmmss"));
            QString backup = target;
            const int dot = backup.lastIndexOf(QLatin1Char('.'));
            // The stamp goes before the ending, so take.wav becomes take_Backup_ with the stamp
            // and then .wav. A dot counts only after the last slash; for /rec.old/take the text is
            // added at the end.
            backup.insert(dot > backup.lastIndexOf(QLatin1Char('/')) ? dot : backup.size(),
                QStringLiteral("_Backup_%1").arg(stamp));
            // The old recording goes only once its copy is safe.
            if (const int err
                = copy_file_private(QFile::encodeName(target).constData(), QFile::encodeName(backup).constData());
                err != 0 || !QFile::remove(target)) {
                qWarning().noquote() << "import: the existing" << target << "could not be kept as" << backup
                                     << (err ? std::strerror(err) : "");
                return result;
            }
            qInfo().noquote() << "import: the existing" << target << "is kept as" << backup;
            if (keptAs)
                *keptAs = backup;
        }
        // Written as everything of the program is, for its user only, whatever the source's mode.
        if (const int err = copy_file_private(encoded.constData(), QFile::encodeName(target).constData())) {
            qWarning().noquote() << "import: copy to" << target << "failed:" << std::strerror(err);
            // An existing file has been moved to its backup by now, and keptAs already tells the
            // caller where it is.
            return result;
        }
        return target;
    }

    if (reader.channels > 0) {
        // A writer of its own, apart from those in m.writers, so importing does not disturb the
        // next recording's file or number. The pattern uses just the source's base name.
        RecordingWriter writer(m.recordFolder, source.completeBaseName(), -1, QStringLiteral("%b"));
        RecordingFormat format {};
        format.channels = reader.channels;
        format.sampleRate = reader.sample_rate;
        format.bitsPerSample = 16;
        if (writer.HasError() || !writer.Start(format)) {
            qWarning().noquote() << "import of" << path << "not possible:" << writer.ErrorText();
            livelib_mpx_close(&reader);
            return result;
        }
        for (;;) {
            const MpxBlock* block = livelib_mpx_read_frame(&reader);
            if (!block || block->frames <= 0 || !block->samples)
                break;
            writer.WriteSamples(block->samples, block->frames, reader.channels);
            // The record timer serves only the writers in MediaState, so this one has to be
            // flushed here after every block.
            writer.Flush();
            emit convertProgress(livelib_mpx_position(&reader));
            // Lets the progress display repaint during a long import. User input is held back so
            // that no click can start another action in the middle of the loop.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (writer.Failed())
                break;
        }
        // Finish is called after a write error too, so the file is closed on every way out of the
        // loop.
        const bool kept = writer.Finish();
        livelib_mpx_close(&reader);
        if (writer.Failed() || !kept || !QFileInfo(writer.FileName()).isFile()) {
            qWarning().noquote() << "import of" << path << "gave no file:" << writer.ErrorText();
            return result;
        }
        return writer.FileName();
    }
    livelib_mpx_close(&reader);
    return result;
}

// ---- call hooks -----------------------------------------------------------------------------

void CLiveLib::CheckAutoRecord()
{
    if (!m_options.autoRecord && !m_profile.auto_record)
        return;
    const int state = m_connectState.load();
    // When listening, either the microphone or the stream is reason enough to record; otherwise
    // both are needed.
    const bool live = m_listening.load() ? (m_micOn.load() || state == ConnectStreaming)
                                         : (m_micOn.load() && state == ConnectStreaming);
    if (live && !m_recordActive.load()) {
        // The space is measured while its state is still unknown, not at every change of state. A
        // shortage found here leaves capacity at 1, and no start is requested.
        if (m_media->capacity == -1)
            RecordingCapacityText(QString(), -1, -1, true);
        if (m_media->capacity == 0)
            emit UpdateCall(QString(), CallAutoRecordStart);
    } else if (!live && m_recordActive.load()) {
        // Start and stop are requested through UpdateCall and not by calling Record, so the
        // receiver can keep its record button in step.
        emit UpdateCall(QString(), CallAutoRecordStop);
    }
}

// Prepares the file name for a new call. Patterns with neither %i nor %n do not change from call
// to call, so their writers are left alone.
void CLiveLib::UpdateRecordName(const QString& callerId)
{
    MediaState& m = *m_media;
    const QString& pattern = m.recordPattern;
    if (m.recordBaseName.isEmpty()
        || (!pattern.contains(QLatin1String("%i")) && !pattern.contains(QLatin1String("%n"))))
        return;
    // Makes the writer look for its number afresh, as the name may change with the caller; a
    // pattern that also holds %s keeps the present counter.
    if (pattern.contains(QLatin1String("%n")) && !pattern.contains(QLatin1String("%s")))
        m.recordCounter = -1;
    QString base = m.recordBaseName;
    // The caller chooses the id: only a safe, short name from it reaches the file system.
    if (!callerId.isEmpty() && pattern.contains(QLatin1String("%i")))
        base = recordNameFromCaller(callerId);
    // SetRecordFile stores the base name it is given, so a name made from the caller replaces the
    // previous one for later recordings too.
    SetRecordFile(m.recordFolder, base, m.recordCounter, m.recordPattern);
    emit RecordFileIncremented(m.recordCounter);
}
