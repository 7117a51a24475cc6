#pragma once
// The simulated DeckLink card as the output tests use it, pictures to feed it and the placement
// as the output is to do it, written the slow and obvious way.

#include "platform/decklink/decklinkapi.h"
#include "platform/decklink/fakedecklink.h"
#include "video/decklinkoutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace decklinkcard
{

using brenva::decklink::fourcc;

inline std::string libraryPath()
{
    const char* dir = std::getenv("BRENVA_DECKLINK_DIR");
    return std::string(dir ? dir : "") + "/libDeckLinkAPI.so";
}

// An NV12 picture whose bytes differ from picture to picture.
struct Picture {
    int width = 0, height = 0, pitch = 0;
    std::vector<uint8_t> y, uv;
    Picture(int w, int h, int n, int p = 0)
        : width(w)
        , height(h)
        , pitch(p > 0 ? p : w)
        , y(size_t(pitch) * size_t(h))
        , uv(size_t(pitch) * size_t((h + 1) / 2))
    {
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t(i * 7 + size_t(n) * 13 + 1);
        for (size_t i = 0; i < uv.size(); ++i)
            uv[i] = uint8_t(i * 3 + size_t(n) * 5 + 2);
    }
};

// A black UYVY frame.
inline std::vector<uint8_t> black(int w, int h)
{
    std::vector<uint8_t> f(size_t(w) * 2 * size_t(h));
    for (size_t i = 0; i < f.size(); i += 2) {
        f[i] = 0x80;
        f[i + 1] = 0x00;
    }
    return f;
}

// The placement byte by byte: luma to the odd bytes, each chroma row to two frame rows, the
// picture centred (x0 even, so that pixel pairs stay U Y V Y groups).
inline void reference(
    std::vector<uint8_t>& f, int fw, int fh, const uint8_t* y, const uint8_t* uv, int width, int height, int pitch)
{
    const int w = std::min(width, fw), h = std::min(height, fh);
    const int x0 = ((fw - w) / 2) / 2 * 2, y0 = (fh - h) / 2;
    auto at = [&](int row, int byte) -> uint8_t& { return f[size_t(row) * size_t(fw) * 2 + size_t(byte)]; };
    if (!uv) {
        for (int r = 0; r < h; ++r)
            for (int p = 0; p < w / 2; ++p) {
                const uint8_t* s = y + size_t(r) * 2 * size_t(pitch) + 4 * size_t(p);
                at(y0 + r, 2 * x0 + 4 * p) = s[1];
                at(y0 + r, 2 * x0 + 4 * p + 1) = s[0];
                at(y0 + r, 2 * x0 + 4 * p + 2) = s[3];
                at(y0 + r, 2 * x0 + 4 * p + 3) = s[2];
            }
        return;
    }
    for (int r = 0; r < h; ++r)
        for (int i = 0; i < w; ++i)
            at(y0 + r, 2 * x0 + 2 * i + 1) = y[size_t(r) * size_t(pitch) + size_t(i)];
    for (int c = 0; c < (h + 1) / 2; ++c)
        for (int p = 0; p < w / 2; ++p)
            for (int row : { y0 + 2 * c, y0 + 2 * c + 1 }) {
                if (row >= fh)
                    continue;
                at(row, 2 * x0 + 4 * p) = uv[size_t(c) * size_t(pitch) + 2 * size_t(p)];
                at(row, 2 * x0 + 4 * p + 2) = uv[size_t(c) * size_t(pitch) + 2 * size_t(p) + 1];
            }
}

// The hash the simulated card keeps of a shown frame (64-bit FNV-1a of its bytes).
inline uint64_t frameHash(const std::vector<uint8_t>& b)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Polls until done() or the time is up; true when done.
template <typename F> bool waitFor(F done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Card : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(resolveFakeDeckLink(libraryPath(), card)) << libraryPath();
        card.reset();
    }
    void TearDown() override
    {
        stopDeckLinkOutput();
        // The card's thread ends after the output let go of it.
        EXPECT_TRUE(waitFor([&] {
            const FakeDeckLinkStats s = card.stats();
            return s.cardThreads == 0 && s.outputs == 0 && s.frames == 0;
        })) << "the output let go of everything";
        const FakeDeckLinkStats s = card.stats();
        EXPECT_EQ(s.iterators + s.devices + s.modeObjects, 0);
        card.reset();
    }
    std::vector<FakeDeckLinkShown> shown()
    {
        std::vector<FakeDeckLinkShown> v(4096);
        v.resize(size_t(std::min(card.shown(v.data(), int(v.size())), int(v.size()))));
        return v;
    }
    std::vector<uint8_t> distinct(int i)
    {
        std::vector<uint8_t> b(size_t(card.shownBytes(i, nullptr, 0)));
        card.shownBytes(i, b.data(), int(b.size()));
        return b;
    }
    FakeDeckLinkControls card {};
};

} // namespace decklinkcard
