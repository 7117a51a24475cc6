/*
 * Ties the scanned interface choice to its UPnP client and passes ports and addresses on to the
 * media list builder.
 */
#include "controller/networkchoice.h"

#include "controller/net/upnpio.h"

NetworkChoice::NetworkChoice() = default;

NetworkChoice::~NetworkChoice() = default;

UPnPio* NetworkChoice::select(int index, bool upnp)
{
    m_net.selectedIndex = index;
    m_net.scan();
    // Pointers returned earlier by select or upnp are invalid from here on.
    m_upnp.reset();
    if (upnp)
        m_upnp = std::make_unique<UPnPio>(m_net.selected, nullptr);
    return m_upnp.get();
}

void NetworkChoice::buildLocalMediaList(initlive& il, bool matchPeer) const
{
    ::buildLocalMediaList(il.local_streams, m_localPorts, m_net, (initlive_load(il.peer_flags) & 4) != 0,
        il.connection_type, matchPeer, il.peer_streams);
}
