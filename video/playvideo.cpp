#include "video/playvideo.h"

#include "video/videoreceiver.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace
{

const QString kCannotStart = QStringLiteral("Cannot Start mp4v file, wrong format ??");
const QString kNoDecoder = QStringLiteral("VideoDecoder not set");

bool isIdr(const QByteArray& unit)
{
    return !unit.isEmpty() && (unit[0] & 0x1F) == 5;
}

} // namespace

PlayVideo::PlayVideo() = default;

PlayVideo::~PlayVideo()
{
    m_running = false;
    if (isRunning())
        wait(2000);
}

bool PlayVideo::openForAudioFile(const QString& path)
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_error.clear();
    const QFileInfo audio(path);
    const QString mp4 = audio.absolutePath() + QLatin1Char('/') + audio.completeBaseName() + QStringLiteral(".mp4");
    if (!QFileInfo::exists(mp4))
        return false;
    if (!m_file.openForReading(mp4)) {
        m_error = QStringLiteral("Cannot read mp4v file");
        return false;
    }
    return true;
}

void PlayVideo::setReceiver(VideoReceiver* receiver)
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_receiver = receiver;
}

void PlayVideo::setAudioStarted(std::function<bool()> started)
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    m_audioStarted = std::move(started);
}

QString PlayVideo::errorText() const
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_error;
}

bool PlayVideo::start(bool on, int ms)
{
    if (!on) {
        m_running = false;
        if (isRunning())
            wait(2000);
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        m_file.closeReading();
        return m_error.isEmpty();
    }
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_receiver) {
        m_error = kNoDecoder;
        return false;
    }
    if (!m_file.prepareReading()) {
        m_error = kCannotStart;
        return false;
    }
    m_position = 0;
    m_target = uint32_t(std::max(ms, 0));
    if (!isRunning()) {
        m_running = true;
        QThread::start();
    }
    return m_error.isEmpty();
}

bool PlayVideo::showFrameAt(qint64 ms)
{
    if (isRunning())
        return true;
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_receiver) {
        m_error = kNoDecoder;
        return false;
    }
    m_receiver->restartDecoder();
    if (!m_file.prepareReading()) {
        m_error = kCannotStart;
        return false;
    }
    m_position = 0;
    m_target = uint32_t(std::max<qint64>(ms, 0));
    m_running = true;
    seek();
    m_running = false;
    m_file.closeReading();
    return m_error.isEmpty();
}

void PlayVideo::run()
{
    while (m_running) {
        if (m_target.load() != 0)
            seek();
        std::function<bool()> started;
        {
            std::lock_guard<std::recursive_mutex> g(m_mutex);
            started = m_audioStarted;
        }
        while (m_running && started && !started())
            msleep(10);
        if (!m_running)
            break;
        msleep(unsigned(step()));
    }
}

int PlayVideo::step()
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // One sample, all its units (the slices of a picture, SEI): the parameter sets go once,
    // before the first unit of a key frame, never between its slices.
    bool idr = false;
    for (;;) {
        QByteArray unit;
        if (!m_file.readNextVideoSample(unit) || unit.isEmpty()) {
            m_running = false;
            return 0;
        }
        if (m_receiver && isIdr(unit) && !idr) {
            const QByteArray sps = m_file.firstSps(), pps = m_file.firstPps();
            m_receiver->feedNal(sps.constData(), unsigned(sps.size()), m_position);
            m_receiver->feedNal(pps.constData(), unsigned(pps.size()), m_position);
        }
        idr = idr || isIdr(unit);
        const bool ended = m_file.sampleEnded();
        const int64_t d = m_file.sampleDuration();
        if (m_receiver)
            m_receiver->feedNal(unit.constData(), unsigned(unit.size()), m_position, ended);
        if (ended) {
            m_position += uint32_t(d);
            return d / 90 > 0 ? int(d / 90) : 10;
        }
    }
}

void PlayVideo::seek()
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    struct Unit {
        QByteArray bytes;
        uint32_t timestamp;
        bool last;
    };
    std::vector<Unit> units;
    bool idrSeen = false;
    bool idrInSample = false;
    const uint32_t target = m_target.load();
    while (m_running) {
        QByteArray unit;
        if (!m_file.readNextVideoSample(unit) || unit.isEmpty()) {
            m_running = false;
            break;
        }
        // A key frame starts the list again at its first slice; its other slices join it.
        if (isIdr(unit) && !idrInSample) {
            units.clear();
            idrSeen = true;
            units.push_back({ m_file.firstSps(), m_position, false });
            units.push_back({ m_file.firstPps(), m_position, false });
        }
        idrInSample = idrInSample || isIdr(unit);
        const bool ended = m_file.sampleEnded();
        const int64_t d = m_file.sampleDuration();
        units.push_back({ unit, m_position, ended });
        if (!ended)
            continue;
        idrInSample = false;
        m_position += uint32_t(d);
        // Only after the whole picture: one cut short would not show.
        if (idrSeen && m_position / 90 >= target)
            break;
    }
    if (m_running && !units.empty() && m_receiver) {
        m_receiver->setSkipUntil(units.back().timestamp);
        // The decoder's queue holds 64 units; a target far past its key frame needs more, and
        // a unit lost would break every picture up to the next key frame: wait for room. A
        // decoder that takes nothing holds this up for two seconds at most.
        QElapsedTimer waited;
        waited.start();
        for (const Unit& u : units)
            while (!m_receiver->feedNal(u.bytes.constData(), unsigned(u.bytes.size()), u.timestamp, u.last)
                && waited.elapsed() < 2000)
                QThread::msleep(1);
    }
    m_target = 0;
}
