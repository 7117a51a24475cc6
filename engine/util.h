#pragma once
// Small services shared by the engine's parts: CRC-32, byte order, sleep. (The trace settings
// live with the log core, logging/trace.h.)
// Plain C++: no toolkit types.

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

void livelib_sleep(int ms);

// Replaces the file at path with size bytes: a new file of mode 0600 (it may hold passwords),
// written and synced beside the target and renamed over it, so a failed write leaves the old
// file whole. 0 on success, else the errno of the step that failed.
int write_file_private(const char* path, const void* data, size_t size);

// Copies a C text into a fixed field. A text that does not fit (or none) leaves the field
// empty rather than cut, so a shortened address or user name is never used.
template <size_t N> void copy_bounded(char (&dst)[N], const char* src)
{
    const size_t n = src ? std::strlen(src) : N;
    if (n >= N) {
        dst[0] = 0;
        return;
    }
    std::memcpy(dst, src, n + 1);
}
