/*
 * Replaces the global operator new and delete and, outside Windows, the pthread lock calls, so a
 * thread can count its own allocations, frees and lock calls while a RealtimeCounter is alive, and
 * so tests can make allocations fail. Counts sit in thread-local state that the counter's
 * constructor switches on and its destructor restores. The size limits and the allocation
 * countdown are process-wide atomics read on every thread. Where a replaced malloc family defines
 * korvane_malloc_counts, that family does the counting and refusing, and the operator new path
 * steps aside so nothing is counted or asked twice.
 */
#include "engine/testing/realtime_counter.h"

#include "engine/testing/failing_allocations.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>
#else
#include <malloc.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace korvane::testing {
namespace {

// Per thread, so allocations on other threads never reach this thread's counts.
thread_local bool counting = false;
thread_local RealtimeCounts thread_counts;
// The maximum means no limit, and LargeAllocationsFail's destructor writes it back.
std::atomic<std::size_t> largest_allowed{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> largest_malloc_allowed{std::numeric_limits<std::size_t>::max()};

#if !defined(_WIN32)
template <typename Fn>
Fn next_symbol(const char* name) {
    // RTLD_NEXT returns the next definition after this module in lookup order: the real pthread
    // function rather than the interposers defined at the end of this file.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using RwFn = int (*)(pthread_rwlock_t*);

struct NextLocks {
    MutexFn mutex_lock = next_symbol<MutexFn>("pthread_mutex_lock");
    MutexFn mutex_trylock = next_symbol<MutexFn>("pthread_mutex_trylock");
    CondWaitFn cond_wait = next_symbol<CondWaitFn>("pthread_cond_wait");
    CondTimedFn cond_timedwait = next_symbol<CondTimedFn>("pthread_cond_timedwait");
    RwFn rdlock = next_symbol<RwFn>("pthread_rwlock_rdlock");
    RwFn wrlock = next_symbol<RwFn>("pthread_rwlock_wrlock");
};

// Resolved before main so the interposers never resolve lazily mid-test.
const NextLocks& next_locks() {
    static const NextLocks locks;
    return locks;
}
[[maybe_unused]] const NextLocks& resolved_at_start = next_locks();

#endif

// The countdown of failing_allocations.h.
std::atomic<bool> countdown_armed{false};
// Questions asked since arming, and the 1-based question from which answers turn to no.
std::atomic<std::int64_t> countdown_asked{0};
std::atomic<std::int64_t> countdown_fails_from{0};

#if !defined(_WIN32)
// Defined where failing_malloc.c replaces the malloc family, which then counts
// operator new's allocations as its own.
extern "C" {
// A weak declaration has a null address when no definition is linked, so malloc_counts checks the
// address before reading the value.
[[gnu::weak]] extern const bool korvane_malloc_counts;
}
bool malloc_counts() { return &korvane_malloc_counts != nullptr && korvane_malloc_counts; }
#else
bool malloc_counts() { return false; }
#endif

}  // namespace
}  // namespace korvane::testing

// Disarmed, it allows everything and counts nothing. Armed with k = 3, questions 1 and 2 are
// allowed and 3 onward are refused; k = 0 never refuses.
extern "C" bool korvane_allocation_allowed() {
    using namespace korvane::testing;
    if (!countdown_armed.load(std::memory_order_acquire)) return true;
    const std::int64_t n = countdown_asked.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::int64_t k = countdown_fails_from.load(std::memory_order_relaxed);
    return k == 0 || n < k;
}

// The malloc family's question: the countdown's answer, and the size limit where it covers them.
// Asked once per allocation, it counts them: a module with an operator new of its own is seen here.
extern "C" bool korvane_malloc_allowed(std::size_t bytes) {
    using namespace korvane::testing;
    // Counted before the refusal check, so a refused allocation still shows up in the counts.
    if (counting) {
        ++thread_counts.allocations;
        if (bytes > thread_counts.largest_allocation) thread_counts.largest_allocation = bytes;
    }
    return korvane_allocation_allowed() && bytes <= largest_malloc_allowed.load(std::memory_order_relaxed);
}

extern "C" void korvane_malloc_freed(void* block) {
    using namespace korvane::testing;
    if (block != nullptr && counting) ++thread_counts.frees;
}

namespace korvane::testing {
namespace {

// Where the malloc family counts, operator new's allocations are counted and refused there.
void* counted_alloc(std::size_t size, std::size_t align) {
    // When malloc counts, the countdown is left to malloc's own question, since asking here as
    // well would move the countdown two steps per allocation.
    if (!malloc_counts() && !korvane_allocation_allowed()) return nullptr;
    if (counting && !malloc_counts()) {
        ++thread_counts.allocations;
        if (size > thread_counts.largest_allocation) thread_counts.largest_allocation = size;
    }
    // The size limit comes after counting, so an allocation refused for its size is still counted.
    if (size > largest_allowed.load(std::memory_order_relaxed)) return nullptr;
    // Mapped to one byte because malloc(0) may return null, which the throwing forms would turn
    // into bad_alloc.
    if (size == 0) size = 1;
#if defined(_WIN32)
    return align > 0 ? _aligned_malloc(size, align) : std::malloc(size);
#else
    // aligned_alloc wants a size that is a multiple of the alignment. For example, size 100 with
    // align 64 becomes (100 + 63) / 64 * 64 = 128. Smaller alignments are already met by malloc.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    return p;
#endif
}

void counted_free(void* p) {
    // Counted only where allocations were counted here, so allocations and frees stay matched.
    if (p && counting && !malloc_counts()) ++thread_counts.frees;
    std::free(p);
}

// Windows keeps aligned blocks apart from malloc's.
void counted_aligned_free(void* p) {
#if defined(_WIN32)
    if (p && counting) ++thread_counts.frees;
    _aligned_free(p);
#else
    counted_free(p);
#endif
}

[[maybe_unused]] void count_lock() {
    if (counting) ++thread_counts.locks;
}

}  // namespace

// Construction zeroes this thread's counts, including any an enclosing counter had gathered.
// Destruction only puts the counting flag back.
RealtimeCounter::RealtimeCounter() : was_enabled_(counting) {
    thread_counts = {};
    counting = true;
}

RealtimeCounter::~RealtimeCounter() { counting = was_enabled_; }

RealtimeCounts RealtimeCounter::counts() const { return thread_counts; }

// Only stores. The destructor sets both limits back to no limit, whatever they were before.
LargeAllocationsFail::LargeAllocationsFail(std::size_t bytes, bool malloc_family_too) {
    largest_allowed.store(bytes);
    if (malloc_family_too) largest_malloc_allowed.store(bytes);
}

LargeAllocationsFail::~LargeAllocationsFail() {
    largest_allowed.store(std::numeric_limits<std::size_t>::max());
    largest_malloc_allowed.store(std::numeric_limits<std::size_t>::max());
}

// Disarmed while resetting. The final release store publishes the relaxed stores to any thread
// whose acquire load sees it armed.
void fail_allocations_from(std::int64_t k) {
    countdown_armed.store(false, std::memory_order_release);
    countdown_asked.store(0, std::memory_order_relaxed);
    countdown_fails_from.store(k, std::memory_order_relaxed);
    countdown_armed.store(true, std::memory_order_release);
}

// Returns how many allocations asked while armed, so a test can learn how many failure points a
// run has.
std::int64_t allow_allocations() {
    countdown_armed.store(false, std::memory_order_release);
    return countdown_asked.load(std::memory_order_relaxed);
}

bool malloc_family_fails() { return malloc_counts(); }

}  // namespace korvane::testing

using korvane::testing::counted_alloc;
using korvane::testing::counted_aligned_free;
using korvane::testing::counted_free;

// The throwing forms turn a refusal into bad_alloc, and the nothrow forms below pass the null
// through.
void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_alloc(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
// On Windows these blocks come from _aligned_malloc and must go back through _aligned_free.
void operator delete(void* p, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_aligned_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_aligned_free(p); }

// Windows offers no way to interpose the lock calls of a loaded module: only allocations count there.
#if !defined(_WIN32)
extern "C" {
// Each interposer counts, then forwards to the real call. Unlock calls are not interposed, so one
// lock_guard counts as one lock.
int pthread_mutex_lock(pthread_mutex_t* m) {
    korvane::testing::count_lock();
    return korvane::testing::next_locks().mutex_lock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    korvane::testing::count_lock();
    return korvane::testing::next_locks().mutex_trylock(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    korvane::testing::count_lock();
    return korvane::testing::next_locks().cond_wait(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    korvane::testing::count_lock();
    return korvane::testing::next_locks().cond_timedwait(c, m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    korvane::testing::count_lock();
    return korvane::testing::next_locks().rdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    korvane::testing::count_lock();
    return korvane::testing::next_locks().wrlock(l);
}
}
#endif
