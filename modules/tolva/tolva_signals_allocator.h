#pragma once
/* The allocator of the test host in tolva_signals_test, which replaces malloc. */
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* False where the allocator cannot be replaced. */
bool host_allocator_can_crash(void);
/* The calling thread's next allocation faults while it holds the allocator's lock. */
void host_allocator_crash_on_this_thread(void);

#ifdef __cplusplus
}
#endif
