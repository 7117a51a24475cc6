/*
 * Reassembles MPEG audio frames from datagram payloads in one contiguous buffer. Payloads are
 * appended by push, which walks the frame headers to find where an unfinished frame begins. The
 * caller then takes the front frame with next and removes it with consume, which moves the
 * remaining bytes down.
 */
#include "engine/rtp/mpeg_payload.h"

#include <cstring>

#include "logging/log.h"

namespace
{

// Layer bits 01 mean Layer III: a second byte of 0xFB gives (0xFB >> 1) & 3 = 1.
bool is_layer3(const uint8_t* h)
{
    return ((h[1] >> 1) & 3) == 1;
}

} // namespace

// Equals used_ when whole frames fill the buffer; a tail under 4 bytes or an unusable header
// counts as partial.
int MpegPayload::partial_start() const
{
    int pos = 0;
    while (pos + 4 <= used_) {
        const int n = mpeg_frame_length(buf_ + pos);
        if (n <= 0 || pos + n > used_)
            return pos;
        pos += n;
    }
    return pos;
}

// May count a Layer III frame that next still holds back for its lookahead.
int MpegPayload::frames() const
{
    int count = 0;
    int pos = 0;
    while (pos + 4 <= used_) {
        const int n = mpeg_frame_length(buf_ + pos);
        if (n <= 0 || pos + n > used_)
            break;
        pos += n;
        ++count;
    }
    return count;
}

// False reports a loss, not always a rejection: after an unfinished frame is dropped, the new data
// is still stored.
bool MpegPayload::push(int offset, const uint8_t* data, int length)
{
    if (length <= 0 || !data)
        return true;
    bool whole = true;
    const int partial = partial_start();
    if (offset == 0) {
        if (partial < used_) {
            log_printf(4, "MPEG frame of %d bytes never completed: dropped", used_ - partial);
            used_ = partial;
            whole = false;
        }
    } else if (partial >= used_ || offset != used_ - partial) {
        // A part of a frame whose start, or a part before it, was lost.
        log_printf(4, "MPEG frame part at offset %d does not continue the %d bytes held", offset, used_ - partial);
        used_ = partial;
        return false;
    }
    if (used_ + length > kCapacity) {
        log_printf(4, "MPEG payload of %d bytes does not fit behind %d held: dropped", length, used_);
        return false;
    }
    std::memcpy(buf_ + used_, data, static_cast<size_t>(length));
    used_ += length;
    return whole;
}

bool MpegPayload::next(const uint8_t** frame, int* length, int* available)
{
    if (used_ < 4)
        return false;
    const int n = mpeg_frame_length(buf_);
    if (n <= 0 || n > Mp2Decoder::kMaxFrameBytes) {
        // Free format or a damaged header: no length to find the next frame by.
        log_printf(
            4, "MPEG header %02X %02X %02X %02X unusable: %d bytes dropped", buf_[0], buf_[1], buf_[2], buf_[3], used_);
        used_ = 0;
        return false;
    }
    if (n > used_)
        return false;
    // A complete Layer III frame still waits until kLookahead bytes follow it.
    if (is_layer3(buf_) && used_ < n + Mp2Decoder::kLookahead)
        return false;
    *frame = buf_;
    *length = n;
    *available = used_;
    return true;
}

void MpegPayload::consume(int length)
{
    if (length >= used_) {
        used_ = 0;
        return;
    }
    std::memmove(buf_, buf_ + length, static_cast<size_t>(used_ - length));
    used_ -= length;
}
