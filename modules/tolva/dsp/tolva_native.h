#ifndef TOLVA_NATIVE_H
#define TOLVA_NATIVE_H
/* The DSP built natively from the same source, outside any sandbox: one heap
   state per instance. For comparison and measurement only. */
#include "modules/tolva/dsp/tolva_descriptor.h"
#include "modules/tolva/dsp/tolva_dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

TolvaState* tolva_native_create(void);
void tolva_native_destroy(TolvaState* s);

#ifdef __cplusplus
}
#endif
#endif
