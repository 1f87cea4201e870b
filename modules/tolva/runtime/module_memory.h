#ifndef TOLVA_MODULE_MEMORY_H
#define TOLVA_MODULE_MEMORY_H
/* What the runtime needs of the system for a guarded linear memory: address
   space reserved inaccessible, pages made accessible within it, and faults
   inside it turned into traps. One implementation per platform. */
#include <stdbool.h>
#include <stdint.h>

/* `bytes` of inaccessible address space, or null when the system refuses. */
void* module_memory_reserve(uint64_t bytes);
/* Makes [from, to) of a reservation readable and writable; pages never made
   so before read as zero. */
bool module_memory_commit(void* base, uint64_t from, uint64_t to);
void module_memory_release(void* base, uint64_t bytes);
/* Installs, once per process, the handler that turns a fault for which
   module_fault_is_ours holds into trap 1 and passes every other fault on as
   if it were not there. False when it cannot be installed. */
bool module_memory_catch_faults(void);
/* Whether a fault on the calling thread can reach that handler at all. */
bool module_memory_thread_catches_faults(void);

#endif
