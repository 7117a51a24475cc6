/*
 * Builds an Ogg Opus stream in memory, one packet to a page, and splits Ogg bytes back into
 * packets. Constructing the writer already emits both header pages; each packet() call then
 * appends a page, advancing the shared granule position and page number, so packets must be added
 * in playing order and the final one marked as last. The reader works on its own and joins packets
 * by their segment lengths.
 */
#pragma once
// A minimal Ogg Opus writer and Ogg packet reader, so that Opus packets can be handed to and
// taken from ffmpeg in a container it reads and writes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace codec_test
{

// Ogg's CRC takes the high bit first, starts at 0 and is not inverted at the end, so the common
// zlib CRC-32 gives other values.
inline uint32_t ogg_crc(const uint8_t* p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint32_t>(p[i]) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

class OggOpusWriter
{
public:
    explicit OggOpusWriter(int channels)
    {
        std::vector<uint8_t> head = { 'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels), 0x38,
            0x01, 0x80, 0xBB, 0, 0, 0, 0, 0 };
        page(head, 0, 0x02);
        std::vector<uint8_t> tags
            = { 'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0 };
        page(tags, 0, 0);
    }
    void packet(const uint8_t* data, size_t size, int frames, bool last = false)
    {
        // Added before the page is written, because a page carries the position at its end: two
        // packets of 960 frames get 960 and 1920.
        granule_ += static_cast<uint64_t>(frames);
        page(std::vector<uint8_t>(data, data + size), granule_, last ? 0x04 : 0);
    }
    const std::vector<uint8_t>& bytes() const { return out_; }

private:
    void page(const std::vector<uint8_t>& data, uint64_t granule, uint8_t type)
    {
        std::vector<uint8_t> p = { 'O', 'g', 'g', 'S', 0, type };
        for (int i = 0; i < 8; ++i)
            p.push_back(static_cast<uint8_t>(granule >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<uint8_t>(0x1234 >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            p.push_back(static_cast<uint8_t>(seq_ >> (8 * i)));
        ++seq_;
        // The checksum is computed with its own field zero, then written over these bytes at
        // offset 22 (6 + 8 + 4 + 4).
        for (int i = 0; i < 4; ++i)
            p.push_back(0);
        // A length below 255 ends a packet, so the remainder is written even when it is 0: 600
        // bytes give 255, 255, 90 and 510 give 255, 255, 0. The count must fit one byte, which
        // limits a packet to 65024 bytes.
        std::vector<uint8_t> segs(data.size() / 255, 255);
        segs.push_back(static_cast<uint8_t>(data.size() % 255));
        p.push_back(static_cast<uint8_t>(segs.size()));
        p.insert(p.end(), segs.begin(), segs.end());
        p.insert(p.end(), data.begin(), data.end());
        const uint32_t crc = ogg_crc(p.data(), p.size());
        for (int i = 0; i < 4; ++i)
            p[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        out_.insert(out_.end(), p.begin(), p.end());
    }
    std::vector<uint8_t> out_;
    uint64_t granule_ = 0;
    uint32_t seq_ = 0;
};

// All packets of the first logical stream, in order (header packets included).
inline std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<uint8_t>& f)
{
    std::vector<std::vector<uint8_t>> packets;
    // Kept across pages, since a packet whose last segment on a page is 255 long continues on the
    // next.
    std::vector<uint8_t> cur;
    size_t pos = 0;
    while (pos + 27 <= f.size() && std::memcmp(&f[pos], "OggS", 4) == 0) {
        const int nseg = f[pos + 26];
        if (pos + 27 + nseg > f.size())
            break;
        size_t data = pos + 27 + nseg;
        for (int s = 0; s < nseg; ++s) {
            const int len = f[pos + 27 + s];
            // Cut-off data ends the reading; complete packets are returned and the unfinished one
            // is dropped.
            if (data + len > f.size())
                return packets;
            cur.insert(cur.end(), f.begin() + data, f.begin() + data + len);
            data += len;
            if (len < 255) {
                packets.push_back(cur);
                cur.clear();
            }
        }
        pos = data;
    }
    return packets;
}

} // namespace codec_test
