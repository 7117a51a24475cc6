#pragma once
// A frame sink for tests: keeps the MD5 of every picture as ffmpeg's framemd5 computes it for
// yuv420p, so received pictures can be compared with ffmpeg's own decode of the same stream.

#include "video/decoderpreviewif.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <mutex>
#include <vector>

// The MD5 of an NV12 picture taken as yuv420p: the luma rows, then the U and the V plane.
inline QByteArray nv12Md5(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int w, int h)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int r = 0; r < h; ++r)
        md5.addData(QByteArrayView(y + r * bytesPerLine, w));
    QByteArray plane(w / 2, 0);
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < h / 2; ++r) {
            for (int i = 0; i < w / 2; ++i)
                plane[i] = char(uv[r * bytesPerLine + 2 * i + c]);
            md5.addData(plane);
        }
    return md5.result().toHex();
}

class CaptureSink final : public DecoderPreviewIF
{
public:
    void setFrameSize(int width, int height) override
    {
        std::lock_guard<std::mutex> g(lock);
        w = width;
        h = height;
    }
    bool drawFrame(const uint8_t*, int, int, int, int, int64_t) override { return false; }
    bool drawNV12Frame(const uint8_t* y, const uint8_t* uv, int bytesPerLine, int64_t timestamp) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (w <= 0)
            return false;
        if (timestamp < skipUntil.load())
            return true; // the view's skip rule
        skipUntil.store(-1);
        hashes.push_back(nv12Md5(y, uv, bytesPerLine, w, h));
        stamps.push_back(timestamp);
        return true;
    }
    QGraphicsVideoItem* videoItem() override { return nullptr; }

    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return hashes.size();
    }

    std::mutex lock;
    int w = 0, h = 0;
    std::vector<QByteArray> hashes;
    std::vector<int64_t> stamps;
};
