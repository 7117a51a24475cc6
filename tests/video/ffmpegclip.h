#pragma once
// H.264 clips made by ffmpeg for the receiving tests, ffmpeg's own decode of them as framemd5
// hashes, and the wait for a capture sink's pictures to stop coming.

#include "capturesink.h"
#include "common/run_tool.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ffmpegclip
{

// A moving test picture at 25 pictures/s, a key frame every 25 pictures, no B-frames; x264:
// more ":key=value" encoder settings.
inline QString make(
    const std::string& dir, const QString& x264 = QString(), const QString& size = "320x240", int seconds = 3)
{
    const QString path = QString::fromStdString(dir) + QStringLiteral("/clip.h264");
    const testtool::Result r
        = testtool::run(QStringLiteral("ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                       "testsrc2=size=%1:rate=25 -t %2 -c:v libx264 -preset ultrafast "
                                       "-bf 0 -g 25 -pix_fmt yuv420p -x264-params scenecut=0%3 %4")
                            .arg(size)
                            .arg(seconds)
                            .arg(x264, testtool::quoted(path)));
    EXPECT_EQ(r.exit, 0) << r.out;
    return path;
}

inline std::vector<QByteArray> referenceMd5(const QString& stream)
{
    const testtool::Result r
        = testtool::run(QStringLiteral("ffmpeg -hide_banner -loglevel error -i %1 -f framemd5 -pix_fmt yuv420p -")
                            .arg(testtool::quoted(stream)));
    std::vector<QByteArray> hashes;
    for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        hashes.push_back(line.split(',').last().trimmed());
    }
    return hashes;
}

// ffmpeg sends the clip in real time as H.264 over RTP to a loopback port.
inline testtool::Result sendRtp(const QString& clip, int port)
{
    return testtool::run(QStringLiteral("ffmpeg -hide_banner -loglevel error -re -i %1 -c copy -f rtp "
                                        "rtp://127.0.0.1:%2")
                             .arg(testtool::quoted(clip))
                             .arg(port),
        40);
}

// Waits until the sink got count pictures (0: any), or no new one came for 500 ms; at most 10 s.
inline void settle(CaptureSink& sink, size_t count = 0)
{
    size_t last = 0;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = sink.count();
        if ((count > 0 && now >= count) || (now == last && i >= 5 && now > 0))
            return;
        last = now;
    }
}

} // namespace ffmpegclip
