#pragma once
// What the station windows (chooser, editor, dial pad, wizard) need of the engine controller.
// The program implements it over CLiveLib; tests record through a fake. GUI thread only.

#include <QString>

class StationLink
{
public:
    virtual ~StationLink() = default;

    // The engine is started (a connection or its preparation runs).
    virtual bool engineRunning() const = 0;
    virtual int connectState() const = 0;
    // The domain of the current SIP account, or empty.
    virtual QString currentSipUser() const = 0;
    // A call is up and audio goes out: the dial pad's keys then send their tones.
    virtual bool callActive() const = 0;
    // Plays a telephone key's DTMF tone pair (1..9, 10 "*", 11 "0", 12 "#") into the outgoing
    // audio for ms [ms]; nothing when no engine runs.
    virtual void playDtmf(int key, int ms) = 0;
    // True when host (with an optional port or "SRV:" prefix) gives an IPv4 or IPv6 address.
    // May block on a DNS look-up.
    virtual bool resolves(const QString& host) = 0;
    // The capture and playback devices with their channels, as the Info window shows them.
    virtual QString audioInputText() = 0;
    virtual QString audioOutputText() = 0;
    // UPnP: all false or nothing while UPnP is off (there is no client then).
    virtual bool hasUpnp() const = 0;
    virtual bool hasPublicAddress() = 0;
    // Asks for the public address and searches for routers when none is known yet.
    virtual void discoverUpnp() = 0;
    // Tests whether UDP port comes back from outside; the controller reports the result to the
    // user later.
    virtual void testServerPort(int port) = 0;
    // Tests UDP port without a report; when it fails behind a router that can map it, asks that
    // router for a mapping.
    virtual void testAndForwardPort(int port) = 0;
    // The address clients dial: the public IPv4 address, else a public IPv6 one in brackets,
    // else empty.
    virtual QString publicAddress() = 0;
    // The redial option is on (the editor then offers "Redial On" for SIP stations).
    virtual bool redialEnabled() const = 0;
};
