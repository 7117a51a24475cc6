/*
 * Drives the test back end from a clock that moves only when a test advances it, so the number of
 * blocks and their time stamps are exact. A source or silence feeds the capture side, and the echo
 * sink copies each captured block to the output. One test calls runDue() itself, the other leaves
 * the work to the back end's thread and reads only the block counter while it runs.
 */
#include "audio/testbackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace brenva;

namespace
{

// Echoes each captured block into the next output block and keeps the time stamps.
class EchoSink : public AudioBlockSink
{
public:
    int AudioInputBuffer(int* buff, int size, qint64 ts) override
    {
        last.assign(buff, buff + size / 4);
        stamps.push_back(ts);
        return size;
    }
    int AudioOutputBuffer(int* buff, int size) override
    {
        // Sizes are in bytes, 4 to a sample. Before the first capture `last` is empty and the
        // buffer is left alone.
        for (int i = 0; i < size / 4 && i < static_cast<int>(last.size()); ++i)
            buff[i] = last[static_cast<size_t>(i)];
        return size;
    }
    std::vector<int32_t> last;
    std::vector<qint64> stamps;
};

} // namespace

TEST(TestBackend, ManualClockDeliversExactlyTheDueBlocks)
{
    ManualAudioClock clock;
    EchoSink sink;
    TestAudioBackend backend(sink, clock);
    backend.setSource([](int32_t* block, int frames, int channels, int64_t first) {
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                block[f * channels + c] = static_cast<int32_t>(first + f);
    });
    TestAudioBackend::Config cfg;
    cfg.frames = 480; // 10 ms at 48 kHz
    ASSERT_TRUE(backend.start(cfg, false));

    EXPECT_EQ(backend.runDue(), 0);
    clock.advanceUs(9999);
    EXPECT_EQ(backend.runDue(), 0);
    clock.advanceUs(1);
    EXPECT_EQ(backend.runDue(), 1);
    // The clock now stands at 45000 us, so the blocks ending at 20000, 30000 and 40000 are due.
    // Each is stamped with its own start, not with the time of the call.
    clock.advanceUs(35000);
    EXPECT_EQ(backend.runDue(), 3);
    EXPECT_EQ(backend.blocks(), 4);
    EXPECT_EQ(sink.stamps, (std::vector<qint64> { 0, 10000, 20000, 30000 }));

    auto out = backend.keptOutput();
    ASSERT_EQ(out.size(), 4u * 480 * 2);
    // Output frame i / 2 carries its own index from the very first block, which holds only if
    // capture is delivered before output in each cycle.
    for (size_t i = 0; i < out.size(); i += 2)
        EXPECT_EQ(out[i], static_cast<int32_t>(i / 2)) << i;
    backend.stop();
}

TEST(TestBackend, OwnThreadFollowsTheClockAndStopsWhileWaiting)
{
    ManualAudioClock clock;
    EchoSink sink;
    TestAudioBackend backend(sink, clock);
    TestAudioBackend::Config cfg;
    cfg.frames = 480;
    ASSERT_TRUE(backend.start(cfg, true));
    clock.advanceUs(50000);
    for (int i = 0; i < 200 && backend.blocks() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(backend.blocks(), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(backend.blocks(), 5); // time stands still, so does the back end
    backend.stop(); // returns although the thread waits for time that never comes
}
