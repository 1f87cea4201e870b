#pragma once
/* Routines over the probe module, guarded like the Tolva routines: 0 on
   success, 1 when the module trapped. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProbeModule ProbeModule;

ProbeModule* probe_create(void);
/* The form that checks every access itself, as where no guard region can be reserved. */
ProbeModule* probe_create_bounds_checked(void);
/* Whether the probe has a guard region, and whether this system offers one. */
int probe_guarded(const ProbeModule* m);
int probe_guard_region_possible(void);
void probe_destroy(ProbeModule* m);
uint32_t probe_recurse(ProbeModule* m, uint32_t depth, uint32_t* result);
uint32_t probe_read(ProbeModule* m, uint32_t offset, uint32_t* result);
uint32_t probe_write(ProbeModule* m, uint32_t offset, uint32_t value);
uint32_t probe_crash(ProbeModule* m);
uint32_t probe_grow(ProbeModule* m, uint32_t pages, uint32_t* previous);
uint32_t probe_divide(ProbeModule* m, int32_t a, int32_t b, int32_t* result);
uint32_t probe_truncate(ProbeModule* m, float x, int32_t* result);
uint32_t probe_table_call(ProbeModule* m, uint32_t slot, uint32_t* result);
/* The calling thread's module call depth, outside any call. */
uint32_t probe_thread_depth(void);
uint64_t probe_memory_size(const ProbeModule* m);
const void* probe_memory_base(const ProbeModule* m);

#ifdef __cplusplus
}
#endif
