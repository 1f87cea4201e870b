/*
 * Runs the inline operations of wasm_ops.h by name, one at a time, with operands and results
 * packed in OpValue records. wasm_op looks the name up in a table of adaptors, each of which
 * unpacks operands for one helper's signature and packs its result back. wasm_checked_load does
 * the same over a table of loads and checks each access with MEMCHECK against a size the caller
 * gives. Every entry point resolves the name before MODULE_ARM(), so an unknown name returns
 * OP_UNKNOWN. An armed call either finishes with module_disarm() and OP_DONE or returns OP_TRAPPED
 * from MODULE_ARM's block.
 */
#include "modules/tolva/runtime/wasm_ops_cases.h"

#include "modules/tolva/runtime/module_guard.h"
#include "modules/tolva/runtime/wasm_ops.h"

/* Pairs the name string that CASE stringizes from the helper's name with the adaptor that calls
   that helper. */
typedef struct OpCase {
    const char* name;
    void (*run)(const OpValue* x, OpValue* r);
} OpCase;

/* Copies a vector's 16 bytes out of an OpValue and back with memcpy, so the OpValue must span at
   least 16 bytes, whatever its alignment. */
static v128 vec_of(const OpValue* x) {
    v128 v;
    memcpy(&v, x, sizeof v);
    return v;
}
static void set_vec(OpValue* r, v128 v) { memcpy(r, &v, sizeof v); }
/* Scalar floats travel as bit patterns in lo: an f32 in the low 32 bits, an f64 in all 64. */
static f32 f32_of(const OpValue* x) { return f32_bits((u32)x->lo); }
static f64 f64_of(const OpValue* x) { return f64_bits(x->lo); }

/* An adaptor per kind of signature, named run_ and the helper's name. */
#define I32_2(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = fn((u32)x[0].lo, (u32)x[1].lo); }
/* Unlike the 32-bit adaptors, which cast lo to u32 and drop its upper half, these pass lo whole;
   both kinds store the result back into lo. */
#define I64_2(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = fn(x[0].lo, x[1].lo); }
#define F32_2(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = f32_to_bits(fn(f32_of(&x[0]), f32_of(&x[1]))); }
#define F64_2(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = f64_to_bits(fn(f64_of(&x[0]), f64_of(&x[1]))); }
/* The result is cast to the integer type before it is stored, so signed conversions arrive as bit
   patterns: i32_trunc_s_f32 of -1.5 stores 0xFFFFFFFF. */
#define FROM_F32(fn, to) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = (to)fn(f32_of(&x[0])); }
#define FROM_F64(fn, to) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = (to)fn(f64_of(&x[0])); }
#define V_1(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { set_vec(r, fn(vec_of(&x[0]))); }
#define V_2(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { set_vec(r, fn(vec_of(&x[0]), vec_of(&x[1]))); }
#define V_TO_I32(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { r->lo = fn(vec_of(&x[0])); }
/* The shift count comes from the second operand's lo, truncated to u32; the helper then masks it
   to the lane width. */
#define V_SHIFT(fn) \
    static void run_##fn(const OpValue* x, OpValue* r) { set_vec(r, fn(vec_of(&x[0]), (u32)x[1].lo)); }

/* Each entry defines run_ followed by the helper's name. The token pasted into the adaptor's name
   is not expanded, while the call in its body does expand the macros, such as i32_trunc_s_f32,
   that wrap signed conversions. */
I32_2(i32_div_s) I32_2(i32_div_u) I32_2(i32_rem_s) I32_2(i32_rem_u) I32_2(i32_rotl) I32_2(i32_rotr)
I64_2(i64_div_s) I64_2(i64_div_u) I64_2(i64_rem_s) I64_2(i64_rem_u) I64_2(i64_rotl) I64_2(i64_rotr)
F32_2(f32_min) F32_2(f32_max) F64_2(f64_min) F64_2(f64_max)
FROM_F32(i32_trunc_s_f32, u32) FROM_F32(i32_trunc_u_f32, u32) FROM_F64(i32_trunc_s_f64, u32)
FROM_F64(i32_trunc_u_f64, u32) FROM_F32(i64_trunc_s_f32, u64) FROM_F32(i64_trunc_u_f32, u64)
FROM_F64(i64_trunc_s_f64, u64) FROM_F64(i64_trunc_u_f64, u64)
FROM_F32(i32_trunc_sat_s_f32, u32) FROM_F32(i32_trunc_sat_u_f32, u32) FROM_F64(i32_trunc_sat_s_f64, u32)
FROM_F64(i32_trunc_sat_u_f64, u32) FROM_F32(i64_trunc_sat_s_f32, u64) FROM_F32(i64_trunc_sat_u_f32, u64)
FROM_F64(i64_trunc_sat_s_f64, u64) FROM_F64(i64_trunc_sat_u_f64, u64)
V_2(f32x4_min) V_2(f32x4_max) V_2(f64x2_min) V_2(f64x2_max) V_1(f32x4_nearest) V_1(f64x2_nearest)
V_1(i32x4_trunc_sat_f32x4_s) V_1(i32x4_trunc_sat_f32x4_u) V_1(i32x4_trunc_sat_f64x2_s_zero)
V_1(i32x4_trunc_sat_f64x2_u_zero) V_1(f64x2_convert_low_i32x4_u) V_1(f32x4_demote_f64x2_zero)
V_2(i8x16_narrow_i16x8_s) V_2(i8x16_narrow_i16x8_u) V_2(i16x8_narrow_i32x4_u)
V_2(i8x16_add_sat_s) V_2(i8x16_add_sat_u) V_2(i8x16_sub_sat_s) V_2(i8x16_sub_sat_u) V_2(i16x8_add_sat_s)
V_2(i8x16_min_s) V_2(i8x16_max_u) V_2(i8x16_avgr_u) V_2(i16x8_avgr_u) V_2(i16x8_q15mulr_sat_s)
V_2(i32x4_dot_i16x8_s) V_2(i8x16_swizzle) V_2(i16x8_extmul_high_i8x16_s) V_2(i64x2_extmul_low_i32x4_u)
V_1(i8x16_abs) V_1(i16x8_neg) V_1(i64x2_abs) V_1(i8x16_popcnt) V_1(i16x8_extend_high_i8x16_s)
V_1(i32x4_extend_low_i16x8_u) V_1(i16x8_extadd_pairwise_i8x16_s)
V_TO_I32(i8x16_bitmask) V_TO_I32(i16x8_bitmask) V_TO_I32(i64x2_bitmask) V_TO_I32(i8x16_all_true)
V_TO_I32(i64x2_all_true)
V_SHIFT(i8x16_shl) V_SHIFT(i8x16_shr_s) V_SHIFT(i8x16_shr_u) V_SHIFT(i16x8_shr_s)

#define CASE(fn) {#fn, run_##fn}
static const OpCase cases[] = {
    CASE(i32_div_s), CASE(i32_div_u), CASE(i32_rem_s), CASE(i32_rem_u), CASE(i32_rotl), CASE(i32_rotr),
    CASE(i64_div_s), CASE(i64_div_u), CASE(i64_rem_s), CASE(i64_rem_u), CASE(i64_rotl), CASE(i64_rotr),
    CASE(f32_min), CASE(f32_max), CASE(f64_min), CASE(f64_max),
    CASE(i32_trunc_s_f32), CASE(i32_trunc_u_f32), CASE(i32_trunc_s_f64), CASE(i32_trunc_u_f64),
    CASE(i64_trunc_s_f32), CASE(i64_trunc_u_f32), CASE(i64_trunc_s_f64), CASE(i64_trunc_u_f64),
    CASE(i32_trunc_sat_s_f32), CASE(i32_trunc_sat_u_f32), CASE(i32_trunc_sat_s_f64), CASE(i32_trunc_sat_u_f64),
    CASE(i64_trunc_sat_s_f32), CASE(i64_trunc_sat_u_f32), CASE(i64_trunc_sat_s_f64), CASE(i64_trunc_sat_u_f64),
    CASE(f32x4_min), CASE(f32x4_max), CASE(f64x2_min), CASE(f64x2_max), CASE(f32x4_nearest), CASE(f64x2_nearest),
    CASE(i32x4_trunc_sat_f32x4_s), CASE(i32x4_trunc_sat_f32x4_u), CASE(i32x4_trunc_sat_f64x2_s_zero),
    CASE(i32x4_trunc_sat_f64x2_u_zero), CASE(f64x2_convert_low_i32x4_u), CASE(f32x4_demote_f64x2_zero),
    CASE(i8x16_narrow_i16x8_s), CASE(i8x16_narrow_i16x8_u), CASE(i16x8_narrow_i32x4_u),
    CASE(i8x16_add_sat_s), CASE(i8x16_add_sat_u), CASE(i8x16_sub_sat_s), CASE(i8x16_sub_sat_u),
    CASE(i16x8_add_sat_s), CASE(i8x16_min_s), CASE(i8x16_max_u), CASE(i8x16_avgr_u), CASE(i16x8_avgr_u),
    CASE(i16x8_q15mulr_sat_s), CASE(i32x4_dot_i16x8_s), CASE(i8x16_swizzle), CASE(i16x8_extmul_high_i8x16_s),
    CASE(i64x2_extmul_low_i32x4_u), CASE(i8x16_abs), CASE(i16x8_neg), CASE(i64x2_abs), CASE(i8x16_popcnt),
    CASE(i16x8_extend_high_i8x16_s), CASE(i32x4_extend_low_i16x8_u), CASE(i16x8_extadd_pairwise_i8x16_s),
    CASE(i8x16_bitmask), CASE(i16x8_bitmask), CASE(i64x2_bitmask), CASE(i8x16_all_true), CASE(i64x2_all_true),
    CASE(i8x16_shl), CASE(i8x16_shr_s), CASE(i8x16_shr_u), CASE(i16x8_shr_s),
};

/* A linear search with strcmp in which the first match wins. It returns NULL for a name missing
   from cases, and name must not be NULL. */
static const OpCase* find_op(const char* name) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        if (strcmp(cases[i].name, name) == 0) return &cases[i];
    return NULL;
}

/* Any trap the helper raises, such as a zero divisor or an out-of-range conversion, comes back as
   OP_TRAPPED. result is written only once the helper returns, since each adaptor stores after the
   call. */
uint32_t wasm_op(const char* name, const OpValue* operands, OpValue* result) {
    const OpCase* const found = find_op(name);
    if (!found) return OP_UNKNOWN;
    MODULE_ARM() { return OP_TRAPPED; }
    found->run(operands, result);
    module_disarm();
    return OP_DONE;
}

/* width counts the bytes the load reads, which for the widened and splat loads is less than the
   16-byte result: ld_8x8_s reads 8 and ld_splat16 reads 2. */
typedef struct LoadCase {
    const char* name;
    unsigned width;
    void (*run)(const u8* mb, u64 a, OpValue* r);
} LoadCase;

#define SCALAR_LOAD(fn) \
    static void load_##fn(const u8* mb, u64 a, OpValue* r) { r->lo = fn(mb, a); }
#define VECTOR_LOAD(fn) \
    static void load_##fn(const u8* mb, u64 a, OpValue* r) { set_vec(r, fn(mb, a)); }
SCALAR_LOAD(ld_u8) SCALAR_LOAD(ld_u16) SCALAR_LOAD(ld_u32) SCALAR_LOAD(ld_u64)
VECTOR_LOAD(ld_v128) VECTOR_LOAD(ld_8x8_s) VECTOR_LOAD(ld_16x4_u) VECTOR_LOAD(ld_32x2_s) VECTOR_LOAD(ld_splat16)
VECTOR_LOAD(ld_zero32)

#define LOAD(fn, width) {#fn, width, load_##fn}
static const LoadCase loads[] = {
    LOAD(ld_u8, 1), LOAD(ld_u16, 2), LOAD(ld_u32, 4), LOAD(ld_u64, 8), LOAD(ld_v128, 16), LOAD(ld_8x8_s, 8),
    LOAD(ld_16x4_u, 8), LOAD(ld_32x2_s, 8), LOAD(ld_splat16, 2), LOAD(ld_zero32, 4),
};

static const LoadCase* find_load(const char* name) {
    for (size_t i = 0; i < sizeof loads / sizeof loads[0]; ++i)
        if (strcmp(loads[i].name, name) == 0) return &loads[i];
    return NULL;
}

uint32_t wasm_checked_load(const char* name, const uint8_t* memory, uint64_t size, uint64_t address,
                           OpValue* result) {
    const LoadCase* const found = find_load(name);
    if (!found) return OP_UNKNOWN;
    /* The local must be named ms because MEMCHECK refers to that name. The check runs after
       arming, so its out-of-bounds trap becomes OP_TRAPPED: with size 16, ld_u64 at address 8
       passes and at address 9 traps. */
    const u64 ms = size;
    MODULE_ARM() { return OP_TRAPPED; }
    MEMCHECK(address, found->width);
    found->run(memory, address, result);
    module_disarm();
    return OP_DONE;
}

/* Stores 32-bit lane 3 as 4 bytes at address, then loads the last two of those bytes into 16-bit
   lane 0 and writes the vector back. Both checks test the same end, address + 4, so the second
   passes whenever the first does, and a trap always comes before any byte is stored. */
uint32_t wasm_checked_lanes(uint8_t* memory, uint64_t size, uint64_t address, OpValue* vector) {
    const u64 ms = size;
    MODULE_ARM() { return OP_TRAPPED; }
    v128 v = vec_of(vector);
    MEMCHECK(address, 4);
    st_lane32(memory, address, v, 3);
    MEMCHECK(address + 2, 2);
    v = ld_lane16(memory, address + 2, v, 0);
    set_vec(vector, v);
    module_disarm();
    return OP_DONE;
}
