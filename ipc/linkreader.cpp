/*
 * Turns buffered link bytes into one event per call of next(). A whole frame has to be there
 * first; its payload is then unscrambled if it has the scrambled form, its addressing is checked,
 * and texts beginning with '_' are sorted out as link messages. One append can complete several
 * frames, so next() has to be called until it returns NeedMore or Broken.
 */
#include "ipc/linkreader.h"

LinkReader::LinkReader(const QByteArray& key)
{
    if (!key.isEmpty())
        m_scramble.setKey(reinterpret_cast<const uchar*>(key.constData()), size_t(key.size()));
}

LinkEvent LinkReader::next()
{
    LinkEvent e;
    PipeFrame frame;
    switch (m_frames.next(&frame)) {
    case PipeFrameReader::Status::NeedMore:
        return e;
    case PipeFrameReader::Status::Invalid:
        e.kind = LinkEvent::Broken;
        e.error = m_frames.error();
        return e;
    case PipeFrameReader::Status::Frame:
        break;
    }
    e.sender = frame.sender;
    e.destination = frame.destination;
    QByteArray payload = frame.payload;
    // If unscramble() reports failure, the payload goes on as it arrived.
    if (m_scramble.hasKey() && payload.size() > 4 && uchar(payload.at(0)) == 1
        && m_scramble.unscramble(payload.constData(), uint(payload.size())))
        payload = QByteArray(reinterpret_cast<const char*>(m_scramble.data()), qsizetype(m_scramble.length()));
    // Preset for the refusals below; only the accepted cases overwrite it.
    e.kind = LinkEvent::Dropped;
    if (frame.length == 0) {
        e.error = QStringLiteral("LinkSocketServer reading 0 bytes %1 %2").arg(frame.sender).arg(frame.destination);
        return e;
    }
    // Destination 0 passes whatever the own id is. Until setOwnId() sets another id, it is the
    // only one that does.
    if (!frame.acceptable() || (frame.destination != 0 && frame.destination != m_ownId)) {
        e.error = QStringLiteral("frame to %1 from %2 not accepted").arg(frame.destination).arg(frame.sender);
        return e;
    }
    if (!payload.startsWith('_')) {
        e.kind = LinkEvent::Payload;
        e.data = payload;
        return e;
    }
    // Split at the first '=': "_passid=7" gives "_passid" and "7". Without one, rest is empty and
    // no branch accepts it.
    const qsizetype eq = payload.indexOf('=');
    const QByteArray word = eq < 0 ? payload : payload.left(eq);
    const QByteArray rest = eq < 0 ? QByteArray() : payload.mid(eq + 1);
    if (word == "_passid") {
        bool ok = false;
        const uint id = rest.toUInt(&ok);
        if (ok && id >= 1 && id <= uint(PipeFrame::maxSender)) {
            e.kind = LinkEvent::PassId;
            e.value = int(id);
            return e;
        }
    } else if (word == "_challenge" && rest.size() == 32) {
        e.kind = LinkEvent::Challenge;
        e.data = rest;
        return e;
    } else if (word == "_auth" && rest.size() == 64) {
        e.kind = LinkEvent::Auth;
        e.data = rest;
        return e;
    }
    // Also reached by a known word with an unfit value, such as "_passid=0".
    e.error = QStringLiteral("transport text not understood");
    return e;
}
