#ifndef TOLVA_WASM_TYPES_H
#define TOLVA_WASM_TYPES_H
/* The value types of translated modules by the short names their C uses:
   the interface a translated module declares and the helpers it runs on. */
#include <stdint.h>

typedef uint8_t u8;
typedef int8_t s8;
typedef uint16_t u16;
typedef int16_t s16;
typedef uint32_t u32;
typedef int32_t s32;
typedef uint64_t u64;
typedef int64_t s64;
typedef float f32;
typedef double f64;

/* A 128-bit vector is the C compiler's vector of four u32; the other views
   of the same bits are casts. */
typedef u32 v128 __attribute__((vector_size(16)));
typedef s32 v128_s32 __attribute__((vector_size(16)));
typedef f32 v128_f32 __attribute__((vector_size(16)));
typedef u8 v128_u8 __attribute__((vector_size(16)));
typedef s8 v128_s8 __attribute__((vector_size(16)));
typedef u16 v128_u16 __attribute__((vector_size(16)));
typedef s16 v128_s16 __attribute__((vector_size(16)));
typedef u64 v128_u64 __attribute__((vector_size(16)));
typedef s64 v128_s64 __attribute__((vector_size(16)));
typedef f64 v128_f64 __attribute__((vector_size(16)));

#endif
