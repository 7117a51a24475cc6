/*
 * Takes one driver through loading, channel and rate queries, buffer creation, streaming and
 * release. startAsio does everything up to the buffers, asioStart lets the callbacks begin, and
 * stopAsio ends the stream. In between, bufferSwitch gathers the driver's per-channel buffers into
 * one interleaved staging block, hands it to the sink and spreads the same block over the outputs.
 * The callbacks read the buffer tables, slot lists and counts without locks, so these must stay
 * unchanged while streaming.
 */
#include "audio/asiohost.h"

#include "audio/sampleconvert.h"
#include "logging/log.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace brenva
{

AsioHost::AsioHost(AsioDriverList& drivers)
    : drivers_(drivers)
    , inputNames_(std::make_unique<std::array<AsioChannelInfo, kMaxDriverChannels>>())
    , outputNames_(std::make_unique<std::array<AsioChannelInfo, kMaxDriverChannels>>())
    , staging_(new int32_t[kStagingSamples]())
{
}

AsioHost::~AsioHost()
{
    // Ends a stream while the staging block and slot lists used by the callbacks still exist.
    // asioExit also covers a driver that was loaded but has no buffers, which stopAsio leaves
    // alone.
    stopAsio();
    asioExit();
}

void AsioHost::refuse(const QString& text)
{
    errorText_ = text;
    log_printf(3, "%s", text.toUtf8().constData());
}

bool AsioHost::loadDriver(const std::string& name)
{
    // One driver at a time: the previous one is released first.
    if (driver_) {
        driver_->exit();
        driver_.reset();
    }
    driver_ = drivers_.load(name);
    if (!driver_)
        return false;
    size_t n = std::min(name.size(), sizeof st_.driverName - 1);
    std::memcpy(st_.driverName, name.data(), n);
    st_.driverName[n] = 0;
    return true;
}

// Load, initialise, count and name the channels. True when the driver answers.
bool AsioHost::probeSteps(const std::string& name)
{
    probedInputs_ = probedOutputs_ = 0;
    return loadDriver(name) && readChannels(*driver_);
}

// Takes the driver as a parameter so that deviceEntries can query a second instance while driver_
// streams. The results still replace the shared counts and name tables. The counts are zeroed
// first, so after a failure no channel name can be read.
bool AsioHost::readChannels(AsioDriver& driver)
{
    probedInputs_ = probedOutputs_ = 0;
    if (!driver.init()) {
        std::string msg = driver.errorMessage();
        size_t n = std::min(msg.size(), sizeof st_.errorMessage - 1);
        std::memcpy(st_.errorMessage, msg.data(), n);
        st_.errorMessage[n] = 0;
        return false;
    }
    long in = 0, out = 0;
    if (driver.getChannels(&in, &out) != ASE_OK)
        return false;
    // Capped at the table size: a driver with 300 inputs is listed with its first 256, and the
    // loops below stay inside the arrays.
    probedInputs_ = std::min<long>(in, kMaxDriverChannels);
    probedOutputs_ = std::min<long>(out, kMaxDriverChannels);
    for (long i = 0; i < probedInputs_; ++i) {
        AsioChannelInfo& ci = (*inputNames_)[static_cast<size_t>(i)];
        ci = AsioChannelInfo {};
        ci.channel = i;
        ci.isInput = true;
        driver.getChannelInfo(&ci);
    }
    for (long i = 0; i < probedOutputs_; ++i) {
        AsioChannelInfo& ci = (*outputNames_)[static_cast<size_t>(i)];
        ci = AsioChannelInfo {};
        ci.channel = i;
        ci.isInput = false;
        driver.getChannelInfo(&ci);
    }
    return true;
}

bool AsioHost::probeAsioDriver(const char* driver)
{
    return !probeSteps(driver ? driver : "");
}

// Keeps driver_ loaded and does not touch buffersCreated_, so a stream has to be ended with
// stopAsio instead.
void AsioHost::asioExit()
{
    if (driver_)
        driver_->exit();
}

// The index is checked against the last probe rather than the table size, because entries past the
// probed count may still hold names of an earlier driver.
QString AsioHost::inputChannelName(int i) const
{
    if (i < 0 || i >= probedInputs_)
        return {};
    return QString::fromLatin1((*inputNames_)[static_cast<size_t>(i)].name);
}

QString AsioHost::outputChannelName(int i) const
{
    if (i < 0 || i >= probedOutputs_)
        return {};
    return QString::fromLatin1((*outputNames_)[static_cast<size_t>(i)].name);
}

QStringList AsioHost::driverNames()
{
    QStringList names;
    for (const std::string& n : drivers_.names())
        names << QString::fromLocal8Bit(n.c_str());
    return names;
}

// Without buffers, driver_ itself is replaced by the driver asked and then shut down. Either way
// readChannels fills the counts and names from which the entries are built.
QList<QiraAudioDevice> AsioHost::deviceEntries(bool output, const QString& current)
{
    QList<QiraAudioDevice> entries;
    if (current.isEmpty()) {
        for (const QString& n : listedDriverNames(driverNames())) {
            QiraAudioDevice d;
            d.name = n;
            entries.append(d);
        }
        return entries;
    }
    // A driver that does not answer gives no channel entries. On air the running driver stays
    // as it is: a driver of its own answers for the list.
    bool failed = true;
    if (buffersCreated_) {
        if (std::unique_ptr<AsioDriver> probe = drivers_.load(current.toLatin1().toStdString())) {
            failed = !readChannels(*probe);
            probe->exit();
        }
    } else {
        failed = probeAsioDriver(current.toLatin1().constData());
        asioExit();
    }
    if (failed)
        return entries;
    const long count = output ? probedOutputs_ : probedInputs_;
    for (long i = 0; i < count; ++i) {
        QiraAudioDevice d;
        d.name = current;
        d.channels = { AudioChannel { static_cast<int>(i),
            output ? outputChannelName(static_cast<int>(i)) : inputChannelName(static_cast<int>(i)) } };
        entries.append(d);
    }
    return entries;
}

// A name of 33 characters becomes 28 plus the dots, 31 in all, while one of 32 stays whole.
QStringList AsioHost::listedDriverNames(const QStringList& names)
{
    QStringList out;
    for (const QString& n : names) {
        if (out.size() >= 32)
            break;
        out << (n.size() > 32 ? n.left(28) + QStringLiteral("...") : n);
    }
    return out;
}

// Returns 2 when the driver does not answer or lacks inputs or outputs, and 1 when a later step
// fails. The selections are taken by value because the mapping rewrites their indexes. A stream
// must be stopped before this call, since probing replaces driver_.
int AsioHost::startAsio(const QString& driver, QiraAudioDevice input, QiraAudioDevice output, int rate)
{
    errorText_.clear();
    outputChannelCount_ = static_cast<int>(output.channels.size());
    inputChannelCount_ = static_cast<int>(input.channels.size());
    bufferFrames_ = 256;
    processed_.store(0, std::memory_order_relaxed);
    resetRequested_.store(false, std::memory_order_release);

    if (!probeSteps(driver.toLatin1().toStdString()) || probedInputs_ == 0 || probedOutputs_ == 0) {
        // A driver that answered but cannot serve is released, not left open.
        asioExit();
        return 2;
    }

    // Channels are mapped by name; a name the driver lacks keeps its position in the selection.
    auto mapChannels
        = [](QiraAudioDevice& sel, const std::array<AsioChannelInfo, kMaxDriverChannels>& names, long count) {
              for (int k = 0; k < sel.channels.size(); ++k) {
                  AudioChannel& ch = sel.channels[k];
                  // Position k stays when no name matches, so an unknown name in third place gets
                  // driver channel 2. Among equal driver names the first wins.
                  ch.index = k;
                  for (long d = 0; d < count; ++d) {
                      if (ch.name == QString::fromLatin1(names[static_cast<size_t>(d)].name)) {
                          ch.index = static_cast<int>(d);
                          break;
                      }
                  }
              }
          };
    mapChannels(input, *inputNames_, probedInputs_);
    mapChannels(output, *outputNames_, probedOutputs_);

    // Some drivers switch their rate only after a while: ask again, but not for ever.
    double current = 0;
    driver_->getSampleRate(&current);
    if (driver_->canSampleRate(rate) == ASE_OK) {
        // Stops as soon as the rate matches or the driver no longer accepts it. With the default
        // wait of 500 ms, ten rounds hold the caller for about 5 s. A rate that never arrives is
        // only logged, and the start goes on at the driver's own rate.
        for (int attempt = 0; current != rate && attempt < kMaxRateAttempts; ++attempt) {
            driver_->setSampleRate(rate);
            std::this_thread::sleep_for(rateWait_);
            driver_->getSampleRate(&current);
            if (driver_->canSampleRate(rate) != ASE_OK)
                break;
        }
        if (current != rate)
            log_printf(3, "ASIO driver stays at %.0f Hz instead of %d Hz", current, rate);
    }

    bool ok = driver_->getChannels(&st_.inputChannels, &st_.outputChannels) == ASE_OK
        && driver_->getBufferSize(&st_.minSize, &st_.maxSize, &st_.preferredSize, &st_.granularity) == ASE_OK
        && driver_->getSampleRate(&st_.sampleRate) == ASE_OK;
    // A reported rate of 0 or 384000 Hz, for example, leads to a request for 44100 Hz. The rate is
    // read back because timestamps and the return value depend on what the driver actually runs
    // at.
    if (ok && (st_.sampleRate <= 0 || st_.sampleRate > 192000))
        ok = driver_->setSampleRate(44100.0) == ASE_OK && driver_->getSampleRate(&st_.sampleRate) == ASE_OK;
    if (!ok) {
        asioExit();
        log_printf(2, "can not init driver");
        return 1;
    }

    st_.outputReady = driver_->outputReady() == ASE_OK;

    if (createAsioBuffers(input, output) != ASE_OK) {
        log_printf(2, "Can not create buffers");
        asioExit();
        return 1;
    }
    // Set before the rate check, because disposeAsio does nothing while this flag is false.
    buffersCreated_ = true;

    // The rate the buffers run at, read back after any fall-back; a driver that still has no
    // usable rate is a failure, with its buffers released.
    const int running = static_cast<int>(st_.sampleRate);
    if (running < 10) {
        refuse(QStringLiteral("ASIO driver reports no usable sample rate"));
        disposeAsio();
        return 1;
    }
    return running;
}

// Needs the channel counts and preferred size that startAsio has put into st_. Once createBuffers
// has succeeded, each later failure disposes of the buffers before returning, so the caller only
// has to release the driver.
long AsioHost::createAsioBuffers(const QiraAudioDevice& input, const QiraAudioDevice& output)
{
    if (!driver_)
        return ASE_NotPresent;
    // Eight selected inputs on a driver with two give two buffers, while the staging block keeps
    // its stride of eight.
    const long inBufs = std::min<long>(input.channels.size(), st_.inputChannels);
    const long outBufs = std::min<long>(output.channels.size(), st_.outputChannels);
    if (inBufs + outBufs > kMaxBuffers) {
        refuse(QStringLiteral("Too many channels selected: %1 inputs and %2 outputs, at most %3 in all")
                   .arg(inBufs)
                   .arg(outBufs)
                   .arg(kMaxBuffers));
        return ASE_InvalidParameter;
    }
    const long frames = st_.preferredSize;
    // Both directions use the staging block in turn, so the wider one decides: 2048 frames of 16
    // channels are 32768 samples and just fit, 4096 frames do not. The 1 keeps the frame limit in
    // force for an empty selection.
    const long widest = std::max<long>({ inputChannelCount_, outputChannelCount_, inBufs, outBufs, 1 });
    if (frames <= 0 || frames * widest > kStagingSamples) {
        refuse(QStringLiteral("ASIO buffer of %1 frames for %2 channels does not fit the %3-sample block")
                   .arg(frames)
                   .arg(widest)
                   .arg(kStagingSamples));
        return ASE_InvalidMode;
    }

    st_.inputBuffers = inBufs;
    st_.outputBuffers = outBufs;
    // Inputs come first in the table, outputs after them: with two of each, the outputs take
    // entries 2 and 3, and outputSlots_ later records those numbers.
    for (long i = 0; i < inBufs; ++i)
        st_.bufferInfos[static_cast<size_t>(i)]
            = AsioBufferInfo { true, input.channels[i].index, { nullptr, nullptr } };
    for (long i = 0; i < outBufs; ++i)
        st_.bufferInfos[static_cast<size_t>(inBufs + i)]
            = AsioBufferInfo { false, output.channels[i].index, { nullptr, nullptr } };

    bufferFrames_ = static_cast<int>(frames);
    log_printf(3, "ASIO buffer size in Qira is: %d", bufferFrames_);

    long rc = driver_->createBuffers(st_.bufferInfos.data(), inBufs + outBufs, frames, this);
    if (rc != ASE_OK) {
        log_printf(3, "ASIOCreateBuffers error");
        return rc;
    }
    int nIn = 0, nOut = 0;
    for (long i = 0; i < inBufs + outBufs; ++i) {
        auto& bi = st_.bufferInfos[static_cast<size_t>(i)];
        auto& ci = st_.channelInfos[static_cast<size_t>(i)];
        ci = AsioChannelInfo {};
        ci.channel = bi.channelNum;
        ci.isInput = bi.isInput;
        rc = driver_->getChannelInfo(&ci);
        if (rc != ASE_OK) {
            driver_->disposeBuffers();
            return rc;
        }
        if (bi.isInput) {
            inputSlots_[static_cast<size_t>(nIn++)] = static_cast<int>(i);
            log_printf(3, "input ch=%ld format=%ld", ci.channel, ci.type);
        } else {
            outputSlots_[static_cast<size_t>(nOut++)] = static_cast<int>(i);
            log_printf(3, "output ch=%ld format=%ld", ci.channel, ci.type);
            outputBufferBytes_
                = bufferFrames_ * asio_sample_width(ci.type, outputBufferBytes_ / std::max(bufferFrames_, 1));
        }
    }
    rc = driver_->getLatencies(&st_.inputLatency, &st_.outputLatency);
    if (rc != ASE_OK) {
        driver_->disposeBuffers();
        return rc;
    }
    log_printf(3, "ASIO Latencies (input: %ld, output: %ld)", st_.inputLatency, st_.outputLatency);
    return rc;
}

long AsioHost::asioStart()
{
    if (!driver_ || !buffersCreated_)
        return ASE_NotPresent;
    return driver_->start();
}

// The stream is stopped before its buffers go, so that bufferSwitch is not left working on
// released memory. The flag turns a second call into a no-op.
void AsioHost::stopAsio()
{
    if (!buffersCreated_)
        return;
    driver_->stop();
    driver_->disposeBuffers();
    driver_->exit();
    buffersCreated_ = false;
}

// For buffers whose stream was never started, as when startAsio rejects the rate; a started stream
// needs stopAsio.
void AsioHost::disposeAsio()
{
    if (!buffersCreated_)
        return;
    driver_->disposeBuffers();
    driver_->exit();
    buffersCreated_ = false;
}

// The text is read only after lost() has returned true, as the array is not initialised. Otherwise
// reason keeps its content.
bool AsioHost::driverLost(QString* reason) const
{
    char text[160];
    if (!driver_ || !driver_->lost(text, sizeof text))
        return false;
    if (reason)
        *reason = QString::fromLocal8Bit(text);
    return true;
}

// Driver thread. No allocation, no lock, no log.
void AsioHost::bufferSwitch(long index, bool direct)
{
    const int frames = bufferFrames_;
    const long inBufs = st_.inputBuffers;
    const long outBufs = st_.outputBuffers;
    const int inCh = inputChannelCount_;
    const int outCh = outputChannelCount_;
    int32_t* staging = staging_.get();
    // fetch_add returns the old count, so adding frames gives the position at the end of this
    // block. At 48000 Hz the first block of 256 frames is stamped 5333 us.
    const int64_t processed = processed_.fetch_add(frames, std::memory_order_relaxed) + frames;

    // The type of the last buffer of each direction governs the whole direction.
    const long inType = inBufs ? st_.channelInfos[static_cast<size_t>(inputSlots_[inBufs - 1])].type : -1;
    const long outType = outBufs ? st_.channelInfos[static_cast<size_t>(outputSlots_[outBufs - 1])].type : -1;

    // Lanes with a driver buffer are overwritten in full below. When some lane has none, clearing
    // keeps the previous block's output from reaching the sink as input.
    if (inBufs < inCh)
        std::memset(staging, 0, static_cast<size_t>(frames) * inCh * 4); // channels the driver lacks
    // Starting at staging + k with a stride of inCh interleaves the channels: with two, buffer 1
    // fills samples 1, 3, 5 and so on. The lowest bit of index picks the half of the double
    // buffer.
    for (long k = 0; k < inBufs && k < inCh; ++k) {
        const auto& bi = st_.bufferInfos[static_cast<size_t>(inputSlots_[k])];
        asio_input_to_int32(inType, bi.buffers[index & 1], frames, staging + k, inCh);
    }
    // Capture is handed over before playback is requested, because the second call writes over the
    // same staging block.
    if (sink_) {
        const double rate = st_.sampleRate > 0 ? st_.sampleRate : 48000.0;
        sink_->AudioInputBuffer(staging, frames * inCh * 4, static_cast<qint64>(processed * 1000000.0 / rate));
        sink_->AudioOutputBuffer(staging, outCh * frames * 4);
    }

    if (outBufs > 0) {
        std::memset(st_.bufferInfos[static_cast<size_t>(outputSlots_[0])].buffers[index & 1], 0,
            static_cast<size_t>(outputBufferBytes_));
        if (outCh == 2 && outBufs > 1)
            std::memset(st_.bufferInfos[static_cast<size_t>(outputSlots_[1])].buffers[index & 1], 0,
                static_cast<size_t>(outputBufferBytes_));
    }
    for (long k = 0; k < outBufs && k < outCh; ++k) {
        const auto& bi = st_.bufferInfos[static_cast<size_t>(outputSlots_[k])];
        int32_to_asio_output(outType, staging + k, outCh, frames, bi.buffers[index & 1]);
    }
    if (st_.outputReady)
        driver_->outputReady();
}

// Does the same work as bufferSwitch. The returned pointer refers to a member, so it stays valid
// after the call; with null params it shows the time copied last.
AsioTime* AsioHost::bufferSwitchTimeInfo(AsioTime* params, long index, bool direct)
{
    if (params)
        timeCopy_ = *params;
    bufferSwitch(index, direct);
    return &timeCopy_;
}

long AsioHost::asioMessage(long selector, long value, void* message, double* opt)
{
    switch (selector) {
    // Support is answered from this fixed list of numbers, apart from the cases below, so a new
    // selector has to be entered in both places.
    case kAsioSelectorSupported:
        switch (value) {
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
        case 10:
            return 1;
        default:
            return 0;
        }
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        // Only a flag is set, since the driver cannot be torn down from inside its own callback.
        // The controller sees it through resetRequested() and restarts from its own thread.
        resetRequested_.store(true, std::memory_order_release);
        return 1;
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        return 0;
    }
}

} // namespace brenva
