#ifndef TOLVA_ALLOC_H
#define TOLVA_ALLOC_H
/* Heap of the module. Allocation never fails towards the caller: running out
   ends the module (a trap inside the sandbox, an abort natively). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* tolva_alloc_zeroed(uint32_t size);
void tolva_free(void* block);
_Noreturn void tolva_abort(void);

void* tolva_memcpy(void* dst, const void* src, uint32_t n);
void* tolva_memset(void* dst, int value, uint32_t n);

#ifdef __cplusplus
}
#endif
#endif
