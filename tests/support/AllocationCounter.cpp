/*
 * Replaces the global operator new and delete family so that each request for memory raises a
 * per-thread tally before it reaches the C allocator. A counter object records the tally at
 * construction and later reports the difference, so counters can nest or overlap on one thread
 * without resetting anything. Frees leave the tally alone.
 */
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace
{
// Constant initialisation matters: operator new may already run while other static objects are
// being constructed.
thread_local int64_t allocationCount = 0;

void* allocate(std::size_t size)
{
    // Counted before the attempt, so a request that ends in bad_alloc still shows up.
    ++allocationCount;
    // malloc(0) may return null, which would be mistaken for exhaustion, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The Windows C runtime has no aligned_alloc; its aligned blocks need their own free.
void* alignedMalloc(std::size_t alignment, std::size_t size)
{
#ifdef _WIN32
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, size);
#endif
}

void alignedFree(void* p)
{
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    ++allocationCount;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    // aligned_alloc expects a multiple of the alignment: 20 bytes at alignment 16 become (20 + 15)
    // / 16 * 16 = 32. Zero stays zero and is replaced by one alignment unit below.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = alignedMalloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}

// Reuses the throwing allocators, counting included, and turns bad_alloc into null. Another
// exception type would terminate the program because of noexcept.
template <typename Allocate, typename... Args>
void* allocateNoThrow(Allocate allocateFn, Args... args) noexcept
{
    try
    {
        return allocateFn(args...);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

AllocationCounter::AllocationCounter() : startCount(allocationCount) {}

// Call it on the constructing thread, since startCount came from that thread's tally.
int64_t AllocationCounter::count() const
{
    return allocationCount - startCount;
}

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(allocate, size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(allocate, size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(allocateAligned, size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateNoThrow(allocateAligned, size, alignment);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
// The language calls this form when a constructor throws inside a new(std::nothrow) expression.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
// Aligned blocks must come back through alignedFree, because on Windows plain free cannot release
// them.
void operator delete(void* p, std::align_val_t) noexcept
{
    alignedFree(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    alignedFree(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    alignedFree(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    alignedFree(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    alignedFree(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    alignedFree(p);
}
