// The ASIO host against a scripted driver: channel mapping, rate negotiation, limits and the
// buffer switch's conversions.

#include "audio/asiohost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

using namespace brenva;

namespace
{

// Runs the host against one scripted driver that answers from a spec and counts its calls in a
// log. A test fills the list's spec, starts the host with a selection built by sel(), and compares
// the result, the log, the driver's buffers and what the sink received. Loading copies the spec
// but shares the log, so a changed spec takes effect with the next load while the counts add up
// over all loads. The list has to outlive the host and is declared before it.
struct FakeSpec {
    long inputs = 2, outputs = 2;
    long type = kAsioInt32LSB;
    long preferred = 256;
    double rate = 48000;
    // Answers canSampleRate only; setSampleRate does not consult it.
    std::vector<double> canRates = { 48000 };
    int switchAfterSets = 0; // set calls before the rate really changes (-1: never)
    bool refuse44100 = false;
    bool initOk = true;
    long outputReadyResult = ASE_OK;
};

struct FakeLog {
    int inits = 0, exits = 0, sets = 0, creates = 0, disposes = 0, outputReadies = 0;
    // Entries add up over repeated creations, in the order the host passed them.
    std::vector<AsioBufferInfo> created;
};

class FakeDriver : public AsioDriver
{
public:
    FakeDriver(FakeSpec spec, FakeLog& log)
        : s_(spec)
        , log_(log)
    {
    }
    bool init() override
    {
        // Counted before the result is known, so failed initialisations are included.
        ++log_.inits;
        return s_.initOk;
    }
    void exit() override { ++log_.exits; }
    std::string errorMessage() const override { return "fake"; }
    long getChannels(long* in, long* out) override
    {
        *in = s_.inputs;
        *out = s_.outputs;
        return ASE_OK;
    }
    long getBufferSize(long* mn, long* mx, long* pref, long* g) override
    {
        *mn = *mx = *pref = s_.preferred;
        *g = 0;
        return ASE_OK;
    }
    long canSampleRate(double r) override
    {
        // An empty list refuses each rate. Exact comparison works because the rates are whole
        // numbers.
        for (double c : s_.canRates)
            if (c == r)
                return ASE_OK;
        return ASE_NoClock;
    }
    long getSampleRate(double* r) override
    {
        *r = s_.rate;
        return ASE_OK;
    }
    long setSampleRate(double r) override
    {
        ++log_.sets;
        if (r == 44100 && s_.refuse44100)
            return ASE_NoClock;
        // 44100 takes effect at once, other rates from the given call on. With switchAfterSets 3,
        // the first two calls report success but leave the rate alone and the third changes it.
        if (r == 44100 || (s_.switchAfterSets >= 0 && log_.sets >= s_.switchAfterSets))
            s_.rate = r;
        return ASE_OK;
    }
    long outputReady() override
    {
        ++log_.outputReadies;
        return s_.outputReadyResult;
    }
    long createBuffers(AsioBufferInfo* infos, long count, long frames, AsioCallbacks* cb) override
    {
        ++log_.creates;
        // Channel i owns blocks 2i and 2i + 1, one for each half of the double buffer, so 4
        // channels get 8 blocks. Eight bytes a frame leave room for the sample types used here. A
        // new creation invalidates earlier pointers.
        mem_.assign(static_cast<size_t>(count) * 2, std::vector<uint8_t>(static_cast<size_t>(frames) * 8, 0));
        for (long i = 0; i < count; ++i) {
            infos[i].buffers[0] = mem_[static_cast<size_t>(i) * 2].data();
            infos[i].buffers[1] = mem_[static_cast<size_t>(i) * 2 + 1].data();
            // Copied after the pointers are filled in, so the log shows what the host got back.
            log_.created.push_back(infos[i]);
        }
        return ASE_OK;
    }
    long disposeBuffers() override
    {
        // Just counts; the memory stays until the next creation or the driver's end.
        ++log_.disposes;
        return ASE_OK;
    }
    long getChannelInfo(AsioChannelInfo* ci) override
    {
        long n = ci->isInput ? s_.inputs : s_.outputs;
        if (ci->channel < 0 || ci->channel >= n)
            return ASE_InvalidParameter;
        ci->type = s_.type;
        // Channel numbers start at 0 but names at 1: input 2 is called "In 3".
        std::snprintf(ci->name, sizeof ci->name, "%s %ld", ci->isInput ? "In" : "Out", ci->channel + 1);
        return ASE_OK;
    }
    long getLatencies(long* in, long* out) override
    {
        *in = *out = s_.preferred;
        return ASE_OK;
    }
    long start() override { return ASE_OK; }
    long stop() override { return ASE_OK; }
    bool lost(char*, size_t) const override { return false; }

private:
    // A private copy: a rate set on this driver does not reach the list's spec or a later driver.
    FakeSpec s_;
    FakeLog& log_;
    std::vector<std::vector<uint8_t>> mem_;
};

class FakeList : public AsioDriverList
{
public:
    std::vector<std::string> names() override { return { "Fake" }; }
    std::unique_ptr<AsioDriver> load(const std::string& name) override
    {
        // Null stands for a driver that cannot be loaded.
        if (name != "Fake")
            return nullptr;
        return std::make_unique<FakeDriver>(spec, log);
    }
    FakeSpec spec;
    FakeLog log;
};

class RecordingSink : public AudioBlockSink
{
public:
    int AudioInputBuffer(int* buff, int size, qint64 ts) override
    {
        // size is in bytes, so a quarter of it is the number of 32-bit samples. The block replaces
        // the one before.
        input.assign(buff, buff + size / 4);
        stamp = ts;
        return size;
    }
    int AudioOutputBuffer(int* buff, int size) override
    {
        // Samples past the end of the scripted output are filled with 0.
        for (int i = 0; i < size / 4; ++i)
            buff[i] = i < static_cast<int>(output.size()) ? output[static_cast<size_t>(i)] : 0;
        return size;
    }
    std::vector<int32_t> input, output;
    // Stays -1 until a block arrives.
    qint64 stamp = -1;
};

QiraAudioDevice sel(std::vector<const char*> names)
{
    QiraAudioDevice d;
    // The index of each entry is its position in the selection, which is what counts when the name
    // is unknown to the driver.
    for (size_t i = 0; i < names.size(); ++i)
        d.channels.append(AudioChannel { static_cast<int>(i), QString::fromLatin1(names[i]) });
    return d;
}

} // namespace

TEST(AsioHost, ChannelsAreMappedByNameElsePosition)
{
    FakeList list;
    list.spec.inputs = 4;
    AsioHost host(list);
    host.setRateRetryWait(std::chrono::milliseconds(0));
    ASSERT_EQ(host.startAsio("Fake", sel({ "In 3", "nonesuch" }), sel({ "Out 2", "Out 1" }), 48000), 48000);
    // Two inputs and two outputs share one table, inputs first.
    ASSERT_EQ(list.log.created.size(), 4u);
    EXPECT_EQ(list.log.created[0].channelNum, 2); // named like the driver's third input
    EXPECT_EQ(list.log.created[1].channelNum, 1); // unknown name: its position
    EXPECT_EQ(list.log.created[2].channelNum, 1);
    EXPECT_EQ(list.log.created[3].channelNum, 0);
    EXPECT_TRUE(list.log.created[0].isInput);
    EXPECT_FALSE(list.log.created[2].isInput);
    host.stopAsio();
    EXPECT_FALSE(host.buffersCreated());
    EXPECT_EQ(list.log.disposes, 1);
}

TEST(AsioHost, ProbeListsAtMost256Channels)
{
    FakeList list;
    list.spec.inputs = 300;
    AsioHost host(list);
    // False means success here; the missing driver below gives true.
    EXPECT_FALSE(host.probeAsioDriver("Fake"));
    EXPECT_EQ(host.probedInputs(), 256);
    EXPECT_EQ(host.inputChannelName(255), QStringLiteral("In 256"));
    // 256 is one past the last listed channel and gives an empty name instead of an error.
    EXPECT_TRUE(host.inputChannelName(256).isEmpty());
    host.asioExit();
    EXPECT_TRUE(host.probeAsioDriver("Missing"));
}

TEST(AsioHost, SampleRateNegotiation)
{
    struct Case {
        const char* what;
        double driverRate;
        std::vector<double> can;
        int switchAfter;
        bool refuse44100;
        int expected; // startAsio result
        int maxSets; // set calls at most
    };
    // In the second row the driver starts at 44100 and changes at the third call, so 48000 is
    // reached with 3 sets. In the fifth, the reported rate is 0 and 48000 is not on offer, so a
    // single set to 44100 decides the result.
    const std::vector<Case> cases = {
        { "already right", 48000, { 48000 }, 0, false, 48000, 0 },
        { "switches after a while", 44100, { 44100, 48000 }, 3, false, 48000, 3 },
        { "accepts but never switches: bounded", 44100, { 44100, 48000 }, -1, false, 44100,
            AsioHost::kMaxRateAttempts },
        { "cannot run it: keeps its own", 44100, { 44100 }, 0, false, 44100, 0 },
        { "reports 0: 44100 is set", 0, {}, 0, false, 44100, 1 },
        { "reports 0 and refuses 44100: failure", 0, {}, 0, true, 1, 1 },
    };
    for (const auto& c : cases) {
        FakeList list;
        list.spec.rate = c.driverRate;
        list.spec.canRates = c.can;
        list.spec.switchAfterSets = c.switchAfter;
        list.spec.refuse44100 = c.refuse44100;
        AsioHost host(list);
        // Removes the pause between attempts, so the row that never switches does not slow the
        // test.
        host.setRateRetryWait(std::chrono::milliseconds(0));
        EXPECT_EQ(host.startAsio("Fake", sel({ "In 1", "In 2" }), sel({ "Out 1", "Out 2" }), 48000), c.expected)
            << c.what;
        EXPECT_LE(list.log.sets, c.maxSets) << c.what;
        // A failed start leaves no buffers and no driver open.
        if (c.expected < 10) {
            EXPECT_FALSE(host.buffersCreated()) << c.what;
            EXPECT_EQ(list.log.creates, list.log.disposes) << c.what;
            EXPECT_GE(list.log.exits, 1) << c.what;
        }
        host.stopAsio();
    }
}

TEST(AsioHost, SelectionsBeyondTheBufferTableAreRefused)
{
    FakeList list;
    // The driver offers more channels than are selected, so the refusal comes from the host's own
    // limit: 10 + 10 is over 16, while 8 + 8 below fits exactly.
    list.spec.inputs = list.spec.outputs = 32;
    AsioHost host(list);
    std::vector<const char*> ten(10, "x");
    EXPECT_EQ(host.startAsio("Fake", sel(ten), sel(ten), 48000), 1);
    // The selection is rejected before the driver is asked for buffers.
    EXPECT_EQ(list.log.creates, 0);
    EXPECT_TRUE(host.errorText().contains(QStringLiteral("at most 16"))) << host.errorText().toStdString();
    EXPECT_FALSE(host.buffersCreated());

    std::vector<const char*> eight(8, "x");
    EXPECT_EQ(host.startAsio("Fake", sel(eight), sel(eight), 48000), 48000);
    // A successful start clears the text of the earlier failure.
    EXPECT_TRUE(host.errorText().isEmpty());
}

TEST(AsioHost, BuffersLargerThanTheStagingBlockAreRefused)
{
    FakeList list;
    list.spec.inputs = list.spec.outputs = 8;
    list.spec.preferred = 8192;
    AsioHost host(list);
    std::vector<const char*> eight(8, "x");
    // 8 inputs of 8192 frames make 65536 samples, twice the 32768 that the block holds.
    EXPECT_EQ(host.startAsio("Fake", sel(eight), sel({ "a", "b" }), 48000), 1);
    EXPECT_EQ(list.log.creates, 0);
    EXPECT_FALSE(host.errorText().isEmpty());
    // 4096 frames of 8 channels fill the block exactly.
    list.spec.preferred = 4096;
    EXPECT_EQ(host.startAsio("Fake", sel(eight), sel({ "a", "b" }), 48000), 48000);
}

TEST(AsioHost, NoDriverOrNoChannelsGivesTwoAndReleasesTheDriver)
{
    FakeList list;
    AsioHost host(list);
    EXPECT_EQ(host.startAsio("Missing", sel({ "a" }), sel({ "b" }), 48000), 2);
    list.spec.outputs = 0;
    EXPECT_EQ(host.startAsio("Fake", sel({ "a" }), sel({ "b" }), 48000), 2);
    // The missing driver was never initialised and the one without outputs was released again, so
    // the counts match.
    EXPECT_EQ(list.log.inits, list.log.exits);
    list.spec.outputs = 2;
    list.spec.initOk = false;
    EXPECT_EQ(host.startAsio("Fake", sel({ "a" }), sel({ "b" }), 48000), 2);
}

TEST(AsioHost, BufferSwitchConvertsBothWays)
{
    FakeList list;
    list.spec.type = kAsioInt16LSB;
    list.spec.preferred = 4;
    AsioHost host(list);
    RecordingSink sink;
    host.setSink(&sink);
    ASSERT_EQ(host.startAsio("Fake", sel({ "In 1", "In 2" }), sel({ "Out 1", "Out 2" }), 48000), 48000);
    const auto& st = host.state();
    // Half 1 is filled because the switch below names that half; entries 0 and 1 are the inputs, 2
    // and 3 the outputs.
    auto* in0 = static_cast<int16_t*>(st.bufferInfos[0].buffers[1]);
    auto* in1 = static_cast<int16_t*>(st.bufferInfos[1].buffers[1]);
    for (int i = 0; i < 4; ++i) {
        in0[i] = static_cast<int16_t>(i + 1);
        in1[i] = static_cast<int16_t>(-(i + 1));
    }
    // Interleaved by frame: even positions go to the first output, odd ones to the second.
    sink.output = { 2147450880, INT32_MIN, 0x12348000, -1, 0, 0, 65536, 65535 };
    host.bufferSwitch(1, true);

    // Each 16-bit sample moves to the upper half of 32 bits, so 1 becomes 65536, and the two
    // channels alternate.
    EXPECT_EQ(sink.input, (std::vector<int32_t> { 65536, -65536, 131072, -131072, 196608, -196608, 262144, -262144 }));
    // The length of one block in microseconds: 4 frames at 48000 give 83 after integer division.
    EXPECT_EQ(sink.stamp, 4 * 1000000 / 48000);
    auto* out0 = static_cast<int16_t*>(st.bufferInfos[2].buffers[1]);
    auto* out1 = static_cast<int16_t*>(st.bufferInfos[3].buffers[1]);
    // 2147450880 is 0x7FFF8000, and adding half a step (0x8000) would pass the largest 32-bit
    // value.
    EXPECT_EQ(out0[0], 32767); // saturated, not wrapped
    EXPECT_EQ(out1[0], -32768);
    // 0x12348000 plus 0x8000 is 0x12350000, whose upper half is 0x1235.
    EXPECT_EQ(out0[1], 0x1235);
    EXPECT_EQ(out1[1], 0); // -1 rounds to 0
    EXPECT_EQ(out0[3], 1);
    EXPECT_EQ(out1[3], 1); // 65535 rounds up to 1
    EXPECT_EQ(list.log.outputReadies, 2); // once at start, once per switch
    host.stopAsio();
}

TEST(AsioHost, UnknownSampleTypeLeavesOutputsSilent)
{
    FakeList list;
    list.spec.type = kAsioFloat32LSB;
    list.spec.preferred = 4;
    AsioHost host(list);
    RecordingSink sink;
    sink.output = std::vector<int32_t>(8, 12345678);
    host.setSink(&sink);
    ASSERT_EQ(host.startAsio("Fake", sel({ "In 1", "In 2" }), sel({ "Out 1", "Out 2" }), 48000), 48000);
    auto* out0 = static_cast<int32_t*>(host.state().bufferInfos[2].buffers[0]);
    // The fake's memory starts at zero, so a mark is needed to show that the switch itself writes
    // the silence.
    out0[0] = 99;
    host.bufferSwitch(0, true);
    EXPECT_EQ(out0[0], 0);
    host.stopAsio();
}

TEST(AsioHost, MessageAnswers)
{
    FakeList list;
    AsioHost host(list);
    // Keys are the selector and its value. For kAsioSelectorSupported the value is the selector
    // being asked about. The answers need no started driver.
    const std::map<std::pair<long, long>, long> table = {
        { { kAsioSelectorSupported, 2 }, 1 },
        { { kAsioSelectorSupported, 4 }, 0 },
        { { kAsioSelectorSupported, 7 }, 1 },
        { { kAsioSelectorSupported, 10 }, 1 },
        { { kAsioSelectorSupported, 9 }, 0 },
        { { kAsioEngineVersion, 0 }, 2 },
        { { kAsioResetRequest, 0 }, 1 },
        { { kAsioBufferSizeChange, 0 }, 0 },
        { { kAsioResyncRequest, 0 }, 1 },
        { { kAsioLatenciesChanged, 0 }, 1 },
        { { kAsioSupportsTimeInfo, 0 }, 1 },
        { { kAsioSupportsTimeCode, 0 }, 0 },
        { { 99, 0 }, 0 },
    };
    for (const auto& [key, answer] : table)
        EXPECT_EQ(host.asioMessage(key.first, key.second, nullptr, nullptr), answer) << key.first << "/" << key.second;
}

TEST(AsioHost, DriverNameListRule)
{
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("Driver %1").arg(i);
    // 33 characters are one too many and are cut to 28 plus three dots; 32 are kept whole. Of the
    // 40 names, 32 are listed.
    names[0] = QString(33, QLatin1Char('x'));
    names[1] = QString(32, QLatin1Char('y'));
    QStringList listed = AsioHost::listedDriverNames(names);
    ASSERT_EQ(listed.size(), 32);
    EXPECT_EQ(listed[0], QString(28, QLatin1Char('x')) + QStringLiteral("..."));
    EXPECT_EQ(listed[1], names[1]);
}

TEST(AsioHost, DeviceEntriesForTheSelectionDialog)
{
    FakeList list;
    list.spec.inputs = 3;
    list.spec.outputs = 2;
    AsioHost host(list);
    // An empty driver name asks for the drivers themselves, which come without channels.
    auto drivers = host.deviceEntries(true, QString());
    ASSERT_EQ(drivers.size(), 1);
    EXPECT_EQ(drivers[0].name, QStringLiteral("Fake"));
    EXPECT_TRUE(drivers[0].channels.isEmpty());

    // With a driver named, there is one entry for each channel, and false selects inputs: 3 here,
    // against 2 outputs for true.
    auto inputs = host.deviceEntries(false, QStringLiteral("Fake"));
    ASSERT_EQ(inputs.size(), 3);
    EXPECT_EQ(inputs[2].name, QStringLiteral("Fake"));
    ASSERT_EQ(inputs[2].channels.size(), 1);
    // The index counts from 0 while the driver's name for the same channel counts from 1.
    EXPECT_EQ(inputs[2].channels[0].index, 2);
    EXPECT_EQ(inputs[2].channels[0].name, QStringLiteral("In 3"));
    EXPECT_EQ(host.deviceEntries(true, QStringLiteral("Fake")).size(), 2);
    EXPECT_GE(list.log.exits, list.log.inits); // the probe releases the driver

    EXPECT_TRUE(host.deviceEntries(true, QStringLiteral("Missing")).isEmpty());
}
