/*
 * Turns a recording or a playlist into the file an upload sends, by running the engine's publisher
 * over one list of items twice. load builds the list and opens the publisher as a probe, keeping
 * the channel count and any play range it reports. make opens it again with the chosen codec and
 * writes the header and the blocks to disk. Both hand the converter a pointer into m_items, so
 * that list must stay as it is while a publisher is open. load has to come before make, which
 * takes its items and input rate from the list.
 */
#include "media/upload/transferfile.h"

#include "engine/livelib.h"
#include "engine/soundfile/publisher.h"
#include "logging/log.h"
#include "media/namepattern.h"
#include "media/playlistfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace
{

// Closes the publisher on whichever return leaves the function, so the early returns in make need
// no cleanup of their own for it.
struct Publisher {
    PlaylistPublisher* handle = nullptr;
    ~Publisher() { livelib_publish_close(&handle); }
};

} // namespace

int uploadCodecOf(int stored)
{
    return stored == publish_codec_aac_he || stored == publish_codec_mp2 ? stored : publish_codec_l16;
}

void UploadSource::clear()
{
    m_items.clear();
    m_channels = 0;
    m_baseName.clear();
    m_video.clear();
    m_rangeMs = m_wholeMs = 0;
}

bool UploadSource::load(const QString& path)
{
    // Clearing first means that a load which takes nothing leaves no items, name or range of the
    // previous file behind.
    clear();
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (path.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive)) {
        PlaylistFile list;
        const int n = list.Load(path, false);
        // A count of zero or less leaves the list empty, and load then returns false at its end.
        for (int i = 0; i < n; ++i) {
            const PlaylistItem& from = list.Items()[i];
            PlaylistItem item;
            item.set_path(from.path);
            std::copy(std::begin(from.friendly_name), std::end(from.friendly_name), item.friendly_name);
            item.total = from.total;
            item.set_parts(from.parts, from.part_count);
            m_items.push_back(item);
        }
    } else {
        PlaylistItem item;
        item.set_path(path.toLocal8Bit().constData());
        m_items.push_back(item);
        // Drops just the last suffix, unlike m_baseName below: for talk.v2.wav the video is
        // talk.v2.mp4 and the base name is talk.
        m_video = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".mp4");
        if (!QFile::exists(m_video))
            m_video.clear();
    }
    // The probe: the converter only opens and measures.
    PublishParams probe {};
    probe.output_mode = -1;
    probe.first_item = -1;
    probe.item_count = int32_t(m_items.size());
    probe.items = m_items.data();
    Publisher p;
    livelib_publish_open(&p.handle, &probe);
    m_channels = probe.channels;
    m_baseName = info.fileName().section(QLatin1Char('.'), 0, 0);
    // A recording with a play range (its selection in the editor) is sent in that range only.
    if (m_items.size() == 1 && !path.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive)) {
        const PlaylistItem& item = m_items.front();
        // The rate must be known, as it is the divisor. With 48000 Hz, 480000 frames in the file
        // and 144000 to send, the range is 3000 ms of 10000; equal counts leave both at 0. The
        // 64-bit cast comes before the multiplication by 1000, which would overflow 32 bits after
        // about 45 seconds at 48 kHz.
        if (item.sample_rate > 0 && probe.total_frames > 0 && probe.total_frames < item.total) {
            m_rangeMs = qint64(probe.total_frames) * 1000 / item.sample_rate;
            m_wholeMs = qint64(item.total) * 1000 / item.sample_rate;
        }
    }
    return !m_items.empty();
}

TransferFile UploadSource::make(const TransferFileOptions& o, const QString& folder, const QString& name,
    const std::function<bool(qint64, qint64)>& step)
{
    TransferFile r;
    // The name is typed by the user: it never leads out of the folder.
    const QString safeName = namepattern::safeFileName(name);
    if (safeName.isEmpty()) {
        log_printf(2, "Warning| Upload: refused file name %s", qPrintable(name));
        r.error = QStringLiteral("Invalid file name");
        return r;
    }
    // prm holds bare pointers into these arrays, so they must outlive the publisher; declared
    // before it, they are destroyed after it.
    const QByteArray reporter = o.reporter.toUtf8(), description = o.description.toUtf8(), country = o.country.toUtf8(),
                     organisation = o.organisation.toUtf8();
    const int codec = uploadCodecOf(o.codec);
    PublishParams prm {};
    prm.output_mode = codec == publish_codec_mp2 && o.bwf ? 1 : 0;
    prm.originator = reporter.constData();
    prm.description = description.constData();
    prm.country_code = country.constData();
    prm.organisation_code = organisation.constData();
    const QDateTime now = QDateTime::currentDateTime();
    prm.hour = uint8_t(now.time().hour());
    prm.minute = uint8_t(now.time().minute());
    prm.second = uint8_t(now.time().second());
    prm.year = uint8_t(now.date().year() - 2000);
    prm.month = uint8_t(now.date().month());
    prm.day = uint8_t(now.date().day());
    prm.input_rate = m_items.empty() ? 0 : int32_t(m_items[0].sample_rate);
    prm.output_rate = 48000;
    prm.codec = codec;
    prm.bit_rate = o.bitRate;
    prm.first_item = -1;
    prm.start_offset = -1;
    prm.item_count = int32_t(m_items.size());
    prm.items = m_items.data();

    Publisher p;
    const int opened = livelib_publish_open(&p.handle, &prm);
    int headerLength = 0;
    const char* extension = nullptr;
    const uint8_t* header
        = opened == publish_ok ? livelib_publish_convert(p.handle, &headerLength, &extension, false) : nullptr;
    if (!header || !extension) {
        log_printf(2, "Warning| Upload: the converter refused the file (%d)", opened);
        r.error = QStringLiteral("Can not create the file to transfer");
        return r;
    }
    r.remoteName = safeName + QString::fromLatin1(extension);
    r.path = folder + QLatin1Char('/') + r.remoteName;
    QFile out(r.path);
    // NewOnly refuses a file that already exists. This return does not go through fail, which
    // would delete that existing file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        log_printf(2, "Warning| Upload: Can not create the file to transfer");
        r.error = QStringLiteral("Can not create the file to transfer");
        return r;
    }
    const auto fail = [&](const QString& error) {
        out.close();
        out.remove();
        r.error = error;
        return r;
    };
    if (headerLength > 0 && out.write(reinterpret_cast<const char*>(header), headerLength) != headerLength)
        return fail(QStringLiteral("Can not create the file to transfer"));
    // Read after the open because the converter fills it in; prm started with zero here.
    const qint64 total = prm.total_frames;
    while (const PublishBlock* b = livelib_publish_next_block(p.handle, false)) {
        if (b->bytes <= 0)
            break;
        if (out.write(reinterpret_cast<const char*>(b->data), b->bytes) != b->bytes)
            return fail(QStringLiteral("Can not create the file to transfer"));
        const PublishParams* s = livelib_publish_status(p.handle);
        // step may run events, but these must not reach load or clear: the converter was given a
        // pointer to the items, and they are read again after the loop. A stop leaves error empty,
        // which tells it from a failure.
        if (step && !step(s ? s->frames_delivered : 0, total)) {
            r.stopped = true;
            return fail(QString());
        }
    }
    if (m_items.size() == 1 && m_items[0].part_count == 1) {
        const PlaylistItem& item = m_items[0];
        const PlaylistPart& part = item.parts[0];
        if (item.sample_rate == 0)
            return fail(QStringLiteral("No valid sample rate"));
        // A part that covers the whole file leaves both times at -1. At 48000 Hz a part from frame
        // 96000 to 240000 gives 2000 to 5000 ms.
        if (part.start != 0 || part.end != item.total) {
            r.videoStartMs = qint64(part.start) * 1000 / item.sample_rate;
            r.videoEndMs = qint64(part.end) * 1000 / item.sample_rate;
        }
    }
    // Brings out a write error still hidden in the buffer, such as a full disk, before ok is set;
    // close returns nothing to test.
    if (!out.flush())
        return fail(QStringLiteral("Can not create the file to transfer"));
    out.close();
    r.ok = true;
    return r;
}
