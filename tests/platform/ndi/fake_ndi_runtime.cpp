// A stand-in for the NDI run-time: exports the entries our loader asks for, with the layouts
// of platform/ndi/ndiruntime.h, and simulates everything in-process. Built in variants: one
// without the loader entry (another run-time generation) and one that lacks a function.

#include "platform/ndi/fakendi.h"
#include "platform/ndi/ndiruntime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace brenva::ndi;

// C linkage keeps the names unmangled, so dlsym finds them as written, and default visibility
// exports them even in a build that hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// One entry of the receive queue. A frame pushed by type alone uses only type; the other fields
// keep their defaults.
struct QueuedFrame {
    int type = FrameAudio;
    int rate = 0, channels = 0, samples = 0;
    int64_t timecode = 0;
    bool hasData = false;
    std::vector<float> planar;
};

struct Sender {
    bool clockAudio = false;
    // When the next block is due on a clocked sender. The clock's zero point stands for "nothing
    // sent yet".
    std::chrono::steady_clock::time_point next {};
};

struct State {
    std::mutex lock;
    std::condition_variable arrived;
    bool initOk = true;
    std::vector<std::string> names, urls;
    // Each entry points into the strings of names and urls, so those must not change while sources
    // is in use.
    std::vector<Source> sources;
    bool failSender = false, failReceiver = false;
    std::deque<QueuedFrame> queue;
    // Handles that are alive now. Calls are checked against these lists before a handle is
    // followed.
    std::vector<Sender*> senders;
    std::vector<void*> receivers;
    FakeNdiSenderState senderState {};
    FakeNdiReceiverState receiverState {};
    FakeNdiVideo video {};
    std::vector<uint8_t> videoBytes;
    // Interleaved values of the blocks sent since the last reset, up to the cap set where they are
    // appended.
    std::vector<int32_t> sent;
    int sentChannels = 0, sentRate = 0, sentBlocks = 0;
};

State& state()
{
    // Built on first use, which C++ makes thread-safe, and shared by the NDI entries and the test
    // controls of this loaded library.
    static State s;
    return s;
}

void copyText(char* dst, size_t cap, const char* src)
{
    // A null text becomes an empty one, and a text too long for dst is cut but still terminated.
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Bytes in a video frame, worked out from its header because the frame carries no size of its own.
// A stride of zero or less means packed rows of 2 bytes per pixel.
size_t videoSize(const VideoFrameV2& f)
{
    const size_t stride = f.lineStride > 0 ? static_cast<size_t>(f.lineStride) : static_cast<size_t>(f.xres) * 2;
    const size_t rows = static_cast<size_t>(f.yres);
    // These 4:2:0 formats add half as many rows of colour, rounded up for odd heights. NV12 at
    // 1920x1080 with stride 1920 takes 2073600 + 1036800 = 3110400 bytes.
    if (f.fourCC == kFourccNV12 || f.fourCC == kFourccI420 || f.fourCC == kFourccYV12)
        return stride * rows + stride * ((rows + 1) / 2);
    return stride * rows;
}

} // namespace

#ifndef FAKE_NDI_NO_LOADER
EXPORT const void* NDIlib_v4_load()
{
    static int table;
    // Only a non-null address: a single int lies behind it, not a table of functions, so callers
    // must look up each entry by name.
    return &table;
}
#endif

EXPORT bool NDIlib_initialize()
{
    return state().initOk;
}

EXPORT FindInstance NDIlib_find_create_v2(const FindCreate*)
{
    static int finder;
    return &finder;
}

EXPORT bool NDIlib_find_wait_for_sources(FindInstance, uint32_t)
{
    // Reports sources at once without waiting out the timeout, which keeps tests fast.
    return true;
}

EXPORT const Source* NDIlib_find_get_current_sources(FindInstance, uint32_t* count)
{
    State& s = state();
    std::lock_guard l(s.lock);
    *count = static_cast<uint32_t>(s.sources.size());
    // The array stays owned by the fake and is valid until the sources are set again or reset.
    return s.sources.empty() ? nullptr : s.sources.data();
}

EXPORT SendInstance NDIlib_send_create(const SendCreate* c)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (s.failSender)
        return nullptr;
    auto* snd = new Sender;
    snd->clockAudio = c->clockAudio;
    s.senders.push_back(snd);
    s.senderState.created++;
    s.senderState.alive++;
    s.senderState.clockAudio = c->clockAudio;
    s.senderState.clockVideo = c->clockVideo;
    copyText(s.senderState.name, sizeof s.senderState.name, c->ndiName);
    return snd;
}

// The caller must hold the lock. Only the pointer's value is compared, so a handle already
// destroyed is counted as misuse without being read.
static bool liveSender(State& s, void* p)
{
    if (std::find(s.senders.begin(), s.senders.end(), p) != s.senders.end())
        return true;
    s.senderState.misuse++;
    return false;
}

EXPORT void NDIlib_send_destroy(SendInstance p)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (!liveSender(s, p))
        return;
    s.senders.erase(std::find(s.senders.begin(), s.senders.end(), p));
    delete static_cast<Sender*>(p);
    s.senderState.destroyed++;
    s.senderState.alive--;
}

EXPORT void NDIlib_send_add_connection_metadata(SendInstance p, const MetadataFrame* m)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (liveSender(s, p))
        copyText(s.senderState.metadata, sizeof s.senderState.metadata, m->data);
}

EXPORT RecvInstance NDIlib_recv_create_v3(const RecvCreateV3* c)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (s.failReceiver)
        return nullptr;
    // The int is never used; allocating it gives each receiver an address of its own to serve as
    // handle.
    void* r = new int(0);
    s.receivers.push_back(r);
    FakeNdiReceiverState& st = s.receiverState;
    st.created++;
    st.alive++;
    copyText(st.source, sizeof st.source, c->sourceToConnectTo.ndiName);
    copyText(st.url, sizeof st.url, c->sourceToConnectTo.urlAddress);
    copyText(st.name, sizeof st.name, c->ndiRecvName);
    st.colorFormat = c->colorFormat;
    st.bandwidth = c->bandwidth;
    return r;
}

static bool liveReceiver(State& s, void* p)
{
    if (std::find(s.receivers.begin(), s.receivers.end(), p) != s.receivers.end())
        return true;
    // One misuse counter, kept in the sender state, covers receivers as well.
    s.senderState.misuse++;
    return false;
}

EXPORT void NDIlib_recv_destroy(RecvInstance p)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (!liveReceiver(s, p))
        return;
    s.receivers.erase(std::find(s.receivers.begin(), s.receivers.end(), p));
    delete static_cast<int*>(p);
    s.receiverState.destroyed++;
    s.receiverState.alive--;
}

#ifndef FAKE_NDI_NO_CAPTURE
// Takes the oldest queued frame, or waits up to ms for one. The wait releases the lock, so a test
// thread can push meanwhile; a timeout gives FrameNone.
EXPORT FrameType NDIlib_recv_capture_v2(RecvInstance p, VideoFrameV2*, AudioFrameV2* audio, MetadataFrame*, uint32_t ms)
{
    State& s = state();
    std::unique_lock l(s.lock);
    if (!liveReceiver(s, p))
        return FrameError;
    if (!s.arrived.wait_for(l, std::chrono::milliseconds(ms), [&] { return !s.queue.empty(); }))
        return FrameNone;
    QueuedFrame q = std::move(s.queue.front());
    s.queue.pop_front();
    // Other frames deliver only their type: no output is filled and nothing has to be freed.
    if (q.type != FrameAudio)
        return static_cast<FrameType>(q.type);
    // The samples move to the heap so that they outlive the queue entry; the caller owns them
    // until it calls NDIlib_recv_free_audio_v2.
    auto* copy = q.hasData ? new std::vector<float>(std::move(q.planar)) : nullptr;
    *audio = {};
    audio->sampleRate = q.rate;
    audio->channels = q.channels;
    audio->samples = q.samples;
    audio->timecode = q.timecode;
    audio->data = copy ? copy->data() : nullptr;
    // Distance between planes in bytes, 4 per float: with 480 samples, channel 1 starts 1920 bytes
    // after channel 0.
    audio->channelStride = q.samples * 4;
    audio->metadata = reinterpret_cast<const char*>(copy); // the fake's own handle for freeing
    s.receiverState.outstandingFrames++;
    return FrameAudio;
}
#endif

EXPORT void NDIlib_recv_free_audio_v2(RecvInstance p, const AudioFrameV2* audio)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (!liveReceiver(s, p))
        return;
    // Needs the metadata pointer exactly as capture set it. For a frame without data it is null,
    // and deleting null does nothing.
    delete reinterpret_cast<std::vector<float>*>(const_cast<char*>(audio->metadata));
    s.receiverState.outstandingFrames--;
}

// Reads referenceLevel from dst and fills in the rest. dst->data must have room for samples times
// channels values, and src->data must be present if there are any.
EXPORT void NDIlib_util_audio_to_interleaved_32s_v2(const AudioFrameV2* src, AudioFrameInterleaved32s* dst)
{
    // The level in dB sets which float is full scale: at 0 dB it is 1.0, at 20 dB it is 10.0, as
    // the scale is then a tenth.
    const double scale = 2147483648.0 / std::pow(10.0, dst->referenceLevel / 20.0);
    for (int i = 0; i < src->samples; ++i)
        for (int c = 0; c < src->channels; ++c) {
            const float* plane = reinterpret_cast<const float*>(
                reinterpret_cast<const uint8_t*>(src->data) + static_cast<size_t>(c) * src->channelStride);
            // Clamped in double, which holds both limits exactly; full scale would otherwise be
            // 2147483648, one more than an int32_t can take.
            const double v = std::clamp(plane[i] * scale, -2147483648.0, 2147483647.0);
            dst->data[static_cast<size_t>(i) * src->channels + c] = static_cast<int32_t>(v);
        }
    dst->sampleRate = src->sampleRate;
    dst->channels = src->channels;
    dst->samples = src->samples;
    dst->timecode = src->timecode;
    State& s = state();
    std::lock_guard l(s.lock);
    s.receiverState.largestConversion = std::max(s.receiverState.largestConversion, src->samples * src->channels);
}

EXPORT void NDIlib_util_send_send_audio_interleaved_32s(SendInstance p, const AudioFrameInterleaved32s* f)
{
    State& s = state();
    std::chrono::steady_clock::time_point until {};
    {
        std::lock_guard l(s.lock);
        if (!liveSender(s, p))
            return;
        auto* snd = static_cast<Sender*>(p);
        // Negative counts are raised to zero first, since they would turn into huge sizes.
        const size_t n = static_cast<size_t>(std::max(0, f->samples)) * std::max(0, f->channels);
        // Room for 30 seconds of 8 channels at 48 kHz. A block that would go beyond it is left out
        // whole, yet still counted in sentBlocks.
        if (s.sent.size() + n <= 48000 * 8 * 30)
            s.sent.insert(s.sent.end(), f->data, f->data + n);
        s.sentChannels = f->channels;
        s.sentRate = f->sampleRate;
        s.sentBlocks++;
        if (snd->clockAudio && f->sampleRate > 0) {
            // A clocked sender holds the caller for the block's duration.
            const auto now = std::chrono::steady_clock::now();
            // A first block, or one more than 100 ms late, restarts the schedule from now. Smaller
            // delays are kept and made up by shorter waits, so the average rate holds.
            if (snd->next < now - std::chrono::milliseconds(100))
                snd->next = now;
            // 480 samples at 48000 Hz move the due time on by 10000 microseconds. The product is
            // taken in 64 bits, as a few thousand samples times a million overflow an int.
            snd->next += std::chrono::microseconds(static_cast<int64_t>(f->samples) * 1000000 / f->sampleRate);
            until = snd->next;
        }
    }
    // Sleeps after the lock is released, so receivers and controls go on working while this sender
    // is held.
    if (until != std::chrono::steady_clock::time_point {})
        std::this_thread::sleep_until(until);
}

EXPORT void NDIlib_send_send_video_v2(SendInstance p, const VideoFrameV2* f)
{
    State& s = state();
    std::lock_guard l(s.lock);
    if (!liveSender(s, p))
        return;
    s.video.frames++;
    s.video.xres = f->xres;
    s.video.yres = f->yres;
    s.video.stride = f->lineStride;
    s.video.fourCC = f->fourCC;
    s.video.frameRateN = f->frameRateN;
    s.video.frameRateD = f->frameRateD;
    // Copies the bytes, so a test can read them after the sender has reused its buffer.
    s.videoBytes.assign(f->data, f->data + videoSize(*f));
}

// ---- controls -------------------------------------------------------------------------------

EXPORT void fake_ndi_reset()
{
    State& s = state();
    std::lock_guard l(s.lock);
    // Frees senders a test left open; using such a handle afterwards counts as misuse.
    for (Sender* p : s.senders)
        delete p;
    s.senders.clear();
    s.initOk = true;
    s.names.clear();
    s.urls.clear();
    s.sources.clear();
    s.failSender = s.failReceiver = false;
    s.queue.clear();
    s.senderState = {};
    s.receiverState = {};
    s.video = {};
    s.videoBytes.clear();
    s.sent.clear();
    s.sentChannels = s.sentRate = s.sentBlocks = 0;
}

EXPORT void fake_ndi_set_init_ok(int ok)
{
    state().initOk = ok != 0;
}

EXPORT void fake_ndi_set_sources(const char* const* names, const char* const* urls, int count)
{
    State& s = state();
    std::lock_guard l(s.lock);
    // Both lists are complete before any c_str() is taken: growing them later could move the
    // strings and leave sources pointing at freed memory.
    s.names.assign(names, names + count);
    s.urls.assign(urls, urls + count);
    s.sources.clear();
    for (int i = 0; i < count; ++i)
        s.sources.push_back({ s.names[i].c_str(), s.urls[i].c_str() });
}

EXPORT void fake_ndi_set_fail_sender(int fail)
{
    state().failSender = fail != 0;
}

EXPORT void fake_ndi_set_fail_receiver(int fail)
{
    state().failReceiver = fail != 0;
}

EXPORT void fake_ndi_push_audio(int rate, int channels, int samples, const float* planar, int64_t timecode)
{
    State& s = state();
    QueuedFrame q;
    q.rate = rate;
    q.channels = channels;
    q.samples = samples;
    q.timecode = timecode;
    // Remembered apart from the samples, so that a frame of zero samples with a buffer differs
    // from one without data.
    q.hasData = planar != nullptr;
    if (planar)
        q.planar.assign(planar, planar + static_cast<size_t>(channels) * samples);
    // The samples are copied before the lock is taken, so a large frame does not hold up a
    // capture.
    std::lock_guard l(s.lock);
    s.queue.push_back(std::move(q));
    s.arrived.notify_all();
}

EXPORT void fake_ndi_push_frame_type(int type)
{
    State& s = state();
    QueuedFrame q;
    q.type = type;
    std::lock_guard l(s.lock);
    s.queue.push_back(std::move(q));
    s.arrived.notify_all();
}

EXPORT FakeNdiSenderState fake_ndi_sender()
{
    // Returns a copy made under the lock, so the fields belong together; later calls do not change
    // it.
    std::lock_guard l(state().lock);
    return state().senderState;
}

EXPORT FakeNdiReceiverState fake_ndi_receiver()
{
    std::lock_guard l(state().lock);
    return state().receiverState;
}

EXPORT FakeNdiVideo fake_ndi_video()
{
    std::lock_guard l(state().lock);
    return state().video;
}

EXPORT int fake_ndi_video_bytes(uint8_t* out, int cap)
{
    State& s = state();
    std::lock_guard l(s.lock);
    std::memcpy(out, s.videoBytes.data(), std::min<size_t>(static_cast<size_t>(cap), s.videoBytes.size()));
    // The full size even if cap was smaller, so a caller can tell that its copy was cut.
    return static_cast<int>(s.videoBytes.size());
}

EXPORT int fake_ndi_sent_audio(int32_t* out, int cap, int* channels, int* rate)
{
    State& s = state();
    std::lock_guard l(s.lock);
    // cap and the result count values, not bytes. With out null, only the format and the total are
    // reported.
    const size_t n = std::min<size_t>(static_cast<size_t>(cap), s.sent.size());
    if (out)
        std::memcpy(out, s.sent.data(), n * 4);
    *channels = s.sentChannels;
    *rate = s.sentRate;
    return static_cast<int>(s.sent.size());
}

EXPORT int fake_ndi_sent_blocks()
{
    std::lock_guard l(state().lock);
    return state().sentBlocks;
}
