/*
 * Checks the framing of messages on the local pipe and the naming of the pipe itself. Frames made
 * by encodePipeFrame are compared byte for byte with QDataStream output, then fed in pieces to
 * PipeFrameReader, which hands back whole frames through next(). Hand-built headers show which
 * faults stop the reader and which merely make a frame unacceptable. Pipe names are compared with
 * the openssl tool. The pipe key is process-wide state, so the test that changes it ends on the
 * default key.
 */
#include "ipc/pipeframe.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>

namespace
{

// QDataStream writes a 32-bit count before the bytes of a QByteArray, so the payload size appears
// twice: once as the explicit length and once as that count. This gives the 12 header bytes 4 + 2
// + 2 + 4.
QByteArray viaDataStream(int version, qint16 dest, qint16 sender, const QByteArray& payload)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(version);
    s << qint32(payload.size()) << dest << sender << payload;
    return out;
}

// Length and count are separate arguments so that a case can make them disagree, which
// viaDataStream cannot do.
QByteArray header(qint32 length, qint16 dest, qint16 sender, quint32 count)
{
    QByteArray h(12, '\0');
    uchar* p = reinterpret_cast<uchar*>(h.data());
    qToBigEndian(length, p);
    qToBigEndian(dest, p + 4);
    qToBigEndian(sender, p + 6);
    qToBigEndian(count, p + 8);
    return h;
}

} // namespace

TEST(PipeFrame, BytesEqualQDataStreamOfBothVersions)
{
    const QByteArray payload("\x01pingrequest\xff", 13);
    for (int version : { 17, 20 })
        EXPECT_EQ(encodePipeFrame(3, 2, payload), viaDataStream(version, 3, 2, payload)) << version;
    EXPECT_EQ(encodePipeFrame(0, 0, QByteArray()), QByteArray());
    // An empty result is how the encoder refuses: both an empty payload and one of 16384 bytes are
    // turned down, and 16383 is the largest that passes.
    EXPECT_EQ(encodePipeFrame(0, 0, QByteArray(16384, 'x')), QByteArray());
    EXPECT_EQ(encodePipeFrame(0, 0, QByteArray(16383, 'x')).size(), 12 + 16383);
}

TEST(PipeFrame, ReaderCutsAStreamSplitAnywhere)
{
    QByteArray stream;
    // Payloads grow from 7 to 35 bytes, so the stream is 5 * 12 + 105 = 165 bytes and no two
    // frames are alike.
    for (int i = 1; i <= 5; ++i)
        stream += encodePipeFrame(qint16(i % 3), qint16(i), QByteArray(i * 7, char('a' + i)));
    // The steps cut at each byte, inside the header, one byte past a header, and not at all.
    for (qsizetype step : { qsizetype(1), qsizetype(5), qsizetype(13), stream.size() }) {
        PipeFrameReader reader;
        int seen = 0;
        for (qsizetype pos = 0; pos < stream.size(); pos += step) {
            reader.append(stream.mid(pos, step));
            PipeFrame f;
            // One append can complete several frames, so next() is called until it reports
            // something other than Frame.
            while (reader.next(&f) == PipeFrameReader::Status::Frame) {
                ++seen;
                EXPECT_EQ(f.sender, seen);
                EXPECT_EQ(f.destination, seen % 3);
                EXPECT_EQ(f.payload, QByteArray(seen * 7, char('a' + seen)));
                EXPECT_TRUE(f.acceptable());
            }
        }
        EXPECT_EQ(seen, 5) << step;
        EXPECT_EQ(reader.buffered(), 0);
    }
}

TEST(PipeFrame, HeaderIsJudgedBeforeThePayloadArrives)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        PipeFrameReader::Status status;
        // Compared only when the status is Frame; an Invalid header must leave an error text
        // instead.
        bool acceptable;
    } cases[] = {
        { "huge length", header(0x7FFFFFFF, 0, 1, 0x7FFFFFFF), PipeFrameReader::Status::Invalid, false },
        { "length 16384", header(16384, 0, 1, 16384), PipeFrameReader::Status::Invalid, false },
        { "negative length", header(-1, 0, 1, 0xFFFFFFFF), PipeFrameReader::Status::Invalid, false },
        { "count differs", header(10, 0, 1, 11), PipeFrameReader::Status::Invalid, false },
        { "null byte array", header(0, 0, 1, 0xFFFFFFFF), PipeFrameReader::Status::Invalid, false },
        { "empty payload", header(0, 0, 1, 0), PipeFrameReader::Status::Frame, false },
        { "sender 100", header(1, 0, 100, 1) + "x", PipeFrameReader::Status::Frame, false },
        { "negative sender", header(1, 0, -5, 1) + "x", PipeFrameReader::Status::Frame, false },
        { "largest", header(16383, 0, 99, 16383) + QByteArray(16383, 'y'), PipeFrameReader::Status::Frame, true },
    };
    for (const Case& c : cases) {
        PipeFrameReader reader;
        reader.append(c.bytes);
        PipeFrame f;
        EXPECT_EQ(reader.next(&f), c.status) << c.what;
        if (c.status == PipeFrameReader::Status::Frame)
            EXPECT_EQ(f.acceptable(), c.acceptable) << c.what;
        else
            EXPECT_FALSE(reader.error().isEmpty()) << c.what;
    }
}

TEST(PipeFrame, PipeNameAgainstOpensslHmac)
{
    for (const QString& name : { QStringLiteral("BRMANAGERQT"), QStringLiteral("WATCHPOS"),
             QStringLiteral("/home/u/.local/share/Brenva/local.csv") }) {
        const QByteArray out = runTool(
            QStringLiteral("openssl"), { "dgst", "-md5", "-hmac", QString::fromLatin1(pipeKey()) }, name.toLocal8Bit());
        ASSERT_FALSE(out.isNull());
        // openssl prints a label before the digest, so the last word is the hex: 16 bytes of MD5
        // as 32 digits.
        const QByteArray hex = out.trimmed().split(' ').last();
        EXPECT_EQ(pipeNameFor(name), QString::fromLatin1(hex)) << qPrintable(name);
        EXPECT_EQ(pipeNameFor(name).size(), 32);
    }
}

TEST(PipeFrame, PipeKeyIsASetting)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    loadPipeKey(&settings);
    EXPECT_EQ(pipeKey(), defaultPipeKey());
    settings.setValue("Security/PipeKey", "12345678");
    loadPipeKey(&settings);
    EXPECT_EQ(pipeKey(), "12345678");
    EXPECT_NE(pipeNameFor("WATCHPOS"), pipeNameFor("WATCHPOS", defaultPipeKey()));
    // A malformed value must bring back the default key, not keep the one loaded just before.
    settings.setValue("Security/PipeKey", "12ab");
    loadPipeKey(&settings);
    EXPECT_EQ(pipeKey(), defaultPipeKey());
}
