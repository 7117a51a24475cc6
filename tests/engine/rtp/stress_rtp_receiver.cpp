// The datagram thread storing packets while the output side takes decoded blocks and the
// controller changes the jitter word and restarts: run under ThreadSanitizer in its builds.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "rtp_test_util.h"

using namespace rtp_test;

TEST(RtpReceiverStress, ReceiveBalanceRestart)
{
    initlive rec;
    initlive_defaults(rec);
    rec.output_channels = 2;
    rec.jitter = 20;
    ReceiverPtr r(rtp_receiver_create(&rec));
    ASSERT_TRUE(r);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // A restart hands every decoded block back to the pool: the engine makes it only while no
    // output side is inside (its gate), and drops what the output side held. So does this test.
    std::mutex gate;
    std::thread output([&] {
        DecodedBlock* list[kPoolEntries];
        while (!stop.load()) {
            {
                std::lock_guard<std::mutex> inside(gate);
                int n = jitter_buffer_balance(r.get(), list);
                for (int i = 0; i < n; ++i) {
                    volatile int32_t s = list[i]->samples[0];
                    (void)s;
                    set_block_in_use(list[i], 0);
                }
                blocks += n;
                receiver_set_state(r.get(), n ? kStateReceiving : kStateIdle);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread controller([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 100 == 99)
                rtp_receiver_set_param(r.get(), PARAM_JITTER, 20 + (i / 100 % 3) * 20);
            ReceiverStatistics st;
            rtp_receiver_statistics(r.get(), &st);
            rtp_receiver_jitter_word(r.get());
            if (i % 600 == 599) {
                std::lock_guard<std::mutex> hold(gate);
                receiver_restart(r.get());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int seq = 0; std::chrono::steady_clock::now() < end; ++seq) {
        Packet p;
        p.seq = seq & 0xFFFF;
        p.payload = l16_marked(48, 2, seq & 0x7FFF);
        p.payload[0] = 0xC9;
        std::vector<uint8_t> d = build(p);
        rtp_receive_datagram(r.get(), d.data(), static_cast<int>(d.size()));
        if (seq % 97 == 5)
            rtp_receive_datagram(r.get(), d.data(), 7);
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    stop = true;
    output.join();
    controller.join();
    EXPECT_GT(blocks.load(), 0);
}
