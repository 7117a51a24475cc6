// The engine's SIP entry points on the SIP user agent.
#include <cstring>

#include "engine/initlive.h"
#include "engine/parts.h"
#include "engine/sip/sipclient.h"

SipClient* part_sip_create(initlive* rec)
{
    return sip_client_create(rec);
}

void part_sip_destroy(SipClient* c)
{
    sip_client_destroy(c);
}

void part_sip_set_param(SipClient* c, int id, int value)
{
    sip_set_param(c, id, value);
}

int part_sip_register(SipClient* c)
{
    return sip_register(c);
}

int part_sip_connect(SipClient* c)
{
    return sip_connect(c);
}

int part_sip_disconnect(SipClient* c)
{
    return sip_disconnect(c);
}

int part_sip_build_target(SipClient* c)
{
    return sip_build_target_uri(c);
}

int part_sip_poll(SipClient* c, SipEventTexts* texts)
{
    // One byte more than the agent fills: a text that reaches it was not terminated in time
    // and is handed on whole, so the engine drops it as too long.
    char display[257] = {}, event_text[257] = {}, user[257] = {};
    int word = sip_poll_event(c, display, event_text, user);
    texts->remote.assign(user, strnlen(user, 256) == 256 ? 256 : std::strlen(user));
    texts->display.assign(display, strnlen(display, 256) == 256 ? 256 : std::strlen(display));
    texts->contact.assign(event_text, strnlen(event_text, 256) == 256 ? 256 : std::strlen(event_text));
    return word;
}

const MediaStreamList* part_sip_remote_streams(SipClient* c)
{
    return &c->peer_streams;
}

const PayloadRecord* part_sip_negotiated(SipClient* c)
{
    return c->negotiated.payload_type >= 0 ? &c->negotiated : nullptr;
}

const MediaStreamList* part_sip_answer(SipClient* c)
{
    return sip_answer(c);
}

void part_sip_decline(SipClient* c)
{
    sip_decline_call(c);
}

void part_sip_hangup(SipClient* c)
{
    sip_hangup(c);
}

SIPMessage* part_sip_last_message(SipClient* c)
{
    return sip_received_message(c);
}

void part_sip_send_text(SipClient* c, const SIPMessage* msg)
{
    sip_send_message(c, msg);
}
