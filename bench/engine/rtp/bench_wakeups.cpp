// What engines cost while they wait and per connection: the process CPU (all threads) of
// engines with no call, and of L24 connections each driven by a device thread of 128-frame
// periods, one connection beside sixteen in the same run. Each connection's packets go straight back
// into its own receiver (the datagram thread's part without a socket), so the sender thread,
// the receiver and the output pull thread all run at their real rates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/bench_audio.h"
#include "bench/common/bench_main.h"
#include "bench/common/proccpu.h"
#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/rtp/rtp_sender.h"
#include "engine/rtp/send_queue.h"
#include "engine/tables.h"

namespace
{

using Clock = std::chrono::steady_clock;
constexpr int kPeriod = 128; // [frames] of the simulated device
constexpr int kRate = 48000; // [Hz]
constexpr int kChannels = 2;

struct Connection;
// Routes a packet back to the connection that sent it, by its SSRC.
std::mutex g_routes_lock;
std::vector<std::pair<uint32_t, Connection*>> g_routes;

struct Connection {
    LiveLibHandle h;
    initlive rec {};
    explicit Connection(bool call, int index)
    {
        livelib_start(&h);
        if (!call)
            return;
        initlive_defaults(rec);
        rec.connection_type = CONN_RTP;
        rec.codec = CODEC_L24;
        rec.channels = rec.input_channels = rec.output_channels = kChannels;
        rec.sample_rate = rec.input_rate = rec.output_rate = kRate;
        rec.jitter = 20;
        rec.meter_release = 300;
        rec.send_callback = route;
        static char passwords[64][16];
        std::snprintf(passwords[index], sizeof passwords[index], "pw%d", index);
        rec.password = passwords[index];
        livelib_init_connection(&h, &rec);
        const uint32_t ssrc = h.engine.load()->sender ? h.engine.load()->sender->ssrc : 0;
        std::lock_guard<std::mutex> g(g_routes_lock);
        g_routes.push_back({ ssrc, this });
    }
    ~Connection()
    {
        {
            std::lock_guard<std::mutex> g(g_routes_lock);
            std::erase_if(g_routes, [this](const auto& r) { return r.second == this; });
        }
        livelib_end(&h);
    }
    static void route(const uint8_t* data, int length)
    {
        if (length < 12)
            return;
        // The sender writes its SSRC as it holds it, not in network order.
        uint32_t ssrc = 0;
        std::memcpy(&ssrc, data + 8, 4);
        Connection* to = nullptr;
        {
            std::lock_guard<std::mutex> g(g_routes_lock);
            for (auto& r : g_routes)
                if (r.first == ssrc)
                    to = r.second;
        }
        if (to)
            livelib_receive_datagram(&to->h, const_cast<uint8_t*>(data), length);
    }
    uint32_t wakeups() const
    {
        LiveEngine* e = h.engine.load();
        return e->pull_wakeups.load() + (e->send_queue ? e->send_queue->wakeups.load() : 0);
    }
    uint32_t pull_wakeups() const { return h.engine.load()->pull_wakeups.load(); }
};

struct Measured {
    double cpu_share = 0; // [share of one core] per connection (or engine)
    double wakeups = 0; // [1/s] of the engine's own threads per connection
    double pull_wakeups = 0; // [1/s] of them, the output pull thread's
};

// Drives each connection's device on a thread of its own (as each program has its own device
// thread) on 128-frame periods; measures for seconds after a second of filling.
Measured run(std::vector<std::unique_ptr<Connection>>& cs, double seconds, bool drive)
{
    const auto period = std::chrono::nanoseconds(int64_t(kPeriod) * 1000000000 / kRate);
    std::atomic<bool> go { true };
    std::vector<std::thread> devices;
    if (drive)
        for (auto& c : cs)
            devices.emplace_back([&, h = &c->h] {
                std::vector<int32_t> in = tone32(kPeriod, kChannels), block(in.size()), out(in.size());
                for (auto next = Clock::now(); go.load();) {
                    next += period;
                    std::this_thread::sleep_until(next);
                    block = in;
                    livelib_audio_input(h, block.data(), kPeriod, 1);
                    livelib_audio_output(h, out.data(), kPeriod);
                }
            });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the jitter buffers fill
    uint64_t w0 = 0, w1 = 0, p0 = 0, p1 = 0;
    for (auto& c : cs) {
        w0 += c->wakeups();
        p0 += c->pull_wakeups();
    }
    const double cpu0 = ownProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ownProcessCpuSeconds() - cpu0;
    for (auto& c : cs) {
        w1 += c->wakeups();
        p1 += c->pull_wakeups();
    }
    go = false;
    for (auto& t : devices)
        t.join();
    Measured m;
    const double n = double(std::max<size_t>(cs.size(), 1));
    m.cpu_share = cpu / wall / n;
    m.wakeups = double(w1 - w0) / wall / n;
    m.pull_wakeups = double(p1 - p0) / wall / n;
    return m;
}

std::vector<std::unique_ptr<Connection>> make(int n, bool call)
{
    std::vector<std::unique_ptr<Connection>> v;
    for (int i = 0; i < n; ++i)
        v.push_back(std::make_unique<Connection>(call, i));
    return v;
}

struct Row {
    const char* what;
    Measured m;
};
std::vector<Row> g_rows;
double g_ratio = 0;

// Sixteen engines with no call: the CPU and wake-ups each costs while nothing happens.
void BM_IdleEngines(benchmark::State& st)
{
    Measured m;
    for (auto _ : st) {
        auto cs = make(16, false);
        m = run(cs, 3.0, false);
        st.SetIterationTime(3.0);
    }
    st.counters["cpu_pct_per_engine"] = 100 * m.cpu_share;
    st.counters["wakeups_per_s"] = m.wakeups;
    g_rows.push_back({ "idle engine (16 in one process)", m });
}
BENCHMARK(BM_IdleEngines)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One L24 connection beside sixteen, in alternating rounds; the ratio is the median of the
// rounds' per-connection cost at sixteen over that at one.
void BM_ConnectionCost(benchmark::State& st)
{
    std::vector<double> ratios;
    Measured one, sixteen;
    for (auto _ : st) {
        for (int round = 0; round < 3; ++round) {
            {
                auto cs = make(1, true);
                one = run(cs, 3.0, true);
            }
            {
                auto cs = make(16, true);
                sixteen = run(cs, 3.0, true);
            }
            ratios.push_back(sixteen.cpu_share / one.cpu_share);
        }
        st.SetIterationTime(1);
    }
    std::sort(ratios.begin(), ratios.end());
    g_ratio = ratios[ratios.size() / 2];
    st.counters["cpu_pct_one"] = 100 * one.cpu_share;
    st.counters["wakeups_per_s_one"] = one.wakeups;
    st.counters["pull_wakeups_per_s_one"] = one.pull_wakeups;
    st.counters["cpu_pct_each_of_16"] = 100 * sixteen.cpu_share;
    st.counters["ratio"] = g_ratio;
    g_rows.push_back({ "L24 connection, 1 in the process", one });
    g_rows.push_back({ "L24 connection, each of 16", sixteen });
}
BENCHMARK(BM_ConnectionCost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void print_table()
{
    if (g_rows.empty())
        return;
    std::printf("\nEngine threads, device clock %d frames at %d Hz (last round of each):\n\n", kPeriod, kRate);
    std::printf("%-36s %14s %16s %14s\n", "", "% of a core", "wake-ups [1/s]", "of them");
    std::printf("%-36s %14s %16s %14s\n", "", "(all threads)", "(engine threads)", "(pull thread)");
    for (const Row& r : g_rows)
        std::printf("%-36s %14.3f %16.0f %14.0f\n", r.what, 100 * r.m.cpu_share, r.m.wakeups, r.m.pull_wakeups);
    if (g_ratio > 0)
        std::printf("\nper-connection cost at 16 / at 1 (median of 3 rounds): %.2fx\n", g_ratio);
}

} // namespace

int main(int argc, char** argv)
{
    if (!runBenchmarks(argc, argv))
        return 1;
    print_table();
    return 0;
}
