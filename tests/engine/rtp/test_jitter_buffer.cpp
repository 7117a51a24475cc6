// The jitter buffer driven by a deterministic arrival-time simulator: packets enter at scripted
// times on a clock the test moves, an output side takes one block per packet time, and each
// played block is recognised by the packet it came from.
#include <gtest/gtest.h>

#include <deque>

#include "rtp_test_util.h"

using namespace rtp_test;

namespace
{

// One row of a trace: sequence number, RTP timestamp, arrival [ms], and the packet expected in
// the output slot of that row (-1: a concealed block).
struct Row {
    int seq;
    uint32_t ts;
    int arrival_ms;
    int expected;
};

// L16 block of payload type 22 (48 kHz mono): every frame v, the first v + 8.
std::vector<uint8_t> marked_block(int frames, int v)
{
    std::vector<uint8_t> p { 0xC8 };
    for (int i = 0; i < frames; ++i) {
        int s = i == 0 ? v + 8 : v;
        p.push_back(static_cast<uint8_t>(s >> 8));
        p.push_back(static_cast<uint8_t>(s));
    }
    return p;
}

struct Sim : Fixture {
    int frames; // [frames] per packet
    std::deque<DecodedBlock*> holding; // handed to the output, not yet played
    std::vector<int> played; // packet of each played block, -1 concealed
    int underruns = 0;
    std::vector<int> waiting_log; // packets waiting after each tick

    Sim(int frames_per_packet, uint32_t jitter)
        : Fixture(32, jitter)
        , frames(frames_per_packet)
    {
    }

    void deliver(int seq, uint64_t at_us)
    {
        clock.now = at_us;
        Packet p;
        p.seq = seq & 0xFFFF;
        p.ts = static_cast<uint32_t>(seq * frames);
        p.payload = marked_block(frames, (seq % 1024) * 16);
        feed(p);
    }
    // One output block time: pull what the jitter buffer hands out, play one block.
    void tick(uint64_t at_us)
    {
        clock.now = at_us;
        DecodedBlock* list[kPoolEntries];
        receiver_take_new_audio(r.get());
        int n = jitter_buffer_balance(r.get(), list);
        for (int i = 0; i < n; ++i)
            holding.push_back(list[i]);
        if (holding.empty()) {
            if (!played.empty())
                ++underruns;
            receiver_set_state(r.get(), kStateIdle);
            return;
        }
        DecodedBlock* b = holding.front();
        holding.pop_front();
        // A block ending in the marker frame is played backwards: concealment. So is one that
        // repeats a packet already played (a concealment of a concealment).
        const int last = b->samples[b->frames - 1] >> 16;
        const int id = (last + 4) / 16;
        bool concealed = (last & 15) >= 6 && (last & 15) <= 10;
        for (int p : played)
            concealed = concealed || p >= id;
        played.push_back(concealed ? -1 : id);
        waiting_log.push_back(count());
        set_block_in_use(b, 0);
    }
    int waiting() { return count(); }
};

// Runs rows (arrivals) and ticks every packet time from the first arrival + half a packet.
std::vector<int> run_trace(Sim& s, const std::vector<Row>& rows, int packet_ms, int ticks)
{
    std::vector<std::pair<uint64_t, int>> events; // time [us], seq (-1 tick)
    for (const Row& r : rows)
        events.push_back({ uint64_t(r.arrival_ms) * 1000 + 1000000, r.seq });
    for (int t = 0; t < ticks; ++t)
        events.push_back({ uint64_t(t * packet_ms + packet_ms / 2) * 1000 + 1000000, -1 });
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& e : events) {
        if (e.second >= 0)
            s.deliver(e.second, e.first);
        else
            s.tick(e.first);
    }
    return s.played;
}

std::vector<Row> steady(int count, int packet_ms, int frames)
{
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({ i, uint32_t(i * frames), i * packet_ms, i });
    return rows;
}

std::vector<int> expected_of(const std::vector<Row>& rows)
{
    std::vector<int> e;
    for (const Row& r : rows)
        if (r.expected != -2)
            e.push_back(r.expected);
    return e;
}

} // namespace

TEST(JitterBuffer, TargetsFor20msPacketsAnd100ms)
{
    Sim s(960, 100);
    int first_playout = -1;
    for (int i = 0; i < 12 && first_playout < 0; ++i) {
        s.deliver(i, 1000000 + uint64_t(i) * 20000);
        if (receiver_take_new_audio(s.r.get()))
            first_playout = i + 1;
    }
    EXPECT_EQ(s.r->buffer_target, 5);
    EXPECT_EQ(s.r->output_target, 4);
    EXPECT_EQ(s.r->packets_per_second, 50);
    EXPECT_EQ(s.r->total_latency_ms, 180);
    // Before the first block the buffer assumed 3 packets; decoding starts at the third, then
    // waits for 5 to be stored, and playout starts when 4 blocks are ready.
    EXPECT_EQ(first_playout, 8);
    EXPECT_EQ(s.waiting(), 4);

    // Once the packet length is known, a refill starts decoding with the fifth packet.
    {
        std::lock_guard<std::mutex> lock(s.r->packet_lock);
        receiver_reset(s.r.get(), 1);
        s.r->buffering = true;
        jitter_buffer_pool_clear(s.r.get());
    }
    int decoded_at = -1;
    for (int i = 0; i < 8; ++i) {
        s.deliver(100 + i, 3000000 + uint64_t(i) * 20000);
        int ready = 0;
        for (const DecodedBlock& b : s.r->pool)
            ready += block_in_use(&b) != 0;
        if (ready > 0 && decoded_at < 0)
            decoded_at = i + 1;
        if (receiver_take_new_audio(s.r.get())) {
            EXPECT_EQ(ready, 4);
            EXPECT_EQ(i + 1, 8);
            break;
        }
    }
    EXPECT_EQ(decoded_at, 5);
}

TEST(JitterBuffer, TargetsFor2_5msPackets)
{
    Sim s(120, 100);
    for (int i = 0; i < 60; ++i)
        s.deliver(i, 1000000 + uint64_t(i) * 2500);
    EXPECT_EQ(s.r->output_target, 32);
    EXPECT_EQ(s.r->buffer_target, 40);
    EXPECT_EQ(s.r->packets_per_second, 400);
}

TEST(JitterBuffer, RaisingTheFixedPartInsertsDummies)
{
    Sim s(960, 40);
    for (int i = 0; i < 10; ++i)
        s.deliver(i, 1000000 + uint64_t(i) * 20000);
    ASSERT_GE(s.r->decoder_codec, 0);
    ASSERT_EQ(s.r->packets_per_second, 50);
    rtp_receiver_set_param(s.r.get(), PARAM_JITTER, 100);
    int dummies = 0;
    for (int k : s.r->key)
        dummies += k == kKeyDummy;
    EXPECT_EQ(dummies, 3);
    EXPECT_EQ(s.r->latency_counter, 100);
}

TEST(JitterBuffer, ArrivalTraces)
{
    struct Case {
        const char* what;
        std::vector<Row> rows;
    };
    std::vector<Case> cases;
    cases.push_back({ "steady", steady(20, 20, 960) });
    {
        auto rows = steady(20, 20, 960);
        std::swap(rows[9].arrival_ms, rows[10].arrival_ms); // 10 before 9
        cases.push_back({ "reordered pair", rows });
    }
    {
        auto rows = steady(20, 20, 960);
        rows[12].arrival_ms += 45; // late but within the buffer
        cases.push_back({ "late packet within the buffer", rows });
    }
    {
        auto rows = steady(20, 20, 960);
        rows[11].arrival_ms = 100000; // never in time: lost
        rows[11].expected = -1;
        cases.push_back({ "lost packet concealed", rows });
    }
    {
        auto rows = steady(20, 20, 960);
        for (int i : { 11, 12 }) {
            rows[i].arrival_ms = 100000;
            rows[i].expected = -1;
        }
        cases.push_back({ "two lost in a row", rows });
    }
    {
        auto rows = steady(20, 20, 960);
        rows.insert(rows.begin() + 8, Row { 7, 7 * 960, 8 * 20, -2 }); // a copy of 7
        cases.push_back({ "duplicate", rows });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s(960, 100);
        std::vector<int> played = run_trace(s, c.rows, 20, 40);
        std::vector<int> expected = expected_of(c.rows);
        ASSERT_GE(played.size(), expected.size());
        played.resize(expected.size());
        EXPECT_EQ(played, expected);
    }
}

TEST(JitterBuffer, LostRunResetsTheReceiver)
{
    struct Case {
        int frames; // per packet at 48 kHz
        int limit; // missing packets in a row that reset
    };
    for (Case c : { Case { 960, 12 }, Case { 2400, 5 } }) {
        SCOPED_TRACE(c.frames);
        Sim s(c.frames, 100);
        for (int i = 0; i < 10; ++i)
            s.deliver(i, 1000000 + uint64_t(i) * 1000);
        s.deliver(40, 2000000); // 10..39 never come
        std::lock_guard<std::mutex> lock(s.r->packet_lock);
        // Hand out what waits, then the run of missing packets.
        DecodedBlock scratch;
        std::vector<int32_t> buf(kPoolSamples);
        scratch.samples = buf.data();
        while (receiver_count_packets(s.r.get()) > 1)
            rtp_check_payload(s.r.get(), &scratch);
        s.r->buffering = false;
        int missing_before = s.r->missing.load();
        int calls = 0;
        while (!s.r->buffering && calls < 50) {
            rtp_check_payload(s.r.get(), &scratch);
            ++calls;
        }
        EXPECT_EQ(s.r->missing.load() - missing_before, c.limit);
        EXPECT_TRUE(s.r->new_payload);
        EXPECT_EQ(receiver_count_packets(s.r.get()), 0);
    }
}

TEST(JitterBuffer, LastingDriftSkipsOrAddsDummies)
{
    // After 60 packets the sender moves by shift [ms] for good; about two seconds later the
    // buffer is brought back to its target: a surplus is skipped, a shortage filled with
    // placeholders that play as concealed blocks. Playout never runs dry.
    for (int shift : { -60, 40 }) {
        SCOPED_TRACE(shift);
        Sim s(960, 100);
        std::vector<Row> rows = steady(300, 20, 960);
        for (size_t i = 60; i < rows.size(); ++i)
            rows[i].arrival_ms += shift;
        run_trace(s, rows, 20, 290);
        const int target = s.r->buffer_target;
        ASSERT_EQ(target, 5);
        const int before = s.waiting_log[100]; // the drift has lasted a second
        EXPECT_GE(std::abs(before - target), 2);
        EXPECT_EQ(s.waiting_log.back(), target);
        int skipped = 0, concealed = 0;
        for (size_t i = 1; i < s.played.size(); ++i)
            if (s.played[i] >= 0 && s.played[i - 1] >= 0)
                skipped += s.played[i] - s.played[i - 1] - 1;
        for (int id : s.played)
            concealed += id < 0;
        EXPECT_EQ(skipped, std::max(before - target, 0));
        EXPECT_EQ(concealed, std::max(target - before, 0));
        EXPECT_EQ(s.underruns, 0);
        // It happens once, not before the drift has lasted 2 x 50 blocks.
        int change = -1;
        for (size_t i = 100; i < s.waiting_log.size(); ++i)
            if (s.waiting_log[i] == target && change < 0)
                change = static_cast<int>(i);
        EXPECT_GT(change, 150);
    }
}

TEST(JitterBuffer, UnderrunResynchronises)
{
    Sim s(960, 60);
    std::vector<Row> rows = steady(20, 20, 960);
    for (size_t i = 10; i < rows.size(); ++i)
        rows[i].arrival_ms += 500; // the stream stops for half a second
    run_trace(s, rows, 20, 60);
    EXPECT_GT(s.underruns, 0);
    // After the gap the buffer refills and plays the rest in order.
    std::vector<int> tail;
    for (int id : s.played)
        if (id >= 10)
            tail.push_back(id);
    ASSERT_FALSE(tail.empty());
    for (size_t i = 1; i < tail.size(); ++i)
        EXPECT_EQ(tail[i], tail[i - 1] + 1);
    EXPECT_EQ(tail.back(), 19);
}
