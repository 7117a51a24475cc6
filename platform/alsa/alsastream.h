#pragma once
// Exclusive streaming on an ALSA PCM: one configured PCM per direction and one loop thread that
// drives both, reading a block, handing it to the client and rendering as many frames back.
//
// Threads: open/close/start/stop/failed run on the owner's thread; the client's callbacks run on
// the loop thread, which allocates nothing and takes no locks.

#include "platform/alsa/alsaformat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace brenva
{

class AlsaPcm
{
public:
    AlsaPcm() = default;
    ~AlsaPcm();
    AlsaPcm(const AlsaPcm&) = delete;
    AlsaPcm& operator=(const AlsaPcm&) = delete;

    // device: "hw:CARD,DEV" (any PCM name works). Interleaved, exactly this format and rate.
    bool open(const std::string& device, bool capture, const PcmFormat& format, int periodFrames, std::string& error);
    void close();
    bool isOpen() const { return pcm_ != nullptr; }
    snd_pcm_t* handle() const { return pcm_; }
    bool capture() const { return capture_; }
    int frameBytes() const { return frameBytes_; } // [bytes]
    int periodFrames() const { return periodFrames_; } // [frames] as the device granted
    int bufferFrames() const { return bufferFrames_; } // [frames]
    int rate() const { return rate_; } // [Hz]

private:
    snd_pcm_t* pcm_ = nullptr;
    bool capture_ = false;
    int frameBytes_ = 0, periodFrames_ = 0, bufferFrames_ = 0, rate_ = 0;
};

class AlsaStreamClient
{
public:
    virtual ~AlsaStreamClient() = default;
    // Returns the bytes it took; timestampUs is the capture position in [us].
    virtual int captured(const void* data, int bytes, int64_t timestampUs) = 0;
    // Fills data (already silent) with up to bytes; returns the bytes written.
    virtual int render(void* data, int bytes) = 0;
};

class AlsaDuplex
{
public:
    explicit AlsaDuplex(AlsaStreamClient& client)
        : client_(client)
    {
    }
    ~AlsaDuplex() { stop(); }
    AlsaDuplex(const AlsaDuplex&) = delete;
    AlsaDuplex& operator=(const AlsaDuplex&) = delete;

    // capture may be null (output only). Both PCMs stay owned by the caller and open until stop.
    bool start(AlsaPcm* capture, AlsaPcm& render, std::string& error);
    // Cooperative: the loop sees the flag within one wait and is joined.
    void stop();
    // The loop ended by itself (a device gone, an unrecoverable error or an unresponsive device).
    bool failed(std::string* why = nullptr) const;
    uint64_t xruns() const { return xruns_.load(); }
    uint64_t blocks() const { return blocks_.load(); } // rendered blocks

private:
    void run();
    bool recover(snd_pcm_t* pcm, int rc, const char* what);
    void end(const char* why);

    AlsaStreamClient& client_;
    AlsaPcm* capture_ = nullptr;
    AlsaPcm* render_ = nullptr;
    std::unique_ptr<uint8_t[]> captureBuffer_, renderBuffer_;
    std::thread thread_;
    std::atomic<bool> running_ { false };
    std::atomic<bool> failed_ { false };
    std::atomic<uint64_t> xruns_ { 0 }, blocks_ { 0 };
    char why_[160] = {}; // written by the loop before failed_ is set
};

} // namespace brenva
