#pragma once
// The control side of the fake NDI run-time the tests build (fake_ndi_runtime.cpp). The fake
// exports the entries the loader asks for and simulates, in-process, a source list, received
// audio frames, senders and receivers. Tests reach these controls through dlsym on the same
// library the code under test loaded, so both see one state.

#include <cstdint>
#include <type_traits>

extern "C" {
struct FakeNdiSenderState {
    int created; // senders created so far
    int destroyed;
    int alive;
    int clockAudio, clockVideo; // of the last one created
    char name[128];
    char metadata[512];
    int misuse; // calls on a sender or receiver that does not exist
};
struct FakeNdiVideo {
    int frames;
    int xres, yres, stride;
    uint32_t fourCC;
    int frameRateN, frameRateD;
};
struct FakeNdiReceiverState {
    int created, destroyed, alive;
    char source[128];
    char url[128];
    char name[128];
    int colorFormat, bandwidth;
    int outstandingFrames; // captured and not yet given back
    int largestConversion; // [values] the most one conversion wrote
};
}

// The controls, resolved from the loaded fake.
struct FakeNdiControls {
    void (*reset)();
    void (*setInitOk)(int ok);
    void (*setSources)(const char* const* names, const char* const* urls, int count);
    void (*setFailSender)(int fail);
    void (*setFailReceiver)(int fail);
    // Queues one received audio frame: planar floats, channels planes of samples each (copied);
    // planar may be null for a frame without data.
    void (*pushAudio)(int rate, int channels, int samples, const float* planar, int64_t timecode);
    void (*pushFrameType)(int type); // a frame that is not audio
    FakeNdiSenderState (*sender)();
    FakeNdiReceiverState (*receiver)();
    FakeNdiVideo (*video)();
    // The last video frame's bytes: copies up to cap and returns the size the frame had.
    int (*videoBytes)(uint8_t* out, int cap);
    // The audio sent so far, interleaved as it came, and its format.
    int (*sentAudio)(int32_t* out, int cap, int* channels, int* rate); // returns values
    int (*sentBlocks)();
};

#include <dlfcn.h>

// Resolves the controls of the fake at path (loading it, or finding it loaded). False when the
// library or a control is missing.
inline bool load_fake_ndi_controls(const char* path, FakeNdiControls& c)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return false;
    auto get = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(h, name));
        return slot != nullptr;
    };
    return get(c.reset, "fake_ndi_reset") && get(c.setInitOk, "fake_ndi_set_init_ok")
        && get(c.setSources, "fake_ndi_set_sources") && get(c.setFailSender, "fake_ndi_set_fail_sender")
        && get(c.setFailReceiver, "fake_ndi_set_fail_receiver") && get(c.pushAudio, "fake_ndi_push_audio")
        && get(c.pushFrameType, "fake_ndi_push_frame_type") && get(c.sender, "fake_ndi_sender")
        && get(c.receiver, "fake_ndi_receiver") && get(c.video, "fake_ndi_video")
        && get(c.videoBytes, "fake_ndi_video_bytes") && get(c.sentAudio, "fake_ndi_sent_audio")
        && get(c.sentBlocks, "fake_ndi_sent_blocks");
}
