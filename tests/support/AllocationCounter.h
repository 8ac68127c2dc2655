#pragma once

#include <atomic>
#include <cstddef>

namespace tl::test
{
/** Counts heap allocations made through operator new while at least one
    AllocationCounter is alive. Used to prove that the audio path allocates
    nothing: construct one around the calls under test, then read count(). */
class AllocationCounter final
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    /** Allocations since this counter was made. */
    std::size_t count() const noexcept;

    /** Allocations made on the calling thread since it began, counted
        whether or not a counter is alive: for one thread among busy others. */
    static std::size_t onThisThread() noexcept;

private:
    std::size_t start = 0;
};
} // namespace tl::test
