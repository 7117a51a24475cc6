// The SIP accounts alone: the record's identity texts never point into storage that a new
// identity replaced, the copies an engine start handed stay while the settings change, the
// domain a station's calls use, and the registration failures counted to the limit.

#include "controller/sipaccounts.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

StationProfile station(int protocol, const char* user, const char* server = "")
{
    StationProfile p {};
    p.protocol = protocol;
    std::strncpy(p.user, user, sizeof p.user - 1);
    std::strncpy(p.server, server, sizeof p.server - 1);
    return p;
}

TEST(SipAccounts, RecordFollowsOnlyTheIdentityItUses)
{
    SipAccounts a;
    initlive il {};
    initlive_defaults(il);
    a.setDefaultUser("alice", "pw", "Alice", il, true);
    EXPECT_STREQ(il.user, "alice");

    // A call identity over the default one; a new default identity must not take it back.
    a.setCallUser("qira", "qpw", "Q", il);
    a.setDefaultUser("bob-with-a-much-longer-name-than-before", "pw2", "Bob", il, false);
    EXPECT_STREQ(il.user, "qira");
    EXPECT_STREQ(il.password, "qpw");
    EXPECT_STREQ(il.sip_display_name, "Q");

    // The call identity replaced by a longer one: the record follows to the new storage.
    a.setCallUser("qira-with-a-much-longer-name-than-before", "qpw2", "Q2", il);
    EXPECT_STREQ(il.user, "qira-with-a-much-longer-name-than-before");

    // Back on the default account, which then changes again.
    a.useDefault(il);
    a.setDefaultUser("carol", "pw3", "Carol", il, false);
    EXPECT_STREQ(il.user, "carol");
    EXPECT_STREQ(il.password, "pw3");
    EXPECT_STREQ(il.sip_display_name, "Carol");
}

TEST(SipAccounts, StartCopiesOutliveNewSettings)
{
    SipAccounts a;
    SipAccounts::Options o;
    o.server = "sip.example.test:5060";
    o.extraAccounts = { "bob,pw,,,", "carol,pw2,,," };
    a.setOptions(o);
    initlive il {};
    initlive_defaults(il);
    il.connection_type = 34;
    NetworkSelection net;
    net.ipv4Text = "192.0.2.7";
    a.fillRecord(il, net);
    ASSERT_EQ(il.extra_account_count, 2);

    o.server = "other";
    o.extraAccounts = { "dave,x,,," };
    a.setOptions(o);
    net.ipv4Text.clear();
    EXPECT_STREQ(il.sip_registrar, "sip.example.test:5060");
    EXPECT_STREQ(il.extra_accounts[1], "carol,pw2,,,");
    EXPECT_STREQ(il.local_ipv4, "192.0.2.7");
    EXPECT_EQ(il.local_ipv6, nullptr) << "IPv6 off";

    a.fillRecord(il, net);
    EXPECT_STREQ(il.sip_registrar, "other");
    ASSERT_EQ(il.extra_account_count, 1);
    EXPECT_STREQ(il.local_ipv4, "0.0.0.0") << "no address chosen: any";
}

TEST(SipAccounts, Domain)
{
    SipAccounts a;
    SipAccounts::Options o;
    o.server = "registrar.test:5070";
    a.setOptions(o);
    const struct {
        StationProfile station;
        const char* domain;
    } cases[] = {
        { station(34, "Default user"), "registrar.test" }, { station(34, "default USER"), "registrar.test" },
        { station(34, "me@own.test:5062", "you@far.test"), "own.test" },
        { station(34, "me", "you@far.test:5060"), "far.test" }, { station(34, "me", "far.test"), "" },
        { station(32, "Default user"), "" }, // not a SIP kind
    };
    for (const auto& c : cases)
        EXPECT_EQ(a.domain(c.station), QString::fromLatin1(c.domain)) << c.station.user << " " << c.station.server;
}

TEST(SipAccounts, FailuresCountToTheLimitOnce)
{
    SipAccounts a;
    SipAccounts::Options o;
    o.registrationLimit = 2;
    a.setOptions(o);
    EXPECT_FALSE(a.countFailure());
    EXPECT_TRUE(a.countFailure());
    EXPECT_FALSE(a.countFailure()) << "told once per run of failures";
    a.clearFailures();
    EXPECT_FALSE(a.countFailure());
    EXPECT_TRUE(a.countFailure());

    o.registrationLimit = -1;
    a.setOptions(o);
    a.clearFailures();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(a.countFailure());
}

} // namespace
