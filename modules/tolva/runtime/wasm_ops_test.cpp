// The helpers of wasm_ops.h against what the WebAssembly instructions of
// their names give, written out here by hand; the ones that trap run under
// the trap guard, and the loads as the bounds-checked form checks them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "modules/tolva/runtime/wasm_ops_cases.h"

namespace {

// Returns the raw bits of a float in the low 32 bits of a 64-bit word, so a case can name a float
// operand or result by its exact pattern. Copying through memcpy avoids reading a float through an
// integer pointer.
uint64_t f32(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
uint64_t f64(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
// Packs the listed values into the 16 bytes of an OpValue with the first value in the lowest
// bytes, which the header names lane 0. For example, lanes<uint32_t>({1, 2}) gives lanes 1, 2, 0,
// 0. A caller lists at most 16 / sizeof(Lane) values.
template <class Lane>
OpValue lanes(std::initializer_list<Lane> values) {
    OpValue v{0, 0};
    // Zero-initialised so that unlisted lanes read as 0. Many cases depend on this, such as the
    // narrows whose second operand lists a single lane.
    Lane all[16 / sizeof(Lane)] = {};
    size_t i = 0;
    for (Lane x : values) all[i++] = x;
    std::memcpy(&v, all, 16);
    return v;
}
// A scalar sits in lo with hi zero, which is how matches() expects every scalar result to come
// back.
OpValue scalar(uint64_t x) { return {x, 0}; }

constexpr float kNaN32 = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN64 = std::numeric_limits<double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Any NaN: WebAssembly leaves its bits open.
constexpr uint64_t kAnyNaN32 = ~0ull - 1, kAnyNaN64 = ~0ull - 2;

// One call of a helper by name. An empty result means the call must trap.
struct Case {
    const char* op;
    std::vector<OpValue> operands;
    std::optional<OpValue> result;  // none: it traps
};

Case traps(const char* op, std::vector<OpValue> operands) { return {op, std::move(operands), std::nullopt}; }
Case gives(const char* op, std::vector<OpValue> operands, OpValue result) { return {op, std::move(operands), result}; }
// Lets a scalar result be written as a plain integer; it is wrapped into lo with hi set to zero.
Case gives(const char* op, std::vector<OpValue> operands, uint64_t result) {
    return {op, std::move(operands), scalar(result)};
}

// The sentinels kAnyNaN32 and kAnyNaN64 in want.lo accept any NaN in the low 32 or 64 bits of the
// result and ignore hi. Any other expectation must match all 128 bits exactly.
bool matches(const OpValue& want, const OpValue& got) {
    if (want.lo == kAnyNaN32)
        return std::isnan([&] {
            float f;
            // Only the low 32 bits are tested for an f32 NaN, so the upper half of lo is left
            // unchecked.
            uint32_t b = uint32_t(got.lo);
            std::memcpy(&f, &b, 4);
            return f;
        }());
    if (want.lo == kAnyNaN64)
        return std::isnan([&] {
            double d;
            std::memcpy(&d, &got.lo, 8);
            return d;
        }());
    return want.lo == got.lo && want.hi == got.hi;
}

// Runs every case through wasm_op. An unknown name stops the test, so a misspelt helper cannot
// pass by doing nothing. A trap case needs OP_TRAPPED; any other case needs OP_DONE and a matching
// value. The ASSERTs return from check() at the first failure, so the cases after it do not run.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Many cases share this loop, so each failure is labelled with the helper's name.
        SCOPED_TRACE(c.op);
        // Zeroed first, so a helper that writes only lo leaves hi at 0, and a scalar expectation
        // (hi 0) can still match all 128 bits.
        OpValue got{0, 0};
        // No operand count is passed; the helper's name alone decides how many operands it reads.
        const uint32_t status = wasm_op(c.op, c.operands.data(), &got);
        ASSERT_NE(status, uint32_t(OP_UNKNOWN));
        if (!c.result) {
            EXPECT_EQ(status, uint32_t(OP_TRAPPED)) << "gives " << std::hex << got.lo;
            continue;
        }
        ASSERT_EQ(status, uint32_t(OP_DONE)) << "traps";
        EXPECT_TRUE(matches(*c.result, got))
            << std::hex << "0x" << got.hi << "_" << got.lo << " where 0x" << c.result->hi << "_" << c.result->lo;
    }
}

// The bit patterns of INT32_MIN and of -1 as 32-bit values, zero-extended into 64 bits, and of
// INT64_MIN.
const uint64_t kMin32 = 0x80000000u, kMinus1 = 0xffffffffu, kMin64 = 0x8000000000000000ull;

// Signed division traps on a zero divisor and on MIN / -1, whose quotient 2^31 does not fit. The
// matching rem_s gives 0 instead of trapping. Quotients truncate toward zero: -7 / 2 = -3 with
// remainder -1, taking the dividend's sign, and 7 / -2 = -3 with remainder 1.
TEST(WasmOps, IntegerDivisionTrapsOnZeroAndOverflowOnly) {
    check({
        traps("i32_div_s", {scalar(kMin32), scalar(kMinus1)}),
        traps("i32_div_s", {scalar(7), scalar(0)}),
        gives("i32_div_s", {scalar(uint32_t(-7)), scalar(2)}, uint32_t(-3)),
        gives("i32_div_s", {scalar(7), scalar(uint32_t(-2))}, uint32_t(-3)),
        gives("i32_div_s", {scalar(kMin32), scalar(1)}, kMin32),
        gives("i32_rem_s", {scalar(kMin32), scalar(kMinus1)}, 0),
        gives("i32_rem_s", {scalar(uint32_t(-7)), scalar(2)}, uint32_t(-1)),
        gives("i32_rem_s", {scalar(7), scalar(uint32_t(-2))}, 1),
        traps("i32_rem_s", {scalar(7), scalar(0)}),
        gives("i32_div_u", {scalar(kMinus1), scalar(2)}, 0x7fffffffu),
        traps("i32_div_u", {scalar(1), scalar(0)}),
        gives("i32_rem_u", {scalar(kMinus1), scalar(10)}, 5),
        traps("i32_rem_u", {scalar(1), scalar(0)}),
        traps("i64_div_s", {scalar(kMin64), scalar(~0ull)}),
        gives("i64_rem_s", {scalar(kMin64), scalar(~0ull)}, 0),
        gives("i64_div_s", {scalar(uint64_t(-9)), scalar(4)}, uint64_t(-2)),
        traps("i64_div_u", {scalar(1), scalar(0)}),
        traps("i64_rem_u", {scalar(1), scalar(0)}),
        gives("i64_rem_u", {scalar(~0ull), scalar(10)}, 5),
    });
}

// A count of 33 acts as 1, so 0x80000001 rotl 1 gives 0x00000003. A count of 0xffffffff is 31 mod
// 32, the same as rotl 1, so 0x12345678 gives 0x2468acf0. For i64, rotr by 65 is rotr 1, taking 3
// to 0x8000000000000001.
TEST(WasmOps, RotationsTakeTheirCountModuloTheWidth) {
    check({
        gives("i32_rotl", {scalar(0x80000001u), scalar(0)}, 0x80000001u),
        gives("i32_rotl", {scalar(0x80000001u), scalar(32)}, 0x80000001u),
        gives("i32_rotl", {scalar(0x80000001u), scalar(1)}, 0x00000003u),
        gives("i32_rotl", {scalar(0x80000001u), scalar(33)}, 0x00000003u),
        gives("i32_rotr", {scalar(0x00000003u), scalar(1)}, 0x80000001u),
        gives("i32_rotr", {scalar(0x12345678u), scalar(kMinus1)}, 0x2468acf0u),
        gives("i64_rotl", {scalar(kMin64 | 1), scalar(64)}, kMin64 | 1),
        gives("i64_rotl", {scalar(kMin64 | 1), scalar(1)}, 3),
        gives("i64_rotr", {scalar(3), scalar(65)}, kMin64 | 1),
    });
}

// -0 counts as smaller than +0 in either operand order. A NaN on either side wins, even against
// infinity. Its bits are left open, so those results use the any-NaN sentinels.
TEST(WasmOps, MinimumAndMaximumOrderZerosAndPropagateNaN) {
    check({
        gives("f32_min", {scalar(f32(-0.0f)), scalar(f32(0.0f))}, f32(-0.0f)),
        gives("f32_min", {scalar(f32(0.0f)), scalar(f32(-0.0f))}, f32(-0.0f)),
        gives("f32_max", {scalar(f32(-0.0f)), scalar(f32(0.0f))}, f32(0.0f)),
        gives("f32_max", {scalar(f32(0.0f)), scalar(f32(-0.0f))}, f32(0.0f)),
        gives("f32_min", {scalar(f32(kNaN32)), scalar(f32(1.0f))}, kAnyNaN32),
        gives("f32_min", {scalar(f32(1.0f)), scalar(f32(kNaN32))}, kAnyNaN32),
        gives("f32_max", {scalar(f32(kInf)), scalar(f32(kNaN32))}, kAnyNaN32),
        gives("f32_min", {scalar(f32(-kInf)), scalar(f32(1.0f))}, f32(-kInf)),
        gives("f32_max", {scalar(f32(-1.0f)), scalar(f32(-2.0f))}, f32(-1.0f)),
        gives("f64_min", {scalar(f64(0.0)), scalar(f64(-0.0))}, f64(-0.0)),
        gives("f64_max", {scalar(f64(-0.0)), scalar(f64(0.0))}, f64(0.0)),
        gives("f64_max", {scalar(f64(kNaN64)), scalar(f64(0.0))}, kAnyNaN64),
        gives("f32x4_min", {lanes<float>({-0.0f, 0.0f, 1.0f, -kInf}), lanes<float>({0.0f, -0.0f, 2.0f, 1.0f})},
              lanes<float>({-0.0f, -0.0f, 1.0f, -kInf})),
        gives("f32x4_max", {lanes<float>({-0.0f, 0.0f, 1.0f, 3.0f}), lanes<float>({0.0f, -0.0f, 2.0f, -kInf})},
              lanes<float>({0.0f, 0.0f, 2.0f, 3.0f})),
        gives("f64x2_min", {lanes<double>({-0.0, 5.0}), lanes<double>({0.0, -kInf})}, lanes<double>({-0.0, -kInf})),
        gives("f64x2_max", {lanes<double>({-0.0, 5.0}), lanes<double>({0.0, 4.0})}, lanes<double>({0.0, 5.0})),
    });
}

// The any-NaN sentinel only checks scalar low bits, so lane NaNs are read back as four floats
// here. Lanes 0, 1 and 3 hold a NaN on one side; lane 2 pairs -0 with +0.
TEST(WasmOps, LaneWiseMinimumAndMaximumPropagateNaN) {
    for (const char* op : {"f32x4_min", "f32x4_max"}) {
        SCOPED_TRACE(op);
        const OpValue operands[2] = {lanes<float>({kNaN32, 1.0f, -0.0f, kNaN32}),
                                     lanes<float>({1.0f, kNaN32, 0.0f, 2.0f})};
        OpValue got{0, 0};
        ASSERT_EQ(wasm_op(op, operands, &got), uint32_t(OP_DONE));
        float r[4];
        std::memcpy(r, &got, 16);
        EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]) && std::isnan(r[3]));
        EXPECT_EQ(std::signbit(r[2]), std::string(op) == "f32x4_min");  // -0 is the smaller zero
    }
}

// A value traps when its truncation falls outside the target range. Near 2^31 floats are 128
// apart, so 2147483520 is the largest float below 2^31 and gives 0x7fffff80, while 2^31 itself
// traps. -2^31 fits exactly, but the next float down, -2^31 - 256, traps. -0.9 truncates to 0 even
// for unsigned targets, while -1.0 traps. For f64, 2147483647.9 truncates to INT32_MAX and
// -2147483648.9 to INT32_MIN.
TEST(WasmOps, TruncationsTrapOnNaNAndOutsideTheirRange) {
    check({
        gives("i32_trunc_s_f32", {scalar(f32(2147483520.0f))}, 0x7fffff80u),
        traps("i32_trunc_s_f32", {scalar(f32(2147483648.0f))}),
        gives("i32_trunc_s_f32", {scalar(f32(-2147483648.0f))}, kMin32),
        traps("i32_trunc_s_f32", {scalar(f32(-2147483904.0f))}),
        traps("i32_trunc_s_f32", {scalar(f32(kNaN32))}),
        traps("i32_trunc_s_f32", {scalar(f32(-kInf))}),
        gives("i32_trunc_s_f32", {scalar(f32(-0.9f))}, 0),
        gives("i32_trunc_u_f32", {scalar(f32(-0.9f))}, 0),
        traps("i32_trunc_u_f32", {scalar(f32(-1.0f))}),
        gives("i32_trunc_u_f32", {scalar(f32(4294967040.0f))}, 0xffffff00u),
        traps("i32_trunc_u_f32", {scalar(f32(4294967296.0f))}),
        gives("i32_trunc_s_f64", {scalar(f64(2147483647.9))}, 0x7fffffffu),
        traps("i32_trunc_s_f64", {scalar(f64(2147483648.0))}),
        gives("i32_trunc_s_f64", {scalar(f64(-2147483648.9))}, kMin32),
        traps("i32_trunc_s_f64", {scalar(f64(-2147483649.0))}),
        gives("i32_trunc_u_f64", {scalar(f64(4294967295.9))}, 0xffffffffu),
        traps("i32_trunc_u_f64", {scalar(f64(4294967296.0))}),
        traps("i32_trunc_u_f64", {scalar(f64(kNaN64))}),
        gives("i64_trunc_s_f32", {scalar(f32(9223371487098961920.0f))}, 0x7fffff8000000000ull),
        traps("i64_trunc_s_f32", {scalar(f32(9223372036854775808.0f))}),
        gives("i64_trunc_s_f32", {scalar(f32(-9223372036854775808.0f))}, kMin64),
        gives("i64_trunc_u_f32", {scalar(f32(18446742974197923840.0f))}, 0xffffff0000000000ull),
        traps("i64_trunc_u_f32", {scalar(f32(18446744073709551616.0f))}),
        gives("i64_trunc_s_f64", {scalar(f64(-9223372036854775808.0))}, kMin64),
        traps("i64_trunc_s_f64", {scalar(f64(-9223372036854777856.0))}),
        gives("i64_trunc_u_f64", {scalar(f64(18446744073709549568.0))}, 0xfffffffffffff800ull),
        traps("i64_trunc_u_f64", {scalar(f64(18446744073709551616.0))}),
    });
}

// NaN gives 0, and values beyond the range clamp to its nearest bound; -7.9 truncates to -7. The
// f64x2 _zero forms fill only result lanes 0 and 1 and zero lanes 2 and 3.
TEST(WasmOps, SaturatingTruncationsClampAndGiveZeroForNaN) {
    check({
        gives("i32_trunc_sat_s_f32", {scalar(f32(kNaN32))}, 0),
        gives("i32_trunc_sat_s_f32", {scalar(f32(1e10f))}, 0x7fffffffu),
        gives("i32_trunc_sat_s_f32", {scalar(f32(-1e10f))}, kMin32),
        gives("i32_trunc_sat_s_f32", {scalar(f32(-kInf))}, kMin32),
        gives("i32_trunc_sat_s_f32", {scalar(f32(-2147483648.0f))}, kMin32),
        gives("i32_trunc_sat_s_f32", {scalar(f32(-7.9f))}, uint32_t(-7)),
        gives("i32_trunc_sat_u_f32", {scalar(f32(-5.0f))}, 0),
        gives("i32_trunc_sat_u_f32", {scalar(f32(5e9f))}, 0xffffffffu),
        gives("i32_trunc_sat_u_f32", {scalar(f32(kNaN32))}, 0),
        gives("i32_trunc_sat_s_f64", {scalar(f64(2147483647.5))}, 0x7fffffffu),
        gives("i32_trunc_sat_u_f64", {scalar(f64(4294967295.5))}, 0xffffffffu),
        gives("i64_trunc_sat_s_f32", {scalar(f32(kInf))}, 0x7fffffffffffffffull),
        gives("i64_trunc_sat_u_f32", {scalar(f32(-kInf))}, 0),
        gives("i64_trunc_sat_s_f64", {scalar(f64(-1e300))}, kMin64),
        gives("i64_trunc_sat_u_f64", {scalar(f64(1e20))}, ~0ull),
        gives("i64_trunc_sat_u_f64", {scalar(f64(-1.0))}, 0),
        gives("i64_trunc_sat_s_f64", {scalar(f64(kNaN64))}, 0),
        gives("i32x4_trunc_sat_f32x4_s", {lanes<float>({kNaN32, 3e9f, -3e9f, -1.5f})},
              lanes<int32_t>({0, INT32_MAX, INT32_MIN, -1})),
        gives("i32x4_trunc_sat_f32x4_u", {lanes<float>({kNaN32, 5e9f, -3.0f, 1.5f})},
              lanes<uint32_t>({0, 0xffffffffu, 0, 1})),
        gives("i32x4_trunc_sat_f64x2_s_zero", {lanes<double>({-3e9, 2.5})}, lanes<int32_t>({INT32_MIN, 2, 0, 0})),
        gives("i32x4_trunc_sat_f64x2_u_zero", {lanes<double>({-1.0, 5e9})}, lanes<uint32_t>({0, 0xffffffffu, 0, 0})),
    });
}

// convert_low reads only lanes 0 and 1, so the two 7s are ignored, and it reads them unsigned, so
// 0xffffffff becomes 4294967295.0 rather than -1. Demotion overflows 1e300 to infinity and zeroes
// the upper lanes. In nearest, -0.4 rounds to -0.0 and keeps its sign.
TEST(WasmOps, LaneConversionsAndRounding) {
    check({
        gives("f64x2_convert_low_i32x4_u", {lanes<uint32_t>({0xffffffffu, 1, 7, 7})},
              lanes<double>({4294967295.0, 1.0})),
        gives("f32x4_demote_f64x2_zero", {lanes<double>({1e300, 0.1})}, lanes<float>({kInf, 0.1f, 0.0f, 0.0f})),
        // Halves to even.
        gives("f32x4_nearest", {lanes<float>({0.5f, 1.5f, -2.5f, -0.4f})}, lanes<float>({0.0f, 2.0f, -2.0f, -0.0f})),
        gives("f64x2_nearest", {lanes<double>({2.5, -3.5})}, lanes<double>({2.0, -4.0})),
    });
}

// The first operand narrows into the low half of the result and the second into the high half; the
// second operand's -1 lands in lane 8. The signed narrow saturates 300 and 128 to 127, and -300
// and -129 to -128. The unsigned narrows read signed input: -5 gives 0, while 300 and 256 give
// 255.
TEST(WasmOps, NarrowLanesSaturateAndWrapAsTheirInstructions) {
    // avgr_u rounds up without overflow, so (255 + 254 + 1) / 2 = 255. q15mulr shifts (a*b +
    // 16384) right by 15: -32768 * -32768 gives 32768, which saturates to 32767; 16384^2 gives
    // 8192; -32768 * 32767 gives -32767. dot adds pairs, so 2 * 2^30 wraps to 0x80000000, and 2*4
    // + 3*(-5) = -7. abs and neg of the minimum wrap back to it. A swizzle index of 16 or more
    // gives 0. extadd gives -128 + -128 = -256.
    check({
        gives("i8x16_narrow_i16x8_s", {lanes<int16_t>({300, -300, 5, -128, 127, 128, -129, 0}), lanes<int16_t>({-1})},
              lanes<int8_t>({127, -128, 5, -128, 127, 127, -128, 0, -1})),
        gives("i8x16_narrow_i16x8_u", {lanes<int16_t>({-5, 300, 255, 128}), lanes<int16_t>({256})},
              lanes<uint8_t>({0, 255, 255, 128, 0, 0, 0, 0, 255})),
        gives("i16x8_narrow_i32x4_u", {lanes<int32_t>({-1, 70000, 65535, 3}), lanes<int32_t>({0})},
              lanes<uint16_t>({0, 65535, 65535, 3})),
        gives("i8x16_add_sat_s", {lanes<int8_t>({120, -120, 1}), lanes<int8_t>({10, -10, 1})},
              lanes<int8_t>({127, -128, 2})),
        gives("i8x16_add_sat_u", {lanes<uint8_t>({250, 1}), lanes<uint8_t>({10, 1})}, lanes<uint8_t>({255, 2})),
        gives("i8x16_sub_sat_s", {lanes<int8_t>({-120, 100}), lanes<int8_t>({10, -100})}, lanes<int8_t>({-128, 127})),
        gives("i8x16_sub_sat_u", {lanes<uint8_t>({5, 10}), lanes<uint8_t>({10, 5})}, lanes<uint8_t>({0, 5})),
        gives("i16x8_add_sat_s", {lanes<int16_t>({32000, -32000}), lanes<int16_t>({1000, -1000})},
              lanes<int16_t>({32767, -32768})),
        gives("i8x16_min_s", {lanes<int8_t>({-1, 5}), lanes<int8_t>({1, -5})}, lanes<int8_t>({-1, -5})),
        gives("i8x16_max_u", {lanes<uint8_t>({255, 5}), lanes<uint8_t>({1, 6})}, lanes<uint8_t>({255, 6})),
        gives("i8x16_avgr_u", {lanes<uint8_t>({255, 0, 1}), lanes<uint8_t>({254, 1, 2})}, lanes<uint8_t>({255, 1, 2})),
        gives("i16x8_avgr_u", {lanes<uint16_t>({65535, 3}), lanes<uint16_t>({65535, 4})}, lanes<uint16_t>({65535, 4})),
        gives("i16x8_q15mulr_sat_s",
              {lanes<int16_t>({-32768, 16384, -32768, 1}), lanes<int16_t>({-32768, 16384, 32767, 1})},
              lanes<int16_t>({32767, 8192, -32767, 0})),
        gives("i32x4_dot_i16x8_s", {lanes<int16_t>({-32768, -32768, 2, 3}), lanes<int16_t>({-32768, -32768, 4, -5})},
              lanes<uint32_t>({0x80000000u, uint32_t(-7), 0, 0})),
        gives("i8x16_abs", {lanes<int8_t>({-128, -5, 5, 0})}, lanes<int8_t>({-128, 5, 5, 0})),
        gives("i16x8_neg", {lanes<int16_t>({-32768, 7})}, lanes<int16_t>({-32768, -7})),
        gives("i64x2_abs", {lanes<int64_t>({INT64_MIN, -3})}, lanes<int64_t>({INT64_MIN, 3})),
        gives("i8x16_popcnt", {lanes<uint8_t>({0xff, 0x81, 0})}, lanes<uint8_t>({8, 2, 0})),
        gives("i8x16_swizzle",
              {lanes<uint8_t>({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}),
               lanes<uint8_t>({15, 0, 16, 255, 3})},
              lanes<uint8_t>({25, 10, 0, 0, 13, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10})),
        gives("i16x8_extmul_high_i8x16_s",
              {lanes<int8_t>({0, 0, 0, 0, 0, 0, 0, 0, -128, -1}), lanes<int8_t>({0, 0, 0, 0, 0, 0, 0, 0, 127, -1})},
              lanes<int16_t>({-16256, 1})),
        gives("i64x2_extmul_low_i32x4_u", {lanes<uint32_t>({0xffffffffu, 2}), lanes<uint32_t>({0xffffffffu, 3})},
              lanes<uint64_t>({0xfffffffe00000001ull, 6})),
        gives("i16x8_extend_high_i8x16_s", {lanes<int8_t>({1, 1, 1, 1, 1, 1, 1, 1, -1, -128})},
              lanes<int16_t>({-1, -128})),
        gives("i32x4_extend_low_i16x8_u", {lanes<uint16_t>({65535, 1})}, lanes<uint32_t>({65535, 1})),
        gives("i16x8_extadd_pairwise_i8x16_s", {lanes<int8_t>({-128, -128, 127, 127})}, lanes<int16_t>({-256, 254})),
    });
}

// bitmask gathers the top bit of each lane, with lane 0 in bit 0. Lanes 0 and 15 give 0x8001, and
// i16 lanes 1 and 3 give 0xa. all_true gives 0 if any lane is zero; a 64-bit lane whose low 32
// bits are zero still counts as true.
TEST(WasmOps, LaneMasksAndShiftCounts) {
    // Shift counts are taken mod the lane width. An i8 shl by 9 shifts by 1 and drops the top bit
    // of 0x81, giving 0x02. shr_u by 8 shifts by 0, and an i16 shr_s by 17 shifts by 1, copying
    // the sign bit (0x8000 becomes 0xc000).
    check({
        gives("i8x16_bitmask", {lanes<uint8_t>({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff})}, 0x8001),
        gives("i16x8_bitmask", {lanes<uint16_t>({0, 0x8000, 0x7fff, 0x8001})}, 0xa),
        gives("i64x2_bitmask", {lanes<uint64_t>({kMin64, 1})}, 1),
        gives("i8x16_all_true", {lanes<uint8_t>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}, 1),
        gives("i8x16_all_true", {lanes<uint8_t>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0})}, 0),
        gives("i64x2_all_true", {lanes<uint64_t>({kMin64, 0x100000000ull})}, 1),
        gives("i8x16_shl", {lanes<uint8_t>({1, 0x81}), scalar(9)}, lanes<uint8_t>({2, 2})),
        gives("i8x16_shr_s", {lanes<uint8_t>({0x80, 0x40}), scalar(1)}, lanes<uint8_t>({0xc0, 0x20})),
        gives("i8x16_shr_u", {lanes<uint8_t>({0x80, 0x40}), scalar(8)}, lanes<uint8_t>({0x80, 0x40})),
        gives("i16x8_shr_s", {lanes<uint16_t>({0x8000, 0x4000}), scalar(17)}, lanes<uint16_t>({0xc000, 0x2000})),
    });
}

// The bounds-checked form checks every access against the memory's size
// before it; the guard-region form leaves that to the guard.
TEST(WasmOps, CheckedLoadsTrapPastTheMemoryOnly) {
    // Byte i holds 0x80 + i, so every expected value follows from its address. For example, ld_u32
    // at 1 reads 0x81..0x84 lowest first, giving 0x84838281.
    std::vector<uint8_t> memory(64);
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(0x80 + i);
    struct Load {
        const char* helper;
        uint64_t address;
        std::optional<OpValue> result;
    };
    // A load traps once address + width passes 64. ld_u32 at 60 reads bytes 60..63, but at 61 it
    // would reach byte 64. ld_32x2_s needs 8 bytes, so 57 traps. The two huge addresses need more
    // than 32 bits when the width is added. ld_8x8_s sign-extends 0x80 to -128, and ld_splat16 at
    // 62 repeats 0xbfbe.
    const std::vector<Load> loads = {
        {"ld_u32", 1, scalar(0x84838281u)},
        {"ld_u32", 60, scalar(0xbfbebdbcu)},
        {"ld_u32", 61, std::nullopt},
        {"ld_u64", 56, scalar(0xbfbebdbcbbbab9b8ull)},
        {"ld_u64", 57, std::nullopt},
        {"ld_u8", 63, scalar(0xbf)},
        {"ld_u8", 64, std::nullopt},
        {"ld_u16", 0xffffffffull, std::nullopt},
        {"ld_u32", 0xffffffffull + 0xffffffffull, std::nullopt},
        {"ld_v128", 48, lanes<uint32_t>({0xb3b2b1b0u, 0xb7b6b5b4u, 0xbbbab9b8u, 0xbfbebdbcu})},
        {"ld_v128", 49, std::nullopt},
        {"ld_8x8_s", 0, lanes<int16_t>({-128, -127, -126, -125, -124, -123, -122, -121})},
        {"ld_16x4_u", 0, lanes<uint32_t>({0x8180u, 0x8382u, 0x8584u, 0x8786u})},
        {"ld_32x2_s", 0, lanes<int64_t>({int32_t(0x83828180u), int32_t(0x87868584u)})},
        {"ld_32x2_s", 57, std::nullopt},
        {"ld_splat16", 62, lanes<uint16_t>({0xbfbe, 0xbfbe, 0xbfbe, 0xbfbe, 0xbfbe, 0xbfbe, 0xbfbe, 0xbfbe})},
        {"ld_zero32", 4, lanes<uint32_t>({0x87868584u, 0, 0, 0})},
    };
    // The same status rules as check(), but through the bounds-checked load with this memory and
    // each address.
    for (const Load& load : loads) {
        SCOPED_TRACE(std::string(load.helper) + " at " + std::to_string(load.address));
        OpValue got{0, 0};
        const uint32_t status = wasm_checked_load(load.helper, memory.data(), memory.size(), load.address, &got);
        ASSERT_NE(status, uint32_t(OP_UNKNOWN));
        if (!load.result) {
            EXPECT_EQ(status, uint32_t(OP_TRAPPED));
            continue;
        }
        ASSERT_EQ(status, uint32_t(OP_DONE));
        EXPECT_TRUE(matches(*load.result, got)) << std::hex << got.hi << "_" << got.lo;
    }

    // Lane 3, 0xdeadbeef, is stored at bytes 10..13 lowest first, so byte 10 becomes 0xef and byte
    // 13 becomes 0xde. The 16-bit load from 12 then reads 0xbe, 0xde... no: it reads the stored
    // 0xad and 0xde, giving 0xdead in lane 0 while the other lanes keep their values.
    OpValue v = lanes<uint32_t>({1, 2, 3, 0xdeadbeefu});
    ASSERT_EQ(wasm_checked_lanes(memory.data(), memory.size(), 10, &v), uint32_t(OP_DONE));
    EXPECT_EQ(memory[10], 0xef);
    EXPECT_EQ(memory[13], 0xde);
    EXPECT_TRUE(matches(lanes<uint32_t>({0xdeadu, 2, 3, 0xdeadbeefu}), v));
    // At 60 the store covers bytes 60..63 and the load covers 62..63, all inside. At 61 the store
    // would reach byte 64 and traps.
    EXPECT_EQ(wasm_checked_lanes(memory.data(), memory.size(), 60, &v), uint32_t(OP_DONE));
    EXPECT_EQ(wasm_checked_lanes(memory.data(), memory.size(), 61, &v), uint32_t(OP_TRAPPED));
}

}  // namespace
