/* The native build's heap, for the differential test and the benchmark. */
#include <stdlib.h>

#include "modules/tolva/dsp/tolva_alloc.h"

void* tolva_alloc_zeroed(uint32_t size) {
    void* block = calloc(1, size ? size : 1);
    if (!block) tolva_abort();
    return block;
}

void tolva_free(void* block) { free(block); }

_Noreturn void tolva_abort(void) { abort(); }
