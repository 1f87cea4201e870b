#ifndef KORVANE_C_HOST_FAILING_MEMORY_H
#define KORVANE_C_HOST_FAILING_MEMORY_H
/* Memory that runs out in the C host, the way the malloc family
   (failing_malloc.c) asks for it: either every allocation from the k-th on,
   on every thread; or every allocation on the threads the host did not start,
   from their first, while the host's own threads have all they ask for.
   Threads are told apart by who started them: the host starts its own with
   start_host_thread, and every other pthread_create of the process (the
   plug-in's) is followed, so that a check can wait until each of them has
   asked for memory once, or has ended. A dlopen meets memory that runs out
   at its start, not inside the loader (failing_memory.c). */
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

/* Counts from now on; the k-th allocation (from 1) and every later one fail.
   k = 0 only counts. */
void fail_allocations_from(int64_t k);
/* Every allocation on a thread the host did not start fails, from now on. */
void fail_other_threads(void);
/* Memory is back. Returns how many allocations were asked for since arming. */
int64_t allow_allocations(void);

/* Marks the calling thread as the host's (the main thread calls it first). */
void this_is_a_host_thread(void);
/* A thread of the host's, started with memory there. */
bool start_host_thread(pthread_t* thread, void* (*run)(void*), void* arg);

struct other_threads {
    int64_t started; /* by pthread_create, outside the host */
    int64_t asked;   /* of those, the ones that asked for memory at least once */
    int64_t refused; /* allocations refused on them */
    int64_t ended;   /* of those, the ones whose function returned */
};
struct other_threads other_threads_now(void);
/* Waits until every thread the host did not start has asked for memory once
   or ended; false when some have not within `seconds`. */
bool wait_for_other_threads(double seconds);
/* Waits until every thread the host did not start has ended, and with it
   whatever work it was started for; false when some have not within `seconds`. */
bool wait_for_other_threads_to_end(double seconds);

/* Resolves what the interposers call through; before anything else runs. */
bool failing_memory_ready(void);

#endif
