#ifndef TOLVA_MODULE_GUARD_H
#define TOLVA_MODULE_GUARD_H
/* The trap guard of a routine that enters module code. Written as a macro
   because the context must be saved in the routine's own frame:

       MODULE_ARM() { return 1; }   // reached again when the module traps
       ... module calls ...
       module_disarm();
*/
#include <setjmp.h>

#include "modules/tolva/runtime/wasm-rt.h"

#define MODULE_ARM()                                                 \
    jmp_buf module_jump_target;                                      \
    module_trap_state.saved_depth = module_trap_state.depth;         \
    module_trap_state.fault_low = module_trap_state.fault_high = 0;  \
    module_set_trap_target(&module_jump_target);                     \
    if (setjmp(module_jump_target) != 0)

/* Whether an out-of-bounds access of this thread can end in a trap through
   the guard region. A thread that blocks SIGSEGV cannot take one (the kernel
   ends the process instead), so such a thread runs the form that checks
   every access. Asked once per thread. */
static inline bool module_thread_takes_faults(void) {
    if (UNLIKELY(module_trap_state.fault_catching == 0)) module_check_fault_catching();
    return module_trap_state.fault_catching == 1;
}

static inline void module_disarm(void) {
    module_trap_state.armed = 0;
    module_trap_state.armed_target = 0;
    module_trap_state.fault_low = module_trap_state.fault_high = 0;
}

#endif
