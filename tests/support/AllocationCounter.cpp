/*
 * Replaces the global operator new and delete so that tests can count allocations. Each new raises
 * a tally of its own thread, and also a process-wide total while at least one counter is alive; a
 * counter reports how far that total has moved since it was made.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
std::atomic<int> activeCounters { 0 };
std::atomic<std::size_t> allocations { 0 };
thread_local std::size_t threadAllocations = 0; // a plain number: no constructor, no destructor

void* allocate (std::size_t size)
{
    ++threadAllocations;

    if (activeCounters.load (std::memory_order_relaxed) > 0)
        allocations.fetch_add (1, std::memory_order_relaxed);

    // malloc (0) may return null, which would look like a failure here, so an empty request takes
    // one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++threadAllocations;

    if (activeCounters.load (std::memory_order_relaxed) > 0)
        allocations.fetch_add (1, std::memory_order_relaxed);

    const auto align = static_cast<std::size_t> (alignment);
    // C11 asks aligned_alloc for a size that is a multiple of the alignment, so it is rounded up:
    // 100 bytes at alignment 64 become 128.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The exception must end here, since one leaving a noexcept function terminates the program.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Both malloc and aligned_alloc memory goes back through free, so every form of delete can ignore
// size and alignment.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace tl::test
{
AllocationCounter::AllocationCounter()
{
    // The total is never reset, only remembered, so counters may overlap: made at 40 and read at
    // 43, this one reports 3.
    start = allocations.load (std::memory_order_relaxed);
    activeCounters.fetch_add (1, std::memory_order_relaxed);
}

AllocationCounter::~AllocationCounter()
{
    activeCounters.fetch_sub (1, std::memory_order_relaxed);
}

std::size_t AllocationCounter::onThisThread() noexcept
{
    return threadAllocations;
}

// Includes what other threads allocated meanwhile; for one thread alone, compare two readings of
// onThisThread().
std::size_t AllocationCounter::count() const noexcept
{
    return allocations.load (std::memory_order_relaxed) - start;
}
} // namespace tl::test
