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
    module_trap_state.saved_depth = module_trap_state.depth;         \
    module_trap_state.fault_low = module_trap_state.fault_high = 0;  \
    module_set_trap_target(&module_trap_state.jump_target);          \
    if (setjmp(module_trap_state.jump_target) != 0)

static inline void module_disarm(void) {
    module_trap_state.armed = 0;
    module_trap_state.armed_target = 0;
    module_trap_state.fault_low = module_trap_state.fault_high = 0;
}

#endif
