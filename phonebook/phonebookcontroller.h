#pragma once
// What the phonebook store needs of the engine controller. The controller side implements it
// (an adapter over CLiveLib); the store never includes the controller's headers.
// GUI thread only.

#include <QString>

struct StationProfile;

class PhonebookController
{
public:
    virtual ~PhonebookController() = default;

    // Takes the store's current station copy as the station of the next connection. The
    // pointer stays valid until the next selection.
    virtual void NewProfile(StationProfile* profile) = 0;
    // Asks for a status build for the manager link (-2: refresh the changing values).
    virtual void SendToRemote(int status) = 0;
    // The domain of the current SIP account, or empty.
    virtual QString CurrentSipUser() const = 0;
    // The remote party's SIP address (user@host) of the current call; empty before any.
    virtual QString SipPeerAddress() const = 0;
    // True while the connection runs without the Mic switch or waits for a listening peer:
    // the stream then comes from the station that was dialled, not from a SIP peer.
    virtual bool StreamFlagsSet() const = 0;
    // True while no connection is set up or running (the current station may change then).
    virtual bool Idle() const { return true; }
};
