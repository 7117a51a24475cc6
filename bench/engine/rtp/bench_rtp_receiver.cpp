// The receiver at 2000 packets per second (0.5 ms L16 stereo packets): cost per packet of
// receiving and popping through the jitter buffer, beside the bare copy and sample conversion
// of the same payload (BM_RawCopy). Before the benchmarks, a table of the jitter buffer on
// scripted arrival traces: 20 ms and 5 ms packets, jitter 0-40 ms, 1-5 % loss in bursts,
// +-1000 ppm sender clock drift.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "engine/initlive.h"
#include "engine/rtp/receiver.h"

namespace
{

uint64_t g_now = 1000000;
uint64_t clock_now(void*)
{
    return g_now;
}

std::vector<uint8_t> datagram(int seq, int frames)
{
    std::vector<uint8_t> d(12 + 1 + size_t(frames) * 4, 0);
    d[0] = 0x80;
    d[1] = 22;
    d[2] = uint8_t(seq >> 8);
    d[3] = uint8_t(seq);
    d[8] = 0x11;
    d[12] = 0xC9; // L16, 2 channels, 48 kHz
    for (int i = 0; i < frames * 2; ++i) {
        int16_t s = int16_t(8000 * ((i / 2) % 48 < 24 ? 1 : -1));
        d[13 + 2 * i] = uint8_t(s >> 8);
        d[14 + 2 * i] = uint8_t(s);
    }
    return d;
}

struct Receiver {
    initlive rec;
    RtpReceiver* r;
    explicit Receiver(uint32_t jitter = 20)
    {
        initlive_defaults(rec);
        rec.jitter = jitter;
        rec.output_channels = 2;
        r = rtp_receiver_create(&rec);
        rtp_receiver_set_clock(r, ReceiverClock { &clock_now, nullptr });
    }
    ~Receiver() { rtp_receiver_destroy(r); }
};

void BM_ReceivePop(benchmark::State& state)
{
    Receiver rx;
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < 65536; ++i)
        packets.push_back(datagram(i, 24));
    DecodedBlock* list[kPoolEntries];
    size_t seq = 0;
    for (auto _ : state) {
        auto& d = packets[seq++ & 0xFFFF];
        g_now += 500;
        rtp_receive_datagram(rx.r, d.data(), int(d.size()));
        int n = jitter_buffer_balance(rx.r, list);
        for (int i = 0; i < n; ++i)
            set_block_in_use(list[i], 0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // Seconds per packet (shown with an SI prefix), and the share of the 500 us packet time.
    state.counters["s_per_packet"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RawCopy(benchmark::State& state)
{
    auto d = datagram(1, 24);
    std::vector<uint8_t> slot(kSlotBytes);
    std::vector<int32_t> out(48);
    for (auto _ : state) {
        std::memcpy(slot.data(), d.data() + 12, d.size() - 12);
        for (int i = 0; i < 48; ++i)
            out[i] = int32_t(uint32_t(slot[1 + 2 * i]) << 24 | uint32_t(slot[2 + 2 * i]) << 16);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_ReceivePop);
BENCHMARK(BM_RawCopy);

// ---- scripted traces ----

struct Trace {
    const char* name;
    int packet_ms;
    int jitter_ms; // uniform extra delay 0..jitter
    double loss; // probability a burst starts
    int burst; // packets lost per burst
    int ppm; // sender clock against ours
    uint32_t word; // jitter word
};

void run_trace(const Trace& t)
{
    Receiver rx(t.word);
    const int frames = 48 * t.packet_ms;
    const int seconds = 60;
    const int count = seconds * 1000 / t.packet_ms;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    struct Ev {
        uint64_t at;
        int seq;
    };
    std::vector<Ev> ev;
    for (int i = 0; i < count;) {
        if (u(rng) < t.loss) {
            i += t.burst;
            continue;
        }
        double send = i * t.packet_ms * 1000.0 * (1.0 - t.ppm * 1e-6);
        ev.push_back({ uint64_t(send + u(rng) * t.jitter_ms * 1000.0) + 1000000, i });
        ++i;
    }
    const int ticks = count;
    for (int k = 0; k < ticks; ++k)
        ev.push_back({ uint64_t(k) * t.packet_ms * 1000 + 1000000 + t.packet_ms * 500, -1 });
    std::stable_sort(ev.begin(), ev.end(), [](const Ev& a, const Ev& b) { return a.at < b.at; });
    std::deque<DecodedBlock*> holding;
    DecodedBlock* list[kPoolEntries];
    int64_t latency_sum = 0, latency_n = 0, underruns = 0;
    bool started = false;
    for (const Ev& e : ev) {
        g_now = e.at;
        if (e.seq >= 0) {
            auto d = datagram(e.seq & 0xFFFF, frames);
            rtp_receive_datagram(rx.r, d.data(), int(d.size()));
            continue;
        }
        int n = jitter_buffer_balance(rx.r, list);
        for (int i = 0; i < n; ++i)
            holding.push_back(list[i]);
        if (holding.empty()) {
            underruns += started;
            continue;
        }
        started = true;
        set_block_in_use(holding.front(), 0);
        holding.pop_front();
        ReceiverStatistics st {};
        rtp_receiver_statistics(rx.r, &st);
        latency_sum += int64_t(st.buffered + holding.size()) * t.packet_ms;
        ++latency_n;
    }
    std::printf("%-28s %6d %8.1f %8d %8d %8d %8d %8d\n", t.name, t.packet_ms,
        latency_n ? double(latency_sum) / latency_n : 0.0, rx.r->concealed_blocks.load(),
        rx.r->jb.skipped_packets.load(), rx.r->jb.dummies_added.load(), rx.r->jb.resyncs.load(), int(underruns));
}

void print_traces()
{
    const Trace traces[] = {
        { "20 ms, clean", 20, 0, 0, 0, 0, 60 },
        { "20 ms, jitter 20 ms", 20, 20, 0, 0, 0, 60 },
        { "20 ms, jitter 40 ms", 20, 40, 0, 0, 0, 60 },
        { "20 ms, jitter 40, dynamic", 20, 40, 0, 0, 0, (100u << 16) | 20 },
        { "20 ms, 1 % loss", 20, 10, 0.01, 1, 0, 60 },
        { "20 ms, 5 % loss, bursts 3", 20, 10, 0.017, 3, 0, 60 },
        { "20 ms, +1000 ppm", 20, 10, 0, 0, 1000, 60 },
        { "20 ms, -1000 ppm", 20, 10, 0, 0, -1000, 60 },
        { "5 ms, clean", 5, 0, 0, 0, 0, 40 },
        { "5 ms, jitter 20 ms", 5, 20, 0, 0, 0, 40 },
        { "5 ms, jitter 40 ms, dynamic", 5, 40, 0, 0, 0, (100u << 16) | 20 },
        { "5 ms, 5 % loss, bursts 3", 5, 10, 0.017, 3, 0, 40 },
        { "5 ms, +1000 ppm", 5, 10, 0, 0, 1000, 40 },
        { "5 ms, -1000 ppm", 5, 10, 0, 0, -1000, 40 },
    };
    std::printf("Jitter buffer on 60 s scripted traces\n");
    std::printf("%-28s %6s %8s %8s %8s %8s %8s %8s\n", "trace", "pkt ms", "lat ms", "conceal", "skipped", "dummies",
        "resyncs", "underrun");
    for (const Trace& t : traces)
        run_trace(t);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    print_traces();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
