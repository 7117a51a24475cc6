#pragma once
// Counts heap allocations while switched on, to show that a real-time path allocates nothing.
// Link tests/common/alloc_counter.cpp into the test program: it replaces the global operator
// new for that program.

#include <atomic>

namespace alloc_counter
{
extern std::atomic<bool> counting;
extern std::atomic<long> allocations;

// Counts the allocations made while it lives.
struct Scope {
    Scope()
    {
        allocations = 0;
        counting = true;
    }
    ~Scope() { counting = false; }
    long count() const { return allocations.load(); }
};
} // namespace alloc_counter
