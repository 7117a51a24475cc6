#pragma once
// What the transports take from the connection record. The record has no room for the SRT
// passphrase or the TLS choice of the source login: those come from the controller's settings.

#include <cstddef>

#include "engine/initlive.h"
#include "engine/transports/shout_client.h"
#include "engine/transports/srt_transport.h"

// tls: 0 plain, 1 TLS; ca_file: trusted certificates (PEM), null for the system's.
inline ShoutSettings shout_settings_from(const initlive& r, int tls, const char* ca_file)
{
    ShoutSettings s;
    s.connection_type = r.connection_type;
    s.codec = r.codec;
    s.bit_rate = r.bitrate;
    s.server = r.destination;
    s.user = r.user;
    s.password = r.password;
    s.mount = r.mount;
    s.description = r.description;
    s.stream_title = r.stream_title;
    s.tls = tls;
    s.ca_file = ca_file;
    return s;
}

// passphrase: null or empty for no encryption.
inline SrtSettings srt_settings_from(const initlive& r, const char* passphrase)
{
    SrtSettings s;
    s.connection_type = r.connection_type;
    s.server = r.destination;
    s.passphrase = passphrase;
    return s;
}

// The set-up check for the record's codec settings on an SRT connection.
inline int srt_check_record(const initlive& r, char* message, size_t message_size)
{
    return srt_check_payload(r.codec, r.sample_rate, r.bitrate, r.frames_per_packet, message, message_size);
}
