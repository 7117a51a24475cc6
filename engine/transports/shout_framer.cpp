/*
 * Measures the play time of an outgoing ADTS or MPEG audio stream by finding its frames, wherever
 * the pieces handed in happen to be cut. shout_framer_feed hops from header to header with the
 * lengths shout_frame_header works out, and advance adds a frame to the clock once its last byte
 * has arrived. Between calls the framer is either inside a frame (owed) or holding a possible
 * header start (carry), not both. Pieces must be fed in stream order.
 */
#include "engine/transports/shout_framer.h"

#include "engine/codecs/mpeg_audio.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr int kAdtsRates[13]
    = { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350 };

constexpr int kMpegRates[3] = { 44100, 48000, 32000 };

constexpr int kHeaderBytes = 7; // enough to read an ADTS or MPEG audio header

// Books one finished frame with the samples and rate its header left in f. At 1152 samples and
// 44100 Hz the first frame adds 26122 us and leaves 19800; the third adds 26123, since the carried
// remainders then make up a whole microsecond.
void advance(ShoutFramer* f)
{
    f->frames++;
    if (f->rate <= 0)
        return;
    // Exact sum of samples / rate, kept in whole microseconds plus a remainder.
    const uint64_t num = static_cast<uint64_t>(f->samples) * 1000000u + f->clock_rest;
    f->clock_us += num / static_cast<uint64_t>(f->rate);
    f->clock_rest = num % static_cast<uint64_t>(f->rate);
}

} // namespace

bool shout_frame_header(const uint8_t* p, int* length, int* samples, int* rate)
{
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    const int layer_bits = (p[1] >> 1) & 3;
    // ADTS has zero in both layer bits, a value MPEG audio reserves, so this tells the two formats
    // apart.
    if (layer_bits == 0) { // ADTS
        if ((p[1] & 0x10) == 0)
            return false; // ADTS sync has 12 bits
        const int sf = (p[2] >> 2) & 0x0F;
        if (sf >= 13)
            return false;
        // The 13-bit length spans three bytes and includes the header, so a value below 7 cannot
        // be a real frame.
        const int len = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
        if (len < 7)
            return false;
        int r = kAdtsRates[sf];
        int s = 1024;
        // 1024 samples at 24000 Hz become 2048 at 48000 Hz: 42.67 ms either way, so the clock is
        // not affected.
        if (r < 32000) {
            r *= 2;
            s = 2048;
        }
        *length = len;
        *samples = s;
        *rate = r;
        return true;
    }
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    if (version == 1)
        return false;
    const int layer = 3 - layer_bits; // 0 = I, 1 = II, 2 = III
    const int bri = p[2] >> 4;
    const int sri = (p[2] >> 2) & 3;
    // Bit rate index 0 (free format) gives no length to hop by; index 15 and rate index 3 are
    // reserved.
    if (bri == 0 || bri == 15 || sri == 3)
        return false;
    const int kbps = mpeg_audio_kbps(version == 3, layer + 1, bri);
    int r = kMpegRates[sri];
    if (version == 2)
        r /= 2;
    else if (version == 0)
        r /= 4;
    const int pad = (p[2] >> 1) & 1;
    int s;
    int len;
    if (layer == 0) {
        s = 384;
        len = (12 * kbps * 1000 / r + pad) * 4;
    } else {
        // Layer II has 1152 samples in every version; Layer III halves it below MPEG-1.
        s = (layer == 2 && version != 3) ? 576 : 1152;
        // 1152 samples at 128 kbit/s and 44100 Hz give 144 * 128000 / 44100 = 417 bytes, or 418
        // with padding.
        len = s / 8 * kbps * 1000 / r + pad;
    }
    if (len < 4)
        return false;
    *length = len;
    *samples = s;
    *rate = r;
    return true;
}

void shout_framer_reset(ShoutFramer* f)
{
    *f = ShoutFramer {};
}

void shout_framer_feed(ShoutFramer* f, const uint8_t* data, size_t length)
{
    size_t pos = 0;
    if (f->owed > 0) {
        if (length < static_cast<size_t>(f->owed)) {
            f->owed -= static_cast<int>(length);
            return;
        }
        // The open frame ends inside this piece, possibly on its last byte; its samples and rate
        // were stored when its header was read.
        pos = static_cast<size_t>(f->owed);
        f->owed = 0;
        advance(f);
    }

    // Bytes carried from the last call are scanned in a small window in front of the data.
    if (f->carry_count > 0) {
        // At most 6 carried bytes plus 7 new ones. Only header starts among the carried bytes are
        // tried here; later ones are left to the main loop, which still begins at pos.
        uint8_t window[2 * kHeaderBytes];
        const int carried = f->carry_count;
        const size_t take = std::min(length - pos, static_cast<size_t>(kHeaderBytes));
        std::memcpy(window, f->carry, static_cast<size_t>(carried));
        std::memcpy(window + carried, data + pos, take);
        f->carry_count = 0;
        const int wlen = carried + static_cast<int>(take);
        int i = 0;
        for (; i < carried; ++i) {
            if (wlen - i < kHeaderBytes) {
                // Still too short to tell: keep carrying what remains.
                if (take == length - pos) {
                    const int keep = wlen - i;
                    std::memcpy(f->carry, window + i, static_cast<size_t>(keep));
                    f->carry_count = keep;
                    return;
                }
                break;
            }
            int len, s, r;
            if (shout_frame_header(window + i, &len, &s, &r)) {
                f->samples = s;
                f->rate = r;
                // With 3 bytes carried and a 417-byte frame starting at the first of them, 414
                // bytes are still to come from data.
                const size_t in_data = static_cast<size_t>(len - (carried - i)); // bytes in data
                if (pos + in_data <= length) {
                    advance(f);
                    pos += in_data;
                } else {
                    f->owed = static_cast<int>(pos + in_data - length);
                    return;
                }
                break;
            }
        }
    }

    while (pos < length) {
        const size_t remaining = length - pos;
        if (remaining < static_cast<size_t>(kHeaderBytes)) {
            // Too short to read a header: carry it from the first byte that may start one.
            const uint8_t* sync = static_cast<const uint8_t*>(std::memchr(data + pos, 0xFF, remaining));
            if (sync) {
                const size_t keep = static_cast<size_t>(data + length - sync);
                std::memcpy(f->carry, sync, keep);
                f->carry_count = static_cast<int>(keep);
            }
            return;
        }
        int len, s, r;
        if (!shout_frame_header(data + pos, &len, &s, &r)) {
            // Not a header: move on by one byte until the stream is in step again.
            ++pos;
            continue;
        }
        f->samples = s;
        f->rate = r;
        if (static_cast<size_t>(len) <= remaining) {
            advance(f);
            pos += static_cast<size_t>(len);
        } else {
            f->owed = static_cast<int>(len - remaining);
            return;
        }
    }
}
