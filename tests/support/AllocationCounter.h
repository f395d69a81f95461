#pragma once

#include <cstdint>

// Counts the allocations made through the global operator new on the calling thread while it
// lives. Linking kqv_test_support replaces the global operator new and delete to do the counting
// (over malloc and free, so AddressSanitizer still sees every block, but no longer reports a
// new[] released by a plain delete).
class AllocationCounter
{
public:
    AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations on this thread since construction.
    int64_t count() const;

private:
    int64_t startCount;
};
