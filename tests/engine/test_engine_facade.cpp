// The engine facade with the parts as they stand (receiver and sender not built yet): every call
// is safe and gives the values a missing part gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/liveengine.h"
#include "engine/livelib.h"
#include "engine/soundfile/playlist.h"
#include "engine/station.h"

namespace
{

// Start stores the new engine in the handle and returns the handle. End sets the pointer back to
// null, which is how a second end finds nothing left to do, and both calls accept a null handle.
TEST(EngineFacade, StartEndTwice)
{
    LiveLibHandle h;
    EXPECT_EQ(livelib_start(&h), &h);
    EXPECT_NE(h.engine.load(), nullptr);
    livelib_end(&h);
    EXPECT_EQ(h.engine.load(), nullptr);
    livelib_end(&h);
    EXPECT_EQ(h.engine.load(), nullptr);
    EXPECT_EQ(livelib_start(nullptr), nullptr);
    livelib_end(nullptr);
}

// Walks the calls in three stages: a handle with no engine, an engine with no connection, and an
// engine whose connection lacks its parts. The results differ by stage, for instance the jitter
// buffer reads -1 without an engine and 100 with one.
TEST(EngineFacade, CallsWithoutEngineOrParts)
{
    LiveLibHandle h;
    int32_t block[16];
    // A recognisable pattern in all 16 words, 8 frames of 2 channels. The loop further down uses
    // it to show that output with nothing to play leaves the caller's samples as they were.
    std::memset(block, 0x5A, sizeof block);
    EXPECT_EQ(livelib_audio_output(&h, block, 8), nullptr);
    EXPECT_EQ(livelib_audio_input(&h, block, 8, 1), nullptr);
    EXPECT_EQ(livelib_init_connection(&h, nullptr), -1);
    EXPECT_EQ(livelib_get_jitter_buffer(&h), -1);

    ASSERT_EQ(livelib_start(&h), &h);
    EXPECT_NE(livelib_audio_output(&h, block, 8), nullptr);
    for (int32_t v : block)
        EXPECT_EQ(uint32_t(v), 0x5A5A5A5Au);
    EXPECT_EQ(livelib_get_jitter_buffer(&h), 100);
    EXPECT_EQ(livelib_receive_datagram(&h, reinterpret_cast<uint8_t*>(block), 12), -1);
    EXPECT_EQ(livelib_take_call(&h), -1);
    EXPECT_EQ(livelib_sip_register(&h), -1);
    EXPECT_EQ(livelib_get_sip_message(&h), nullptr);
    EXPECT_EQ(livelib_play_status(&h), nullptr);
    EXPECT_EQ(livelib_play_timer(&h, 0), 0);

    initlive rec;
    initlive_defaults(rec);
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    EXPECT_EQ(rec.state, 1);
    EXPECT_EQ(rec.req_codec, -1);
    // Init must point the text at an empty string, so that a caller can print it without a null
    // check.
    ASSERT_NE(rec.engine_text, nullptr);
    EXPECT_STREQ(rec.engine_text, "");
    EXPECT_EQ(livelib_get_jitter_buffer(&h), 100);

    // Filled with 5 beforehand, so the -1 and 0 values checked below must have been written by the
    // call.
    int32_t send[kSendStatisticsSize] = { 5, 5, 5, 5 }, recv[kReceiveStatisticsSize] = { 5, 5, 5, 5, 5, 5, 5, 5, 5 };
    livelib_get_statistics(&h, send, recv);
    EXPECT_EQ(recv[0], -1);
    EXPECT_EQ(send[0], -1);
    EXPECT_EQ(send[1], 0);
    EXPECT_EQ(send[3], 0);
    EXPECT_EQ(recv[1], 0);
    EXPECT_EQ(recv[3], 0);

    // The buffers start with text in them because a poll that returns -1 must still empty all
    // three.
    char a[kPollTextSize] = "x", b[kPollTextSize] = "y", c[kPollTextSize] = "z";
    EXPECT_EQ(livelib_poll_call_event(&h, a, b, c), -1); // RTP connection
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "");
    EXPECT_STREQ(c, "");
    rec.connection_type = 42;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    // A null buffer among the three is allowed, so a caller can leave out a text it does not want.
    EXPECT_EQ(livelib_poll_call_event(&h, a, nullptr, c), 0); // SRT, not connected
    EXPECT_EQ(livelib_connect_on(&h), 1); // no server to call
    livelib_connect_off(&h);
    livelib_restart_sender(&h);
    livelib_restart_encoder(&h);
    EXPECT_EQ(livelib_restart_decoder(&h), 0);
    livelib_end(&h);
}

// Each init releases the transport of the previous type and builds the one for the new type: 34
// gives SIP, 0 the shout part and 43 SRT. The old pointer must read null afterwards.
TEST(EngineFacade, LandedTransportsAreBuiltAndReleased)
{
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive rec;
    initlive_defaults(rec);
    rec.destination = "127.0.0.1:5999";
    rec.connection_type = 34;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    // Read once and used across the later inits: a new connection replaces the parts inside the
    // engine, not the engine itself.
    LiveEngine* e = h.engine.load();
    EXPECT_NE(e->sip, nullptr);
    char a[kPollTextSize], b[kPollTextSize], c[kPollTextSize];
    EXPECT_EQ(livelib_poll_call_event(&h, a, b, c), -1); // the SIP layer is not running yet
    rec.connection_type = 0;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    EXPECT_EQ(e->sip, nullptr);
    EXPECT_NE(e->shout, nullptr);
    rec.connection_type = 43;
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    EXPECT_EQ(e->shout, nullptr);
    EXPECT_NE(e->srt, nullptr);
    livelib_end(&h);
}

// A failed play init must leave the engine usable: enable, status, timer and end all follow it,
// and status still reports no player.
TEST(EngineFacade, FilePlayerWithNothingToPlay)
{
    LiveLibHandle h;
    ASSERT_EQ(livelib_start(&h), &h);
    initlive rec;
    initlive_defaults(rec);
    ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
    PlayStartParams params; // an empty list
    EXPECT_EQ(livelib_play_init(&h, &params), -1);
    livelib_play_enable(&h, 1);
    EXPECT_EQ(livelib_play_status(&h), nullptr);
    livelib_play_timer(&h, 0);
    livelib_end(&h); // frees the player with the engine
}

// Gains are fixed-point numbers with 24 fraction bits, so 0 dB is 1 << 24 = 16777216.
TEST(EngineFacade, GainConversion)
{
    EXPECT_EQ(gain_db_to_q24(0), 1 << 24);
    // The plain formula would give about 177 here, so levels this low are muted outright instead
    // of being converted.
    EXPECT_EQ(gain_db_to_q24(-99.5), 0);
    // -6 dB is a factor of 10^(-6/20) = 0.501187, and the product is truncated to 8408526.
    EXPECT_EQ(gain_db_to_q24(-6.0), int32_t(0.501187233627 * 16777216.0));
    LiveLibHandle h;
    livelib_start(&h);
    LiveEngine* e = h.engine.load();
    // -120 is an ordinary level below the mute floor and gives 0. The -200 that follows is a mode
    // of its own, told apart by the negative sign of the stored gain.
    livelib_set_monitor_gain(&h, -120);
    EXPECT_EQ(e->gain_monitor.load(), 0);
    livelib_set_monitor_gain(&h, -200); // follows the output gains at 0 dB
    EXPECT_EQ(e->gain_monitor.load(), -(1 << 24));
    livelib_set_output_gain(&h, 0, -100);
    EXPECT_EQ(e->gain_output_left.load(), 1 << 24);
    EXPECT_EQ(e->gain_output_right.load(), 0);
    livelib_end(&h);
}

// One table of station -> connection record cases.
TEST(EngineFacade, StationToRecord)
{
    // A case edits a prepared station and then checks the record that init filled from it. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* what;
        void (*station)(StationProfile&);
        void (*check)(const initlive&);
    } cases[] = {
        { "mode 200 gives one channel",
            [](StationProfile& s) {
                s.mode = 200;
                s.encoder = 10;
            },
            [](const initlive& r) { EXPECT_EQ(r.channels, 1); } },
        { "mode 16 is held to the codec's options",
            [](StationProfile& s) {
                // Asking for 16 channels with encoder 10 comes out as 8: the request is lowered to
                // what the codec offers, not refused.
                s.mode = 16;
                s.encoder = 10;
            },
            [](const initlive& r) { EXPECT_EQ(r.channels, 8); } },
        { "stereo on a mono codec",
            [](StationProfile& s) {
                s.mode = 2;
                s.encoder = 21;
            },
            [](const initlive& r) { EXPECT_EQ(r.channels, 1); } },
        { "empty title sends the name", [](StationProfile& s) { std::strcpy(s.name, "Studio B"); },
            [](const initlive& r) { EXPECT_STREQ(r.stream_title, "Studio B"); } },
        { "title kept", [](StationProfile& s) { std::strcpy(s.stream_title, "Morning"); },
            [](const initlive& r) { EXPECT_STREQ(r.stream_title, "Morning"); } },
        { "DEFAULT USER keeps the controller's account",
            [](StationProfile& s) {
                // This exact name stands for "use the controller's account", so the station's
                // password is ignored along with it.
                std::strcpy(s.user, "DEFAULT USER");
                std::strcpy(s.password, "station-pw");
            },
            [](const initlive& r) {
                EXPECT_STREQ(r.user, "ctl-user");
                EXPECT_STREQ(r.password, "ctl-pw");
                EXPECT_STREQ(r.sip_registrar, "registrar.example");
            } },
        { "own user replaces the account",
            [](StationProfile& s) {
                // A real user name switches the whole account. The controller's registrar and
                // display name are cleared too, since they belong to the account being replaced.
                std::strcpy(s.user, "bob");
                std::strcpy(s.password, "station-pw");
            },
            [](const initlive& r) {
                EXPECT_STREQ(r.user, "bob");
                EXPECT_STREQ(r.password, "station-pw");
                EXPECT_STREQ(r.sip_registrar, "");
                EXPECT_EQ(r.sip_display_name, nullptr);
            } },
        { "defaults for zero rate, channels and bit rate",
            [](StationProfile& s) {
                // A zero means "not set" in these three fields and is replaced by 48000, one
                // channel and 64000.
                s.sample_rate = 0;
                s.mode = 0;
                s.bitrate = 0;
                s.encoder = 22;
            },
            [](const initlive& r) {
                EXPECT_EQ(r.sample_rate, 48000);
                EXPECT_EQ(r.channels, 1);
                EXPECT_EQ(r.bitrate, 64000);
            } },
        { "copied fields",
            [](StationProfile& s) {
                s.qos = 46;
                s.frames = 3;
                // Arrives as connection_type, so a station's protocol replaces whatever type the
                // record held before init.
                s.protocol = 40;
                s.jitter = 0x00C80064;
                s.comp_mode = 1;
                s.comp_codec = 2;
                s.comp_bitrate = 96000;
                s.req_channels = 2;
                s.ptime = 20;
                std::strcpy(s.server, "peer:5004");
                std::strcpy(s.web_code, "W1");
            },
            [](const initlive& r) {
                EXPECT_EQ(r.dscp, 46);
                EXPECT_EQ(r.frames_per_packet, 3);
                EXPECT_EQ(r.connection_type, 40);
                EXPECT_EQ(r.jitter, 0x00C80064u);
                EXPECT_EQ(r.comp_mode, 1);
                EXPECT_EQ(r.comp_codec, 2);
                EXPECT_EQ(r.comp_bitrate, 96000);
                EXPECT_EQ(r.req_channels, 2);
                EXPECT_EQ(r.req_codec, -1);
                EXPECT_EQ(r.ptime, 20);
                EXPECT_STREQ(r.destination, "peer:5004");
                EXPECT_STREQ(r.station_code, "W1");
            } },
    };
    LiveLibHandle h;
    livelib_start(&h);
    // A record and station per case, each outliving every engine call: the engine's threads
    // read the last one while the next is filled.
    std::vector<StationProfile> stations(std::size(cases));
    // Sized once and not grown afterwards. Growing a vector moves its elements, and the engine
    // would be left with pointers to the old ones.
    std::vector<initlive> records(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        StationProfile& s = stations[i];
        initlive& rec = records[i];
        SCOPED_TRACE(c.what);
        // The order matters: defaults, then a common base of encoder 0, mode 1 and 128000 bit/s,
        // then the case's own edits, which must come last to win.
        station_defaults(s, 0);
        s.encoder = 0;
        s.mode = 1;
        s.bitrate = 128000;
        c.station(s);
        initlive_defaults(rec);
        // The controller's account is in the record before init, so the two user cases can tell a
        // kept value from a replaced one.
        rec.user = "ctl-user";
        rec.password = "ctl-pw";
        rec.sip_registrar = "registrar.example";
        rec.sip_display_name = "Me";
        rec.station = &s;
        ASSERT_EQ(livelib_init_connection(&h, &rec), 0);
        c.check(rec);
    }
    livelib_end(&h);
}

// Values from 1 to 0x1FFFF (131071) are stored as they are. Anything above or below that range
// turns the delay off instead of being held to the nearest bound.
TEST(EngineFacade, SendDelayBounds)
{
    LiveLibHandle h;
    livelib_start(&h);
    LiveEngine* e = h.engine.load();
    livelib_set_param(&h, 15, 0x20000);
    EXPECT_EQ(e->send_delay_words.load(), 0);
    livelib_set_param(&h, 15, 0x1FFFF);
    EXPECT_EQ(e->send_delay_words.load(), 0x1FFFF);
    // The delay is 0x1FFFF at this point, so reading 0 shows that a negative value resets it and
    // is not just ignored.
    livelib_set_param(&h, 15, -4);
    EXPECT_EQ(e->send_delay_words.load(), 0);
    livelib_set_param(&h, 15, 1);
    EXPECT_EQ(e->send_delay_words.load(), 1);
    livelib_set_param(&h, 24, 5); // ignored
    livelib_set_param(&h, -1, 5); // ignored
    livelib_set_param(&h, 10, 1); // the output pull thread starts and is joined at the end
    livelib_end(&h);
}

} // namespace
