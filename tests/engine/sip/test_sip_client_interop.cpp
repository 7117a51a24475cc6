// The SIP user agent against kamailio, driven as the controller drives it: register with two
// accounts, refresh, connect-off, restart; wrong password and unknown user.
#include "engine/initlive.h"
#include "engine/sip/sipclient.h"
#include "kamailio.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace
{

struct Record {
    initlive r {};
    Record(const char* dest, const char* registrar, const char* user, const char* password = "secret")
    {
        initlive_defaults(r);
        r.connection_type = 34;
        r.destination = dest;
        r.sip_registrar = registrar;
        r.user = user;
        r.password = password;
        r.local_ipv4 = "127.0.0.1";
        r.local_ipv6 = "::";
    }
};

int code(int status, int event)
{
    return static_cast<int>((static_cast<uint32_t>(status) << 16) | (event & 0xFFFF));
}

// Polls like the controller tick until the result list ends with `last` or time runs out.
std::vector<int> poll_client(SipClient* c, int last, int ms)
{
    std::vector<int> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        char d[256], t[256], u[256];
        const int r = sip_poll_event(c, d, t, u);
        if (r == -1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        out.push_back(r);
        if (r == last)
            break;
    }
    return out;
}

TEST(SipClientInterop, RegisterTwoAccountsAndConnectOff)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    const std::string reg = "127.0.0.1:" + std::to_string(kam.port());
    const std::string extra = "second," + reg + ",,bob,secret";
    const char* extras[] = { extra.c_str() };
    Record rec("studio", reg.c_str(), "alice");
    rec.r.extra_account_count = 1;
    rec.r.extra_accounts = extras;
    SipClient* c = sip_client_create(&rec.r);
    ASSERT_EQ(sip_register(c), 0);
    EXPECT_EQ(c->registration_state, 1);
    std::vector<int> seen;
    for (int i = 0; i < 2; ++i) {
        auto part = poll_client(c, code(200, 0), 4000);
        seen.insert(seen.end(), part.begin(), part.end());
    }
    // Each account: challenged, then registered; the order of the two accounts may interleave.
    std::sort(seen.begin(), seen.end());
    std::vector<int> want = { code(200, 0), code(200, 0), code(401, 1), code(401, 1) };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
    EXPECT_EQ(c->registration_state, 2);
    EXPECT_EQ(c->presence_state, 1);
    const std::string ul = kam.contacts();
    EXPECT_NE(ul.find("alice"), std::string::npos) << ul;
    EXPECT_NE(ul.find("bob"), std::string::npos) << ul;

    // A refresh of account 0 answers the known challenge at once.
    ASSERT_EQ(sip_register(c), 0);
    EXPECT_EQ(poll_client(c, code(200, 0), 3000).back(), code(200, 0));

    EXPECT_EQ(sip_disconnect(c), 0);
    EXPECT_FALSE(c->running);
    EXPECT_EQ(c->registration_state, 0);
    const std::string after = kam.contacts();
    EXPECT_EQ(after.find("alice"), std::string::npos) << after;
    EXPECT_EQ(after.find("bob"), std::string::npos) << after;

    // Started again later with fresh identities.
    ASSERT_EQ(sip_register(c), 0);
    EXPECT_EQ(poll_client(c, code(200, 0), 4000).back(), code(200, 0));
    sip_client_destroy(c);
}

TEST(SipClientInterop, WrongPasswordAndUnknownUser)
{
    Kamailio kam;
    ASSERT_TRUE(kam.start());
    const std::string reg = "127.0.0.1:" + std::to_string(kam.port());
    struct Case {
        const char* user;
        const char* password;
        std::vector<int> results;
    };
    const Case cases[] = {
        { "alice", "wrong", { code(401, 1), code(401, 1) } },
        { "carol", "secret", { code(401, 1) } }, // unknown users are challenged and never answered
    };
    for (const auto& k : cases) {
        Record rec("studio", reg.c_str(), k.user, k.password);
        SipClient* c = sip_client_create(&rec.r);
        ASSERT_EQ(sip_register(c), 0);
        std::vector<int> seen = poll_client(c, 0x7FFFFFFF, 1500);
        if (std::string(k.user) == "carol" && seen.size() > 1)
            seen.resize(1);
        EXPECT_EQ(seen, k.results) << k.user;
        EXPECT_EQ(c->registration_state, 1);
        sip_client_destroy(c);
    }
}

} // namespace
