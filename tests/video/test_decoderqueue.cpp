// The unit queue both H.264 decoders share: a full ring refuses the new unit instead of
// overwriting unread ones, the delay holds units back, and the units of one picture reach the
// codec as one Annex B access unit.

#include "video/decoderqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace
{

struct Picture {
    std::vector<uint8_t> bytes;
    uint32_t timestamp = 0;
};

// Keeps what the queue hands on; the first picture waits until release() (a codec that is
// slow while the receiver goes on queueing).
class Codec
{
public:
    DecoderQueue::DecodePicture decode()
    {
        return [this](uint8_t* data, int length, uint32_t timestamp) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return !m_held; });
            pictures.push_back({ std::vector<uint8_t>(data, data + length), timestamp });
            m_changed.notify_all();
        };
    }
    void hold() { m_held = true; }
    void release()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    // Waits (at most 10 s) until count pictures came; what came.
    std::vector<Picture> waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return pictures.size() >= count; });
        return pictures;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    std::vector<Picture> pictures;
};

std::vector<uint8_t> unit(uint8_t header, int picture, int length = 5)
{
    std::vector<uint8_t> u(static_cast<size_t>(length), static_cast<uint8_t>(picture));
    u[0] = header;
    return u;
}

std::vector<uint8_t> annexB(std::initializer_list<std::vector<uint8_t>> units)
{
    std::vector<uint8_t> out;
    for (const auto& u : units) {
        out.insert(out.end(), { 0, 0, 0, 1 });
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

} // namespace

TEST(DecoderQueue, FullRingRefusesTheNewUnitAndLeavesTheUnreadOnesWhole)
{
    Codec codec;
    codec.hold();
    DecoderQueue queue;
    queue.start(codec.decode());
    // The entry being decoded stays unread until its decode returns, so 63 fit whatever the
    // decode thread has taken meanwhile.
    for (int i = 0; i < DecoderQueue::kEntries - 1; ++i) {
        const auto u = unit(0x41, i);
        ASSERT_TRUE(queue.queueNal(u.data(), int(u.size()), uint32_t(i), true)) << i;
    }
    const auto over = unit(0x41, 200);
    EXPECT_FALSE(queue.queueNal(over.data(), int(over.size()), 200, true));
    EXPECT_EQ(queue.droppedUnits(), 1u);

    codec.release();
    const std::vector<Picture> got = codec.waitFor(DecoderQueue::kEntries - 1);
    ASSERT_EQ(got.size(), size_t(DecoderQueue::kEntries - 1));
    for (int i = 0; i < DecoderQueue::kEntries - 1; ++i) {
        EXPECT_EQ(got[size_t(i)].timestamp, uint32_t(i));
        EXPECT_EQ(got[size_t(i)].bytes, annexB({ unit(0x41, i) })) << i;
    }
    // Room again once read.
    EXPECT_TRUE(queue.queueNal(over.data(), int(over.size()), 200, true));
    EXPECT_EQ(codec.waitFor(DecoderQueue::kEntries).back().bytes, annexB({ over }));
}

TEST(DecoderQueue, UnitsOfOnePictureReachTheCodecTogether)
{
    Codec codec;
    DecoderQueue queue(8);
    queue.start(codec.decode());
    const auto sps = unit(0x67, 1), pps = unit(0x68, 1), idr = unit(0x65, 1, 40);
    const auto slice2a = unit(0x41, 2), slice2b = unit(0x41, 3), slice3 = unit(0x41, 4);
    queue.queueNal(sps.data(), int(sps.size()), 3000, false);
    queue.queueNal(pps.data(), int(pps.size()), 3000, false);
    queue.queueNal(idr.data(), int(idr.size()), 3000, true); // marker: the picture is whole
    queue.queueNal(slice2a.data(), int(slice2a.size()), 6600, false);
    queue.queueNal(slice2b.data(), int(slice2b.size()), 6600, false); // its marker lost
    queue.queueNal(slice3.data(), int(slice3.size()), 10200, true); // a new time ends it
    const std::vector<Picture> got = codec.waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].timestamp, 3000u);
    EXPECT_EQ(got[0].bytes, annexB({ sps, pps, idr }));
    EXPECT_EQ(got[1].timestamp, 6600u);
    EXPECT_EQ(got[1].bytes, annexB({ slice2a, slice2b }));
    EXPECT_EQ(got[2].timestamp, 10200u);
    EXPECT_EQ(got[2].bytes, annexB({ slice3 }));
}

TEST(DecoderQueue, DelayHoldsUnitsBack)
{
    struct Case {
        unsigned ms, inEffect;
        int heldBack;
    };
    for (const Case c : { Case { 0, 231, 0 }, Case { 100, 231, 0 }, Case { 231, 231, 0 }, Case { 240, 240, 0 },
             Case { 264, 264, 1 }, Case { 1000, 1000, 23 } }) {
        Codec codec;
        DecoderQueue queue;
        EXPECT_EQ(queue.setDelay(c.ms), c.inEffect) << c.ms;
        queue.start(codec.decode());
        const int units = c.heldBack + 2;
        for (int i = 0; i < units; ++i) {
            const auto u = unit(0x41, i);
            queue.queueNal(u.data(), int(u.size()), uint32_t(i), true);
        }
        // Once the units beyond the held ones are decoded, the rest stay: the thread decodes
        // only while more than the held-back count wait.
        ASSERT_EQ(codec.waitFor(size_t(units - c.heldBack)).size(), size_t(units - c.heldBack)) << c.ms;
        queue.stop();
        EXPECT_EQ(codec.waitFor(0).size(), size_t(units - c.heldBack)) << c.ms;
    }
}

TEST(DecoderQueue, RefusesUnitsWhileStoppedAndUnitsTooLong)
{
    Codec codec;
    DecoderQueue queue;
    const auto u = unit(0x41, 1);
    EXPECT_FALSE(queue.queueNal(u.data(), int(u.size()), 0, true)) << "not started";
    queue.start(codec.decode());
    std::vector<uint8_t> longest(DecoderQueue::kEntryBytes - 4, 0x41);
    EXPECT_TRUE(queue.queueNal(longest.data(), int(longest.size()), 0, true));
    longest.push_back(0);
    EXPECT_FALSE(queue.queueNal(longest.data(), int(longest.size()), 1, true));
    EXPECT_FALSE(queue.queueNal(nullptr, 4, 2, true));
    EXPECT_FALSE(queue.queueNal(u.data(), 0, 2, true));
    EXPECT_EQ(codec.waitFor(1).size(), 1u);
    queue.stop();
    EXPECT_FALSE(queue.queueNal(u.data(), int(u.size()), 3, true)) << "stopped";
}
