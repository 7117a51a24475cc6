/*
 * Builds and cuts the big-endian frames that carry messages over a pipe or link, and keeps the
 * process-wide key from which pipe names are made. A sender gets a whole frame from one encode
 * call, with the payload scrambled first if the context has a key. A receiver appends whatever
 * bytes arrive and calls next until it stops returning Frame, since one read may hold several
 * frames or part of one.
 */
#include "ipc/pipeframe.h"

#include "ipc/scrambler.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QSettings>
#include <QtEndian>

namespace
{

const char kDefaultPipeKey[] = "58213749";

QMutex g_keyLock;
QByteArray g_pipeKey(kDefaultPipeKey);

bool isPipeKey(const QByteArray& key)
{
    if (key.size() != 8)
        return false;
    for (char c : key) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

QByteArray encodePipeFrame(qint16 destination, qint16 sender, const QByteArray& payload)
{
    if (payload.isEmpty() || payload.size() > PipeFrame::maxPayload)
        return {};
    QByteArray out(PipeFrame::headerSize + payload.size(), Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(out.data());
    qToBigEndian<qint32>(qint32(payload.size()), p);
    qToBigEndian<qint16>(destination, p + 4);
    qToBigEndian<qint16>(sender, p + 6);
    // The size is written a second time as the byte count of the QByteArray, and next rejects a
    // frame where the two differ. A payload of 5 bytes gives a frame of 17 bytes with 5 at offsets
    // 0 and 8.
    qToBigEndian<quint32>(quint32(payload.size()), p + 8);
    memcpy(p + PipeFrame::headerSize, payload.constData(), size_t(payload.size()));
    return out;
}

QByteArray encodeScrambledFrame(ScrambleContext& ctx, qint16 destination, qint16 sender, const QByteArray& data)
{
    if (!ctx.hasKey())
        return encodePipeFrame(destination, sender, data);
    // Scrambling adds 4 bytes, so at most 16383 - 4 = 16379 bytes of data fit.
    if (data.isEmpty() || data.size() > PipeFrame::maxPayload - 4)
        return {};
    const uchar* out = ctx.scramble(reinterpret_cast<const uchar*>(data.constData()), uint(data.size()));
    return out ? encodePipeFrame(destination, sender, QByteArray(reinterpret_cast<const char*>(out), data.size() + 4))
               : QByteArray();
}

void PipeFrameReader::append(const QByteArray& bytes)
{
    // The unread tail moves to the front only once at least half the buffer has been read, so that
    // small appends do not each shift it. With 600 of 1000 bytes read, 400 are moved.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

void PipeFrameReader::clear()
{
    m_buffer.clear();
    m_offset = 0;
    m_error.clear();
}

PipeFrameReader::Status PipeFrameReader::next(PipeFrame* frame)
{
    if (!m_error.isEmpty())
        return Status::Invalid;
    if (buffered() < PipeFrame::headerSize)
        return Status::NeedMore;
    const uchar* p = reinterpret_cast<const uchar*>(m_buffer.constData() + m_offset);
    const qint32 length = qFromBigEndian<qint32>(p);
    const quint32 count = qFromBigEndian<quint32>(p + 8);
    // A length of 0 passes and comes out as a Frame with an empty payload; PipeFrame::acceptable
    // is the test that refuses it.
    if (length < 0 || length > PipeFrame::maxPayload) {
        m_error = QStringLiteral("payload length %1 out of range").arg(length);
        return Status::Invalid;
    }
    if (count != quint32(length)) {
        m_error = QStringLiteral("byte count %1 differs from payload length %2").arg(count).arg(length);
        return Status::Invalid;
    }
    // Nothing has been consumed yet, so a later call parses the same header again. A declared
    // length of 100 needs 112 buffered bytes.
    if (buffered() < PipeFrame::headerSize + length)
        return Status::NeedMore;
    frame->length = length;
    frame->destination = qFromBigEndian<qint16>(p + 4);
    frame->sender = qFromBigEndian<qint16>(p + 6);
    // This has to be a copy: p points into m_buffer, which is cleared below or changed by a later
    // append.
    frame->payload = QByteArray(reinterpret_cast<const char*>(p + PipeFrame::headerSize), length);
    m_offset += PipeFrame::headerSize + length;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return Status::Frame;
}

QByteArray defaultPipeKey()
{
    return QByteArray(kDefaultPipeKey);
}

QByteArray pipeKey()
{
    QMutexLocker guard(&g_keyLock);
    return g_pipeKey;
}

void setPipeKey(const QByteArray& key)
{
    QMutexLocker guard(&g_keyLock);
    g_pipeKey = key;
}

void loadPipeKey(QSettings* settings)
{
    QByteArray key = defaultPipeKey();
    if (settings) {
        const QByteArray stored = settings->value(QStringLiteral("Security/PipeKey")).toByteArray().trimmed();
        if (isPipeKey(stored))
            key = stored;
        else if (!stored.isEmpty())
            qWarning("Security/PipeKey must be 8 decimal digits; using the default");
    }
    // setPipeKey takes g_keyLock, which is not recursive, so it must not be held here.
    setPipeKey(key);
}

// The 16-byte digest becomes 32 hex characters. Two programs arrive at the same pipe name only if
// both the logical name and the key agree.
QString pipeNameFor(const QString& logicalName, const QByteArray& key)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(logicalName.toLocal8Bit(), key, QCryptographicHash::Md5).toHex());
}
