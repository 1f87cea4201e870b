#define _GNU_SOURCE
#include "host/c_host/failing_memory.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>
#include <time.h>

/* Seen by the C library, the loader and the plug-in, past the build's hidden default. */
#define REPLACES __attribute__((visibility("default")))

static atomic_bool armed;
static atomic_bool others_fail;
static atomic_int_fast64_t asked;
static atomic_int_fast64_t fails_from;

/* The executable's own thread-local state: static TLS, never allocated. */
static _Thread_local bool host_thread;
static _Thread_local bool followed; /* started through pthread_create, not by the host */
static _Thread_local bool thread_asked;

static atomic_int_fast64_t others_started;
static atomic_int_fast64_t others_asked;
static atomic_int_fast64_t others_ended_unasked;
static atomic_int_fast64_t others_refused;
static atomic_int_fast64_t others_ended;

/* What failing_malloc.c asks, once per allocation. */
bool korvane_malloc_allowed(size_t bytes);
void korvane_malloc_freed(void* block);

/* Depth of the dlopen calls on this thread (see dlopen below). */
static _Thread_local int loading;

bool korvane_malloc_allowed(size_t bytes) {
    (void)bytes;
    if (loading > 0) return true;
    if (followed && !thread_asked) {
        thread_asked = true;
        atomic_fetch_add(&others_asked, 1);
    }
    if (!atomic_load_explicit(&armed, memory_order_acquire)) return true;
    const int_fast64_t n = atomic_fetch_add_explicit(&asked, 1, memory_order_relaxed) + 1;
    if (!host_thread && atomic_load_explicit(&others_fail, memory_order_relaxed)) {
        atomic_fetch_add(&others_refused, 1);
        return false;
    }
    const int_fast64_t k = atomic_load_explicit(&fails_from, memory_order_relaxed);
    return k == 0 || n < k;
}

void korvane_malloc_freed(void* block) { (void)block; }

static void arm(int64_t k, bool others) {
    atomic_store_explicit(&armed, false, memory_order_release);
    atomic_store(&asked, 0);
    atomic_store(&fails_from, k);
    atomic_store(&others_fail, others);
    atomic_store_explicit(&armed, true, memory_order_release);
}

void fail_allocations_from(int64_t k) { arm(k, false); }

void fail_other_threads(void) { arm(0, true); }

int64_t allow_allocations(void) {
    atomic_store_explicit(&armed, false, memory_order_release);
    atomic_store(&others_fail, false);
    return atomic_load(&asked);
}

void this_is_a_host_thread(void) { host_thread = true; }

/* ---- Threads */

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static create_fn next_create;
typedef void* (*open_fn)(const char*, int);
static open_fn next_open;

bool failing_memory_ready(void) {
    /* ISO C has no cast from an object pointer to a function pointer. */
    void* found = dlsym(RTLD_NEXT, "pthread_create");
    memcpy(&next_create, &found, sizeof found);
    void* found_open = dlsym(RTLD_NEXT, "dlopen");
    memcpy(&next_open, &found_open, sizeof found_open);
    return found != NULL && found_open != NULL;
}

/* ---- The loader

   glibc ends the process when memory runs out in some steps of a dlopen (its
   table of unique symbols, the thread-local block a library's constructor
   takes), whatever the caller does. A dlopen therefore meets memory that runs
   out where it starts, as one allocation, and fails there as the loader fails
   with ENOMEM; once it has started, the loader has what it asks for. */
REPLACES void* dlopen(const char* file, int mode) {
    if (loading == 0 && !korvane_malloc_allowed(0)) {
        errno = ENOMEM;
        return NULL;
    }
    ++loading;
    void* library = next_open(file, mode);
    --loading;
    return library;
}

/* What a started thread runs, handed over without allocating: a ring far
   larger than the threads any check starts at once. */
struct start {
    void* (*run)(void*);
    void* arg;
    bool host;
};
enum { kStarts = 4096 };
static struct start starts[kStarts];
static atomic_uint next_start;

static void* started(void* at) {
    const struct start s = *(struct start*)at;
    host_thread = s.host;
    followed = !s.host;
    void* result = s.run(s.arg);
    if (followed && !thread_asked) atomic_fetch_add(&others_ended_unasked, 1);
    if (followed) atomic_fetch_add(&others_ended, 1);
    return result;
}

static int create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg, bool host) {
    if (next_create == NULL) return EAGAIN;
    struct start* s = &starts[atomic_fetch_add(&next_start, 1) % kStarts];
    s->run = run;
    s->arg = arg;
    s->host = host;
    if (!host) atomic_fetch_add(&others_started, 1);
    const int failed = next_create(thread, attr, started, s);
    if (failed != 0 && !host) atomic_fetch_sub(&others_started, 1);
    return failed;
}

REPLACES int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
    return create(thread, attr, run, arg, false);
}

bool start_host_thread(pthread_t* thread, void* (*run)(void*), void* arg) {
    return create(thread, NULL, run, arg, true) == 0;
}

struct other_threads other_threads_now(void) {
    struct other_threads t = {atomic_load(&others_started), atomic_load(&others_asked), atomic_load(&others_refused),
                              atomic_load(&others_ended)};
    return t;
}

static bool others_asked_or_ended(void) {
    return atomic_load(&others_asked) + atomic_load(&others_ended_unasked) >= atomic_load(&others_started);
}

/* A thread that ends may have started others: the count started is read after the count ended. */
static bool others_all_ended(void) {
    const int_fast64_t ended = atomic_load(&others_ended);
    return ended >= atomic_load(&others_started);
}

static bool wait_until(bool (*done)(void), double seconds) {
    const struct timespec step = {0, 1000000};
    for (double waited = 0.0;; waited += 0.001) {
        if (done()) return true;
        if (waited >= seconds) return false;
        nanosleep(&step, NULL);
    }
}

bool wait_for_other_threads(double seconds) { return wait_until(others_asked_or_ended, seconds); }

bool wait_for_other_threads_to_end(double seconds) { return wait_until(others_all_ended, seconds); }
