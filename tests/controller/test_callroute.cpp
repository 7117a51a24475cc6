// Where a call goes: the destination's parts decide whether a SIP line registers first or
// calls direct, the record's destination text is bounded the way each path needs, an empty
// peer report keeps the address already known, and the peer's host survives an IPv6 address.

#include "controller/callroute.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CallRoute, DestinationPartsDecideRegistration)
{
    struct Case {
        const char* destination;
        const char* user;
        bool registers;
    };
    const Case cases[] = {
        { "alice@sip.example.org", "alice", true },
        { "waitforcall@registrar", "waitforcall", true },
        { "@sip.example.org", "", false }, // no user: a direct call to the host
        { "sip.example.org", "sip.example.org", false }, // one part: direct
        { "", "", false },
        { "a@b@c", "a", true },
    };
    for (const Case& c : cases) {
        CallRoute r;
        r.setDestination(QString::fromUtf8(c.destination));
        EXPECT_EQ(r.destinationUser(), QString::fromUtf8(c.user)) << c.destination;
        EXPECT_EQ(r.registersFirst(), c.registers) << c.destination;
        EXPECT_EQ(r.destination(), QString::fromUtf8(c.destination)) << c.destination;
    }
    EXPECT_TRUE(CallRoute().destination().isEmpty());
}

TEST(CallRoute, RecordDestinationBounds)
{
    const QString fits(1023, QLatin1Char('x'));
    const QString tooLong(1024, QLatin1Char('x'));
    CallRoute r;
    // A redirect that does not fit leaves the record's text empty, never cut.
    EXPECT_EQ(std::strlen(r.redirect(fits)), 1023u);
    EXPECT_STREQ(r.redirect(tooLong), "");
    EXPECT_EQ(r.destinationParts().size(), 1);
    // The station's text put back, and a test server, are cut to what the record holds.
    EXPECT_EQ(std::strlen(r.restore(tooLong + QStringLiteral("@host"))), 1023u);
    EXPECT_EQ(r.destinationParts().value(1), QStringLiteral("host"));
    EXPECT_STREQ(r.holdRecordDestination(QStringLiteral("10.0.0.1:5010")), "10.0.0.1:5010");
}

TEST(CallRoute, PeerTexts)
{
    CallRoute r;
    EXPECT_TRUE(r.sipPeerAddress().isEmpty());
    r.notePeer(QStringLiteral("sip:bob@10.0.0.2"));
    r.notePeer(QString()); // an event without a user keeps the last address
    EXPECT_EQ(r.sipPeerAddress(), QStringLiteral("sip:bob@10.0.0.2"));

    const struct {
        const char* connected;
        const char* host;
    } hosts[] = {
        { "192.0.2.7:5004", "192.0.2.7" },
        { "2001:db8::7:5004", "2001:db8::7" },
        { "bob", "bob" },
        { "", "" },
    };
    for (const auto& h : hosts) {
        r.lastConnected = QString::fromUtf8(h.connected);
        EXPECT_EQ(r.lastConnectedHost(), QString::fromUtf8(h.host)) << h.connected;
    }
}

TEST(CallRoute, FirstTargetComparesAddressAndPort)
{
    CallRoute r;
    const QHostAddress a(QStringLiteral("192.0.2.1"));
    EXPECT_FALSE(r.firstTargetIs(a, 5004));
    r.setSipMediaTargets({ { a, 5004 }, { QHostAddress(QStringLiteral("192.0.2.2")), 5008 } });
    EXPECT_TRUE(r.firstTargetIs(a, 5004));
    EXPECT_FALSE(r.firstTargetIs(a, 5008));
    EXPECT_FALSE(r.firstTargetIs(QHostAddress(QStringLiteral("192.0.2.2")), 5004));
    r.clearSipMediaTargets();
    EXPECT_FALSE(r.firstTargetIs(a, 5004));
}
