#include "engine/util.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> t {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto crcTable = makeCrcTable();

} // namespace

uint32_t crc32_step(uint32_t crc, const void* bytes, size_t length)
{
    auto p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ crcTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

uint32_t crc32_of_text(const void* bytes, size_t length)
{
    return crc32_step(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}

void livelib_sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int write_file_private(const char* path, const void* data, size_t size)
{
    if (!path || !*path || (!data && size))
        return EINVAL;
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0)
        return errno;
    fchmod(fd, S_IRUSR | S_IWUSR);
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    int err = 0;
    while (done < size) {
        ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            break;
        }
        done += size_t(w);
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(tmp.c_str(), path) != 0)
        err = errno;
    if (err)
        ::unlink(tmp.c_str());
    return err;
}
