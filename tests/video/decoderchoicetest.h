#pragma once
// What the decoder-choice tests share: each test starts as the program does, with the Intel
// decoder as the choice, and keeps the log in a file of its own to read; units of an ffmpeg
// clip are fed as file playback feeds them, and the pictures the sink got are kept.

#include "capturesink.h"
#include "common/testsupport.h"
#include "ffmpegclip.h"
#include "h264util.h"
#include "logging/log.h"
#include "video/videodecoder.h"
#include "video/videoreceiver.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace decoderchoice
{

const QString kOutput = QStringLiteral("System default@System default");
constexpr uint32_t kTicks = 3600; // [1/90000 s] per picture at 25 pictures/s

struct Decoded {
    std::vector<QByteArray> hashes;
    std::vector<int64_t> stamps;
    int w = 0, h = 0;
};

// The units of a clip, stamped from first on.
inline std::vector<h264test::Unit> units(const QString& clip, uint32_t first = 0)
{
    QFile f(clip);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return h264test::stamp(h264test::splitAnnexB(f.readAll()), kTicks, first);
}

// Feeds the units (all fit in the decoder's ring; the last ends its picture) and waits for
// count pictures.
inline Decoded decode(VideoReceiver& receiver, const std::vector<h264test::Unit>& units, size_t count)
{
    CaptureSink sink;
    receiver.setPreview(&sink);
    EXPECT_LT(units.size(), 64u);
    for (size_t i = 0; i < units.size(); ++i) {
        const bool last = i + 1 == units.size() || units[i + 1].timestamp != units[i].timestamp;
        EXPECT_TRUE(
            receiver.feedNal(units[i].bytes.constData(), unsigned(units[i].bytes.size()), units[i].timestamp, last))
            << "unit " << i;
    }
    ffmpegclip::settle(sink, count);
    receiver.setPreview(nullptr);
    return { sink.hashes, sink.stamps, sink.w, sink.h };
}

// The units of a clip's first pictures.
inline std::vector<h264test::Unit> firstPictures(const QString& clip, uint32_t pictures)
{
    std::vector<h264test::Unit> all = units(clip);
    all.erase(
        std::find_if(all.begin(), all.end(), [&](const h264test::Unit& u) { return u.timestamp >= pictures * kTicks; }),
        all.end());
    return all;
}

// Equal picture for picture; else where they part.
inline ::testing::AssertionResult samePictures(const std::vector<QByteArray>& got, const std::vector<QByteArray>& ref)
{
    for (size_t i = 0; i < std::min(got.size(), ref.size()); ++i)
        if (got[i] != ref[i])
            return ::testing::AssertionFailure()
                << "picture " << i << " differs (" << got.size() << " of " << ref.size() << " came)";
    if (got.size() != ref.size())
        return ::testing::AssertionFailure() << got.size() << " pictures came, " << ref.size() << " expected";
    return ::testing::AssertionSuccess();
}

class Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::tempDir("brenva-video-decoder");
        logPath = dir + "/log.txt";
        log_configure(3, logPath.c_str());
        setVideoDecoderChoice(1); // as at the program's start
    }
    void TearDown() override
    {
        if (!logPath.empty())
            log_configure(0, "");
    }

    QString log() const
    {
        log_flush();
        return QString::fromStdString(testsupport::readFile(logPath));
    }
    int lines(const QString& text) const { return int(log().count(text)); }

    std::string dir, logPath;
};

} // namespace decoderchoice
