// Fuzz entry point: a peer's session description read as an offer and as an answer, the
// payload chosen and mapped, and our answer written from it.
#include "engine/sip/sdp.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool answer : { false, true }) {
        SdpPeer peer;
        if (!sdp_read_peer_text(text.c_str(), answer, &peer))
            continue;
        uint32_t word = 0;
        sdp_jitter_word(peer, &word);
        PayloadRecord chosen;
        if (sdp_choose_payload(peer, &chosen) < 0)
            continue;
        initlive rec {};
        char engine_text[256] = {};
        rec.engine_text = engine_text;
        rec.codec = 9;
        rec.sample_rate = 48000;
        rec.channels = 2;
        sdp_offer_to_codec(chosen, rec);
        MediaStreamList local {};
        local.streams[0].port = 5004;
        local.streams[1].port = 5006;
        SdpSession s;
        s.offer = false;
        s.local_streams = &local;
        s.peer_streams = &peer.audio_streams;
        s.negotiated = &chosen;
        char out[kSdpMaxText];
        const int n = sdp_build_session(s, rec, out, sizeof out);
        if (n >= 0) {
            SdpPeer again;
            sdp_read_peer_text(out, true, &again);
        }
    }
    return 0;
}
