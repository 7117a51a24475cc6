// A hostile update server and the version file: history keys that nest or share one long value
// must neither make the parser copy the file over and over nor grow the stored history past its
// bound. Every allocation made while parsing is counted, so the test bounds the work and the
// memory, not the time.

#include "app/tools/updateversionfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BRENVA_OWN_ALLOCATOR_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENVA_OWN_ALLOCATOR_OFF 1
#endif

namespace
{
std::atomic<bool> g_counting { false };
std::atomic<long long> g_allocated { 0 }; // [bytes] requested while counting
} // namespace

#ifndef BRENVA_OWN_ALLOCATOR_OFF
// Every allocation of the process (Qt's texts use malloc) passes here while counting.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocated.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocated.fetch_add(static_cast<long long>(n * size), std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocated.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

namespace
{

// The bytes allocated while parsing body.
long long allocatedWhileParsing(const QByteArray& body, UpdateAnnouncement* out)
{
    g_allocated = 0;
    g_counting = true;
    *out = parseVersionFile(body, QStringLiteral("6.3.33"));
    g_counting = false;
    return g_allocated.load();
}

QByteArray hostile(const char* kind, qsizetype size)
{
    QByteArray b = "version=\"6.3.40\"\ndownload=\"https://x/\"\n";
    if (QByteArray(kind) == "nested") {
        // Each key runs to the same far "=", so each would copy the rest of the file.
        while (b.size() < size)
            b += "history_7.0.0";
        b += "=\"v\"";
        for (int i = 0; i < 64; ++i)
            b += "=\"w\"";
    } else {
        // Every value runs to the one quote at the end.
        while (b.size() < size)
            b += "history_7.0.0=\"x";
        b += '"';
    }
    return b;
}

TEST(UpdateVersionFile, HostileHistoryKeysCostWorkAndMemoryInProportionToTheFile)
{
#ifdef BRENVA_OWN_ALLOCATOR_OFF
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
    for (const char* kind : { "nested", "shared value" }) {
        for (qsizetype size : { qsizetype(64 * 1024), qsizetype(1024 * 1024) }) {
            const QByteArray body = hostile(kind, size);
            UpdateAnnouncement a;
            const long long bytes = allocatedWhileParsing(body, &a);
            EXPECT_EQ(a.version, "6.3.40");
            EXPECT_LE(a.history.size(), kMaxHistory) << kind;
            // A few copies of the file (bytes and UTF-16) and the history's bound; the old
            // parser copied the file once per key (tens of gigabytes for a megabyte).
            EXPECT_LE(bytes, 16LL * body.size() + 8LL * kMaxHistory)
                << kind << " of " << body.size() << " bytes allocated " << bytes;
        }
    }
}

TEST(UpdateVersionFile, AHistoryWithinTheBoundIsKeptWhole)
{
    QByteArray body = "version=\"7.0.99\"\n";
    QString expected;
    for (int i = 0; i < 99; ++i) {
        const QByteArray v = "7.0." + QByteArray::number(i);
        const QByteArray text(1000, char('a' + i % 26));
        body += "history_" + v + "=\"" + text + "\"\n";
        expected += QString::fromLatin1(v + text);
    }
    body += "history_" + QByteArray(kMaxHistoryKey + 1, '7') + "=\"a key that is no version\"\n";
    UpdateAnnouncement a = parseVersionFile(body, QStringLiteral("6.3.33"));
    EXPECT_EQ(a.history, expected);

    // Past the bound: the entries before it are kept, none after it.
    body = "version=\"7.0.99\"\n";
    for (int i = 0; i < 5; ++i)
        body += "history_7.0." + QByteArray::number(i) + "=\"" + QByteArray(kMaxHistory / 3, 'h') + "\"\n";
    a = parseVersionFile(body, QStringLiteral("6.3.33"));
    EXPECT_LE(a.history.size(), kMaxHistory);
    EXPECT_TRUE(a.history.startsWith("7.0.0hhh"));
    EXPECT_TRUE(a.history.contains("7.0.1hhh"));
    EXPECT_FALSE(a.history.contains("7.0.3"));
}

} // namespace
