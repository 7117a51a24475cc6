/*
 * Provides CRC-32 sums, a millisecond sleep, a futex-based wake-up for worker threads and two ways
 * to put a private file in place whole. The checksum runs from a table built at compile time.
 * Ringers and sleepers share two counters, and a sleeper registers itself before it checks for a
 * new ring. Both file functions fill a temporary file beside the target, sync and close it, and
 * only then rename it; on failure they delete it.
 */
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

#include <climits>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

// Entry i is what eight bit steps make of the byte i, so the checksum needs one lookup per byte.
// For i = 128 seven rounds only shift, leaving 1, and the eighth gives 0xEDB88320.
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

// Long data can go through in pieces: feed each result into the next call and invert only after
// the last one. A length of 0 returns crc unchanged.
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

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

// Waiters test for a different count, not a larger one, so the wrap to 0 still reads as a ring.
void Doorbell::ring()
{
    rings_.fetch_add(1, std::memory_order_seq_cst);
    // Pairs with the sleeper count taken before the sleeper looks at the rings: either the
    // sleeper sees this ring, or this sees the sleeper.
    if (sleepers_.load(std::memory_order_seq_cst) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&rings_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool Doorbell::wait(uint32_t seen, int64_t timeout_us)
{
    using clock = std::chrono::steady_clock;
    const bool forever = timeout_us < 0;
    // A time-out of 0 puts the end at now, so the call only compares the counts and returns.
    const auto end = clock::now() + std::chrono::microseconds(timeout_us > 0 ? timeout_us : 0);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    bool rung = rings_.load(std::memory_order_seq_cst) != seen;
    while (!rung) {
        const auto left = end - clock::now();
        if (!forever && left <= clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // FUTEX_WAIT takes a time relative to now: 1,500,000,000 ns left becomes 1 s and
        // 500,000,000 ns. Without a time-out the value is negative, but ts is then not passed.
        timespec ts { time_t(ns / 1000000000), long(ns % 1000000000) };
        // Returns at once when the count moved on since the look above (EAGAIN), on a ring, a
        // signal or the time-out; the loop tells them apart.
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&rings_), FUTEX_WAIT_PRIVATE, seen, forever ? nullptr : &ts,
            nullptr, 0);
        rung = rings_.load(std::memory_order_seq_cst) != seen;
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return rung;
}

int copy_file_private(const char* from, const char* to)
{
    if (!from || !*from || !to || !*to)
        return EINVAL;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check
    // then turns it away.
    const int in = ::open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return errno;
    struct stat st {
    };
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        return err;
    }
    std::string tmp = std::string(to) + ".XXXXXX";
    const int out = mkostemp(tmp.data(), O_CLOEXEC); // created with mode 0600
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    // The umask can take bits away from the mode mkostemp asks for; this sets it exactly.
    fchmod(out, S_IRUSR | S_IWUSR);
    int err = 0;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t r = ::read(in, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r < 0)
                err = errno;
            break;
        }
        // A write may take only part: if 4096 of 65536 bytes go out, the next round offers the
        // other 61440. EINTR changes neither done nor err, so the same bytes are tried again.
        for (ssize_t done = 0; done < r && !err;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(r - done));
            if (w < 0 && errno != EINTR)
                err = errno;
            else if (w > 0)
                done += w;
        }
        if (err)
            break;
    }
    ::close(in);
    // Synced before the rename, so the final name does not appear ahead of the data after a crash.
    if (!err && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    // Never over a file that is there: on a file system without the flag, a look first.
    if (!err && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL || err == ENOSYS) {
            struct stat there {
            };
            // lstat does not follow links, so even a dangling symlink at the target counts as
            // present and gives EEXIST.
            err = ::lstat(to, &there) == 0 ? EEXIST : (::rename(tmp.c_str(), to) == 0 ? 0 : errno);
        }
    }
    if (err)
        ::unlink(tmp.c_str());
    return err;
}

int write_file_private(const char* path, const void* data, size_t size)
{
    // Null data is allowed with size 0 and produces an empty file.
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
