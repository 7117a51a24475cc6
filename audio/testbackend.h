#pragma once
// A back end without any audio server, for tests: it hands blocks to the sink as a sound card
// would, paced by a clock the test controls. With a ManualAudioClock, time moves only when the
// test advances it, so every block boundary is deterministic.

#include "audio/audioblocksink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brenva
{

class AudioClock
{
public:
    virtual ~AudioClock() = default;
    virtual int64_t nowUs() = 0; // [us]
    // Blocks until nowUs() >= t or wake() was called; false when woken early.
    virtual bool waitUntilUs(int64_t t) = 0;
    virtual void wake() = 0;
};

class SteadyAudioClock final : public AudioClock
{
public:
    int64_t nowUs() override;
    bool waitUntilUs(int64_t t) override;
    void wake() override;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

class ManualAudioClock final : public AudioClock
{
public:
    int64_t nowUs() override;
    bool waitUntilUs(int64_t t) override;
    void wake() override;
    void advanceUs(int64_t dt); // [us]

private:
    std::mutex m_;
    std::condition_variable cv_;
    int64_t now_ = 0; // [us]
    bool woken_ = false;
};

class TestAudioBackend
{
public:
    struct Config {
        int rate = 48000; // [Hz]
        int inputChannels = 2;
        int outputChannels = 2;
        int frames = 480; // [frames] per block
        int keepOutputFrames = 48000; // [frames] of output kept for the test to read
    };
    // Fills one captured block: interleaved, firstFrame counts from the start.
    using Source = std::function<void(int32_t* block, int frames, int channels, int64_t firstFrame)>;

    TestAudioBackend(AudioBlockSink& sink, AudioClock& clock);
    ~TestAudioBackend();

    void setSource(Source source) { source_ = std::move(source); } // before start
    // Allocates every buffer; with a thread the blocks are delivered as the clock runs,
    // without one the test calls runDue().
    bool start(const Config& config, bool ownThread);
    void stop();
    // Delivers every block whose end the clock has passed; returns how many. Caller's thread.
    int runDue();

    int64_t blocks() const { return blocks_.load(std::memory_order_acquire); }
    // Output kept so far (interleaved 32-bit), up to keepOutputFrames.
    std::vector<int32_t> keptOutput() const;
    int64_t lastTimestampUs() const { return lastTimestamp_.load(std::memory_order_relaxed); } // [us]

private:
    void runBlock();
    int64_t blockEndUs(int64_t block) const;

    AudioBlockSink& sink_;
    AudioClock& clock_;
    Source source_;
    Config cfg_;
    int64_t startUs_ = 0;
    std::vector<int32_t> in_, out_;
    std::vector<int32_t> kept_;
    std::atomic<int64_t> keptSamples_ { 0 };
    std::atomic<int64_t> blocks_ { 0 };
    std::atomic<int64_t> lastTimestamp_ { 0 };
    std::atomic<bool> running_ { false };
    std::thread thread_;
};

} // namespace brenva
