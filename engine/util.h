#pragma once
// Small services shared by the engine's parts: CRC-32, byte order, sleep. (The trace settings
// live with the log core, logging/trace.h.)
// Plain C++: no toolkit types.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// CRC-32 step without the final inversion (reflected polynomial 0xEDB88320).
uint32_t crc32_step(uint32_t crc, const void* bytes, size_t length);
// The standard CRC-32 of the bytes (start all ones, final inversion).
uint32_t crc32_of_text(const void* bytes, size_t length);

constexpr uint16_t livelib_swap16(uint16_t v)
{
    return static_cast<uint16_t>((v << 8) | (v >> 8));
}
constexpr uint32_t livelib_swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Fixed-width integers in and out of byte buffers, big-endian (network) and little-endian
// (RIFF/WAV); p must hold the width.
constexpr void put_be16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
constexpr void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
constexpr void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
constexpr void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
constexpr uint16_t get_be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
constexpr uint32_t get_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
constexpr uint16_t get_le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
constexpr uint32_t get_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void livelib_sleep(int ms);

// Lets a worker thread sleep until there is work: the thread takes rings(), looks for work,
// then waits with what it took, so a ring between the look and the wait is never lost. ring()
// may be called from an audio thread: it neither allocates nor locks, and enters the kernel
// only while a thread sleeps on it.
class Doorbell
{
public:
    uint32_t rings() const { return rings_.load(std::memory_order_seq_cst); }
    void ring();
    // Sleeps until the count of rings differs from seen, or for at most timeout_us (negative:
    // no time-out). true when it was rung.
    bool wait(uint32_t seen, int64_t timeout_us);

private:
    std::atomic<uint32_t> rings_ { 0 };
    std::atomic<uint32_t> sleepers_ { 0 };
};

// Replaces the file at path with size bytes: a new file of mode 0600 (it may hold passwords),
// written and synced beside the target and renamed over it, so a failed write leaves the old
// file whole. 0 on success, else the errno of the step that failed.
int write_file_private(const char* path, const void* data, size_t size);

// Copies the file at from to a new file at to of mode 0600, whatever the source's mode: written
// and synced beside the target and renamed to it only when whole. A target that exists is left
// as it is (EEXIST). 0 on success, else the errno of the step that failed.
int copy_file_private(const char* from, const char* to);

// Copies length bytes of text into a field of size bytes and ends it. A text that does not fit
// (or none) leaves the field empty rather than cut, so a shortened address or user name is never
// used. False when the field was left empty that way.
inline bool copy_bounded(char* dst, size_t size, const char* src, size_t length)
{
    if (!dst || size == 0)
        return false;
    if (!src || length >= size) {
        dst[0] = 0;
        return false;
    }
    std::memcpy(dst, src, length);
    dst[length] = 0;
    return true;
}
// The same for a C text.
inline bool copy_bounded(char* dst, size_t size, const char* src)
{
    return copy_bounded(dst, size, src, src ? std::strlen(src) : size);
}
template <size_t N> bool copy_bounded(char (&dst)[N], const char* src)
{
    return copy_bounded(dst, N, src);
}
