#pragma once
/* The Tolva module's routine table, for the entry shim that registers it.
   Every routine enters the sandboxed module behind a trap guard; a fault
   inside the module becomes the routine's failure result. */
#include "clap-plugins/community/community_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

const CommunityAbi* tolva_routines(void);
/* The same routines over the form of the module that checks every memory
   access itself, as used where no guard region can be reserved; for the
   tests and benchmarks that compare the two. */
const CommunityAbi* tolva_routines_bounds_checked(void);
/* Whether an instance made by these routines has a guard region. Its calls on
   a thread that blocks SIGSEGV run the checked form all the same. */
int tolva_routines_guarded(const void* instance);

#ifdef __cplusplus
}
#endif
