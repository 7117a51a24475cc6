#pragma once
// MPEG audio RTP payloads back into whole frames: a frame may arrive split over several
// packets (each part labelled with its byte offset in the frame), and a packet may carry
// several frames. A Layer III frame is held until the start of the next frame is there too,
// since its decoding reads where the next frame's data begins.
//
// Threads: belongs to the receiver's decoder, under its lock.

#include <cstdint>

#include "engine/codecs/mp2_decoder.h"

class MpegPayload
{
public:
    // One packet's bytes, with a frame split over packets at most, plus the frames still held.
    static constexpr int kCapacity = 16384 + 2 * Mp2Decoder::kMaxFrameBytes; // [bytes]

    void reset() { used_ = 0; }
    // Appends one payload whose first byte lies at offset bytes into its frame (0: the payload
    // starts with a frame). A part that does not continue the frame held drops both. false
    // when bytes were dropped.
    bool push(int offset, const uint8_t* data, int length);
    // The next whole frame: its start and length, and the bytes held from its start (frame
    // and what follows). false when none is whole yet; an unusable header drops what is held.
    bool next(const uint8_t** frame, int* length, int* available);
    // Drops the frame next() gave.
    void consume(int length);
    int held() const { return used_; }
    // Whole frames held.
    int frames() const;

private:
    uint8_t buf_[kCapacity] = {};
    int used_ = 0; // [bytes]

    // Where the frame that is not yet whole begins; used_ when every frame held is whole.
    int partial_start() const;
};
