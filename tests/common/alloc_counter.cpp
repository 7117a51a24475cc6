/*
 * Replaces the plain and nothrow global operator new with malloc, adding one to a shared counter
 * per call while counting is on, whichever thread allocates. The array forms forward and so count
 * once. Direct malloc calls go uncounted.
 */
#include "common/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace alloc_counter
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
}

void* operator new(size_t n)
{
    if (alloc_counter::counting.load(std::memory_order_relaxed))
        alloc_counter::allocations.fetch_add(1);
    // malloc(0) may return null, which would pass for exhaustion, so one byte is requested.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    if (alloc_counter::counting.load(std::memory_order_relaxed))
        alloc_counter::allocations.fetch_add(1);
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept
{
    return operator new(n, t);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
