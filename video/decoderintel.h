#pragma once
// The hardware H.264 decoder of the video path on the Intel Media SDK (through its dispatcher,
// on a VA display of the first Intel render node). Units wait in the decoder queue; every
// picture is decoded into system-memory NV12 surfaces and goes to the outlets with its 90 kHz
// timestamp, as the software decoder's do.
//
// Without an Intel GPU and its run-time the session does not open: implementation() is 0, the
// decoder takes no units, and the receiver replaces it by the software decoder.

#include "video/decoderbase.h"

#include <memory>

class DecoderIntel : public DecoderBase
{
public:
    DecoderIntel();
    ~DecoderIntel();
    DecoderIntel(const DecoderIntel&) = delete;
    DecoderIntel& operator=(const DecoderIntel&) = delete;

    // The Media SDK's implementation number; 0: no session (MFXInit or MFXQueryIMPL failed,
    // or no VA display for a hardware one), so the decoder is not usable.
    int implementation() const { return m_implementation; }
    bool usable() const { return m_implementation != 0; }

private:
    struct Session; // the Media SDK's session, its VA display, the decoder's set-up and surfaces

    void decodePicture(uint8_t* data, int length, uint32_t timestamp);

    std::unique_ptr<Session> m_session;
    int m_implementation = 0;
};
