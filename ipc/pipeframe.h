#pragma once
// PipeFrame: the frame of every message on the local-pipe hub and on the TCP message link.
// Big-endian, as QDataStream writes it: qint32 payload length, qint16 destination id,
// qint16 sender id, then the payload as a QByteArray (quint32 byte count, the bytes).

#include <QByteArray>
#include <QString>

#include <cstddef>

class QSettings;

struct PipeFrame {
    static constexpr int headerSize = 12; // [bytes] length, destination, sender, byte count
    static constexpr int maxPayload = 16383; // [bytes] largest payload a reader accepts
    static constexpr int maxSender = 99; // ids are 1..99; 0 = not yet known / the hub

    qint32 length = 0; // [bytes] payload length as declared
    qint16 destination = 0; // 0 = every client
    qint16 sender = 0;
    QByteArray payload;

    // The reader's acceptance rule, apart from the destination.
    bool acceptable() const { return length > 0 && length <= maxPayload && sender >= 0 && sender <= maxSender; }
};

// The bytes of one frame; empty when the payload size is outside 1..maxPayload.
QByteArray encodePipeFrame(qint16 destination, qint16 sender, const QByteArray& payload);

class ScrambleContext;
// The bytes of one frame with the payload scrambled when ctx has a key; empty when the payload
// (as sent) would fall outside 1..maxPayload.
QByteArray encodeScrambledFrame(ScrambleContext& ctx, qint16 destination, qint16 sender, const QByteArray& data);

// Cuts a byte stream into frames. The header is checked as soon as it has arrived, so a
// declared length that cannot be right never makes the reader wait for bytes that will not
// come: the stream is then out of step and the connection has to go.
class PipeFrameReader
{
public:
    enum class Status { NeedMore, Frame, Invalid };

    void append(const QByteArray& bytes);
    // Frame: *frame holds the next complete frame. Invalid: error() says why; the reader keeps
    // failing until clear().
    Status next(PipeFrame* frame);
    QString error() const { return m_error; }
    qsizetype buffered() const { return m_buffer.size() - m_offset; } // [bytes]
    void clear();

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0; // [bytes] start of the unread part
    QString m_error;
};

// The pipe key: 8 decimal digits shared by every program that meets on a pipe or link. It is
// the setting "Security/PipeKey"; loadPipeKey reads it (default when absent or malformed).
QByteArray defaultPipeKey();
QByteArray pipeKey();
void setPipeKey(const QByteArray& key);
void loadPipeKey(QSettings* settings);

// Lower-case hex HMAC-MD5 of the logical name (local 8-bit) keyed with the pipe key.
QString pipeNameFor(const QString& logicalName, const QByteArray& key = pipeKey());

// The first free client slot of a hub (slot i is sender id i + 1); -1 when every id is taken.
template <class Slots> int freeClientSlot(const Slots& clients)
{
    size_t index = 0;
    while (index < clients.size() && clients[index])
        ++index;
    return index + 1 > size_t(PipeFrame::maxSender) ? -1 : int(index);
}
