/*
 * Converts the command record to and from a fixed 16-byte header followed by the data bytes,
 * keeping no state.
 */
#include "manager/remoteparameter.h"

#include <QtEndian>

namespace
{

constexpr qsizetype kHeader = 16; // [bytes] qirapar, value, size, byte count
constexpr quint32 kNullArray = 0xFFFFFFFFu; // QDataStream's mark of a null QByteArray

} // namespace

std::optional<RemoteParameterMessage> readRemoteParameter(const QByteArray& payload)
{
    if (payload.size() < kHeader)
        return std::nullopt;
    const uchar* p = reinterpret_cast<const uchar*>(payload.constData());
    RemoteParameterMessage m;
    m.qirapar = qFromBigEndian<qint32>(p);
    m.value = qFromBigEndian<qint32>(p + 4);
    const qint32 size = qFromBigEndian<qint32>(p + 8);
    const quint32 count = qFromBigEndian<quint32>(p + 12);
    // A null array has no bytes behind the header and leaves vdata empty, so its size field must
    // be 0.
    if (count != kNullArray) {
        // The header check above keeps this difference from going negative. Bytes beyond the count
        // are ignored.
        if (count > quint32(payload.size() - kHeader))
            return std::nullopt;
        m.vdata = payload.mid(kHeader, qsizetype(count));
    }
    if (size != m.vdata.size())
        return std::nullopt;
    return m;
}

QByteArray writeRemoteParameter(const RemoteParameterMessage& message)
{
    QByteArray out(kHeader, Qt::Uninitialized);
    uchar* p = reinterpret_cast<uchar*>(out.data());
    qToBigEndian<qint32>(message.qirapar, p);
    qToBigEndian<qint32>(message.value, p + 4);
    // The length goes out twice because the reader refuses a record whose two fields differ.
    qToBigEndian<qint32>(qint32(message.vdata.size()), p + 8);
    qToBigEndian<quint32>(quint32(message.vdata.size()), p + 12);
    return out + message.vdata;
}
