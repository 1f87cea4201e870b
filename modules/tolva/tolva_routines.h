#pragma once
/* The Tolva module's routine table, for the entry shim that registers it.
   Every routine enters the sandboxed module behind a trap guard; a fault
   inside the module becomes the routine's failure result. */
#include "clap-plugins/community/community_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

const CommunityAbi* tolva_routines(void);

#ifdef __cplusplus
}
#endif
