/*
 * Supplies the WebAssembly instruction semantics that translated C calls inline, built in layers.
 * The memory macros expect a local `ms` at the call site, and FUNC_PROLOGUE must be paired with
 * FUNC_EPILOGUE around each function body. Scalar loaders and storers go through memcpy, and the
 * splat, lane and widened loads are built on them. The vector saturating conversions reuse the
 * scalar ones, and most SIMD helpers choose whole lanes with v128_select on comparison masks.
 * Vectors move between lane views by plain casts, so a helper's result is the same 128 bits
 * whichever view built it. Every trap goes through wasm_rt_trap with a code that TRAP builds.
 */
#ifndef TOLVA_WASM_OPS_H
#define TOLVA_WASM_OPS_H
/* The operations of WebAssembly that translated code calls where no C
   operator has the same meaning: memory accesses, traps, the call-depth
   check, integer division, rotations, float minimum and maximum,
   conversions and SIMD lanes. Each does exactly what the instruction of its
   name does, trap included; they are static inline so that every translated
   function gets them as if written out in place.

   The bounds-checked form of a module checks each access with MEMCHECK
   against `ms`, the memory's size held in a local of every function; the
   guard-region form checks nothing and leaves faults to the guard. */
#include <math.h>
#include <string.h>

#include "modules/tolva/runtime/wasm-rt.h"
#include "modules/tolva/runtime/wasm_types.h"

/* TRAP pastes its argument onto WASM_RT_TRAP_, so TRAP(OOB) passes WASM_RT_TRAP_OOB to
   wasm_rt_trap. The argument must therefore be one of those names without the prefix. */
#define TRAP(x) wasm_rt_trap(WASM_RT_TRAP_##x)
/* The depth is incremented before it is compared, so the call that would push it past the maximum
   is the one that traps. Every function that opens with this must run FUNC_EPILOGUE on each path
   that returns, or the counter keeps growing from call to call. */
#define FUNC_PROLOGUE \
    if (UNLIKELY(++wasm_rt_call_stack_depth > WASM_RT_MAX_CALL_STACK_DEPTH)) TRAP(EXHAUSTION)
/* Undoes the prologue's increment. There is no trailing semicolon, so the use site supplies it. */
#define FUNC_EPILOGUE --wasm_rt_call_stack_depth
/* This expands against whatever variable named ms is in scope where it is used. It traps when the
   access's last byte would lie past ms: with ms = 65536, a 4-byte access at 65532 passes (65536 >
   65536 is false) and one at 65533 traps. Like the prologue, it is a bare if statement, so an else
   written right after it would bind to it. */
#define MEMCHECK(a, n) \
    if (UNLIKELY((a) + (u64)(n) > ms)) TRAP(OOB)

/* Loads and stores at byte offset a of the memory at mb, of any alignment. */
#define LOADER(name, t) \
    static inline t name(const u8* mb, u64 a) { t v; memcpy(&v, mb + a, sizeof v); return v; }
/* Stores copy the value's bytes out with memcpy in host byte order, so neither alignment nor the
   type of what the memory held before matters. The address must already be in bounds, since
   nothing here checks it. */
#define STORER(name, t) \
    static inline void name(u8* mb, u64 a, t v) { memcpy(mb + a, &v, sizeof v); }
/* Each loader reads exactly sizeof(t) bytes at mb + a through memcpy, which keeps it free of
   alignment and aliasing rules. ld_v128 reads 16 bytes, and ld_f32 and ld_f64 return the float
   whose bit pattern sits at that address. */
LOADER(ld_u8, u8) LOADER(ld_u16, u16) LOADER(ld_u32, u32) LOADER(ld_u64, u64)
LOADER(ld_f32, f32) LOADER(ld_f64, f64) LOADER(ld_v128, v128)
STORER(st_u8, u8) STORER(st_u16, u16) STORER(st_u32, u32) STORER(st_u64, u64)
STORER(st_f32, f32) STORER(st_f64, f64) STORER(st_v128, v128)

static inline v128 ld_splat8(const u8* mb, u64 a) { u8 x = ld_u8(mb, a); return (v128)(v128_u8){x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
/* Each splat reads its scalar once and copies it into every lane of the view of that width, so
   memory holding the u16 value 0x1234 gives eight lanes of 0x1234. */
static inline v128 ld_splat16(const u8* mb, u64 a) { u16 x = ld_u16(mb, a); return (v128)(v128_u16){x, x, x, x, x, x, x, x}; }
/* v128 is itself indexed as four 32-bit lanes throughout the file, so this splat and the 32-bit
   lane helpers need no view cast. */
static inline v128 ld_splat32(const u8* mb, u64 a) { u32 x = ld_u32(mb, a); return (v128){x, x, x, x}; }
static inline v128 ld_splat64(const u8* mb, u64 a) { u64 x = ld_u64(mb, a); return (v128)(v128_u64){x, x}; }
/* ld_zero32 fills lane 0 from memory and clears the other three; ld_zero64 does the same with the
   low 64-bit lane. */
static inline v128 ld_zero32(const u8* mb, u64 a) { return (v128){ld_u32(mb, a), 0, 0, 0}; }
static inline v128 ld_zero64(const u8* mb, u64 a) { return (v128)(v128_u64){ld_u64(mb, a), 0}; }

/* Eight bytes widened into lanes of twice their width. */
#define LOAD_WIDENED(name, from, view, n)                     \
    static inline v128 name(const u8* mb, u64 a) {            \
        from x[n];                                            \
        memcpy(x, mb + a, sizeof x);                          \
        view r;                                               \
        for (int i = 0; i < n; ++i) r[i] = x[i];              \
        return (v128)r;                                       \
    }
/* The memcpy fills n narrow elements, always 8 bytes in total, and each assignment to a wider lane
   extends by C conversion of the element's type. A byte 0xFF therefore gives the lane 0xFFFF (-1)
   through ld_8x8_s and 0x00FF through ld_8x8_u. ld_16x4_u gathers its u16 values in a signed
   32-bit view, which holds every value from 0 to 65535 unchanged. */
LOAD_WIDENED(ld_8x8_s, s8, v128_s16, 8) LOAD_WIDENED(ld_8x8_u, u8, v128_u16, 8)
LOAD_WIDENED(ld_16x4_s, s16, v128_s32, 4) LOAD_WIDENED(ld_16x4_u, u16, v128_s32, 4)
LOAD_WIDENED(ld_32x2_s, s32, v128_s64, 2) LOAD_WIDENED(ld_32x2_u, u32, v128_u64, 2)

/* One lane loaded into a vector or stored from it. */
#define LANE_ACCESS(bits, view)                                                           \
    static inline v128 ld_lane##bits(const u8* mb, u64 a, v128 v, int lane) {             \
        view x = (view)v;                                                                 \
        x[lane] = ld_u##bits(mb, a);                                                      \
        return (v128)x;                                                                   \
    }                                                                                     \
    static inline void st_lane##bits(u8* mb, u64 a, v128 v, int lane) { st_u##bits(mb, a, ((view)v)[lane]); }
LANE_ACCESS(8, v128_u8) LANE_ACCESS(16, v128_u16) LANE_ACCESS(32, v128) LANE_ACCESS(64, v128_u64)

static inline f32 f32_bits(u32 x) { f32 f; memcpy(&f, &x, 4); return f; }
/* These four move bit patterns between integers and floats with memcpy rather than a pointer cast,
   so strict aliasing is not involved. The adaptors that carry floats as integers rely on them. */
static inline f64 f64_bits(u64 x) { f64 f; memcpy(&f, &x, 8); return f; }
static inline u32 f32_to_bits(f32 f) { u32 x; memcpy(&x, &f, 4); return x; }
static inline u64 f64_to_bits(f64 f) { u64 x; memcpy(&x, &f, 8); return x; }

/* A bitwise blend: where a mask bit is 1 the result bit comes from a, otherwise from b. Vector
   comparisons yield all-ones or all-zeros per lane, so a comparison mask picks whole lanes; the
   minimum, maximum and abs helpers below choose their lanes this way. */
static inline v128 v128_select(v128 mask, v128 a, v128 b) { return (a & mask) | (b & ~mask); }
#if defined(__clang__)
/* Indices 0 to 15 pick bytes of a and 16 to 31 pick bytes of b. Clang's builtin takes them as
   constant arguments, while GCC's takes them packed into a byte vector, hence the two spellings of
   one macro. */
#define v128_shuffle(a, b, ...) ((v128)__builtin_shufflevector((v128_u8)(a), (v128_u8)(b), __VA_ARGS__))
#else
#define v128_shuffle(a, b, ...) ((v128)__builtin_shuffle((v128_u8)(a), (v128_u8)(b), (v128_u8){__VA_ARGS__}))
#endif

/* Signed division on unsigned bit patterns: the operands are reinterpreted as s32 and the quotient
   is cast back. So 0xFFFFFFF9 / 2 (-7 / 2) gives 0xFFFFFFFD (-3), truncating toward zero. */
static inline u32 i32_div_s(u32 a, u32 b) {
    /* The zero divisor is tested first, so INT32_MIN / 0 traps as division by zero rather than as
       overflow. */
    if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
    /* INT32_MIN / -1 would be 2^31, which no s32 holds and which C leaves undefined, so it traps
       instead. */
    if (UNLIKELY(a == 0x80000000u && b == 0xffffffffu)) TRAP(INT_OVERFLOW);
    return (u32)((s32)a / (s32)b);
}
/* Unsigned division can only fail on a zero divisor; every other quotient fits in 32 bits. */
static inline u32 i32_div_u(u32 a, u32 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a / b; }
static inline u32 i32_rem_s(u32 a, u32 b) {
    if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
    /* The remainder never traps on overflow: any a % -1 is 0, and C leaves INT32_MIN % -1
       undefined, so a -1 divisor returns 0 without dividing. Otherwise the sign follows a, so -7
       rem 2 gives 0xFFFFFFFF (-1). */
    return b == 0xffffffffu ? 0 : (u32)((s32)a % (s32)b);
}
static inline u32 i32_rem_u(u32 a, u32 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a % b; }
/* The 64-bit forms apply the same checks, in the same order, at 64-bit width. */
static inline u64 i64_div_s(u64 a, u64 b) {
    if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
    /* INT64_MIN / -1 traps here for the same reason as the 32-bit overflow check. */
    if (UNLIKELY(a == 0x8000000000000000ull && b == ~0ull)) TRAP(INT_OVERFLOW);
    return (u64)((s64)a / (s64)b);
}
static inline u64 i64_div_u(u64 a, u64 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a / b; }
static inline u64 i64_rem_s(u64 a, u64 b) {
    if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
    /* A -1 divisor returns 0 directly, avoiding INT64_MIN % -1. */
    return b == ~0ull ? 0 : (u64)((s64)a % (s64)b);
}
static inline u64 i64_rem_u(u64 a, u64 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a % b; }
/* The count is taken modulo the width, and a count of 0 returns a unchanged because shifting a u32
   by 32 is undefined in C. For example, i32_rotl(0x80000001, 33) rotates by 1 to give 0x00000003. */
static inline u32 i32_rotl(u32 a, u32 b) { b &= 31; return b ? (a << b) | (a >> (32 - b)) : a; }
static inline u32 i32_rotr(u32 a, u32 b) { b &= 31; return b ? (a >> b) | (a << (32 - b)) : a; }
/* The 64-bit rotations mask the count with 63 and guard a zero count for the same reason. */
static inline u64 i64_rotl(u64 a, u64 b) { b &= 63; return b ? (a << b) | (a >> (64 - b)) : a; }
static inline u64 i64_rotr(u64 a, u64 b) { b &= 63; return b ? (a >> b) | (a << (64 - b)) : a; }

/* NaN in, NaN out; -0 below +0. */
#define MIN_MAX(t)                                 \
    static inline t t##_min(t a, t b) {            \
        if (a != a || b != b) return a + b;        \
        if (a == b) return signbit(a) ? a : b;     \
        return a < b ? a : b;                      \
    }                                              \
    static inline t t##_max(t a, t b) {            \
        if (a != a || b != b) return a + b;        \
        if (a == b) return signbit(a) ? b : a;     \
        return a > b ? a : b;                      \
    }
/* Any NaN operand makes a + b a NaN, so the result is a NaN whichever side it came from. Among
   equal operands only the zeros differ: f32_min(+0, -0) finds signbit(a) clear and returns b,
   which is -0, while f32_max(-0, +0) finds signbit(a) set and returns b, which is +0. All other
   pairs fall through to the ordinary comparison. */
MIN_MAX(f32) MIN_MAX(f64)

/* A conversion that traps on NaN and outside the open range (lo, hi). */
#define TRUNC(name, to, from, lo, hi)                      \
    static inline to name(from x) {                        \
        if (UNLIKELY(x != x)) TRAP(INVALID_CONVERSION);    \
        if (UNLIKELY(!(x > lo && x < hi))) TRAP(INT_OVERFLOW); \
        return (to)x;                                      \
    }
TRUNC(i32_trunc_s_f32_, s32, f32, -2147483904.0f, 2147483648.0f)
TRUNC(i32_trunc_u_f32, u32, f32, -1.0f, 4294967296.0f)
TRUNC(i32_trunc_s_f64_, s32, f64, -2147483649.0, 2147483648.0)
TRUNC(i32_trunc_u_f64, u32, f64, -1.0, 4294967296.0)
TRUNC(i64_trunc_s_f32_, s64, f32, -9223373136366403584.0f, 9223372036854775808.0f)
TRUNC(i64_trunc_u_f32, u64, f32, -1.0f, 18446744073709551616.0f)
TRUNC(i64_trunc_s_f64_, s64, f64, -9223372036854777856.0, 9223372036854775808.0)
TRUNC(i64_trunc_u_f64, u64, f64, -1.0, 18446744073709551616.0)
#define i32_trunc_s_f32(x) ((u32)i32_trunc_s_f32_(x))
#define i32_trunc_s_f64(x) ((u32)i32_trunc_s_f64_(x))
#define i64_trunc_s_f32(x) ((u64)i64_trunc_s_f32_(x))
#define i64_trunc_s_f64(x) ((u64)i64_trunc_s_f64_(x))

/* A conversion that gives 0 for NaN and the nearest bound outside (lo, hi). */
#define TRUNC_SAT(name, to, from, lo, hi, min, max) \
    static inline to name(from x) {                 \
        if (x != x) return 0;                       \
        if (!(x > lo)) return min;                  \
        if (!(x < hi)) return max;                  \
        return (to)x;                               \
    }
TRUNC_SAT(i32_trunc_sat_s_f32_, s32, f32, -2147483904.0f, 2147483648.0f, INT32_MIN, INT32_MAX)
TRUNC_SAT(i32_trunc_sat_u_f32, u32, f32, -1.0f, 4294967296.0f, 0, UINT32_MAX)
TRUNC_SAT(i32_trunc_sat_s_f64_, s32, f64, -2147483649.0, 2147483648.0, INT32_MIN, INT32_MAX)
TRUNC_SAT(i32_trunc_sat_u_f64, u32, f64, -1.0, 4294967296.0, 0, UINT32_MAX)
TRUNC_SAT(i64_trunc_sat_s_f32_, s64, f32, -9223373136366403584.0f, 9223372036854775808.0f, INT64_MIN, INT64_MAX)
TRUNC_SAT(i64_trunc_sat_u_f32, u64, f32, -1.0f, 18446744073709551616.0f, 0, UINT64_MAX)
TRUNC_SAT(i64_trunc_sat_s_f64_, s64, f64, -9223372036854777856.0, 9223372036854775808.0, INT64_MIN, INT64_MAX)
TRUNC_SAT(i64_trunc_sat_u_f64, u64, f64, -1.0, 18446744073709551616.0, 0, UINT64_MAX)
#define i32_trunc_sat_s_f32(x) ((u32)i32_trunc_sat_s_f32_(x))
#define i32_trunc_sat_s_f64(x) ((u32)i32_trunc_sat_s_f64_(x))
#define i64_trunc_sat_s_f32(x) ((u64)i64_trunc_sat_s_f32_(x))
#define i64_trunc_sat_s_f64(x) ((u64)i64_trunc_sat_s_f64_(x))

#define LANEWISE(name, lanes_t, lanes, expr)                \
    static inline v128 name(v128 v) {                       \
        lanes_t x = (lanes_t)v;                             \
        for (int i = 0; i < lanes; ++i) x[i] = expr(x[i]);  \
        return (v128)x;                                     \
    }
LANEWISE(f32x4_sqrt, v128_f32, 4, sqrtf) LANEWISE(f32x4_ceil, v128_f32, 4, ceilf)
LANEWISE(f32x4_floor, v128_f32, 4, floorf) LANEWISE(f32x4_trunc, v128_f32, 4, truncf)
LANEWISE(f32x4_nearest, v128_f32, 4, nearbyintf)
/* Lane-wise f32_min and f32_max (f64 likewise): equal lanes take the bits of
   both, so -0 wins the minimum and +0 the maximum. */
#define LANEWISE_MIN_MAX(prefix, lanes_t)                                                      \
    static inline v128 prefix##_min(v128 a, v128 b) {                                          \
        lanes_t x = (lanes_t)a, y = (lanes_t)b;                                                \
        v128 picked = v128_select((v128)(x < y), a, v128_select((v128)(y < x), b, a | b));     \
        return v128_select((v128)(x != x) | (v128)(y != y), (v128)(x + y), picked);            \
    }                                                                                          \
    static inline v128 prefix##_max(v128 a, v128 b) {                                          \
        lanes_t x = (lanes_t)a, y = (lanes_t)b;                                                \
        v128 picked = v128_select((v128)(x > y), a, v128_select((v128)(y > x), b, a & b));     \
        return v128_select((v128)(x != x) | (v128)(y != y), (v128)(x + y), picked);            \
    }
LANEWISE_MIN_MAX(f32x4, v128_f32)
static inline v128 i32x4_trunc_sat_f32x4_s(v128 a) {
    v128_f32 x = (v128_f32)a;
    v128_s32 r;
    /* Each lane goes through the scalar saturating conversion. It tests for NaN first, because a
       NaN fails both range comparisons and would otherwise land on the lower bound. Lanes of NaN,
       -1e10 and 3.7 give 0, INT32_MIN and 3. */
    for (int i = 0; i < 4; ++i) r[i] = i32_trunc_sat_s_f32_(x[i]);
    return (v128)r;
}
static inline v128 i32x4_trunc_sat_f32x4_u(v128 a) {
    v128_f32 x = (v128_f32)a;
    v128 r;
    /* Results go straight into v128's 32-bit lanes. A lane of -0.9 lies above the bound -1.0 and
       truncates to 0, -1.0 itself saturates to 0, and 5e9 gives UINT32_MAX. */
    for (int i = 0; i < 4; ++i) r[i] = i32_trunc_sat_u_f32(x[i]);
    return r;
}

/* The SIMD instructions named after them, lane by lane where C vector
   operators have no meaning of the same width or saturation. */

#define SATURATE(x, lo, hi) ((x) < (lo) ? (lo) : (x) > (hi) ? (hi) : (x))

static inline v128 i8x16_swizzle(v128 a, v128 s) {
    v128_u8 x = (v128_u8)a, i = (v128_u8)s, r;
    /* An index of 16 or more gives a zero byte instead of wrapping: index 15 yields the last byte
       of a, and index 17 yields 0. The & 15 keeps the subscript inside the vector. */
    for (int k = 0; k < 16; ++k) r[k] = i[k] < 16 ? x[i[k] & 15] : 0;
    return (v128)r;
}

/* Per integer shape: its signed and unsigned views, lane count and width. */
#define INTEGER_LANES(shape, sview, uview, n, bits)                                                   \
    static inline v128 shape##_abs(v128 a) { return v128_select((v128)((sview)a < 0), (v128)(-(uview)a), a); } \
    static inline v128 shape##_neg(v128 a) { return (v128)(-(uview)a); }                             \
    static inline u32 shape##_all_true(v128 a) {                                                     \
        uview x = (uview)a;                                                                          \
        for (int i = 0; i < n; ++i)                                                                  \
            if (!x[i]) return 0;                                                                     \
        return 1;                                                                                    \
    }                                                                                                \
    static inline u32 shape##_bitmask(v128 a) {                                                      \
        uview x = (uview)a;                                                                          \
        u32 r = 0;                                                                                   \
        for (int i = 0; i < n; ++i) r |= (u32)(x[i] >> (bits - 1)) << i;                             \
        return r;                                                                                    \
    }
/* abs negates in the unsigned view, where wrapping is defined, and keeps that only for lanes that
   are negative in the signed view. So -5 becomes 5, and -128 stays 0x80. bitmask moves each lane's
   top bit to bit i: i8x16 lanes 0 and 2 negative, and the rest not, give 0b101 = 5. all_true is 1
   only when no lane is zero. */
INTEGER_LANES(i8x16, v128_s8, v128_u8, 16, 8)
INTEGER_LANES(i16x8, v128_s16, v128_u16, 8, 16)
INTEGER_LANES(i64x2, v128_s64, v128_u64, 2, 64)

/* Saturating arithmetic, minimum, maximum, rounding average and shifts of
   the narrow shapes, whose lanes C would widen. */
#define NARROW_LANE_ARITHMETIC(shape, sview, uview, n, bits, smin, smax, umax)                              \
    static inline v128 shape##_add_sat_s(v128 a, v128 b) {                                           \
        sview x = (sview)a, y = (sview)b;                                                            \
        for (int i = 0; i < n; ++i) x[i] = SATURATE((s32)x[i] + y[i], smin, smax);                   \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_add_sat_u(v128 a, v128 b) {                                           \
        uview x = (uview)a, y = (uview)b;                                                            \
        for (int i = 0; i < n; ++i) x[i] = SATURATE((s32)x[i] + y[i], 0, umax);                      \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_sub_sat_s(v128 a, v128 b) {                                           \
        sview x = (sview)a, y = (sview)b;                                                            \
        for (int i = 0; i < n; ++i) x[i] = SATURATE((s32)x[i] - y[i], smin, smax);                   \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_sub_sat_u(v128 a, v128 b) {                                           \
        uview x = (uview)a, y = (uview)b;                                                            \
        for (int i = 0; i < n; ++i) x[i] = SATURATE((s32)x[i] - y[i], 0, umax);                      \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_min_s(v128 a, v128 b) { return v128_select((v128)((sview)a < (sview)b), a, b); } \
    static inline v128 shape##_min_u(v128 a, v128 b) { return v128_select((v128)((uview)a < (uview)b), a, b); } \
    static inline v128 shape##_max_s(v128 a, v128 b) { return v128_select((v128)((sview)a > (sview)b), a, b); } \
    static inline v128 shape##_max_u(v128 a, v128 b) { return v128_select((v128)((uview)a > (uview)b), a, b); } \
    static inline v128 shape##_avgr_u(v128 a, v128 b) {                                              \
        uview x = (uview)a, y = (uview)b;                                                            \
        for (int i = 0; i < n; ++i) x[i] = (u32)(((u32)x[i] + y[i] + 1) >> 1);                       \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_shl(v128 a, u32 b) {                                                  \
        uview x = (uview)a;                                                                          \
        for (int i = 0; i < n; ++i) x[i] = x[i] << (b & (bits - 1));                                 \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_shr_s(v128 a, u32 b) {                                                \
        sview x = (sview)a;                                                                          \
        for (int i = 0; i < n; ++i) x[i] = x[i] >> (b & (bits - 1));                                 \
        return (v128)x;                                                                              \
    }                                                                                                \
    static inline v128 shape##_shr_u(v128 a, u32 b) {                                                \
        uview x = (uview)a;                                                                          \
        for (int i = 0; i < n; ++i) x[i] = x[i] >> (b & (bits - 1));                                 \
        return (v128)x;                                                                              \
    }
NARROW_LANE_ARITHMETIC(i8x16, v128_s8, v128_u8, 16, 8, -128, 127, 255)
NARROW_LANE_ARITHMETIC(i16x8, v128_s16, v128_u16, 8, 16, -32768, 32767, 65535)

static inline v128 i8x16_popcnt(v128 a) {
    v128_u8 x = (v128_u8)a;
    /* Counts the set bits of each byte, from 0 to 8, so a lane of 0xFF gives 8. The byte is
       widened to unsigned int with zeros, so no other bits are counted. */
    for (int i = 0; i < 16; ++i) x[i] = (u8)__builtin_popcount(x[i]);
    return (v128)x;
}

/* Signed lanes of twice the width into lanes of this width, saturated: a's lanes first. */
#define NARROW(name, from, to, n, lo, hi)                                    \
    static inline v128 name(v128 a, v128 b) {                                \
        from x = (from)a, y = (from)b;                                       \
        to r;                                                                \
        for (int i = 0; i < n; ++i) {                                        \
            r[i] = SATURATE(x[i], lo, hi);                                   \
            r[i + n] = SATURATE(y[i], lo, hi);                               \
        }                                                                    \
        return (v128)r;                                                      \
    }
/* The source lanes are always read as signed, even for the _u forms, which clamp to 0..255 or
   0..65535. A 16-bit lane of -5 gives 0 and one of 300 gives 255 under _u, while the _s form turns
   300 into 127. */
NARROW(i8x16_narrow_i16x8_s, v128_s16, v128_s8, 8, -128, 127)
NARROW(i8x16_narrow_i16x8_u, v128_s16, v128_u8, 8, 0, 255)
NARROW(i16x8_narrow_i32x4_s, v128_s32, v128_s16, 4, -32768, 32767)
NARROW(i16x8_narrow_i32x4_u, v128_s32, v128_u16, 4, 0, 65535)

/* The low or high half of the lanes widened to twice their width. */
#define EXTEND(name, from, to, n, first)                  \
    static inline v128 name(v128 a) {                     \
        from x = (from)a;                                 \
        to r;                                             \
        for (int i = 0; i < n; ++i) r[i] = x[i + first];  \
        return (v128)r;                                   \
    }
EXTEND(i16x8_extend_low_i8x16_s, v128_s8, v128_s16, 8, 0) EXTEND(i16x8_extend_high_i8x16_s, v128_s8, v128_s16, 8, 8)
EXTEND(i16x8_extend_low_i8x16_u, v128_u8, v128_u16, 8, 0) EXTEND(i16x8_extend_high_i8x16_u, v128_u8, v128_u16, 8, 8)
EXTEND(i32x4_extend_low_i16x8_s, v128_s16, v128_s32, 4, 0) EXTEND(i32x4_extend_high_i16x8_s, v128_s16, v128_s32, 4, 4)
EXTEND(i32x4_extend_low_i16x8_u, v128_u16, v128, 4, 0) EXTEND(i32x4_extend_high_i16x8_u, v128_u16, v128, 4, 4)
EXTEND(i64x2_extend_low_i32x4_s, v128_s32, v128_s64, 2, 0) EXTEND(i64x2_extend_high_i32x4_s, v128_s32, v128_s64, 2, 2)
EXTEND(i64x2_extend_low_i32x4_u, v128, v128_u64, 2, 0) EXTEND(i64x2_extend_high_i32x4_u, v128, v128_u64, 2, 2)

/* Products of the low or high half of the lanes, at twice their width. */
#define EXTMUL(name, from, to, wide, n, first)                                   \
    static inline v128 name(v128 a, v128 b) {                                    \
        from x = (from)a, y = (from)b;                                           \
        to r;                                                                    \
        for (int i = 0; i < n; ++i) r[i] = (wide)x[i + first] * (wide)y[i + first]; \
        return (v128)r;                                                          \
    }
EXTMUL(i16x8_extmul_low_i8x16_s, v128_s8, v128_s16, s32, 8, 0)
EXTMUL(i16x8_extmul_high_i8x16_s, v128_s8, v128_s16, s32, 8, 8)
EXTMUL(i16x8_extmul_low_i8x16_u, v128_u8, v128_u16, u32, 8, 0)
EXTMUL(i16x8_extmul_high_i8x16_u, v128_u8, v128_u16, u32, 8, 8)
EXTMUL(i32x4_extmul_low_i16x8_s, v128_s16, v128_s32, s32, 4, 0)
EXTMUL(i32x4_extmul_high_i16x8_s, v128_s16, v128_s32, s32, 4, 4)
EXTMUL(i32x4_extmul_low_i16x8_u, v128_u16, v128, u32, 4, 0)
EXTMUL(i32x4_extmul_high_i16x8_u, v128_u16, v128, u32, 4, 4)
EXTMUL(i64x2_extmul_low_i32x4_s, v128_s32, v128_s64, s64, 2, 0)
EXTMUL(i64x2_extmul_high_i32x4_s, v128_s32, v128_s64, s64, 2, 2)
EXTMUL(i64x2_extmul_low_i32x4_u, v128, v128_u64, u64, 2, 0)
EXTMUL(i64x2_extmul_high_i32x4_u, v128, v128_u64, u64, 2, 2)

/* Sums of neighbouring lanes, at twice their width. */
#define EXTADD_PAIRWISE(name, from, to, n)                                  \
    static inline v128 name(v128 a) {                                       \
        from x = (from)a;                                                   \
        to r;                                                               \
        for (int i = 0; i < n; ++i) r[i] = x[2 * i] + x[2 * i + 1];         \
        return (v128)r;                                                     \
    }
EXTADD_PAIRWISE(i16x8_extadd_pairwise_i8x16_s, v128_s8, v128_s16, 8)
EXTADD_PAIRWISE(i16x8_extadd_pairwise_i8x16_u, v128_u8, v128_u16, 8)
EXTADD_PAIRWISE(i32x4_extadd_pairwise_i16x8_s, v128_s16, v128_s32, 4)
EXTADD_PAIRWISE(i32x4_extadd_pairwise_i16x8_u, v128_u16, v128, 4)

static inline v128 i16x8_q15mulr_sat_s(v128 a, v128 b) {
    v128_s16 x = (v128_s16)a, y = (v128_s16)b;
    /* The exact 32-bit product plus 0x4000, shifted right by 15, rounds to nearest: 0x4000 *
       0x4000 (0.5 * 0.5) gives 0x2000 (0.25). Only -32768 * -32768 reaches 32768, which saturates
       to 32767. */
    for (int i = 0; i < 8; ++i) x[i] = (s16)SATURATE(((s32)x[i] * y[i] + 0x4000) >> 15, -32768, 32767);
    return (v128)x;
}
/* The sum of two products reaches 2^31 only as -32768 * -32768 twice, which wraps. */
static inline v128 i32x4_dot_i16x8_s(v128 a, v128 b) {
    v128_s16 x = (v128_s16)a, y = (v128_s16)b;
    v128 r;
    /* Both products are formed in s64, so the sum is exact before it is cut to 32 bits. Lanes 1, 2
       of x and 3, 4 of y give 1*3 + 2*4 = 11 in result lane 0. */
    for (int i = 0; i < 4; ++i) r[i] = (u32)((s64)x[2 * i] * y[2 * i] + (s64)x[2 * i + 1] * y[2 * i + 1]);
    return r;
}

/* nearbyint rounds in the current rounding mode without raising the inexact exception; under the
   default mode that is ties-to-even, so 2.5 becomes 2 and 3.5 becomes 4. The f32 forms above
   behave the same way. */
LANEWISE(f64x2_sqrt, v128_f64, 2, sqrt) LANEWISE(f64x2_ceil, v128_f64, 2, ceil)
LANEWISE(f64x2_floor, v128_f64, 2, floor) LANEWISE(f64x2_trunc, v128_f64, 2, trunc)
LANEWISE(f64x2_nearest, v128_f64, 2, nearbyint)
LANEWISE_MIN_MAX(f64x2, v128_f64)
static inline v128 f32x4_demote_f64x2_zero(v128 a) {
    v128_f64 x = (v128_f64)a;
    /* Lanes 0 and 1 are converted to f32 by C rounding, and lanes 2 and 3 of the result are zero. */
    return (v128)(v128_f32){(f32)x[0], (f32)x[1], 0, 0};
}
static inline v128 f64x2_promote_low_f32x4(v128 a) {
    /* Only lanes 0 and 1 are read. f64 holds every f32 value exactly, so promotion never rounds. */
    v128_f32 x = (v128_f32)a;
    return (v128)(v128_f64){x[0], x[1]};
}
static inline v128 i32x4_trunc_sat_f64x2_s_zero(v128 a) {
    v128_f64 x = (v128_f64)a;
    /* Each of the two low lanes saturates like the scalar conversion, with NaN giving 0, and lanes
       2 and 3 are zero. */
    return (v128)(v128_s32){i32_trunc_sat_s_f64_(x[0]), i32_trunc_sat_s_f64_(x[1]), 0, 0};
}
static inline v128 i32x4_trunc_sat_f64x2_u_zero(v128 a) {
    v128_f64 x = (v128_f64)a;
    /* The unsigned bounds apply here, and the results go straight into v128's own 32-bit lanes,
       with lanes 2 and 3 cleared. */
    return (v128){i32_trunc_sat_u_f64(x[0]), i32_trunc_sat_u_f64(x[1]), 0, 0};
}
static inline v128 f64x2_convert_low_i32x4_s(v128 a) {
    v128_s32 x = (v128_s32)a;
    /* The lanes are read through the signed 32-bit view, so 0xFFFFFFFF becomes -1.0. Every s32 is
       exact in f64. */
    return (v128)(v128_f64){x[0], x[1]};
}
/* Unlike the signed form, this reads v128's own 32-bit lanes directly rather than the s32 view.
   Every 32-bit integer converts to f64 exactly. */
static inline v128 f64x2_convert_low_i32x4_u(v128 a) { return (v128)(v128_f64){a[0], a[1]}; }

#endif
