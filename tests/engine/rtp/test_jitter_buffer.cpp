// The jitter buffer driven by a deterministic arrival-time simulator: packets enter at scripted
// times on a clock the test moves, an output side plays device blocks of its own size and asks
// the buffer for more when it runs out (as the engine's output does), and each played block is
// recognised by the packet it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <deque>
#include <functional>
#include <random>

#include "engine/audio.h"
#include "engine/rtp/shorten.h"
#include "rtp_test_util.h"

using namespace rtp_test;

namespace
{

constexpr uint64_t kStart = 1000000; // [us] of the clock at the first packet

// L16 block of payload type 22 (48 kHz mono): every frame v, the first v + 8, v = id x 16.
std::vector<uint8_t> marked_block(int frames, int id)
{
    const int v = id * 16;
    std::vector<uint8_t> p { 0xC8 };
    for (int i = 0; i < frames; ++i) {
        int s = i == 0 ? v + 8 : v;
        p.push_back(static_cast<uint8_t>(s >> 8));
        p.push_back(static_cast<uint8_t>(s));
    }
    return p;
}

// One arrival: sequence number, time [us], the timestamp's first byte (the duplicate mark),
// and the packet's number in the test's own count (-1: its sequence number).
struct Arrival {
    int seq;
    uint64_t at_us;
    uint8_t mark = 0;
    int id = -1;
};

struct Sim : Fixture {
    int frames; // [frames] per packet
    int device; // [frames] per output block
    std::deque<DecodedBlock*> queue;
    int offset = 0; // [frames] played of the head block
    struct Play {
        int seq; // -1 concealed
        uint64_t at_us;
    };
    std::vector<Play> plays; // each block as it starts to play
    int underruns = 0;
    int last_seq = -1;
    // The engine's output pull thread: it tops up the queue at each packet, at the device's call
    // when it asked for one and when the jitter buffer wants a look, and the device only plays
    // from the queue. Off: the device asks the buffer itself when it runs out.
    bool pull_thread = false;
    int64_t last_tick_us = -1;
    PullLook next { kPullIdleUs, true };
    uint64_t next_look_us = UINT64_MAX;
    std::vector<uint64_t> looks; // when the pull thread looked
    uint64_t hiccup_at_us = 0, hiccup_us = 0; // the device misses its calls for a while
    uint64_t hiccup_every_us = 0, hiccup_until_us = 0; // and again every so often until then (0: once)
    uint64_t frozen_at_us = 0, frozen_us = 0; // the whole process stops: no call, no look, no packet read
    uint64_t word_at_us = 0; // the jitter setting becomes word_then at this time (0: never)
    uint32_t word_then = 0;
    // Sound: each packet's payload comes from it instead of the marked blocks, and every frame
    // played goes into heard (silence where the device ran dry), from the first block on.
    std::function<std::vector<uint8_t>(int id)> payload_of;
    std::vector<int32_t> heard;
    std::function<void(const int32_t*, int)> listen; // takes what is heard instead, when set

    Sim(int frames_per_packet, uint32_t jitter, int device_frames = 0)
        : Fixture(32, jitter)
        , frames(frames_per_packet)
        , device(device_frames ? device_frames : frames_per_packet)
    {
    }
    uint64_t packet_us() const { return uint64_t(frames) * 1000000 / 48000; }
    // The engine's set-up: the pull thread feeds the output, whose latency is two device periods.
    void feed_by_pull_thread()
    {
        pull_thread = true;
        r->jb.configure(48000, 2 * device * 1000 / 48000 + 1);
    }

    void deliver(const Arrival& a)
    {
        clock.now = a.at_us;
        Packet p;
        p.seq = a.seq & 0xFFFF;
        p.ts = (uint32_t(a.mark) << 24) | (uint32_t(a.seq * frames) & 0xFFFFFF);
        p.payload = payload_of ? payload_of(a.id >= 0 ? a.id : a.seq)
                               : marked_block(frames, (a.id >= 0 ? a.id : a.seq) % 1024);
        feed(p);
    }
    // The packet a block came from (unwrapped from its id), -1 for concealment: a block played
    // backwards ends in its marker frame, and a concealment of a concealment repeats a packet
    // already played. A block after a concealment is crossfaded, which moves its last frame a
    // little. A block shortened to move play-out ahead keeps its marker and last frames; one the
    // next packet joined to be shortened begins with its marker and ends in the next one's.
    int identify(const DecodedBlock* b)
    {
        const int last = b->samples[b->frames - 1] >> 16;
        const int first = b->samples[0] >> 16;
        const bool shortened = b->frames < frames && b->frames >= frames / 2 && first == last + 8;
        const int before = (last + 16384 - 16) % 16384; // the packet before's value, ids wrapping
        const bool joined = b->frames >= frames && b->frames <= 2 * frames && first == before + 8;
        if ((b->frames != frames && !shortened && !joined) || ((last & 15) >= 6 && (last & 15) <= 10))
            return -1;

        if (joined)
            plays.push_back({ seq_of(before), clock.now });
        return seq_of(last);
    }
    // The packet of a block whose last frame is last, unwrapped from its id; -1 one played already.
    int seq_of(int last)
    {
        const int id = ((last + 4) / 16) % 1024;
        int seq = last_seq < 0 ? id : last_seq - last_seq % 1024 + id;
        if (last_seq >= 0 && seq < last_seq - 512)
            seq += 1024;
        if (seq <= last_seq)
            return -1;
        return last_seq = seq;
    }
    void pull()
    {
        DecodedBlock* list[kPoolEntries];
        int n = jitter_buffer_balance(r.get(), list);
        for (int i = 0; i < n; ++i)
            queue.push_back(list[i]);
    }
    int queued_frames() const
    {
        int n = -offset;
        for (const DecodedBlock* b : queue)
            n += b->frames;
        return n;
    }
    void poll(uint64_t at_us)
    {
        clock.now = at_us;
        looks.push_back(at_us);
        const int64_t since = last_tick_us < 0 ? -1 : int64_t(at_us) - last_tick_us;
        const int due = output_frames_due(queued_frames(), device, 48000, since);
        DecodedBlock* list[kPoolEntries];
        FeedLook want = FeedLook::BeforeShort;
        int n = receiver_pull(r.get(), list, due, output_timing(queued_frames(), device, 48000, since), &want);
        for (int i = 0; i < n; ++i)
            queue.push_back(list[i]);
        next = pull_next_look(want, queued_frames(), device, 48000, since);
        next_look_us = at_us + uint64_t(next.sleep_us);
    }
    // One device block at the clock's time.
    void tick(uint64_t at_us)
    {
        clock.now = at_us;
        last_tick_us = int64_t(at_us);
        if (!pull_thread && receiver_take_new_audio(r.get()))
            pull();
        for (int need = device; need > 0;) {
            if (queue.empty() && !pull_thread)
                pull();
            if (queue.empty()) {
                if (!plays.empty())
                    ++underruns;
                if (!plays.empty() && payload_of) {
                    const std::vector<int32_t> gap(size_t(need), 0);
                    if (listen)
                        listen(gap.data(), need);
                    else
                        heard.insert(heard.end(), gap.begin(), gap.end());
                }
                receiver_set_state(r.get(), kStateIdle);
                return;
            }
            DecodedBlock* b = queue.front();
            if (offset == 0)
                plays.push_back({ identify(b), at_us });
            const int take = std::min(need, b->frames - offset);
            if (payload_of && listen)
                listen(b->samples + offset, take);
            else if (payload_of)
                heard.insert(heard.end(), b->samples + offset, b->samples + offset + take);
            need -= take;
            offset += take;
            if (offset >= b->frames) {
                set_block_in_use(b, 0);
                queue.pop_front();
                offset = 0;
            }
        }
    }
    // Arrivals in time order with device blocks from the first arrival until end_us.
    void run(std::vector<Arrival> arrivals, uint64_t end_us)
    {
        const uint64_t thaw_us = frozen_at_us + frozen_us;
        for (Arrival& a : arrivals)
            if (frozen_us && a.at_us >= frozen_at_us && a.at_us < thaw_us)
                a.at_us = thaw_us;
        std::stable_sort(arrivals.begin(), arrivals.end(), [](auto& a, auto& b) { return a.at_us < b.at_us; });
        const uint64_t block_us = uint64_t(device) * 1000000 / 48000;
        uint64_t next_tick = kStart + block_us / 3;
        double exact = double(next_tick);
        size_t i = 0;
        while (next_tick < end_us) {
            if (i < arrivals.size() && arrivals[i].at_us <= next_tick
                && (!pull_thread || arrivals[i].at_us <= next_look_us)) {
                deliver(arrivals[i++]);
                if (pull_thread) // a packet rings the thread
                    poll(clock.now);
                continue;
            }
            if (pull_thread && next_look_us < next_tick) {
                if (frozen_us && next_look_us >= frozen_at_us && next_look_us < thaw_us)
                    next_look_us = thaw_us;
                poll(next_look_us);
                continue;
            }
            if (word_at_us && next_tick >= word_at_us) {
                rtp_receiver_set_param(r.get(), PARAM_JITTER, int(word_then));
                word_at_us = 0;
            }
            const bool frozen = frozen_us && next_tick >= frozen_at_us && next_tick < thaw_us;
            const bool missed = frozen
                || (next_tick >= hiccup_at_us
                    && (hiccup_every_us
                            ? next_tick < hiccup_until_us && (next_tick - hiccup_at_us) % hiccup_every_us < hiccup_us
                            : next_tick < hiccup_at_us + hiccup_us));
            if (!missed) {
                tick(next_tick);
                if (pull_thread && next.at_call)
                    poll(next_tick);
            }
            exact += double(device) * 1e6 / 48000;
            next_tick = uint64_t(exact);
        }
    }
    // Concealed blocks from t on, up to the last packet played (the stream's end is silence).
    int concealed_from(uint64_t t) const
    {
        int n = 0, tail = 0;
        for (const Play& p : plays) {
            if (p.seq >= 0)
                tail = 0;
            else if (p.at_us >= t)
                ++n, ++tail;
        }
        return n - tail;
    }
    // [us] where a listener hears a break from t on: a concealed block or a packet left out,
    // those less than 100 ms apart counted as one (the stream's end is not one).
    std::vector<uint64_t> glitches_from(uint64_t t) const
    {
        std::vector<uint64_t> at;
        int prev = -1;
        uint64_t last = 0;
        const int end = last_played();
        for (const Play& p : plays) {
            const bool broken = (p.seq < 0 && prev < end) || (p.seq >= 0 && prev >= 0 && p.seq > prev + 1);
            if (p.seq >= 0)
                prev = p.seq;
            if (!broken || p.at_us < t)
                continue;
            if (at.empty() || p.at_us > last + 100000)
                at.push_back(p.at_us);
            last = p.at_us;
        }
        return at;
    }
    int last_played() const
    {
        for (auto it = plays.rbegin(); it != plays.rend(); ++it)
            if (it->seq >= 0)
                return it->seq;
        return -1;
    }
    int played_packets() const
    {
        int n = 0;
        for (const Play& p : plays)
            n += p.seq >= 0;
        return n;
    }
    // Packets of the stream that never played, between the first and the last played.
    int skipped() const
    {
        int n = 0, prev = -1;
        for (const Play& p : plays) {
            if (p.seq < 0)
                continue;
            if (prev >= 0 && p.seq > prev + 1)
                n += p.seq - prev - 1;
            prev = p.seq;
        }
        return n;
    }
    bool in_order() const
    {
        int prev = -1;
        for (const Play& p : plays) {
            if (p.seq >= 0 && p.seq <= prev)
                return false;
            prev = std::max(prev, p.seq);
        }
        return true;
    }
    // Media latency [ms] of the last packet played before t: play time - send time.
    double latency_at(uint64_t t) const
    {
        for (auto it = plays.rbegin(); it != plays.rend(); ++it)
            if (it->seq >= 0 && it->at_us <= t)
                return double(it->at_us - kStart - uint64_t(it->seq) * packet_us()) / 1000.0;
        return -1;
    }
};

// A steady stream: packet i sent at i packet times, arriving after delay_us.
std::vector<Arrival> steady(int count, uint64_t packet_us, uint64_t delay_us = 0)
{
    std::vector<Arrival> a;
    for (int i = 0; i < count; ++i)
        a.push_back({ i, kStart + delay_us + uint64_t(i) * packet_us });
    return a;
}

// The device never ran dry, the packets played in order, nothing started again from empty.
void expect_played_through(const Sim& s)
{
    EXPECT_EQ(s.underruns, 0);
    EXPECT_TRUE(s.in_order());
    EXPECT_EQ(s.r->jb.resyncs, 0);
}

void drop(std::vector<Arrival>& a, int from, int to)
{
    a.erase(std::remove_if(a.begin(), a.end(), [&](const Arrival& x) { return x.seq >= from && x.seq < to; }), a.end());
}

} // namespace

TEST(JitterBuffer, TargetsFromPacketLengthAndJitterWord)
{
    struct Case {
        int frames; // per packet at 48 kHz
        uint32_t word;
        int level; // packets held, waiting and decoded
        int decoded_ahead;
        int latency_ms;
    };
    const Case cases[] = {
        { 960, 100, 5, 3, 100 }, { 120, 100, 40, 17, 100 }, { 960, 60, 3, 3, 60 },
        { 960, 20, 3, 3, 60 }, // the device period (40 ms) and a packet at least
        { 2880, 100, 2, 2, 120 }, // 60 ms packets: nearest whole packet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        Sim s(c.frames, c.word);
        const uint64_t packet_us = s.packet_us();
        int first_playout = -1;
        for (int i = 0; i < 60 && first_playout < 0; ++i) {
            s.deliver({ i, kStart + uint64_t(i) * packet_us });
            if (receiver_take_new_audio(s.r.get()))
                first_playout = i + 1;
        }
        EXPECT_EQ(s.r->jb.buffer_target(), c.level);
        EXPECT_EQ(s.r->jb.output_target(), c.decoded_ahead);
        EXPECT_EQ(s.r->jb.total_latency_ms(), c.latency_ms);
        // Play-out starts once the level is held, not a number of decoded blocks later.
        EXPECT_EQ(first_playout, c.level);
        EXPECT_EQ(s.r->jb.level(), first_playout);
    }
}

TEST(JitterBuffer, RaisingTheFixedPartInsertsDummies)
{
    // Play-out falls back by the added time at once: 60 ms more at 20 ms packets.
    Sim s(960, 60);
    s.run(steady(100, 20000), kStart + 1000000);
    ASSERT_GE(s.r->decoder_codec, 0);
    ASSERT_EQ(s.r->jb.packets_per_second(), 50);
    const int before = s.r->jb.dummies_added;
    rtp_receiver_set_param(s.r.get(), PARAM_JITTER, 120);
    EXPECT_EQ(s.r->jb.dummies_added - before, 3);
    EXPECT_EQ(s.r->jb.buffer_target(), 6);
}

TEST(JitterBuffer, ArrivalTraces)
{
    // Arrival changes on a steady 20 ms stream, and the packets that must play concealed.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> moved; // packet, arrival change [ms]; 100000 = never
        std::vector<int> concealed;
    };
    const Case cases[] = {
        { "steady", {}, {} },
        { "reordered pair", { { 9, 25 } }, {} },
        { "late but within the buffer", { { 12, 45 } }, {} },
        { "lost packet concealed", { { 11, 100000 } }, { 11 } },
        { "two lost in a row", { { 11, 100000 }, { 12, 100000 } }, { 11, 12 } },
        { "too late: concealed, then dropped", { { 11, 200 } }, { 11 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s(960, 100);
        auto a = steady(40, 20000);
        for (auto [seq, ms] : c.moved)
            for (Arrival& x : a)
                if (x.seq == seq)
                    x.at_us += uint64_t(ms) * 1000;
        a.push_back({ 7, kStart + 8 * 20000 }); // a copy of 7 on every trace
        s.run(a, kStart + 900000);
        std::vector<int> expected, played;
        for (int i = 0; i < 30; ++i)
            expected.push_back(std::count(c.concealed.begin(), c.concealed.end(), i) ? -1 : i);
        for (const auto& p : s.plays)
            played.push_back(p.seq);
        ASSERT_GE(played.size(), expected.size());
        played.resize(expected.size());
        EXPECT_EQ(played, expected);
        EXPECT_EQ(s.underruns, 0);
    }
}

TEST(JitterBuffer, LossBurstsAreConcealedOnTime)
{
    // Bursts up to 5 packets (and a longer one) with nothing waiting behind them: each lost
    // packet plays concealed at its time, play-out never starts again from empty and keeps its
    // latency; the packets after the burst play in order.
    for (int burst : { 1, 3, 5, 12 }) {
        for (uint32_t word : { 40u, 60u, 100u })
            for (bool pull_thread : { false, true }) {
                SCOPED_TRACE(testing::Message()
                    << "burst " << burst << " word " << word << (pull_thread ? ", pull thread" : ""));
                Sim s(960, word, 128);
                s.pull_thread = pull_thread;
                auto a = steady(250, 20000, 40000);
                drop(a, 100, 100 + burst);
                s.run(a, kStart + 5200000);
                EXPECT_EQ(s.r->jb.resyncs, 0);
                EXPECT_EQ(s.underruns, 0);
                EXPECT_EQ(s.concealed_from(0), burst);
                EXPECT_EQ(s.skipped(), burst) << "only the lost packets are missing";
                EXPECT_TRUE(s.in_order());
                EXPECT_NEAR(s.latency_at(kStart + 4900000), s.latency_at(kStart + 1900000), 1.0);
            }
    }
}

TEST(JitterBuffer, StoppedStreamStartsAgainFromEmpty)
{
    Sim s(960, 60);
    auto a = steady(150, 20000);
    for (Arrival& x : a)
        if (x.seq >= 50)
            x.at_us += 1500000; // the stream stops for 1.5 s
    s.run(a, kStart + 5000000);
    EXPECT_EQ(s.r->jb.resyncs, 1);
    EXPECT_TRUE(s.in_order());
    EXPECT_EQ(s.last_played(), 149);
    EXPECT_EQ(s.skipped(), 0) << "the packets after the stop all play";
    EXPECT_NEAR(s.latency_at(kStart + 4500000) - 1500, s.latency_at(kStart + 900000), 20.0);
}

TEST(JitterBuffer, IdealStreamsNeverSkipOrAddPlaceholders)
{
    // Packet duration x jitter setting x device block: a clean stream plays every packet once,
    // in order, with nothing concealed, skipped or inserted and no underrun after the start.
    for (int frames : { 120, 192, 240, 960, 1440, 2880 })
        for (uint32_t word : { 20u, 40u, 60u, 100u, 150u, (100u << 16) | 20u })
            for (int device : { 32, 128, 480, 1024 })
                for (bool pull_thread : { false, true }) {
                    SCOPED_TRACE(testing::Message() << frames << " frames, word " << word << ", device " << device
                                                    << (pull_thread ? ", pull thread" : ""));
                    Sim s(frames, word, device);
                    s.pull_thread = pull_thread;
                    const uint64_t end = kStart + 6000000;
                    s.run(steady(int(6000000 / s.packet_us()) + 1, s.packet_us(), 3000), end);
                    EXPECT_EQ(s.r->jb.dummies_added, 0);
                    EXPECT_EQ(s.r->jb.skipped_packets, 0);
                    EXPECT_EQ(s.r->concealed_blocks, 0);
                    EXPECT_EQ(s.r->jb.resyncs, 0);
                    EXPECT_EQ(s.underruns, 0);
                    EXPECT_EQ(s.skipped(), 0);
                    EXPECT_TRUE(s.in_order());
                }
}

TEST(JitterBuffer, LastingDriftIsCorrectedOnTheTrueLevel)
{
    // After 60 packets the sender moves by shift [ms] for good; a few seconds later the level is
    // back at its target: a surplus is taken out of the blocks that play (no packet is dropped),
    // a shortage filled with placeholders that play concealed. Play-out never runs dry.
    for (int shift : { -60, 60 }) {
        SCOPED_TRACE(shift);
        Sim s(960, 100, 480);
        auto a = steady(400, 20000);
        for (Arrival& x : a)
            if (x.seq >= 60)
                x.at_us = x.at_us + shift * 1000;
        s.run(a, kStart + 7900000);
        const double before = s.latency_at(kStart + 1100000);
        const double after = s.latency_at(kStart + 7800000);
        EXPECT_NEAR(after, before + shift, 25.0) << "the shift moves the media latency";
        EXPECT_EQ(s.underruns, 0);
        if (shift < 0) {
            EXPECT_EQ(s.skipped(), 0);
            EXPECT_GT(s.r->jb.shortened_frames, 0);
        } else {
            EXPECT_EQ(s.r->jb.dummies_added, 3);
        }
        EXPECT_EQ(s.r->jb.resyncs, 0);
    }
}

TEST(JitterBuffer, SenderRestartKeepsTheNewStream)
{
    // The sender starts again with sequence numbers far away: after two packets of the new
    // stream the old one is given up; the new stream's packets all play, at the same latency.
    for (int jump : { 5000, -5000, 30000 }) {
        SCOPED_TRACE(jump);
        Sim s(960, 60, 128);
        auto a = steady(100, 20000, 10000);
        for (Arrival& x : a) {
            x.id = x.seq;
            if (x.seq >= 50)
                x.seq = (x.seq + jump) & 0xFFFF;
        }
        s.run(a, kStart + 2500000);
        EXPECT_EQ(s.r->jb.restarts, 1);
        EXPECT_EQ(s.r->jb.resyncs, 0);
        EXPECT_EQ(s.played_packets(), 100) << "every packet of both streams plays";
        EXPECT_LE(s.concealed_from(0), 2);
        EXPECT_EQ(s.underruns, 0);
    }
}

TEST(JitterBuffer, DelayedDuplicatesProtectWithEveryJitterSetting)
{
    // The sender repeats every packet delay ms later, marking first copies and duplicates. The
    // receiver learns the delay from the first copies that arrive and holds its level above
    // it, whatever the jitter word, so that a lost first copy is replaced by its duplicate.
    struct Case {
        int delay_ms;
        uint32_t word;
    };
    const Case cases[] = { { 100, (300u << 16) | 20 }, { 40, (300u << 16) | 20 }, { 100, 150 }, { 100, 20 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay_ms << " word " << c.word);
        Sim s(960, c.word, 128);
        const uint8_t mark = uint8_t((c.delay_ms / 20) << 2);
        std::vector<Arrival> a;
        int both_lost = 0;
        for (int i = 0; i < 500; ++i) {
            const uint64_t t = kStart + uint64_t(i) * 20000 + 2000;
            const bool first_lost = i > 100 && (i % 20 == 3 || (i >= 300 && i < 310)); // 5 %, 200 ms
            const bool copy_lost = i == 203 || i == 403;
            if (!first_lost)
                a.push_back({ i, t, mark });
            if (!copy_lost)
                a.push_back({ i, t + uint64_t(c.delay_ms) * 1000, uint8_t(mark | 1) });
            both_lost += first_lost && copy_lost;
        }
        s.run(a, kStart + 10200000);
        EXPECT_EQ(s.concealed_from(kStart + 2000000), both_lost) << "only what both copies lost";
        EXPECT_EQ(s.r->jb.duplicate_delay_ms() / 20, c.delay_ms / 20);
        EXPECT_GE(s.r->jb.total_latency_ms(), c.delay_ms);
        ReceiverStatistics st {};
        rtp_receiver_statistics(s.r.get(), &st);
        EXPECT_GE(st.copies, 1);
        EXPECT_EQ(st.sequence_errors, both_lost) << "copies are not sequence errors";
        EXPECT_EQ(s.underruns, 0);
    }
}

TEST(JitterBuffer, LatencyComesBackAfterAnOutage)
{
    // Everything is lost for 200-300 ms: play-out conceals through it, or starts again, and
    // within 5 s the media latency is where it was.
    for (int outage_ms : { 200, 300, 800 }) {
        for (uint32_t word : { 150u, (300u << 16) | 20u }) {
            SCOPED_TRACE(testing::Message() << outage_ms << " ms, word " << word);
            Sim s(960, word, 480);
            auto a = steady(500, 20000, 5000);
            drop(a, 150, 150 + outage_ms / 20);
            s.run(a, kStart + 9900000);
            EXPECT_NEAR(s.latency_at(kStart + 8000000), s.latency_at(kStart + 2900000), 20.0);
            EXPECT_TRUE(s.in_order());
        }
    }
}

namespace
{

// The jitter buffer alone, with a host that "decodes" every packet to a block of the frame
// counts it is given in turn (a rate converter's output wobbles by a frame).
struct CountingHost final : JitterBufferHost {
    std::vector<int> frames;
    size_t next = 0;
    int concealed = 0;
    int decode_block(const PoppedPacket& p, uint8_t*, DecodedBlock* out) override
    {
        concealed += p.length < 0;
        const int n = frames[next++ % frames.size()];
        std::fill(out->samples, out->samples + n, p.seq);
        return n;
    }
    bool stream_settled() const override { return true; }
    void stream_stopped() override { }
    void report_state(int) override { }
};

} // namespace

TEST(JitterBuffer, WobblingPacketLengthMovesNothing)
{
    JitterBuffer jb;
    ASSERT_TRUE(jb.init());
    jb.configure(48000, 10);
    jb.set_word(60, false, false);
    CountingHost host;
    host.frames = { 256, 390, 323, 300, 346 }; // 297 frames at 44.1 kHz, converted in chunks
    const uint8_t payload[4] = {};
    DecodedBlock* list[kPoolEntries];
    std::deque<DecodedBlock*> playing;
    uint64_t t = 1000000;
    for (int seq = 0; seq < 3000; ++seq, t += 6734) {
        jb.put(seq, payload, sizeof payload, t, 0);
        if (jb.wants_decode())
            jb.decode_step(host);
        // The output side plays one block per packet time.
        const int n = jb.balance(host, list, t + 3000);
        playing.insert(playing.end(), list, list + n);
        if (!playing.empty()) {
            set_block_in_use(playing.front(), 0);
            playing.pop_front();
        }
    }
    EXPECT_EQ(jb.buffer_target(), 9);
    EXPECT_EQ(jb.dummies_added, 0);
    EXPECT_EQ(jb.skipped_packets, 0);
    EXPECT_EQ(host.concealed, 0);
}

TEST(JitterBuffer, PacketsInDeviceBurstsPlayWhole)
{
    // Sender and receiver on one sound card period: every period the sender sends the packets
    // it completed at once, and the receiver plays a period (asking the buffer itself, or fed
    // by the pull thread). Whether the burst comes just before
    // or just after the receiver's turn, nothing is concealed once playing.
    for (int frames : { 192, 240, 960 })
        for (int period : { 256, 1024 })
            for (uint32_t word : { 40u, 60u, 100u })
                for (int after_us : { -50, 50, 900 })
                    for (bool pull_thread : { false, true }) {
                        SCOPED_TRACE(testing::Message()
                            << frames << " frames, period " << period << ", word " << word << ", burst " << after_us
                            << " us after the receiver" << (pull_thread ? ", pull thread" : ""));
                        Sim s(frames, word, period);
                        s.pull_thread = pull_thread;
                        const double period_us = double(period) * 1e6 / 48000;
                        const double first_tick = double(kStart + uint64_t(period_us) / 3);
                        std::vector<Arrival> a;
                        for (int i = 0; i < int(4000000 / s.packet_us()); ++i) {
                            const int k = ((i + 1) * frames + period - 1) / period;
                            a.push_back({ i, uint64_t(first_tick + k * period_us + after_us) });
                        }
                        s.run(a, kStart + 4000000);
                        EXPECT_EQ(s.concealed_from(kStart + 500000), 0);
                        // The level may be trimmed once, by what one period brings at most.
                        EXPECT_LE(s.skipped(), period / frames + 1);
                        EXPECT_TRUE(s.in_order());
                    }
}

// Delays of a jittered stream: packet i arrives min_ms + uniform(0, range_ms) after it was sent.
std::vector<Arrival> jittered(int count, uint64_t packet_us, double min_ms, double range_ms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, range_ms * 1000);
    std::vector<Arrival> a;
    for (int i = 0; i < count; ++i)
        a.push_back({ i, kStart + uint64_t(min_ms * 1000 + u(rng)) + uint64_t(i) * packet_us });
    return a;
}

TEST(JitterBuffer, LatencyHoldsWithASenderClockOffForAnHour)
{
    // An hour of 20 ms packets from a sender whose clock runs 100 ppm fast or slow (360 ms over
    // the hour that play-out takes out or puts in), 40 ms + N(0, 10 ms) network delay and 2 %
    // loss, played in 128-frame periods. The latency of every minute stays within 10 ms of the
    // second minute's: the marked blocks, which give up frames anywhere; and a 50 Hz tone, which
    // gives up only whole periods of 20 ms, within 25 ms.
    std::vector<int16_t> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(16000 * std::sin(2 * M_PI * 50 * double(i) / 48000)) & ~0x3FF);
    for (int ppm : { 100, -100 })
        for (uint32_t word : { 0u, 40u })
            for (bool low : { false, true }) {
                SCOPED_TRACE(testing::Message() << ppm << " ppm, setting " << word << " ms" << (low ? ", 50 Hz" : ""));
                Sim s(960, word, 128);
                s.pull_thread = true;
                s.r->jb.configure(48000, 6); // two device periods
                // The tone's lowest ten bits count its frames in sixteens: what is heard names when
                // it was sent, to a third of a millisecond.
                if (low)
                    s.payload_of = [&](int id) {
                        std::vector<uint8_t> p { 0xC8 };
                        for (int i = 0; i < 960; ++i) {
                            const int64_t n = int64_t(id) * 960 + i;
                            const uint16_t v = uint16_t(tone[size_t(n % 48000)] | ((n / 16) & 0x3FF));
                            p.push_back(uint8_t(v >> 8));
                            p.push_back(uint8_t(v));
                        }
                        return p;
                    };
                std::mt19937 rng(2024);
                std::normal_distribution<double> jitter(0, 10000);
                std::uniform_real_distribution<double> u(0, 1);
                const int count = 3600 * 50;
                std::vector<uint64_t> sent(static_cast<size_t>(count), 0);
                std::vector<Arrival> a;
                for (int i = 0; i < count; ++i) {
                    sent[size_t(i)] = kStart + uint64_t(i * 20000.0 * (1 - ppm * 1e-6));
                    if (u(rng) < 0.02)
                        continue;
                    a.push_back({ i, sent[size_t(i)] + 40000 + uint64_t(std::max(jitter(rng), -35000.0)) });
                }
                std::stable_sort(a.begin(), a.end(), [](auto& x, auto& y) { return x.at_us < y.at_us; });
                std::vector<double> sum(60, 0), n(60, 0);
                // The tone heard: every tenth of a second, a frame whose count follows the one before.
                int64_t heard = 0, frame = -1;
                double latency_ms = 80;
                int last_code = -1;
                s.listen = [&](const int32_t* x, int frames) {
                    for (int i = 0; i < frames; ++i, ++heard) {
                        const int code = (x[i] >> 16) & 0x3FF;
                        const bool follows = last_code >= 0 && (code == last_code || code == ((last_code + 1) & 0x3FF));
                        last_code = code;
                        if (heard % 4800 != 0 || !follows)
                            continue;
                        const double at_us = double(s.plays.front().at_us) + double(heard) * 1e6 / 48000;
                        // The frame sent nearest to what the latency was.
                        const double near = (at_us - latency_ms * 1000 - kStart) / (20000.0 * (1 - ppm * 1e-6)) * 960;
                        frame
                            = int64_t(near) - ((int64_t(near) / 16 - code) % 1024 + 1024 + 512) % 1024 * 16 + 512 * 16;
                        const double sent_us = kStart + double(frame) / 960 * 20000.0 * (1 - ppm * 1e-6);
                        // A concealed or crossfaded frame may count on by chance: no latency leaps.
                        if (std::abs((at_us - sent_us) / 1000 - latency_ms) > 60)
                            continue;
                        latency_ms = (at_us - sent_us) / 1000;
                        const size_t minute = size_t((sent_us - kStart) / 60e6);
                        if (minute < 60)
                            sum[minute] += latency_ms, n[minute] += 1;
                    }
                };
                s.run(a, sent.back() + 100000);
                for (const Sim::Play& p : s.plays)
                    if (!low && p.seq >= 0 && p.seq < count && p.at_us > sent[size_t(p.seq)]) {
                        const size_t minute = size_t((sent[size_t(p.seq)] - kStart) / 60000000);
                        if (minute < 60)
                            sum[minute] += double(p.at_us - sent[size_t(p.seq)]) / 1000, n[minute] += 1;
                    }
                ASSERT_GT(n[1], low ? 500 : 2500);
                const double second = sum[1] / n[1];
                double least = second, most = second;
                for (size_t m = 2; m < 60; ++m)
                    if (n[m] > 0) {
                        least = std::min(least, sum[m] / n[m]);
                        most = std::max(most, sum[m] / n[m]);
                    }
                std::printf("%d ppm, setting %u%s: minute 2 %.1f ms, minutes 3-60 %.1f-%.1f ms, last %.1f ms\n", ppm,
                    word, low ? ", 50 Hz" : "", second, least, most, sum[59] / std::max(n[59], 1.0));
                EXPECT_LE(most, second + (low ? 25.0 : 10.0));
                EXPECT_GE(least, second - (low ? 25.0 : 10.0));
                EXPECT_EQ(s.r->jb.resyncs, 0);
            }
}

TEST(JitterBuffer, EarliestPacketWaitsTheFixedPart)
{
    // With the output side's timing known (the pull thread), the packet that comes earliest
    // waits the fixed part, whatever the packet play-out started with: the media latency is the
    // least network delay plus the setting, within a little. Jitter below the setting loses
    // nothing.
    for (uint32_t word : { 40u, 60u, 100u })
        for (unsigned seed : { 1u, 2u, 3u, 4u }) {
            SCOPED_TRACE(testing::Message() << "word " << word << ", seed " << seed);
            Sim s(960, word, 128);
            s.pull_thread = true;
            s.r->jb.configure(48000, 6); // two device periods
            auto a = jittered(1500, 20000, 10, 30, seed);
            for (int k = 100; k < 1500; k += 100)
                drop(a, k, k + 1); // where play-out moves ahead
            s.run(a, kStart + 29900000);
            EXPECT_NEAR(s.latency_at(kStart + 29800000), 10.0 + word, 5.0);
            // The first packet decodes as it comes (its length sets the targets): one sent
            // before it and overtaken by it is too late.
            EXPECT_LE(s.r->jb.late_packets, 1);
            EXPECT_EQ(s.r->jb.skipped_packets, 0) << "no packet that came was dropped";
            EXPECT_EQ(s.r->jb.resyncs, 0);
            EXPECT_EQ(s.underruns, 0);
        }
}

TEST(JitterBuffer, LowSettingPlaysTheLateTail)
{
    // Jitter of 60 ms on 20 ms packets with the setting at 0 or 20 ms: fed by the pull thread,
    // play-out is held back by what the latest packets need rather than by the setting, so that
    // the late tail plays. Once the first packets have shown the jitter nothing comes too late,
    // never more than with the output side fed directly (which holds a level), and the latency
    // stays near the longest delay instead of a whole packet above what the setting needs.
    for (uint32_t word : { 0u, 20u })
        for (unsigned seed : { 1u, 2u, 3u }) {
            SCOPED_TRACE(testing::Message() << "word " << word << ", seed " << seed);
            auto a = jittered(1500, 20000, 10, 60, seed);
            for (int k = 50; k < 1500; k += 50)
                drop(a, k, k + 1); // where play-out may move ahead for free
            auto late = [&](bool pull, uint64_t until) {
                Sim s(960, word, 128);
                s.pull_thread = pull;
                s.r->jb.configure(48000, 6); // two device periods
                s.run(a, kStart + until);
                return s.r->jb.late_packets.load();
            };
            EXPECT_EQ(late(true, 29900000), late(true, 1000000)) << "nothing late after the first second";
            EXPECT_LE(late(true, 29900000), late(false, 29900000));

            Sim s(960, word, 128);
            s.pull_thread = true;
            s.r->jb.configure(48000, 6);
            s.run(a, kStart + 29900000);
            EXPECT_EQ(s.r->jb.skipped_packets, 0);
            EXPECT_EQ(s.r->jb.resyncs, 0);
            EXPECT_EQ(s.underruns, 0);
            EXPECT_TRUE(s.in_order());
            const double latency = s.latency_at(kStart + 29800000);
            EXPECT_GE(latency, 69.0) << "the longest delay is 70 ms";
            EXPECT_LE(latency, 80.0);
        }
}

TEST(JitterBuffer, LatencyReturnsAfterALateEvent)
{
    // A loss-free stream (5 ms network delay) whose sender stalls for 150 ms and then sends what
    // it held at once: play-out falls back to the held-up packets, then within 3 s of the stall
    // is back within 5 ms of the latency before it, with no packet that came dropped, and stays
    // there. The same with 1 % loss, with the network holding a burst of packets, and with the
    // device missing its calls for 150 ms instead. A stream whose delay rose for good keeps
    // what it needs: every packet still waits what it waited before.
    struct Case {
        const char* what;
        double loss;
        bool lasting; // the delay stays 150 ms higher
        bool burst; // the network holds 150 ms of packets and lets them go 5 ms apart
        bool device; // the device misses its calls, the stream stays steady
    };
    const Case cases[] = {
        { "one stall", 0, false, false, false },
        { "one stall, 1 % loss", 0.01, false, false, false },
        { "a held burst", 0, false, true, false },
        { "device hiccup", 0, false, false, true },
        { "lasting rise", 0, true, false, false },
    };
    for (const Case& c : cases)
        for (uint32_t word : { 40u, 0u }) {
            SCOPED_TRACE(testing::Message() << c.what << ", word " << word);
            Sim s(960, word, 128);
            s.pull_thread = true;
            s.r->jb.configure(48000, 6); // two device periods
            std::mt19937 rng(4);
            std::uniform_real_distribution<double> u(0, 1);
            // Early enough that the packet after the concealment, crossfaded, is still known.
            const uint64_t stall = kStart + 4000000, held = 150000;
            std::vector<Arrival> a;
            int lost = 0;
            for (const Arrival& x : steady(600, 20000, 5000)) {
                const uint64_t sent = x.at_us - 5000;
                Arrival y = x;
                if (!c.device && sent >= stall && (c.lasting || sent < stall + held))
                    y.at_us = c.lasting ? x.at_us + held : stall + held + 5000 + (c.burst ? (sent - stall) / 4 : 0);
                if (x.seq > 50 && u(rng) < c.loss) {
                    ++lost;
                    continue;
                }
                a.push_back(y);
            }
            if (c.device) {
                s.hiccup_at_us = stall;
                s.hiccup_us = held;
            }
            s.run(a, kStart + 11900000);
            const double before = s.latency_at(stall);
            for (uint64_t t = stall + 3000000; t < kStart + 11800000; t += 250000) {
                SCOPED_TRACE(testing::Message() << "at " << (t - kStart) / 1000 << " ms");
                if (c.lasting)
                    EXPECT_NEAR(s.latency_at(t), before + 150.0, 5.0);
                else
                    EXPECT_NEAR(s.latency_at(t), before, 5.0);
            }
            EXPECT_EQ(s.r->jb.late_packets, 0);
            EXPECT_EQ(s.r->jb.skipped_packets, 0);
            EXPECT_EQ(s.skipped(), lost) << "every packet that came plays";
            EXPECT_TRUE(s.in_order());
            EXPECT_EQ(s.r->jb.resyncs, 0);
            EXPECT_EQ(s.underruns, 0);
        }
}

TEST(JitterBuffer, AStarvedDeviceDoesNotPushPlayOutBack)
{
    // The device misses its calls for 50 ms in every second for 20 s, as on a machine whose
    // processors other jobs take; the packets keep coming on time (with some jitter). What the
    // device lost is given back each time instead of counted as the network's spread: latency
    // stays within a hiccup of where it was, and within 3 s of the last one it is back within
    // 5 ms. Nothing that came is dropped for it. AAC-ELD's 512-frame packets among them: the
    // windows measured while starved once held back what the time kept did not cover.
    struct Case {
        int frames, period;
        uint32_t word;
        double jitter_ms;
        uint64_t lumps_us; // the receiving side held up this long, 0.5 s after each hiccup
    } cases[] = { { 192, 128, 10, 0, 0 }, { 240, 128, 10, 3, 0 }, { 960, 128, 10, 10, 0 }, { 960, 128, 40, 10, 0 },
        { 240, 480, 0, 3, 0 }, { 240, 1024, 10, 3, 0 }, { 240, 1024, 0, 3, 0 }, { 192, 128, 10, 0, 30000 },
        { 240, 128, 10, 3, 20000 }, { 512, 128, 10, 3, 0 }, { 512, 128, 10, 0, 30000 }, { 480, 128, 10, 3, 20000 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << "-frame packets, period " << c.period << ", word " << c.word
                                        << ", jitter " << c.jitter_ms << " ms, lumps " << c.lumps_us / 1000 << " ms");
        Sim s(c.frames, c.word, c.period);
        s.feed_by_pull_thread();
        const uint64_t first = kStart + 5000000, last = first + 20000000, end = last + 5000000;
        s.hiccup_at_us = first;
        s.hiccup_us = 50000;
        s.hiccup_every_us = 1000000;
        s.hiccup_until_us = last;
        auto a = jittered(int((end - kStart) / s.packet_us()), s.packet_us(), 5, c.jitter_ms, 3);
        for (Arrival& x : a) {
            const uint64_t lump = first + 500000;
            if (c.lumps_us && x.at_us >= lump && x.at_us < last && (x.at_us - lump) % 1000000 < c.lumps_us)
                x.at_us += c.lumps_us - (x.at_us - lump) % 1000000;
        }
        s.run(a, end);
        const double before = s.latency_at(first);
        double most = 0;
        for (uint64_t t = first; t < last; t += 50000)
            most = std::max(most, s.latency_at(t));
        EXPECT_LE(most, before + 75.0) << "latency bounded while the device misses its calls";
        // Lumps: what they added is given back once a whole window (2 s of play-out) after the
        // last one shows it unneeded.
        const uint64_t back = last + (c.lumps_us ? 4000000 : 3000000);
        for (uint64_t t = back; t < end - 50000; t += 50000)
            EXPECT_NEAR(s.latency_at(t), before, 5.0) << "at " << (t - kStart) / 1000 << " ms";
        EXPECT_EQ(s.r->jb.skipped_packets, 0);
        expect_played_through(s);
    }
}

TEST(JitterBuffer, ASenderHeldUpWithTheDeviceEndsTheGiveBack)
{
    // Sender and receiver stall together for 75 ms now and then, as two codecs on one sound
    // server that misses its cycles: the device misses its calls, no packet is sent meanwhile,
    // and the stream goes on later by as much. What the device lost is given back, and the
    // packets after it come after their turn: the first of them ends the give-back, so that
    // play-out falls back once or twice a stall. Before, the rest went on being given back,
    // and play-out fell back and moved ahead again for seconds, a packet's turn concealed each
    // time.
    for (int period : { 1024, 128 }) {
        SCOPED_TRACE(testing::Message() << "period " << period);
        Sim s(192, 10, period);
        s.feed_by_pull_thread();
        const uint64_t first = kStart + 5000000, stall = 75000, every = 1500000, last = first + 6000000;
        const uint64_t end = last + 3000000;
        const int stalls = int((last - first + every - 1) / every);
        s.hiccup_at_us = first;
        s.hiccup_us = stall;
        s.hiccup_every_us = every;
        s.hiccup_until_us = last;
        std::vector<Arrival> a;
        for (int i = 0; i < int((end - kStart) / s.packet_us()); ++i) {
            uint64_t sent = kStart + uint64_t(i) * s.packet_us();
            for (uint64_t h = first; h < last; h += every)
                if (sent >= h)
                    sent += stall;
            a.push_back({ i, sent + 2000 });
        }
        s.run(a, end);
        EXPECT_LE(s.r->jb.rewinds, 3 * stalls);
        EXPECT_LE(s.concealed_from(first), 3 * stalls);
        EXPECT_EQ(s.r->jb.late_packets, 0);
        EXPECT_EQ(s.r->jb.skipped_packets, 0);
        expect_played_through(s);
    }
}

TEST(JitterBuffer, LatencyFarAboveItsNeedIsDroppedAtOnce)
{
    // Above the hold and 100 ms, what the latest packets do not need goes at once in whole
    // packets, the oldest first, and the statistics count them as missing: the setting lowered
    // from 400 to 10 ms while playing, and a device that misses its calls for 600 ms (what
    // shortening could not give back within seconds). Before, the windows took it back by
    // shortening blocks over many seconds.
    struct Case {
        const char* what;
        bool device;
    } cases[] = { { "setting lowered", false }, { "device stalls long", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s(960, c.device ? 10 : 400, 128);
        s.feed_by_pull_thread();
        const uint64_t at = kStart + 8000000, end = at + 5000000;
        if (c.device) {
            s.hiccup_at_us = at;
            s.hiccup_us = 600000;
        } else {
            s.word_at_us = at;
            s.word_then = 10;
        }
        s.run(jittered(int((end - kStart) / 20000), 20000, 5, 2, 5), end);
        // The device: back where it was within 3 s. The setting: below the ceiling within a
        // second (the windows take the rest back by shortening blocks).
        const double before = s.latency_at(at);
        const uint64_t back = at + (c.device ? 600000 + 3000000 : 1000000);
        for (uint64_t t = back; t < end - 50000; t += 50000) {
            if (c.device)
                EXPECT_NEAR(s.latency_at(t), before, 5.0) << "at " << (t - kStart) / 1000 << " ms";
            else
                EXPECT_LE(s.latency_at(t), 5.0 + 2.0 + 10.0 + 100.0) << "at " << (t - kStart) / 1000 << " ms";
        }
        EXPECT_GT(s.r->jb.skipped_packets, 0);
        ReceiverStatistics st {};
        rtp_receiver_statistics(s.r.get(), &st);
        EXPECT_EQ(st.missing, s.r->jb.missing + s.r->jb.skipped_packets) << "dropped packets count as missing";
        EXPECT_EQ(s.r->jb.late_packets, 0);
        expect_played_through(s);
    }
}

TEST(JitterBuffer, AFlappingRouteKeepsWhatItsNextRiseNeeds)
{
    // A route that adds 300 ms for 2 s of every 6 s, at setting 100 ms: each rise holds the
    // packets up together, each fall brings 300 ms of them at once. The ceiling does not drop
    // what the rises need again: nothing that came is dropped, and once play-out has fallen
    // back for the first rise, later rises play without a glitch.
    for (int jitter_ms : { 0, 2 }) {
        SCOPED_TRACE(testing::Message() << "jitter " << jitter_ms << " ms");
        Sim s(960, 100, 128);
        s.feed_by_pull_thread();
        const uint64_t end = kStart + 30000000;
        auto a = jittered(int((end - kStart) / 20000), 20000, 5, jitter_ms, 9);
        for (Arrival& x : a) {
            const uint64_t sent = uint64_t(x.seq) * 20000;
            if (sent % 6000000 >= 4000000)
                x.at_us += 300000;
        }
        s.run(a, end);
        EXPECT_EQ(s.r->jb.skipped_packets, 0) << "nothing that came is dropped";
        EXPECT_EQ(s.r->jb.late_packets, 0);
        EXPECT_EQ(s.concealed_from(kStart + 5000000), 0) << "later rises play without a glitch";
        expect_played_through(s);
    }
}

TEST(JitterBuffer, AStallOfTheWholeProcessIsGivenBackInOneStep)
{
    // The whole process stops for 300 ms on the wall clock: the device misses its calls, the
    // pull thread does not look and the packets wait in the socket. The lost time is given back
    // once: the listener hears one break where it stopped and none after it, and within 3 s
    // play-out is where it was, not further ahead (given back twice, the packets then waited
    // far less than the setting). The device alone missing its calls the same.
    for (bool whole : { true, false })
        for (uint32_t word : { 10u, 40u, 100u }) {
            SCOPED_TRACE(testing::Message() << "word " << word << (whole ? ", whole process" : ", device only"));
            Sim s(960, word, 128);
            s.feed_by_pull_thread();
            const uint64_t at = kStart + 8000000, end = at + 6000000;
            (whole ? s.frozen_at_us : s.hiccup_at_us) = at;
            (whole ? s.frozen_us : s.hiccup_us) = 300000;
            s.run(jittered(int((end - kStart) / 20000), 20000, 5, 2, 5), end);
            const auto g = s.glitches_from(at - 1000000);
            ASSERT_FALSE(g.empty());
            EXPECT_EQ(g.size(), 1u) << "one break, at " << (g.front() - kStart) / 1000 << " ms";
            EXPECT_LT(g.front(), at + 300000 + 100000);
            const double before = s.latency_at(at);
            for (uint64_t t = at + 3000000; t < end - 50000; t += 50000)
                EXPECT_NEAR(s.latency_at(t), before, 5.0) << "at " << (t - kStart) / 1000 << " ms";
            EXPECT_EQ(s.r->jb.late_packets, 0);
            EXPECT_EQ(s.r->jb.resyncs, 0);
            EXPECT_TRUE(s.in_order());
        }
}

TEST(JitterBuffer, ShortPacketsAndLongPeriodsComeBackAfterAStall)
{
    // The same stall on packets of 4 and 5 ms and device periods up to 1024 frames, before the
    // first windows have measured the stream: the device always finds a period to play
    // (concealment for the whole of it while nothing comes), no packet that came is dropped,
    // and within 3 s play-out is back within 5 ms of where it was.
    struct Case {
        int frames, period;
    } cases[] = { { 192, 128 }, { 192, 1024 }, { 240, 480 }, { 240, 1024 } };
    for (const Case& c : cases)
        for (uint32_t word : { 0u, 40u }) {
            SCOPED_TRACE(testing::Message() << c.frames << "-frame packets, period " << c.period << ", word " << word);
            Sim s(c.frames, word, c.period);
            s.feed_by_pull_thread();
            // Fewer than a thousand packets: the block after a concealment is told by its marks.
            const uint64_t stall = kStart + 600000, held = 150000, end = stall + 3300000;
            std::vector<Arrival> a;
            for (const Arrival& x : steady(int((end - kStart) / s.packet_us()), s.packet_us(), 5000)) {
                const uint64_t sent = x.at_us - 5000;
                Arrival y = x;
                if (sent >= stall && sent < stall + held)
                    y.at_us = stall + held + 5000;
                a.push_back(y);
            }
            s.run(a, end);
            const double before = s.latency_at(stall);
            for (uint64_t t = stall + 3000000; t < end - 50000; t += 50000)
                EXPECT_NEAR(s.latency_at(t), before, 5.0) << "at " << (t - kStart) / 1000 << " ms";
            EXPECT_EQ(s.underruns, 0);
            // No packet that came is dropped, by the buffer's count: a short block faded in
            // after a concealment moves its last frame by more than its mark tells apart.
            EXPECT_EQ(s.r->jb.late_packets, 0);
            EXPECT_EQ(s.r->jb.skipped_packets, 0);
            EXPECT_TRUE(s.in_order());
            EXPECT_EQ(s.r->jb.resyncs, 0);
        }
}

TEST(JitterBuffer, APacketJustAfterItsTurnStillPlays)
{
    // A packet of a steady stream comes after its turn, while the next one waits: its turn
    // passes concealed, and when it comes play-out falls back to it instead of dropping it;
    // the packets after it play in order. Its turn passes when its call is a device period
    // (the guard) away: it comes 2, 8 or 12 ms after that, before the next packet.
    for (uint32_t word : { 0u, 40u })
        for (int after_ms : { 2, 8, 12 }) {
            auto a0_at = [](int seq) { return kStart + 5000 + uint64_t(seq) * 20000; };
            auto play = [&](int late_ms) {
                auto s = std::make_unique<Sim>(960, word, 128);
                s->pull_thread = true;
                s->r->jb.configure(48000, 6); // two device periods
                auto a = steady(400, 20000, 5000);
                a[200].at_us += uint64_t(late_ms) * 1000;
                s->run(a, kStart + 7900000);
                return s;
            };
            double waits = 0; // [ms] packet 200 waits on time: its call less its arrival
            const auto on_time = play(0);
            for (const Sim::Play& p : on_time->plays)
                if (p.seq == 200)
                    waits = double(p.at_us - a0_at(200)) / 1000.0;
            const int late_ms = int(waits - 3.0) + after_ms;
            SCOPED_TRACE(testing::Message() << "word " << word << ", " << late_ms << " ms late");
            auto run = play(late_ms);
            Sim& s = *run;
            ASSERT_EQ(s.concealed_from(0), 1) << "its turn passed";
            EXPECT_EQ(s.r->jb.rewinds, 1);
            EXPECT_EQ(s.r->jb.late_packets, 0);
            EXPECT_EQ(s.skipped(), 0) << "every packet plays";
            EXPECT_TRUE(s.in_order());
            EXPECT_EQ(s.underruns, 0);
        }
}

TEST(JitterBuffer, StoppedStreamLeavesTheNoInputStateAlone)
{
    // The stream ends; once the input path says nothing comes any more, the pull thread's
    // steps keep that state (the controller hangs up on it) instead of reporting buffering.
    Sim s(960, 40, 128);
    s.pull_thread = true;
    s.r->jb.configure(48000, 6);
    s.run(steady(100, 20000, 5000), kStart + 3000000);
    EXPECT_EQ(s.r->jb.resyncs, 1) << "the stream stopped";
    receiver_set_state(s.r.get(), kStateNoInput);
    for (uint64_t t = kStart + 3000000; t < kStart + 4000000; t += 1000) {
        s.poll(t);
        if (t % 3000 == 0)
            s.tick(t);
    }
    EXPECT_EQ(s.rec.state & 7, kStateNoInput);
}

TEST(JitterBuffer, PlayOutMovesAheadAtALostPacket)
{
    // The first packet comes 15 ms late, the rest on time: play-out starts 15 ms too far
    // back and moves ahead once the windows agree. With a packet lost then, its turn is where
    // it moves. Without one the blocks that play are shortened a little. No packet that came
    // is dropped either way.
    for (bool loss : { true, false }) {
        SCOPED_TRACE(loss ? "a packet lost at 10 s" : "no loss");
        Sim s(960, 60, 128);
        s.pull_thread = true;
        s.r->jb.configure(48000, 6);
        auto a = steady(1000, 20000, 5000);
        a[0].at_us += 15000;
        if (loss)
            drop(a, 500, 501);
        s.run(a, kStart + 19900000);
        EXPECT_NEAR(s.latency_at(kStart + 19800000), 65.0, 4.0);
        EXPECT_EQ(s.r->jb.skipped_packets, 0);
        EXPECT_EQ(s.skipped(), loss ? 1 : 0);
        EXPECT_EQ(s.r->jb.shortened_frames > 0, !loss);
        EXPECT_EQ(s.r->jb.late_packets, 0);
        EXPECT_TRUE(s.in_order());
        EXPECT_EQ(s.underruns, 0);
    }
}

TEST(JitterBuffer, WhatTheStartWaitedBeyondTheHoldIsTakenBackSoon)
{
    // At a low setting play-out starts a level of packets back (the first packet may have come
    // early among those that follow), further than the hold and the latest packets' margin
    // need. Once the packets after the start show it, the rest is taken back within a second
    // or two, not only when windows of several seconds agree; nothing that came is lost and
    // nothing is concealed. With a setting above what the start waited nothing moves.
    struct Case {
        int frames;
        uint32_t word;
        double start_ms, settled_ms; // [ms] latency from, latency at most after 2 s
    } cases[] = {
        { 960, 0, 40.0, 15.0 },
        { 960, 10, 40.0, 19.0 },
        { 480, 0, 20.0, 15.0 },
        { 960, 60, 65.0, 68.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << "-frame packets, word " << c.word);
        Sim s(c.frames, c.word, 128);
        s.pull_thread = true;
        s.r->jb.configure(48000, 6); // two device periods
        s.run(steady(int(6000000 / s.packet_us()), s.packet_us(), 5000), kStart + 5900000);
        EXPECT_GE(s.latency_at(kStart + 150000), c.start_ms);
        for (uint64_t t = 2000000; t < 5900000; t += 500000) {
            EXPECT_LE(s.latency_at(kStart + t), c.settled_ms) << "at " << t / 1000 << " ms";
            EXPECT_GE(s.latency_at(kStart + t), 5.0 + c.word) << "every packet still waits the setting";
        }
        EXPECT_EQ(s.concealed_from(0), 0);
        EXPECT_EQ(s.skipped(), 0);
        EXPECT_EQ(s.r->jb.dummies_added, 0);
        EXPECT_EQ(s.underruns, 0);
    }
}

TEST(JitterBuffer, LongDevicePeriodsMoveAheadByWholeCalls)
{
    // The device takes whole periods at its calls: a packet must be there for the call that
    // takes its first frame, not when that frame plays, and a move ahead by part of a period
    // takes a whole one from the packets just after a call. On periods as long as a packet or
    // longer play-out settles where every packet still makes its call, over half a minute of a
    // slightly jittered stream.
    struct Case {
        int frames, period;
    } cases[] = { { 120, 1024 }, { 192, 1024 }, { 960, 1024 }, { 960, 480 }, { 192, 480 } };
    for (const Case& c : cases)
        for (uint32_t word : { 0u, 20u }) {
            SCOPED_TRACE(testing::Message() << c.frames << "-frame packets, period " << c.period << ", word " << word);
            Sim s(c.frames, word, c.period);
            s.feed_by_pull_thread();
            const uint64_t length = 30000000;
            s.run(jittered(int(length / s.packet_us()), s.packet_us(), 5, 2, 7), kStart + length);
            EXPECT_EQ(s.underruns, 0);
            EXPECT_EQ(s.concealed_from(kStart + 1000000), 0);
            EXPECT_EQ(s.skipped(), 0);
            EXPECT_EQ(s.r->jb.late_packets, 0);
        }
}

TEST(JitterBuffer, SlowSenderOnLongDevicePeriodLosesNoPacket)
{
    // 4 ms packets from a sender whose clock runs 1-2 % slow, played in 1024-frame periods: the
    // buffer runs short again and again. A packet that comes just after its turn was concealed
    // plays (play-out falls back), rather than being dropped while every next one is concealed
    // again: only the shortfall plays concealed.
    for (double slow : { 0.01, 0.02 })
        for (uint32_t word : { 0u, 60u }) {
            SCOPED_TRACE(testing::Message() << "sender " << slow * 100 << " % slow, word " << word);
            Sim s(192, word, 1024);
            s.pull_thread = true;
            std::mt19937 rng(3);
            std::uniform_real_distribution<double> u(0, 1500);
            std::vector<Arrival> a;
            const int count = 1000;
            for (int i = 0; i < count; ++i)
                a.push_back({ i, uint64_t(kStart + i * 4000.0 * (1 + slow) + u(rng)) });
            s.run(a, kStart + uint64_t(count * 4000.0 * (1 + slow)));
            const int shortfall = int(count * slow);
            EXPECT_GE(s.played_packets(), count - 2 - 12) << "at most one packet dropped, and the tail";
            EXPECT_LE(s.concealed_from(kStart + 300000), shortfall + 3);
            EXPECT_LE(s.r->jb.late_packets, 1);
            EXPECT_EQ(s.r->jb.resyncs, 0);
        }
}

TEST(JitterBuffer, PullThreadLooksAtThePacketAndBlockRate)
{
    // A steady stream with a little jitter, fed by the pull thread: it looks at each packet and
    // about once a device period besides (at the call that leaves the output short, or where
    // the block is due before it), not on a clock of its own; and nothing plays short.
    struct Case {
        int frames; // per packet
        int period; // [frames] of the device
    } cases[] = { { 192, 128 }, { 960, 128 }, { 240, 256 }, { 960, 1024 }, { 192, 1024 } };
    for (const Case& c : cases)
        for (uint32_t word : { 0u, 20u, 60u }) {
            SCOPED_TRACE(testing::Message() << c.frames << "-frame packets, period " << c.period << ", word " << word);
            Sim s(c.frames, word, c.period);
            s.feed_by_pull_thread();
            const uint64_t length = 10000000;
            s.run(jittered(int(length / s.packet_us()), s.packet_us(), 5, 2, 7), kStart + length);
            const uint64_t from = kStart + 2000000, to = kStart + 9000000;
            const auto n
                = std::count_if(s.looks.begin(), s.looks.end(), [&](uint64_t t) { return t >= from && t < to; });
            const double per_second = double(n) * 1e6 / double(to - from);
            const double packets = 48000.0 / c.frames, blocks = 48000.0 / c.period;
            std::printf("%d/%d word %u: %.0f looks/s for %.0f packets/s and %.0f blocks/s\n", c.frames, c.period, word,
                per_second, packets, blocks);
            EXPECT_GE(per_second, packets) << "every packet rings the thread";
            EXPECT_LE(per_second, (packets + blocks) * 1.02);
            EXPECT_EQ(s.underruns, 0);
            EXPECT_EQ(s.concealed_from(kStart + 1000000), 0);
            EXPECT_EQ(s.r->jb.late_packets, 0);
        }
}

namespace
{

// The store alone: packets carry their sequence number as payload, so that a pop that hands
// out another slot's bytes shows.
struct StoreOnly {
    JitterBuffer jb;
    StoreOnly()
    {
        EXPECT_TRUE(jb.init());
        jb.configure(48000, 10);
        jb.set_word(100, false, false);
    }
    PutResult put(int seq)
    {
        const uint8_t p[3] = { uint8_t(seq >> 8), uint8_t(seq), 0x5A };
        return jb.put(seq, p, sizeof p, 1000000, 0);
    }
    // Pops until nothing waits: sequence numbers, -1 for each turn that passed missing, -2 for a
    // placeholder; -100 when a payload is not its packet's.
    std::vector<int> drain()
    {
        std::vector<int> got;
        uint8_t buf[kSlotBytes];
        for (int guard = 0; jb.count_packets() > 0 && guard < 70000; ++guard) {
            const PoppedPacket p = jb.pop(buf, JitterBuffer::Conceal::Always);
            if (p.length == 3 && ((buf[0] << 8) | buf[1]) == p.seq && buf[2] == 0x5A)
                got.push_back(p.seq);
            else
                got.push_back(p.length > 0 ? -100 : p.length);
        }
        return got;
    }
};

// Played sequence numbers only.
std::vector<int> packets_of(const std::vector<int>& pops)
{
    std::vector<int> v;
    std::copy_if(pops.begin(), pops.end(), std::back_inserter(v), [](int x) { return x >= 0 || x == -100; });
    return v;
}

std::vector<int> run_of(int first, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back((first + i) & 0xFFFF);
    return v;
}

} // namespace

TEST(JitterBuffer, StoreHandsOutInSequenceOrder)
{
    // Whatever the arrival order, the packets come out in serial order, each with its own
    // bytes, and every turn between them passes once.
    std::vector<int> shuffled = run_of(0, 300);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    struct Case {
        const char* what;
        std::vector<int> arrivals;
        std::vector<int> order;
        int missing;
    };
    const Case cases[] = {
        { "gaps wider than a word, across the wrap", { 70, 65535, 200, 0, 65470 }, { 65470, 65535, 0, 70, 200 },
            (65535 - 65470 - 1) + (70 - 0 - 1) + (200 - 70 - 1) },
        { "reordered run", shuffled, run_of(0, 300), 0 },
        { "reordered run across the wrap", { 65533, 1, 65535, 0, 65534, 2 }, run_of(65533, 6), 0 },
        { "far apart, one stream", { 10, 2900, 2000 }, { 10, 2000, 2900 }, 2900 - 10 + 1 - 3 },
        { "copies", { 4, 5, 4, 5, 6 }, { 4, 5, 6 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreOnly s;
        for (int seq : c.arrivals)
            s.put(seq);
        const std::vector<int> pops = s.drain();
        EXPECT_EQ(packets_of(pops), c.order);
        EXPECT_EQ(std::count(pops.begin(), pops.end(), kPopMissing), c.missing);
    }
}

TEST(JitterBuffer, StoreForgetsWhatItHandedOut)
{
    StoreOnly s;
    // A slot that was handed out and taken again by the next packet: a late copy of the first
    // is known as played and leaves the new packet's bytes alone.
    EXPECT_EQ(s.put(5), PutResult::Stored);
    EXPECT_EQ(s.drain(), std::vector<int>({ 5 }));
    EXPECT_EQ(s.put(6), PutResult::Stored);
    EXPECT_EQ(s.put(5), PutResult::Copy);
    EXPECT_EQ(s.put(6), PutResult::Copy);
    EXPECT_EQ(s.drain(), std::vector<int>({ 6 }));
    // After a reset the same sequence numbers are new packets.
    s.put(7);
    s.put(8);
    s.jb.reset(0);
    EXPECT_EQ(s.jb.count_packets(), 0);
    EXPECT_EQ(s.put(8), PutResult::Stored);
    EXPECT_EQ(s.put(7), PutResult::Stored);
    EXPECT_EQ(s.drain(), std::vector<int>({ 7, 8 }));
    // A sender that restarts far away: the old stream's numbers are forgotten, the new ones kept.
    for (int seq = 100; seq < 110; ++seq)
        s.put(seq);
    EXPECT_EQ(s.put(40000), PutResult::Probation);
    EXPECT_EQ(s.put(40001), PutResult::Restarted);
    EXPECT_EQ(s.put(105), PutResult::Probation) << "the old stream is far from the new one";
    EXPECT_EQ(packets_of(s.drain()), std::vector<int>({ 40000, 40001 }));
}

TEST(JitterBuffer, FullStoreGivesWayAtTheFront)
{
    for (int first : { 0, 65400 }) {
        SCOPED_TRACE(first);
        // More packets than slots: the earliest ones give way, the rest play in order.
        StoreOnly s;
        for (int seq : run_of(first, kSlotCount + 88))
            ASSERT_EQ(s.put(seq), PutResult::Stored);
        EXPECT_EQ(s.jb.count_packets(), kSlotCount);
        EXPECT_EQ(s.drain(), run_of(first + 88, kSlotCount));
    }
    // Placeholders take free slots only, and are the first to give way.
    StoreOnly s;
    for (int seq : run_of(0, kSlotCount - 2))
        s.put(seq);
    EXPECT_EQ(s.jb.insert_dummies(5), 2);
    EXPECT_EQ(s.jb.count_packets(), kSlotCount);
    s.put(kSlotCount - 2);
    EXPECT_EQ(s.jb.count_packets(), kSlotCount);
    std::vector<int> expected = { kKeyDummy };
    for (int seq : run_of(0, kSlotCount - 1))
        expected.push_back(seq);
    EXPECT_EQ(s.drain(), expected);
}

TEST(JitterBuffer, StreamHeldUpAtItsStartMovesPlayOutBackOnce)
{
    // The first packets come, then the sender stalls (its side is still starting) and goes on
    // 400 ms behind, in 1024-frame periods. The packets whose turns passed while play-out waited
    // for them come late one after another: play-out falls back once by what they lack, not
    // again for each of them, so that it plays the stream again soon after.
    for (int stall_ms : { 200, 400 }) {
        SCOPED_TRACE(testing::Message() << stall_ms << " ms stall");
        Sim s(960, 0, 1024);
        s.pull_thread = true;
        s.r->jb.configure(48000, 43); // two device periods
        auto a = steady(300, 20000, 5000);
        for (Arrival& x : a)
            if (x.seq >= 3)
                x.at_us += uint64_t(stall_ms) * 1000;
        s.run(a, kStart + 5900000);
        EXPECT_LE(s.r->jb.dummies_added, stall_ms / 20 + 4);
        const double latency = s.latency_at(kStart + 5800000);
        EXPECT_GE(latency, stall_ms);
        EXPECT_LE(latency, stall_ms + 80.0);
        EXPECT_EQ(s.r->jb.resyncs, 0);
        EXPECT_TRUE(s.in_order());
    }
}

TEST(ShortenBlock, TakesFramesOutWithoutAClick)
{
    // A 440 Hz tone, stereo: the block loses a whole period of it (109 frames) of the 120 asked,
    // keeps its first and last frames, and no step between frames is larger than the tone's own.
    // Asked less than a period, it gives up nothing. A slow tone, its period longer than the
    // block, gives up little; noise nothing, unless allowed any distance; silence up to half of
    // itself; nothing asked, nothing taken.
    constexpr int kFrames = 960;
    std::vector<int32_t> tone(kFrames * 2);
    for (int i = 0; i < kFrames; ++i)
        tone[2 * i] = tone[2 * i + 1] = int32_t(0.5 * 2147483647.0 * std::sin(2 * M_PI * 440 * i / 48000.0));
    int64_t largest_step = 0;
    for (int i = 1; i < kFrames; ++i)
        largest_step = std::max<int64_t>(largest_step, std::abs(int64_t(tone[2 * i]) - tone[2 * i - 2]));
    std::vector<int32_t> s = tone;
    const int taken = shorten_block(s.data(), kFrames, 2, 120, 120, 48000);
    EXPECT_EQ(taken, 109);
    EXPECT_EQ(s[0], tone[0]);
    EXPECT_EQ(s[2 * (kFrames - taken - 1)], tone[2 * (kFrames - 1)]);
    for (int i = 1; i < kFrames - taken; ++i) {
        ASSERT_LE(std::abs(int64_t(s[2 * i]) - s[2 * i - 2]), largest_step * 11 / 10) << "frame " << i;
        ASSERT_EQ(s[2 * i], s[2 * i + 1]);
    }

    std::vector<int32_t> again = tone;
    EXPECT_EQ(shorten_block(again.data(), kFrames, 2, 100, 120, 48000), 0);
    EXPECT_EQ(again, tone);

    std::vector<int32_t> slow(kFrames * 2);
    for (int i = 0; i < kFrames; ++i)
        slow[2 * i] = slow[2 * i + 1] = int32_t(0.5 * 2147483647.0 * std::sin(2 * M_PI * 20 * i / 48000.0));
    EXPECT_LE(shorten_block(slow.data(), kFrames, 2, 120, 120, 48000), 48);

    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> u(-1 << 30, 1 << 30);
    std::vector<int32_t> noise(kFrames * 2);
    for (int32_t& v : noise)
        v = u(rng);
    std::vector<int32_t> noise_too = noise;
    EXPECT_EQ(shorten_block(noise.data(), kFrames, 2, 120, 120, 48000), 0);
    EXPECT_EQ(shorten_block(noise_too.data(), kFrames, 2, 120, 120, 48000, true), 120);

    std::vector<int32_t> silence(kFrames * 2, 0);
    EXPECT_EQ(shorten_block(silence.data(), kFrames, 2, 700, 120, 48000), kFrames / 2);
    EXPECT_EQ(shorten_block(s.data(), kFrames, 2, 0, 120, 48000), 0);
}

namespace
{

// L16 48 kHz mono packets of frames each cut from sound, looped: packet id carries frames
// id x frames on.
std::vector<uint8_t> l16_of(const std::vector<int16_t>& sound, int frames, int id)
{
    std::vector<uint8_t> p { 0xC8 };
    for (int i = 0; i < frames; ++i) {
        const uint16_t s = uint16_t(sound[(size_t(id) * size_t(frames) + size_t(i)) % sound.size()]);
        p.push_back(uint8_t(s >> 8));
        p.push_back(uint8_t(s));
    }
    return p;
}

// What a listener hears of sound through a stream of 20 ms packets with 5 ms network delay whose
// sender stalls 150 ms at 6 s and then sends what it held at once, played in 128-frame device
// periods fed by the pull thread. What the start waited beyond the hold is given back before 3 s.
struct Heard {
    std::vector<int32_t> x; // from the first block played
    size_t stall = 0; // [frames] of x where the stall's packets were due
    double shortened_ms = 0;
};

Heard through_stall(const std::vector<int16_t>& sound, uint32_t word)
{
    Sim s(960, word, 128);
    s.pull_thread = true;
    s.r->jb.configure(48000, 6); // two device periods
    s.payload_of = [&](int id) { return l16_of(sound, 960, id); };
    const uint64_t stall = kStart + 6000000, held = 150000;
    std::vector<Arrival> a = steady(600, 20000, 5000);
    for (Arrival& x : a)
        if (x.at_us - 5000 >= stall && x.at_us - 5000 < stall + held)
            x.at_us = stall + held + 5000;
    s.run(a, kStart + 11900000);
    Heard h;
    h.x = std::move(s.heard);
    h.stall = s.plays.empty() ? 0 : size_t((stall - s.plays.front().at_us) * 48 / 1000);
    h.shortened_ms = s.r->jb.shortened_frames / 48.0;
    return h;
}

// A tone at f [Hz] in x[from, to), looked at in windows of two periods (10 ms at least) a
// quarter of one apart: its phase against the tone's own clock and its level.
struct ToneLook {
    double cents = 0; // the furthest the pitch over 100 ms strayed from f
    double step_deg = 0; // the largest phase change from one window to the next
    double dip_db = 0; // the deepest level below the stretch's median
};

ToneLook look_at_tone(const std::vector<int32_t>& x, double f, size_t from, size_t to)
{
    const int win = std::max(int(2 * 48000 / f), 480), hop = win / 4;
    std::vector<double> phase, level;
    for (size_t at = from; at + size_t(win) <= to; at += size_t(hop)) {
        std::complex<double> sum = 0;
        for (int i = 0; i < win; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / win);
            sum += w * double(x[at + size_t(i)]) * std::polar(1.0, -2 * M_PI * f * double(at + size_t(i)) / 48000);
        }
        phase.push_back(std::arg(sum));
        level.push_back(std::abs(sum));
    }
    ToneLook t;
    if (phase.size() < 2)
        return t;
    std::vector<double> step(phase.size() - 1);
    for (size_t j = 0; j + 1 < phase.size(); ++j) {
        step[j] = std::remainder(phase[j + 1] - phase[j], 2 * M_PI);
        t.step_deg = std::max(t.step_deg, std::abs(step[j]) * 180 / M_PI);
    }
    // Over 100 ms: the phase the tone gained against f is how far its pitch was off.
    const size_t span = std::max<size_t>(size_t(4800 / hop), 1);
    for (size_t j = 0; j + span <= step.size(); ++j) {
        double gained = 0;
        for (size_t k = j; k < j + span; ++k)
            gained += step[k];
        const double hz = f + gained / (2 * M_PI) / (double(span * size_t(hop)) / 48000);
        t.cents = std::max(t.cents, std::abs(1200 * std::log2(hz / f)));
    }
    std::vector<double> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double l : level)
        t.dip_db = std::max(t.dip_db, 20 * std::log10(median / std::max(l, 1e-9)));
    return t;
}

} // namespace

TEST(GiveBack, TonesKeepTheirPitchAndPhase)
{
    // Tones of 50, 100, 440 and 1000 Hz through the stall: play-out falls back to the held
    // packets and gives the time back. What is heard from 0.4 s after the stall on keeps its
    // pitch within 20 cents, with no phase step or level dip beyond the steady stretch's
    // before it (a few degrees, a tenth of a dB, for the rounding of a period to whole frames).
    // Before, each block gave up a distance shorter than a low tone's period: 100 Hz played
    // over a semitone sharp while the time went back.
    for (double f : { 50.0, 100.0, 440.0, 1000.0 })
        for (uint32_t word : { 0u, 40u }) {
            SCOPED_TRACE(testing::Message() << f << " Hz, setting " << word << " ms");
            std::vector<int16_t> tone(48000 * 2);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = int16_t(std::lround(16000 * std::sin(2 * M_PI * f * double(i) / 48000)));
            ASSERT_EQ(std::fmod(double(tone.size()) * f / 48000, 1.0), 0.0) << "the loop is seamless";
            const Heard h = through_stall(tone, word);
            ASSERT_GT(h.x.size(), h.stall + 48000 * 5);
            EXPECT_GE(h.shortened_ms, 100.0) << "the stall's time was given back";
            const ToneLook steady = look_at_tone(h.x, f, 3 * 48000, h.stall - 4800);
            const ToneLook after = look_at_tone(h.x, f, h.stall + 19200, h.x.size() - 14400);
            std::printf(
                "%.0f Hz, setting %u: pitch off %.2f cents, phase steps %.1f degrees (steady %.1f), dips %.2f dB "
                "(steady %.2f), %.0f ms given back\n",
                f, word, after.cents, after.step_deg, steady.step_deg, after.dip_db, steady.dip_db, h.shortened_ms);
            EXPECT_LE(after.cents, 20.0);
            EXPECT_LE(after.step_deg, steady.step_deg + 5.0);
            EXPECT_LE(after.dip_db, steady.dip_db + 0.1);
        }
}

namespace
{

// A voice reading a few sentences, made by espeak-ng and brought to 48 kHz by sox; empty when
// either is missing.
std::vector<int16_t> spoken()
{
    const char* cmd = "command -v espeak-ng >/dev/null && command -v sox >/dev/null && timeout 30 espeak-ng -v en "
                      "-p 35 -s 160 --stdout 'Good evening. This is the late news, read slowly in a low voice, "
                      "with the bass of a studio microphone. Nothing here should sound faster or higher than it "
                      "was spoken.' | timeout 30 sox -q -t wav - -t raw -e signed-integer -b 16 -c 1 -r 48000 "
                      "--endian little - 2>/dev/null";
    std::vector<int16_t> v;
    FILE* p = popen(cmd, "r");
    if (!p)
        return v;
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, sizeof(int16_t), 4096, p)) > 0)
        v.insert(v.end(), buf, buf + n);
    pclose(p);
    return v;
}

// How alike x[a, a + len) and y[b, b + len) are, -1..1.
double alike(const std::vector<int32_t>& x, size_t a, const std::vector<double>& y, size_t b, int len)
{
    double xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < len; i += 2) {
        const double u = x[a + size_t(i)], v = y[b + size_t(i)];
        xy += u * v, xx += u * u, yy += v * v;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The pitch of v[at, at + 960) by its autocorrelation, 70-400 Hz; 0 where it is not voiced.
template <typename V> double pitch_of(const V& v, size_t at)
{
    constexpr int len = 960, shortest = 120, longest = 686;
    if (at + len + longest + 1 >= v.size())
        return 0;
    std::vector<double> r(longest + 2, 0);
    double best = 0;
    int lag = 0;
    for (int l = shortest - 1; l <= longest + 1; ++l) {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < len; ++i) {
            const double u = v[at + size_t(i)], w = v[at + size_t(i + l)];
            xy += u * w, xx += u * u, yy += w * w;
        }
        r[size_t(l)] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    }
    for (int l = shortest; l <= longest; ++l)
        if (r[size_t(l)] > best && r[size_t(l)] >= r[size_t(l) - 1] && r[size_t(l)] >= r[size_t(l) + 1])
            best = r[size_t(l)], lag = l;
    if (best < 0.85 || lag == 0)
        return 0;
    // Between frames: the peak of the parabola through it and its neighbours.
    const double a = r[size_t(lag) - 1], b = r[size_t(lag)], c = r[size_t(lag) + 1];
    const double shift = a - 2 * b + c < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
    return 48000 / (lag + shift);
}

} // namespace

TEST(GiveBack, AVoiceKeepsItsPitch)
{
    // A low voice through the stall. Each 20 ms of what is heard from 0.4 s after the stall on
    // is found in what was sent (the time given back moves where); where both are voiced the
    // pitch heard is within 20 cents of the pitch sent, and no level dips more than 1.5 dB below
    // what was sent there (a voice's level changes from one period to the next, and taking one
    // out brings the next closer). Each stretch is at least 0.8 alike to what was sent (the
    // steady stretch is a copy; a stretch across a cut holds two places of the voice): before,
    // the shortening left stretches half alike, with dips of 3-6 dB.
    const std::vector<int16_t> voice = spoken();
    if (voice.size() < 48000)
        GTEST_SKIP() << "espeak-ng or sox missing";
    // The stream is the voice looped; the sent sound as it was, sample by sample.
    std::vector<double> sent(600 * 960 + 48000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = double(int32_t(voice[i % voice.size()]) * 65536);
    for (uint32_t word : { 0u, 40u }) {
        SCOPED_TRACE(testing::Message() << "setting " << word << " ms");
        const Heard h = through_stall(voice, word);
        ASSERT_GT(h.x.size(), h.stall + 48000 * 5);
        EXPECT_GE(h.shortened_ms, 100.0) << "the stall's time was given back";
        // Where each window of what is heard was sent: followed from window to window, as the
        // time given back only moves it on.
        constexpr int len = 960;
        struct Look {
            double alike, cents, level_db;
            bool voiced;
        };
        auto follow = [&](size_t from, size_t to, int64_t offset, int64_t wide) {
            std::vector<Look> looks;
            for (size_t at = from; at + len <= to; at += 480) {
                double best = 0;
                int64_t found = offset;
                for (int64_t o = offset - wide; o <= offset + std::max<int64_t>(wide, 1440); ++o) {
                    const int64_t b = int64_t(at) + o;
                    if (b < 0 || size_t(b) + len + 700 >= sent.size())
                        continue;
                    const double c = alike(h.x, at, sent, size_t(b), len);
                    if (c > best)
                        best = c, found = o;
                }
                double heard_energy = 0, sent_energy = 0;
                for (int i = 0; i < len; ++i) {
                    heard_energy += double(h.x[at + size_t(i)]) * h.x[at + size_t(i)];
                    sent_energy += sent[size_t(int64_t(at) + found) + size_t(i)]
                        * sent[size_t(int64_t(at) + found) + size_t(i)];
                }
                Look l { best, 0, 0, false };
                // Quieter than -40 dBFS: pauses between words, whose level and place say nothing.
                if (heard_energy / len < std::pow(2147483648.0 * 0.01, 2)) {
                    looks.push_back(l);
                    continue;
                }
                // Followed where found for certain; else looked for widely again.
                if (best >= 0.9)
                    offset = found, wide = 96;
                else
                    wide = 9600;
                l.level_db = 10 * std::log10(heard_energy / sent_energy);
                const double p_heard = pitch_of(h.x, at), p_sent = pitch_of(sent, size_t(int64_t(at) + offset));
                if (p_heard > 0 && p_sent > 0) {
                    l.voiced = true;
                    l.cents = 1200 * std::log2(p_heard / p_sent);
                }
                looks.push_back(l);
            }
            return looks;
        };
        const auto steady = follow(3 * 48000, h.stall - 4800, 0, 4000);
        const auto after = follow(h.stall + 19200, h.x.size() - 14400, -7200, 9600);
        double steady_least = 1;
        for (const Look& l : steady)
            if (l.level_db != 0)
                steady_least = std::min(steady_least, l.alike);
        int voiced = 0;
        double worst_cents = 0, least_alike = 1, lowest_db = 0;
        for (const Look& l : after) {
            if (l.voiced)
                ++voiced, worst_cents = std::max(worst_cents, std::abs(l.cents));
            if (l.level_db != 0) {
                least_alike = std::min(least_alike, l.alike);
                lowest_db = std::min(lowest_db, l.level_db);
            }
        }
        std::printf("setting %u: %d voiced windows, pitch off %.1f cents at most, least alike %.3f (steady %.3f), "
                    "level %.2f dB at lowest\n",
            word, voiced, worst_cents, least_alike, steady_least, lowest_db);
        EXPECT_GE(voiced, 60);
        EXPECT_LE(worst_cents, 20.0);
        EXPECT_GE(steady_least, 0.99);
        EXPECT_GE(least_alike, 0.8);
        EXPECT_GE(lowest_db, -1.5);
    }
}
