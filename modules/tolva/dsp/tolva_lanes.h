#ifndef TOLVA_LANES_H
#define TOLVA_LANES_H
/* Four single-precision lanes side by side, in the vector types that the
   native compiler maps onto its SIMD registers and the wasm32 compiler onto
   128-bit SIMD. Every operation is the lane's own IEEE operation in the
   order written, so each lane computes the bits its scalar form would. */
#include <stdint.h>

#define TOLVA_LANES 4

typedef float lanes_f __attribute__((vector_size(16)));
typedef int32_t lanes_i __attribute__((vector_size(16)));

static inline lanes_f lanes_load(const float* p) {
    lanes_f v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

static inline void lanes_store(float* p, lanes_f v) { __builtin_memcpy(p, &v, sizeof v); }

static inline lanes_f lanes_splat(float x) { return (lanes_f){x, x, x, x}; }

/* Where `mask` is set, a; elsewhere b. */
static inline lanes_f lanes_select(lanes_i mask, lanes_f a, lanes_f b) {
    return (lanes_f)(((lanes_i)a & mask) | ((lanes_i)b & ~mask));
}

/* x < lo gives lo, x > hi gives hi, otherwise x (a NaN stays). */
static inline lanes_f lanes_clamp(lanes_f x, lanes_f lo, lanes_f hi) {
    return lanes_select(x < lo, lo, lanes_select(x > hi, hi, x));
}

#endif
