#pragma once
// The reading side of the TCP message link, apart from its sockets: bytes in, one event out at a
// time. Frames are PipeFrames with the pipe's acceptance rule; payloads are unscrambled when
// they are in the scrambled form; transport texts (beginning with '_') are told apart from
// payloads for the owner. A frame header that cannot be right ends the stream at once, so a
// peer never makes the reader wait for (or hold) more than one frame's bytes.

#include "ipc/pipeframe.h"
#include "ipc/scrambler.h"

#include <QByteArray>
#include <QString>

struct LinkEvent {
    enum Kind {
        NeedMore, // nothing complete yet
        Payload, // data for the owner
        PassId, // "_passid=<id>": value holds the id
        Challenge, // "_challenge=<nonce>": text holds the nonce
        Auth, // "_auth=<answer>": text holds the answer
        Dropped, // a frame that fails the acceptance rule or an unknown transport text
        Broken, // the stream is out of step; the connection has to go
    };
    Kind kind = NeedMore;
    QByteArray data; // Payload: the plain payload; Challenge, Auth: the text after '='
    int value = 0; // PassId: the id
    qint16 sender = 0;
    qint16 destination = 0;
    QString error; // Broken, Dropped: why
};

class LinkReader
{
public:
    // key: the pipe key for unscrambling; empty for plain links.
    explicit LinkReader(const QByteArray& key = {});

    void setOwnId(quint16 id) { m_ownId = id; }
    void append(const QByteArray& bytes) { m_frames.append(bytes); }
    LinkEvent next();
    qsizetype buffered() const { return m_frames.buffered(); } // [bytes]
    void clear() { m_frames.clear(); }

private:
    PipeFrameReader m_frames;
    ScrambleContext m_scramble;
    quint16 m_ownId = 0;
};
