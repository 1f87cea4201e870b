/*
 * Copies or fills n bytes one at a time in ascending order, each returning dst. An n of 0 writes
 * nothing.
 */
#include "modules/tolva/dsp/tolva_alloc.h"

void* tolva_memcpy(void* dst, const void* src, uint32_t n) {
    unsigned char* d = (unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

void* tolva_memset(void* dst, int value, uint32_t n) {
    unsigned char* d = (unsigned char*)dst;
    for (uint32_t i = 0; i < n; ++i) d[i] = (unsigned char)value;
    return dst;
}
