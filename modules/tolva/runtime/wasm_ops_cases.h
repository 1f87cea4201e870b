#pragma once
/* The helpers of wasm_ops.h by name, for a test to call on bit patterns
   under the trap guard. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A scalar in the low bits of lo, or a v128 with lane 0 lowest. */
typedef struct OpValue {
    uint64_t lo, hi;
} OpValue;

enum { OP_DONE = 0, OP_TRAPPED = 1, OP_UNKNOWN = 2 };

/* Applies the helper `name` to its operands. */
uint32_t wasm_op(const char* name, const OpValue* operands, OpValue* result);
/* The load helper `name` (ld_u32, ld_8x8_s, ...) at `address` of a memory
   of `size` bytes, checked first as the bounds-checked form checks it. */
uint32_t wasm_checked_load(const char* name, const uint8_t* memory, uint64_t size, uint64_t address, OpValue* result);
/* v128.store32_lane of lane 3 at `address`, then v128.load16_lane into lane
   0 from address + 2, as the bounds-checked form runs them. */
uint32_t wasm_checked_lanes(uint8_t* memory, uint64_t size, uint64_t address, OpValue* vector);

#ifdef __cplusplus
}
#endif
