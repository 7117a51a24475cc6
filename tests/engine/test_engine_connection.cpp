// Connection set-up and tear-down against fake parts that record what the engine asks of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/station.h"
#include "fakeparts.h"

namespace
{

// Fixture holding one engine handle with the record and station that the tests hand to it. The
// engine goes on writing into rec after init, for example the peer's streams, so rec and st are
// members that stay alive until TearDown has ended the engine.
struct Engine : ::testing::Test {
    LiveLibHandle h;
    initlive rec;
    StationProfile st;

    void SetUp() override
    {
        fake().clear();
        // The fakes are shared by all tests, so each scripted answer is put back to its "nothing
        // there" value before the engine starts. A value left from the test before would otherwise
        // steer this one.
        fake().next_event = -1;
        fake().has_answer = false;
        fake().negotiated_type = -1;
        fake().next_texts = {};
        fake().remote = {};
        initlive_defaults(rec);
        station_defaults(st, 0);
        ASSERT_EQ(livelib_start(&h), &h);
    }
    void TearDown() override
    {
        livelib_end(&h);
        // Checked after livelib_end, so a test that leaves a sender, receiver or transport behind
        // fails here even if its own checks passed.
        EXPECT_EQ(fake().live_parts, 0) << "a part outlived the engine";
    }
    void init(int type)
    {
        rec.connection_type = type;
        ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    }
};

// Parameter 19 overrides parameter 17 at the sender. While 19 is set the sender is handed 0 for
// 17, whatever the caller asks for, and a caller that clears 19 has to set 17 again itself.
TEST_F(Engine, StatusExtensionAndClearmode)
{
    init(34);
    EXPECT_TRUE(fake().has("sender.param17:1"));
    fake().clear();
    // One call reaches two parts: the sender gets 17 forced to 0 and the SIP part gets 19 itself.
    livelib_set_param(&h, 19, 1);
    EXPECT_TRUE(fake().has("sender.param17:0"));
    EXPECT_TRUE(fake().has("sip.param19:1"));
    fake().clear();
    livelib_set_param(&h, 17, 1); // forwarded as 0 while 19 is set
    EXPECT_TRUE(fake().has("sender.param17:0"));
    init(34); // and after every rebuild
    EXPECT_TRUE(fake().has("sender.param17:0"));
    fake().clear();
    livelib_set_param(&h, 19, 0); // clearing 19 does not re-send 17
    EXPECT_EQ(fake().count("sender.param17:1"), 0);
    livelib_set_param(&h, 17, 1);
    EXPECT_TRUE(fake().has("sender.param17:1"));
}

TEST_F(Engine, ParametersReachTheirParts)
{
    livelib_set_param(&h, 3, 7); // stored before the receiver exists
    livelib_set_param(&h, 6, 2);
    init(34);
    EXPECT_TRUE(fake().has("receiver.param3:7"));
    EXPECT_TRUE(fake().has("sip.param6:2"));
    EXPECT_TRUE(fake().has("sip.param11:1"));
    EXPECT_TRUE(fake().has("sip.param4:2")); // no station: answer any format
    fake().clear();
    // The fake logs values in decimal: 0x10064 is 65536 + 100 = 65636, so the bits above the low
    // 16 must arrive as well.
    livelib_set_param(&h, 16, 0x10064);
    EXPECT_TRUE(fake().has("receiver.param16:65636"));
    livelib_set_param(&h, 22, 1);
    EXPECT_TRUE(fake().has("sip.param22:1"));

    st.answer_mode = 0;
    rec.station = &st;
    // With a station attached, its protocol becomes the connection type, so it has to be 34 too or
    // the rebuild would not be a SIP connection.
    st.protocol = 34;
    init(34);
    EXPECT_TRUE(fake().has("sip.param4:0"));
}

// The order of calls is the rule under test: the queue thread is stopped, the sender is reset, and
// only then is the thread started again. Both restart calls and a complete re-init have to keep
// it.
TEST_F(Engine, SenderThreadStopsBeforeTheSenderChanges)
{
    init(32);
    for (auto restart : { livelib_restart_sender, livelib_restart_encoder }) {
        fake().clear();
        restart(&h);
        int stop = fake().index_of("queue.stop");
        int reset = fake().index_of("sender.reset");
        int start = fake().index_of("queue.start");
        ASSERT_GE(stop, 0);
        ASSERT_GT(reset, stop);
        ASSERT_GT(start, reset);
    }
    fake().clear();
    init(32);
    // Asserted first because a negative index for a stop that was not logged would pass the
    // less-than check below.
    ASSERT_GE(fake().index_of("queue.stop"), 0);
    EXPECT_LT(fake().index_of("queue.stop"), fake().index_of("sender.reset"));
    EXPECT_LT(fake().index_of("receiver.destroy"), fake().index_of("receiver.create"));
}

// A polled event carries a status in the upper 16 bits and the event kind in the lower 16, so (200
// << 16) | 5 is 13107205. Kind 7 copies the peer's streams into the record and kind 5 leaves them
// alone.
TEST_F(Engine, SipEventsCopyThePeerDescription)
{
    init(34);
    fake().remote.streams[0].port = 5008;
    std::strcpy(fake().remote.streams[0].address, "192.0.2.7");
    char remote[kPollTextSize], display[kPollTextSize], contact[kPollTextSize];

    fake().next_event = (200 << 16) | 5;
    EXPECT_EQ(livelib_poll_call_event(&h, remote, display, contact), (200 << 16) | 5);
    // The fake already offers port 5008 here, so a 0 shows that event 5 did not copy it.
    EXPECT_EQ(rec.peer_streams.streams[0].port, 0);

    fake().next_event = (200 << 16) | 7;
    fake().next_texts = { "alice", "Alice A", "sip:alice@192.0.2.7" };
    EXPECT_EQ(livelib_poll_call_event(&h, remote, display, contact), (200 << 16) | 7);
    EXPECT_EQ(rec.peer_streams.streams[0].port, 5008);
    EXPECT_STREQ(rec.peer_streams.streams[0].address, "192.0.2.7");
    EXPECT_STREQ(remote, "alice");
    EXPECT_STREQ(display, "Alice A");

    // A text from the peer that does not fit stays empty rather than cut.
    fake().next_texts = { std::string(255, 'r'), std::string(256, 'd'), std::string(5000, 'c') };
    livelib_poll_call_event(&h, remote, display, contact);
    // 255 characters plus the terminating zero fit and 256 characters do not, so the limit is 256
    // bytes. The display buffer held "Alice A" from the poll before, so its empty result also
    // shows that old text is cleared.
    EXPECT_EQ(std::strlen(remote), 255u);
    EXPECT_STREQ(display, "");
    EXPECT_STREQ(contact, "");
}

TEST_F(Engine, ReceiverDecodesTheNegotiatedPayload)
{
    init(34);
    char remote[kPollTextSize], display[kPollTextSize], contact[kPollTextSize];
    // One polled event, the payload type the fake SIP part reports as negotiated, and the receiver
    // call that must follow.
    struct Step {
        int event;
        int negotiated;
        const char* want; // nullptr: the receiver is not told
    } steps[] = {
        { (-1 << 16) | 2, 101, "receiver.payload:101" }, // an offer: what we answered with
        { (200 << 16) | 7, 97, "receiver.payload:97" }, // our offer answered
        { (200 << 16) | 7, -1, "receiver.payload:null" }, // nothing agreed: our own codec
        { (-1 << 16) | 3, 96, nullptr }, // a re-invitation keeps the payload
        { (200 << 16) | 0, 96, nullptr }, // registration
    };
    for (const Step& s : steps) {
        // The log is emptied for each step, since the count below must cover this event's calls
        // alone.
        fake().clear();
        fake().negotiated_type = s.negotiated;
        fake().next_event = s.event;
        livelib_poll_call_event(&h, remote, display, contact);
        int told = 0;
        for (const std::string& c : fake().calls)
            told += c.rfind("receiver.payload", 0) == 0;
        // A matching call is not enough: the count also fails a step that tells the receiver its
        // payload twice.
        if (s.want) {
            EXPECT_TRUE(fake().has(s.want)) << s.event;
            EXPECT_EQ(told, 1) << s.event;
        } else {
            EXPECT_EQ(told, 0) << s.event;
        }
    }
}

// Taking a call succeeds only when the SIP part has an answer with a usable port. The peer's
// streams then land in the record.
TEST_F(Engine, TakeCall)
{
    init(34);
    EXPECT_EQ(livelib_take_call(&h), -1); // nothing ringing
    fake().has_answer = true;
    // An answer is present now but its port is -1, so this covers a second way to fail, apart from
    // having no call at all.
    fake().answer.streams[0].port = -1;
    EXPECT_EQ(livelib_take_call(&h), -1);
    fake().answer.streams[0].port = 6000;
    std::strcpy(fake().answer.streams[0].address, "198.51.100.1");
    EXPECT_EQ(livelib_take_call(&h), 0);
    EXPECT_EQ(rec.peer_streams.streams[0].port, 6000);
    livelib_call_dismiss(&h);
    livelib_call_hangup(&h);
    EXPECT_TRUE(fake().has("sip.decline"));
    EXPECT_TRUE(fake().has("sip.hangup"));
}

// The connection type decides which part a disconnect reaches: 2 stops the shout part, 32 the
// sender, 43 closes SRT and 34 disconnects SIP. Each init in between must also release the
// transport of the type before it.
TEST_F(Engine, ConnectOffPerGroup)
{
    init(2);
    EXPECT_TRUE(fake().has("shout.create"));
    EXPECT_EQ(livelib_connect_on(&h), 0);
    EXPECT_EQ(rec.peer_streams.streams[0].port, -1);
    fake().clear();
    livelib_connect_off(&h);
    EXPECT_TRUE(fake().has("shout.stop"));
    EXPECT_FALSE(fake().has("sender.stop"));

    init(32);
    EXPECT_TRUE(fake().has("shout.destroy"));
    fake().clear();
    livelib_connect_off(&h);
    // The stop packet goes from a stopped sender; sending resumes after it.
    const int stopThread = fake().index_of("queue.stop");
    const int stopPacket = fake().index_of("sender.stop");
    ASSERT_GE(stopThread, 0);
    EXPECT_GT(stopPacket, stopThread);
    EXPECT_GT(fake().index_of("queue.start"), stopPacket);

    init(43);
    // All three text buffers may be null on an SRT connection. The 1 means connected.
    EXPECT_EQ(livelib_poll_call_event(&h, nullptr, nullptr, nullptr), 1);
    fake().clear();
    livelib_connect_off(&h);
    EXPECT_TRUE(fake().has("srt.close"));

    init(34);
    EXPECT_TRUE(fake().has("srt.cleanup"));
    EXPECT_EQ(livelib_connect_on(&h), 0);
    EXPECT_TRUE(fake().has("sip.connect"));
    livelib_connect_off(&h);
    EXPECT_TRUE(fake().has("sip.disconnect"));
}

TEST_F(Engine, RestartDecoderEmptiesTheQueue)
{
    init(32);
    LiveEngine* e = h.engine.load();
    // Any non-null pointer serves as a queued block. The restart has to clear the slot without
    // freeing or reading what it points to, as rec belongs to the fixture.
    e->decoded_queue[3] = reinterpret_cast<DecodedBlock*>(&rec);
    e->decoded_queue_read = 3;
    e->decoded_queue_write = 4;
    e->decoded_queue_offset = 17;
    // Set to 0 so that the 1 expected below can only come from the restart.
    rec.state = 0;
    EXPECT_EQ(livelib_restart_decoder(&h), 0);
    EXPECT_EQ(e->decoded_queue[3], nullptr);
    EXPECT_EQ(e->decoded_queue_read, 0);
    EXPECT_EQ(e->decoded_queue_write, 0);
    EXPECT_EQ(e->decoded_queue_offset, 0);
    EXPECT_EQ(rec.state, 1);
    EXPECT_TRUE(fake().has("receiver.restart"));
}

TEST_F(Engine, AccumulatorAndStatistics)
{
    rec.channels = 2;
    rec.codec = 22;
    init(32);
    LiveEngine* e = h.engine.load();
    EXPECT_EQ(rec.samples_per_frame, 960);
    // 2 channels of 960 samples are 1920 words, and the accumulator holds twice that, 3840.
    EXPECT_EQ(e->accumulator_words, 2 * 960 * 2);
    EXPECT_EQ(e->monitor_latency.load(), 48000 / 20);
    EXPECT_EQ(livelib_get_jitter_buffer(&h), 0x00050078);

    int32_t send[kSendStatisticsSize] = {}, recv[kReceiveStatisticsSize] = {};
    // recv starts as zeros, so the -1 must have been written by the call. Setting state to 0 below
    // lets the receiver's figures through.
    livelib_get_statistics(&h, send, recv); // state 1: nothing from the receiver yet
    EXPECT_EQ(recv[0], -1);
    rec.state = 0;
    livelib_get_statistics(&h, send, recv);
    EXPECT_EQ(send[0], 11);
    EXPECT_EQ(send[1], 12);
    EXPECT_EQ(recv[0], 50); // 50000 us / (10 * 100 ms)
    EXPECT_EQ(recv[1], 3);
    EXPECT_EQ(recv[7], 82);
}

TEST_F(Engine, ReleaseIsIdempotent)
{
    init(34);
    livelib_end(&h);
    EXPECT_EQ(fake().live_parts, 0);
    EXPECT_EQ(fake().count("receiver.destroy"), 1);
    EXPECT_EQ(fake().count("sip.destroy"), 1);
    livelib_end(&h);
    // The log was not cleared after the first end, so a count still at 1 means the second end
    // destroyed nothing.
    EXPECT_EQ(fake().count("receiver.destroy"), 1);
    ASSERT_EQ(livelib_start(&h), &h); // for TearDown
}

} // namespace
