/*
 * Configures PCMs for an exact format and runs one thread that moves audio blocks between them and
 * the client. The PCMs must be open before AlsaDuplex::start(), which sizes the buffers from the
 * granted frame counts and launches run(). With capture, incoming data paces the loop and the
 * client is asked for as many frames back, up to the render buffer's size; without it, free space
 * in the render buffer sets the pace. recover() keeps the loop going or calls end(), which
 * publishes the reason for failed().
 */
#include "platform/alsa/alsastream.h"
#include "platform/alsa/alsapcmformat.h"

#include "logging/log.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brenva
{

namespace
{

constexpr int kWaitMs = 100; // [ms] longest wait before the loop looks at its stop flag
// An output-only loop waits this long in one go, so stop() can take up to a second when the device
// gives no wake-up.
constexpr int kUnresponsiveMs = 1000; // [ms] a render device silent this long has stopped

} // namespace

AlsaPcm::~AlsaPcm()
{
    close();
}

bool AlsaPcm::open(const std::string& device, bool capture, const PcmFormat& f, int periodFrames, std::string& error)
{
    close();
    snd_pcm_format_t fmt;
    if (!alsaFormat(f.containerBits, f.validBits, fmt) || f.channels <= 0 || f.rate <= 0 || periodFrames <= 0) {
        error = "ALSA: unusable format for " + device;
        return false;
    }
    int rc = snd_pcm_open(
        &pcm_, device.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        pcm_ = nullptr;
        error = "ALSA: cannot open " + device + ": " + snd_strerror(rc);
        return false;
    }
    snd_pcm_hw_params_t* p = nullptr;
    snd_pcm_hw_params_alloca(&p);
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(periodFrames);
    // Two periods: the device's whole buffer is the latency the user asked for, doubled.
    snd_pcm_uframes_t buffer = period * 2;
    const char* step = nullptr;
    // Each call narrows the space left for the next, and the first failure skips the rest, leaving
    // rc and step for the message. Resampling is switched off before the rate is set, so a rate
    // the device lacks fails here instead of being converted.
    if ((rc = snd_pcm_hw_params_any(pcm_, p)) < 0)
        step = "configuration";
    else if ((rc = snd_pcm_hw_params_set_rate_resample(pcm_, p, 0)) < 0)
        step = "resampling";
    else if ((rc = snd_pcm_hw_params_set_access(pcm_, p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        step = "access";
    else if ((rc = snd_pcm_hw_params_set_format(pcm_, p, fmt)) < 0)
        step = "format";
    else if ((rc = snd_pcm_hw_params_set_channels(pcm_, p, static_cast<unsigned>(f.channels))) < 0)
        step = "channels";
    else if ((rc = snd_pcm_hw_params_set_rate(pcm_, p, static_cast<unsigned>(f.rate), 0)) < 0)
        step = "rate";
    else if ((rc = snd_pcm_hw_params_set_period_size_near(pcm_, p, &period, nullptr)) < 0)
        step = "period";
    else if ((rc = snd_pcm_hw_params_set_buffer_size_near(pcm_, p, &buffer)) < 0)
        step = "buffer";
    else if ((rc = snd_pcm_hw_params(pcm_, p)) < 0)
        step = "hardware parameters";
    if (step) {
        error = "ALSA: " + device + ": " + step + ": " + snd_strerror(rc);
        close();
        return false;
    }
    // Period and buffer were requested as nearest values, so the granted sizes are read back; the
    // loop and its buffers rely on these, not on periodFrames.
    snd_pcm_hw_params_get_period_size(p, &period, nullptr);
    snd_pcm_hw_params_get_buffer_size(p, &buffer);
    capture_ = capture;
    // Container bits count, not valid ones: 2 channels of 24 valid bits in 32 give 2 * 32 / 8 = 8
    // bytes.
    frameBytes_ = f.channels * f.containerBits / 8;
    periodFrames_ = static_cast<int>(period);
    bufferFrames_ = static_cast<int>(buffer);
    rate_ = f.rate;
    log_printf(4, "ALSA %s %s: %d Hz, %d ch, %d/%d bits, period %d, buffer %d frames", device.c_str(),
        capture ? "capture" : "render", f.rate, f.channels, f.validBits, f.containerBits, periodFrames_, bufferFrames_);
    return true;
}

void AlsaPcm::close()
{
    if (pcm_) {
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

bool AlsaDuplex::start(AlsaPcm* capture, AlsaPcm& render, std::string& error)
{
    stop();
    if (!render.isOpen() || (capture && !capture->isOpen())) {
        error = "ALSA: device not open";
        return false;
    }
    capture_ = capture;
    render_ = &render;
    const int frames = capture ? capture->periodFrames() : render.periodFrames();
    // One read may ask for the whole device buffer, so this holds bufferFrames(), not one period.
    if (capture)
        captureBuffer_.reset(new uint8_t[static_cast<size_t>(capture->bufferFrames()) * capture->frameBytes()]);
    renderBuffer_.reset(
        new uint8_t[static_cast<size_t>(std::max(frames, render.bufferFrames())) * render.frameBytes()]);
    int rc;
    if ((rc = snd_pcm_prepare(render.handle())) < 0 || (capture && (rc = snd_pcm_prepare(capture->handle())) < 0)) {
        error = std::string("ALSA: cannot prepare: ") + snd_strerror(rc);
        return false;
    }
    // Reset before the thread exists, so nothing the new loop reports can be overwritten.
    failed_ = false;
    why_[0] = 0;
    xruns_ = 0;
    blocks_ = 0;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void AlsaDuplex::stop()
{
    running_ = false;
    // A loop that ended by itself still leaves a joinable thread, so the join does not depend on
    // running_. The PCMs are dropped only afterwards, when the loop no longer uses them.
    if (thread_.joinable())
        thread_.join();
    // The pointers stay set after a stop, so both AlsaPcm objects must still exist whenever stop()
    // runs again, from start() or the destructor; a closed one is skipped.
    if (render_ && render_->isOpen())
        snd_pcm_drop(render_->handle());
    if (capture_ && capture_->isOpen())
        snd_pcm_drop(capture_->handle());
}

bool AlsaDuplex::failed(std::string* why) const
{
    // Pairs with the release store in end(): once the flag reads true, the text in why_ is
    // complete.
    if (!failed_.load(std::memory_order_acquire))
        return false;
    if (why)
        *why = why_;
    return true;
}

void AlsaDuplex::end(const char* why)
{
    std::snprintf(why_, sizeof why_, "%s", why);
    failed_.store(true, std::memory_order_release);
    running_ = false;
}

// An xrun or a suspend is recovered and counted; anything else (the device gone) ends the loop.
bool AlsaDuplex::recover(snd_pcm_t* pcm, int rc, const char* what)
{
    if (rc == -EAGAIN)
        return true;
    const int r = snd_pcm_recover(pcm, rc, 1);
    if (r < 0) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: %s", what, snd_strerror(rc));
        end(text);
        return false;
    }
    xruns_.fetch_add(1, std::memory_order_relaxed);
    // A recovered capture is only prepared: start it so the wait has data to wake for.
    if (capture_ && pcm == capture_->handle())
        snd_pcm_start(pcm);
    return true;
}

void AlsaDuplex::run()
{
    snd_pcm_t* const out = render_->handle();
    snd_pcm_t* const in = capture_ ? capture_->handle() : nullptr;
    const int outBytes = render_->frameBytes();
    const int period = capture_ ? capture_->periodFrames() : render_->periodFrames();
    int64_t position = 0; // [frames] captured since the start
    // One period of silence ahead, so the first captured block does not run the render dry.
    std::memset(renderBuffer_.get(), 0, static_cast<size_t>(render_->periodFrames()) * outBytes);
    int rc = static_cast<int>(snd_pcm_writei(out, renderBuffer_.get(), render_->periodFrames()));
    if (rc < 0 && !recover(out, rc, "Render"))
        return;
    if (in && (rc = snd_pcm_start(in)) < 0 && !recover(in, rc, "Capture"))
        return;
    while (running_.load(std::memory_order_relaxed)) {
        int frames;
        if (in) {
            // A timeout returns 0 and falls through to the read, which then gives -EAGAIN;
            // recover() accepts that and the loop checks running_ again.
            rc = snd_pcm_wait(in, kWaitMs);
            if (rc < 0) {
                if (!recover(in, rc, "Capture"))
                    return;
                continue;
            }
            const snd_pcm_sframes_t got = snd_pcm_readi(in, captureBuffer_.get(), capture_->bufferFrames());
            if (got < 0) {
                if (!recover(in, static_cast<int>(got), "Capture"))
                    return;
                continue;
            }
            if (got == 0)
                continue;
            frames = static_cast<int>(got);
            // The timestamp belongs to the block's first frame, as position grows afterwards: with
            // 480 frames already read at 48000 Hz it is 480 * 1000000 / 48000 = 10000.
            client_.captured(
                captureBuffer_.get(), frames * capture_->frameBytes(), position * 1000000 / capture_->rate());
            position += frames;
        } else {
            rc = snd_pcm_wait(out, kUnresponsiveMs);
            if (rc == 0) {
                end("Render Device unresponsive");
                return;
            }
            if (rc < 0) {
                if (!recover(out, rc, "Render"))
                    return;
                continue;
            }
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(out);
            if (avail < 0) {
                if (!recover(out, static_cast<int>(avail), "Render"))
                    return;
                continue;
            }
            if (avail < period)
                continue;
            frames = period;
        }
        // Capture may deliver more frames than the render device can hold; the cap keeps the block
        // within renderBuffer_, which has room for at least bufferFrames().
        if (frames > render_->bufferFrames())
            frames = render_->bufferFrames();
        const int want = frames * outBytes;
        std::memset(renderBuffer_.get(), 0, static_cast<size_t>(want));
        client_.render(renderBuffer_.get(), want);
        int done = 0;
        // A non-blocking write may take only part: if 200 of 480 frames are taken, the next write
        // starts at frame 200 and offers 280. Checking running_ here lets stop() end a write that
        // makes no progress.
        while (done < frames && running_.load(std::memory_order_relaxed)) {
            const snd_pcm_sframes_t put = snd_pcm_writei(out, renderBuffer_.get() + done * outBytes, frames - done);
            if (put >= 0) {
                done += static_cast<int>(put);
                if (put == 0 || done < frames)
                    snd_pcm_wait(out, kWaitMs);
                continue;
            }
            if (put == -EAGAIN) {
                snd_pcm_wait(out, kWaitMs);
                continue;
            }
            if (!recover(out, static_cast<int>(put), "Render"))
                return;
            break; // the block is lost with the xrun; the next one starts clean
        }
        blocks_.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace brenva
