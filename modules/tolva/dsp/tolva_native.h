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
/* Processes `frames` samples of the caller's buffers in place, copying them
   in and out of the state's own buffers as the module's routine does. */
void tolva_native_process(TolvaState* s, float* left, float* right, int32_t frames);

#ifdef __cplusplus
}
#endif
#endif
