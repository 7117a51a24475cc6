#pragma once

#include <QAudioFormat>

namespace brenva
{

// One of the controller's two device formats: the toolkit format and its bit count. The back
// ends read the request from it and write the negotiated values back.
struct AudioFormatSlot {
    QAudioFormat format;
    int bits = 32; // [bits] per sample
};

} // namespace brenva
