/*
 * Cuts time into blocks of equal length and, as each block ends, gives the sink its input and then
 * asks it for output. The same block routine runs either on an own thread that sleeps on the clock
 * or in the caller through runDue(). Block times derive from the start time and the block count,
 * and atomic counters let another thread follow progress while blocks run.
 */
#include "audio/testbackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace brenva
{

int64_t SteadyAudioClock::nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A wake() that comes before the wait is remembered in woken_ and ends the next wait at once; each
// wait uses it up. A wake counts as early even if the deadline has passed too.
bool SteadyAudioClock::waitUntilUs(int64_t t)
{
    std::unique_lock<std::mutex> lk(m_);
    auto deadline = std::chrono::steady_clock::time_point(std::chrono::microseconds(t));
    cv_.wait_until(lk, deadline, [this] { return woken_; });
    bool early = woken_;
    woken_ = false;
    return !early;
}

void SteadyAudioClock::wake()
{
    std::lock_guard<std::mutex> lk(m_);
    woken_ = true;
    cv_.notify_all();
}

int64_t ManualAudioClock::nowUs()
{
    std::lock_guard<std::mutex> lk(m_);
    return now_;
}

bool ManualAudioClock::waitUntilUs(int64_t t)
{
    std::unique_lock<std::mutex> lk(m_);
    // There is no timeout: only advanceUs() or wake() ends this wait. Unlike the steady clock,
    // reaching t wins over a simultaneous wake.
    cv_.wait(lk, [&] { return now_ >= t || woken_; });
    bool early = woken_ && now_ < t;
    woken_ = false;
    return !early;
}

void ManualAudioClock::wake()
{
    std::lock_guard<std::mutex> lk(m_);
    woken_ = true;
    cv_.notify_all();
}

void ManualAudioClock::advanceUs(int64_t dt)
{
    std::lock_guard<std::mutex> lk(m_);
    now_ += dt;
    cv_.notify_all();
}

TestAudioBackend::TestAudioBackend(AudioBlockSink& sink, AudioClock& clock)
    : sink_(sink)
    , clock_(clock)
{
}

TestAudioBackend::~TestAudioBackend()
{
    stop();
}

bool TestAudioBackend::start(const Config& config, bool ownThread)
{
    if (running_.load() || config.rate <= 0 || config.frames <= 0 || config.inputChannels < 0
        || config.outputChannels < 0)
        return false;
    cfg_ = config;
    // At least one channel is allocated, so the buffers are not empty when a direction has no
    // channels.
    in_.assign(static_cast<size_t>(cfg_.frames) * std::max(cfg_.inputChannels, 1), 0);
    out_.assign(static_cast<size_t>(cfg_.frames) * std::max(cfg_.outputChannels, 1), 0);
    kept_.assign(static_cast<size_t>(cfg_.keepOutputFrames) * std::max(cfg_.outputChannels, 1), 0);
    keptSamples_.store(0);
    blocks_.store(0);
    startUs_ = clock_.nowUs();
    // This must precede the thread, whose loop would otherwise end at its first test.
    running_.store(true);
    if (ownThread) {
        thread_ = std::thread([this] {
            while (running_.load(std::memory_order_acquire)) {
                if (!clock_.waitUntilUs(blockEndUs(blocks_.load() + 1)))
                    continue; // woken: look at running_ again
                if (running_.load(std::memory_order_acquire))
                    runBlock();
            }
        });
    }
    return true;
}

void TestAudioBackend::stop()
{
    if (!running_.exchange(false))
        return;
    if (thread_.joinable()) {
        // The flag is already false, so the woken thread leaves its loop. Without the wake, join()
        // could wait forever on a manual clock.
        clock_.wake();
        thread_.join();
    }
}

int64_t TestAudioBackend::blockEndUs(int64_t block) const
{
    // Multiplying before dividing keeps rounding from adding up: with 512 frames at 44100 Hz,
    // block 3 ends at 34829 us, while three rounded blocks would give 34827.
    return startUs_ + block * cfg_.frames * 1000000 / cfg_.rate;
}

int TestAudioBackend::runDue()
{
    int n = 0;
    const int64_t now = clock_.nowUs();
    // A clock moved by 35 ms with 10 ms blocks yields three blocks here; the rest stays due for
    // later.
    while (running_.load() && blockEndUs(blocks_.load() + 1) <= now) {
        runBlock();
        ++n;
    }
    return n;
}

// The back end's audio thread (or the caller's in runDue()).
void TestAudioBackend::runBlock()
{
    const int64_t block = blocks_.load(std::memory_order_relaxed);
    const int64_t firstFrame = block * cfg_.frames;
    if (source_)
        source_(in_.data(), cfg_.frames, cfg_.inputChannels, firstFrame);
    const int64_t ts = blockEndUs(block); // capture time of the block's first frame
    lastTimestamp_.store(ts, std::memory_order_relaxed);
    if (cfg_.inputChannels > 0)
        sink_.AudioInputBuffer(in_.data(), cfg_.frames * cfg_.inputChannels * 4, ts);
    if (cfg_.outputChannels > 0) {
        std::memset(out_.data(), 0, out_.size() * 4);
        int got = sink_.AudioOutputBuffer(out_.data(), cfg_.frames * cfg_.outputChannels * 4);
        int64_t have = keptSamples_.load(std::memory_order_relaxed);
        // A negative answer counts as nothing, and once kept_ is full further output is discarded.
        int64_t take = std::min<int64_t>(std::max(got, 0) / 4, static_cast<int64_t>(kept_.size()) - have);
        if (take > 0) {
            std::memcpy(kept_.data() + have, out_.data(), static_cast<size_t>(take) * 4);
            // The release order makes the copied samples visible to keptOutput() before the count
            // that covers them.
            keptSamples_.store(have + take, std::memory_order_release);
        }
    }
    // The count rises last, so blocks() includes a block only after the sink has handled it.
    blocks_.store(block + 1, std::memory_order_release);
}

std::vector<int32_t> TestAudioBackend::keptOutput() const
{
    int64_t n = keptSamples_.load(std::memory_order_acquire);
    return std::vector<int32_t>(kept_.begin(), kept_.begin() + n);
}

} // namespace brenva
