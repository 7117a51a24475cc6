#pragma once
// Stations for the CSV tests.
#include <cstring>
#include <string>

#include "engine/station.h"

template <size_t N> inline void set(char (&dst)[N], const std::string& v)
{
    std::memset(dst, 0, N);
    std::memcpy(dst, v.data(), v.size() < N ? v.size() : N - 1);
}

// A station as the reader would give it back (every field in its read-back form).
inline StationProfile typical_station()
{
    StationProfile s;
    station_defaults(s, 0);
    set(s.name, "Studio A");
    set(s.server, "studio-a.example:5004");
    set(s.user, "alice");
    set(s.password, "s3cret");
    set(s.description, "Main studio");
    set(s.stream_title, "Morning");
    set(s.folder, "News");
    set(s.stun_server, "stun.example:3478");
    s.protocol = 34;
    s.global_rtp_udp = 0;
    s.encoder = 22;
    s.mode = 2;
    s.bitrate = 128000;
    s.sample_rate = 48000;
    s.req_codec = 255;
    s.req_channels = 1;
    s.req_bitrate = 64000;
    s.req_sample_rate = 48000;
    s.comp_bitrate = 64000;
    s.answer_mode = 255;
    s.jitter = 300 | (200u << 16);
    s.video_bitrate = 256;
    return s;
}
