#ifndef TOLVA_DESCRIPTOR_H
#define TOLVA_DESCRIPTOR_H
/* The module's JSON self-description, compact, keys in a fixed order. */
#include <stdint.h>

#include "modules/tolva/dsp/tolva_dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the cached text in `s` with the text for `latency`. */
void tolva_write_descriptor(TolvaState* s, uint32_t latency);
/* Builds the text with latency 0 when none is cached. */
void tolva_ensure_descriptor(TolvaState* s);

/* Shortest decimal text that reads back as `v` (no exponent); returns its
   length. `out` holds at least 48 bytes. */
uint32_t tolva_format_float(float v, char* out);

#ifdef __cplusplus
}
#endif
#endif
