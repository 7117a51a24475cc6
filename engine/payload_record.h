#pragma once
// One negotiated RTP payload of a SIP media description: what the SDP side agreed with the
// peer, and what the receiver reads to pick its decoder. Plain data, so that the RTP and SIP
// folders need not include each other.

#include <cstdint>

struct PayloadRecord {
    int32_t payload_type = -1; // -1 not negotiated; -2 the stream takes the packet's type
    int32_t clock_rate = 0; // [Hz]
    int32_t channels = 0;
    char name[32] = {}; // encoding name
    char constant_duration[32] = {}; // frame length text [samples]
    char config[32] = {}; // hex AudioSpecificConfig
    char bitrate[32] = {}; // [bit/s] as text
    char mode[32] = {};
    char channel_order[256] = {};
};
