/* The C library's allocator behind the countdown of failing_allocations.h, so
   that malloc, calloc, realloc and the aligned forms fail with operator new,
   and counted for realtime_counter.h: a loaded module that carries its own
   operator new is seen only here. The host supplies korvane_malloc_allowed,
   asked once per allocation, and korvane_malloc_freed.
   A sanitizer brings its own allocator: then this replaces nothing. */
#include <errno.h>
#include <stdbool.h>
#include <stddef.h>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* block, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* block);

bool korvane_malloc_allowed(size_t bytes);
void korvane_malloc_freed(void* block);

/* Seen by the C library and the loader, past the build's hidden default. */
#define REPLACES __attribute__((visibility("default")))

/* What realtime_counter.cpp looks for: operator new is counted here, not there. */
REPLACES const bool korvane_malloc_counts = true;

static void* refused(void) {
    errno = ENOMEM;
    return NULL;
}

REPLACES void* malloc(size_t bytes) { return korvane_malloc_allowed(bytes) ? __libc_malloc(bytes) : refused(); }

REPLACES void* calloc(size_t count, size_t bytes) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, bytes, &total)) total = (size_t)-1;
    return korvane_malloc_allowed(total) ? __libc_calloc(count, bytes) : refused();
}

/* A shrink or a free through realloc still asks: the C library may move the block. */
REPLACES void* realloc(void* block, size_t bytes) {
    if (block != NULL && bytes == 0) {
        korvane_malloc_freed(block);
        return __libc_realloc(block, 0);
    }
    return korvane_malloc_allowed(bytes) ? __libc_realloc(block, bytes) : refused();
}

REPLACES void free(void* block) {
    korvane_malloc_freed(block);
    __libc_free(block);
}

REPLACES void* memalign(size_t alignment, size_t bytes) {
    return korvane_malloc_allowed(bytes) ? __libc_memalign(alignment, bytes) : refused();
}

REPLACES void* aligned_alloc(size_t alignment, size_t bytes) {
    return korvane_malloc_allowed(bytes) ? __libc_memalign(alignment, bytes) : refused();
}

REPLACES int posix_memalign(void** out, size_t alignment, size_t bytes) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (!korvane_malloc_allowed(bytes)) return ENOMEM;
    void* block = __libc_memalign(alignment, bytes);
    if (block == NULL) return ENOMEM;
    *out = block;
    return 0;
}

#endif
