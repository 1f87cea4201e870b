#pragma once
// Memory that runs out, for tests: from the k-th allocation on, every one fails,
// on every thread, as it does when memory is gone. operator new fails in every
// test executable that links korvane_testing (it interposes it); the malloc
// family fails too where korvane_failing_malloc is linked and the C library's
// allocator can be replaced (not under a sanitizer, which brings its own: there
// only operator new fails, and C code's own mallocs always succeed).
// Executables that dlopen a plug-in must export their symbols (ENABLE_EXPORTS).
#include <cstdint>

namespace korvane::testing {

// Counts allocations from now on; the k-th (from 1) and every later one fails.
// k = 0 only counts.
void fail_allocations_from(std::int64_t k);
// Memory is back: nothing fails. Returns how many allocations were asked for
// since fail_allocations_from, the failed ones included.
std::int64_t allow_allocations();
// Whether malloc and its family fail with operator new.
bool malloc_family_fails();

}  // namespace korvane::testing
