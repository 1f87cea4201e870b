#include "modules/tolva/dsp/tolva_native.h"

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
