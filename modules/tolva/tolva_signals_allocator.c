/* The test host's allocator: the C library's behind one lock, which crashes
   on request while it holds that lock, as a host does that corrupted its
   heap. A handler that allocates then waits for the lock for ever. */
#include "modules/tolva/tolva_signals_allocator.h"

#include <stdint.h>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <pthread.h>

void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void __libc_free(void* block);

/* Seen by the C library and the loader, past the build's hidden default. */
#define REPLACES __attribute__((visibility("default")))

static pthread_mutex_t allocator_lock = PTHREAD_MUTEX_INITIALIZER;
static _Thread_local bool crash_here;
/* Unmapped, and unknown to the compiler. */
static volatile uintptr_t wild_address = 64;

bool host_allocator_can_crash(void) { return true; }

void host_allocator_crash_on_this_thread(void) { crash_here = true; }

static void lock(void) {
    pthread_mutex_lock(&allocator_lock);
    if (crash_here) *(volatile int*)wild_address = 1;
}

REPLACES void* malloc(size_t bytes) {
    lock();
    void* block = __libc_malloc(bytes);
    pthread_mutex_unlock(&allocator_lock);
    return block;
}

REPLACES void* calloc(size_t count, size_t bytes) {
    lock();
    void* block = __libc_calloc(count, bytes);
    pthread_mutex_unlock(&allocator_lock);
    return block;
}

REPLACES void* realloc(void* block, size_t bytes) {
    lock();
    block = __libc_realloc(block, bytes);
    pthread_mutex_unlock(&allocator_lock);
    return block;
}

REPLACES void free(void* block) {
    lock();
    __libc_free(block);
    pthread_mutex_unlock(&allocator_lock);
}

#else
/* AddressSanitizer brings its own allocator. */
bool host_allocator_can_crash(void) { return false; }

void host_allocator_crash_on_this_thread(void) {}
#endif
