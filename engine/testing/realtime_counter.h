#pragma once
// Counts heap allocations, frees and blocking lock calls made by the current
// thread while a RealtimeCounter is alive, and makes large allocations fail
// while a LargeAllocationsFail is alive. Link korvane_testing into a test
// executable to interpose operator new/delete and the pthread lock calls.
// Executables that dlopen a plug-in must export their symbols (ENABLE_EXPORTS)
// so the plug-in's lock calls reach the interposed ones. A plug-in that
// carries its own C++ runtime calls its own operator new: where
// korvane_failing_malloc is linked, the malloc family is what counts, and sees it.
// On Windows only the allocations of the executable itself are counted.
#include <cstddef>
#include <cstdint>

namespace korvane::testing {

struct RealtimeCounts {
    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    std::int64_t locks = 0;
    std::size_t largest_allocation = 0;  // bytes of the largest single one
};

class RealtimeCounter {
public:
    RealtimeCounter();
    ~RealtimeCounter();
    RealtimeCounter(const RealtimeCounter&) = delete;
    RealtimeCounter& operator=(const RealtimeCounter&) = delete;

    RealtimeCounts counts() const;

private:
    bool was_enabled_;
};

// While alive, every operator new of more than `bytes`, on any thread, fails
// as it does when memory runs out (std::bad_alloc, or null for the nothrow
// forms); with `malloc_family_too`, so does the malloc family where
// korvane_failing_malloc is linked (failing_allocations.h). Not nested.
class LargeAllocationsFail {
public:
    explicit LargeAllocationsFail(std::size_t bytes, bool malloc_family_too = false);
    ~LargeAllocationsFail();
    LargeAllocationsFail(const LargeAllocationsFail&) = delete;
    LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};

}  // namespace korvane::testing
