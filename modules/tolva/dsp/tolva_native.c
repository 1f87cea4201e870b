/*
 * Drives a heap TolvaState for a native build. Create zeroes the record and marks it not prepared;
 * process copies the caller's samples into the state's buffers, runs tolva_process and copies the
 * results back; destroy frees the three buffers, then the record. Destroy ignores a null state.
 */
#include "modules/tolva/dsp/tolva_native.h"

#include <string.h>

#include "modules/tolva/dsp/tolva_alloc.h"

TolvaState* tolva_native_create(void) {
    TolvaState* s = (TolvaState*)tolva_alloc_zeroed(sizeof(TolvaState));
    s->mode = TOLVA_NOT_PREPARED;
    return s;
}

void tolva_native_destroy(TolvaState* s) {
    if (!s) return;
    tolva_free(s->left.data);
    tolva_free(s->right.data);
    tolva_free(s->descriptor.data);
    tolva_free(s);
}

void tolva_native_process(TolvaState* s, float* left, float* right, int32_t frames) {
    const size_t bytes = (size_t)frames * sizeof(float);
    memcpy(s->left.data, left, bytes);
    memcpy(s->right.data, right, bytes);
    tolva_process(s, frames);
    memcpy(left, s->left.data, bytes);
    memcpy(right, s->right.data, bytes);
}
