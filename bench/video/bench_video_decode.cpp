// Time per 720p picture: our decoder (libavcodec with low delay, units handed in one by one
// from its ring thread, every picture converted to NV12 for the frame sink) against a plain
// libavcodec decode of the same pictures in this run. The stream is made once by ffmpeg
// (libx264, 1280x720, 60 pictures) in a temporary folder. Time is for all 60 pictures (wall
// time: our decoder works on its own thread); the ratio of the two lines is the figure.
//
//   bench_video_decode --benchmark_counters_tabular=true

#include "video/decoderpreviewif.h"
#include "video/h264decoder.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct Unit {
    std::vector<uint8_t> bytes; // header byte first, no start code
    bool last = false; // ends its picture
    uint32_t timestamp = 0;
};

struct Stream {
    std::vector<Unit> units;
    std::vector<std::vector<uint8_t>> pictures; // Annex B, one per picture
    int count = 0;
};

// Single-slice pictures from x264: every slice unit (types 1 and 5) ends a picture.
Stream makeStream()
{
    Stream s;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brenva-bench-video";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "720p.h264").string();
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v 60 "
                                "-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 30 -f h264 "
        + file;
    if (std::system(command.c_str()) != 0)
        return s;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);

    std::vector<size_t> starts; // first byte after each start code
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<uint8_t> picture;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        while (end > starts[k] && data[end - 1] == 0)
            --end; // the zero of a four-byte start code
        Unit u;
        u.bytes.assign(data.begin() + long(starts[k]), data.begin() + long(end));
        if (u.bytes.empty())
            continue;
        const int type = u.bytes[0] & 0x1F;
        u.last = type == 1 || type == 5;
        u.timestamp = uint32_t(s.count) * 3000;
        picture.insert(picture.end(), { 0, 0, 0, 1 });
        picture.insert(picture.end(), u.bytes.begin(), u.bytes.end());
        if (u.last) {
            picture.resize(picture.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            s.pictures.push_back(std::move(picture));
            picture.clear();
            ++s.count;
        }
        s.units.push_back(std::move(u));
    }
    return s;
}

const Stream& stream()
{
    static const Stream s = makeStream();
    return s;
}

// Counts the pictures; the conversion to NV12 has happened in the decoder by then.
class CountingSink final : public DecoderPreviewIF
{
public:
    void setFrameSize(int, int) override { }
    bool drawFrame(const uint8_t*, int, int, int, int, int64_t) override { return count(); }
    bool drawNV12Frame(const uint8_t* y, const uint8_t*, int, int64_t) override
    {
        benchmark::DoNotOptimize(y[0]);
        return count();
    }
    QGraphicsVideoItem* videoItem() override { return nullptr; }
    std::atomic<int> pictures { 0 };

private:
    bool count()
    {
        pictures.fetch_add(1);
        return true;
    }
};

void BM_OurDecoder(benchmark::State& state)
{
    const Stream& s = stream();
    if (s.count == 0) {
        state.SkipWithError("no stream (ffmpeg with libx264 missing?)");
        return;
    }
    for (auto _ : state) {
        H264Decoder decoder;
        CountingSink sink;
        decoder.setPreview(&sink);
        for (const Unit& u : s.units) {
            // The ring holds 64 units: wait for room as a network would pace them.
            while (!decoder.queueNal(u.bytes.data(), int(u.bytes.size()), u.timestamp, u.last))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sink.pictures.load() < s.count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (sink.pictures.load() < s.count) {
            state.SkipWithError("not every picture came out");
            return;
        }
        decoder.setPreview(nullptr);
    }
}

void BM_LibavcodecAlone(benchmark::State& state)
{
    const Stream& s = stream();
    if (s.count == 0) {
        state.SkipWithError("no stream (ffmpeg with libx264 missing?)");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = 0;
        avcodec_open2(c, codec, nullptr);
        int got = 0;
        for (const auto& p : s.pictures) {
            packet->data = const_cast<uint8_t*>(p.data());
            packet->size = int(p.size()) - AV_INPUT_BUFFER_PADDING_SIZE;
            if (avcodec_send_packet(c, packet) == 0)
                while (avcodec_receive_frame(c, frame) == 0) {
                    benchmark::DoNotOptimize(frame->data[0][0]);
                    ++got;
                }
        }
        avcodec_send_packet(c, nullptr);
        while (avcodec_receive_frame(c, frame) == 0)
            ++got;
        avcodec_free_context(&c);
        if (got != s.count) {
            state.SkipWithError("libavcodec gave a different number of pictures");
            break;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}

} // namespace

BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
