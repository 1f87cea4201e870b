// The fixture translated from wasm32, in both forms, against the same C built
// natively: the same results bit for bit, and traps exactly where
// WebAssembly traps, after which the next call works.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/tolva/translate/fixture/fixture.h"
#include "modules/tolva/translate/fixture/fixture_routines.h"

namespace {

using Handle = std::unique_ptr<Fixture, void (*)(Fixture*)>;

// Owns the fixture from fixture_create, passing the form as 1 or 0, and frees it with
// fixture_destroy when the handle goes out of scope; SetUp asserts the result is not null before
// any test uses it.
Handle make(bool guarded) { return Handle(fixture_create(guarded ? 1 : 0), fixture_destroy); }

template <class T>
uint64_t bits(T v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

// The same value, or for floats both NaN: which NaN an operation gives is
// not fixed by WebAssembly, and the two builds may order a commutative
// operation's operands differently.
template <class T>
bool same(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(a) && std::isnan(b)) return true;
    }
    // Comparing bits rather than with == also tells 0.0 from -0.0, which == would call equal.
    return bits(a) == bits(b);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Edge operands: zero and one, shift counts around 32 and 64, the signed limits and their
// neighbours, and all ones.
const std::vector<uint32_t> kU32 = {0,          1,          2,          7,          31,         32,
                                    33,         63,         64,         255,        0x7fffffff, 0x80000000,
                                    0x80000001, 0xfffffffe, 0xffffffff, 0x12345678, 0xdeadbeef};
// The same idea for 64 bits, adding the values on either side of 2^32.
const std::vector<uint64_t> kU64 = {0,
                                    1,
                                    63,
                                    64,
                                    65,
                                    0x7fffffffffffffffull,
                                    0x8000000000000000ull,
                                    0xffffffffffffffffull,
                                    0x123456789abcdef0ull,
                                    0xffffffffull,
                                    0x100000000ull};
// Signed zeros, ties such as 0.5 and 2.5 for rounding, the smallest subnormal, the smallest
// normal, the largest finite float, both infinities, NaN, and 16777217, which a float cannot hold
// (it rounds to 2^24).
const std::vector<float> kF32 = {0.0f,  -0.0f, 1.0f,   -1.0f,           0.5f,          1.5f,
                                 2.5f,  -2.5f, 1e-45f, 1.17549435e-38f, 3.4028235e38f, kInf,
                                 -kInf, kNaN,  1e10f,  -7.25f,          16777217.0f};

// Each form the system can run: the guard-region form where it can reserve
// one, and the bounds-checked form always.
class TranslatedFixture : public ::testing::TestWithParam<bool> {
protected:
    // For the guarded form a probe fixture is made first, and the test is skipped rather than
    // failed when the system gave it no guard region. The fixture under test must then report
    // exactly the form asked for, so a silent fallback to bounds checking fails.
    void SetUp() override {
        if (GetParam()) {
            Handle probe = make(true);
            ASSERT_NE(probe, nullptr);
            if (!fixture_guarded(probe.get())) GTEST_SKIP() << "no guard region on this system";
        }
        f = make(GetParam());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fixture_guarded(f.get()) != 0, GetParam());
    }
    // Starts empty but with the same deleter, so make's result can be assigned to it.
    Handle f{nullptr, fixture_destroy};
    // A fixed seed, and a fresh fixture object per test, so each test draws the same sequence and
    // a failure reproduces.
    std::mt19937_64 rng{55};
    uint32_t u32() { return static_cast<uint32_t>(rng()); }
    uint64_t u64() { return rng(); }
    // A new distribution per call, uniform over [lo, hi).
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
};

// Calls the translation once and the native build once on the same
// arguments: no trap, and the same result.
template <class Routine, class Native, class... Args>
void agrees(const char* what, Routine routine, Native native, Fixture* f, Args... args) {
    // Value-initialised to the native return type; the routine writes its result through the last
    // pointer and returns 0 when it did not trap.
    decltype(native(args...)) got{};
    // An ASSERT inside this helper ends only the helper, so the test goes on to its next case.
    ASSERT_EQ(routine(f, args..., &got), 0u) << what << " trapped";
    const auto want = native(args...);
    EXPECT_TRUE(same(got, want)) << what << " gives " << got << ", natively " << want;
}
// Stringises the routine's name for the failure messages.
#define EXPECT_AGREES(routine, native, ...) agrees(#routine, routine, native, f.get(), __VA_ARGS__)

TEST_P(TranslatedFixture, IntegerArithmeticAgreesWithNative) {
    for (uint32_t a : kU32)
        for (uint32_t b : kU32) {
            const auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
            // Division by zero and INT_MIN / -1 trap in WebAssembly and are undefined in native C,
            // so only defined pairs are compared here; TrapsWhereWebAssemblyTraps covers the rest.
            if (b != 0) {
                EXPECT_AGREES(fixture_div_u, fx_div_u, a, b);
                EXPECT_AGREES(fixture_rem_u, fx_rem_u, a, b);
                // rem_s of INT_MIN by -1 is defined in WebAssembly, but the native C is not, so it
                // is skipped here too.
                if (!(a == 0x80000000u && b == 0xffffffffu)) {
                    EXPECT_AGREES(fixture_div_s, fx_div_s, sa, sb);
                    EXPECT_AGREES(fixture_rem_s, fx_rem_s, sa, sb);
                }
            }
            // Takes no divisor, so every pair is compared.
            EXPECT_AGREES(fixture_bits32, fx_bits32, a, b);
        }
    for (uint64_t a : kU64)
        for (uint64_t b : kU64) {
            EXPECT_AGREES(fixture_bits64, fx_bits64, a, b);
            if (b != 0) EXPECT_AGREES(fixture_rem_u64, fx_rem_u64, a, b);
            const auto sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
            if (b != 0 && !(a == 0x8000000000000000ull && sb == -1)) EXPECT_AGREES(fixture_div_s64, fx_div_s64, sa, sb);
        }
    for (int i = 0; i < 2000; ++i) {
        // OR-ing in 1 makes the divisor odd and therefore never zero.
        const uint32_t a = u32(), b = u32() | 1;
        EXPECT_AGREES(fixture_div_u, fx_div_u, a, b);
        EXPECT_AGREES(fixture_bits32, fx_bits32, a, b);
        EXPECT_AGREES(fixture_bits64, fx_bits64, u64(), u64());
    }
}

TEST_P(TranslatedFixture, FloatArithmeticAgreesWithNative) {
    for (float a : kF32)
        for (float b : kF32) {
            EXPECT_AGREES(fixture_floats32, fx_floats32, a, b);
            // Scaling by 1e200 takes the double pairs far beyond float range; an infinite or NaN b
            // stays so, and a zero b keeps its sign.
            EXPECT_AGREES(fixture_floats64, fx_floats64, static_cast<double>(a), static_cast<double>(b) * 1e200);
        }
    for (int i = 0; i < 2000; ++i) {
        const auto a = static_cast<float>(real(-1e6, 1e6)), b = static_cast<float>(real(-10, 10));
        EXPECT_AGREES(fixture_floats32, fx_floats32, a, b);
        // Second operands of magnitude at most 1e-300 against first operands up to 1e300.
        EXPECT_AGREES(fixture_floats64, fx_floats64, real(-1e300, 1e300), real(-1e-300, 1e-300));
    }
}

TEST_P(TranslatedFixture, ConversionsInRangeAgreeWithNative) {
    // Each input truncates inside the int32 range: 2147483520 is the largest float below 2^31,
    // -2^31 is exact, and -0.999 truncates to 0.
    for (float x : {0.0f, -0.0f, -0.999f, 2147483520.0f, -2147483648.0f, 1.5f, -7.5f})
        EXPECT_AGREES(fixture_to_i32, fx_to_i32, x);
    // 4294967295.9 truncates to the u32 maximum, and -0.999 to 0; anything at or beyond 2^32, or
    // at or below -1, traps and is left to the trap test.
    for (double d : {0.0, -0.0, -0.999, 0.5, 1.0, 4294967295.0, 4294967295.9, 2147483648.0})
        EXPECT_AGREES(fixture_to_u32, fx_to_u32, d);
    // 9223372036854774784 is the largest double below 2^63, and -2^63 is exact, so each converts
    // without trapping.
    for (double d : {-9223372036854775808.0, 9223372036854774784.0, -0.5, 1e18})
        EXPECT_AGREES(fixture_to_i64, fx_to_i64, d);
    for (uint64_t i : kU64)
        for (float x : {0.0f, -2147483520.0f, 2147483520.0f, -1.5f, 123.75f})
            EXPECT_AGREES(fixture_convert, fx_convert, static_cast<int64_t>(i), x, -9.2e18);
    for (int i = 0; i < 2000; ++i) {
        // Shifting by a random 0 to 63 spreads the integer's magnitude; the float stays below 2^31
        // and the double below 2^63 in magnitude.
        EXPECT_AGREES(fixture_convert, fx_convert, static_cast<int64_t>(u64() >> (u32() & 63)),
                      static_cast<float>(real(-2.1e9, 2.1e9)), real(-9.2e18, 9.2e18));
        EXPECT_AGREES(fixture_to_i32, fx_to_i32, static_cast<float>(real(-2.1e9, 2.1e9)));
        // The range stays inside (-1, 2^32), where truncation to u32 does not trap.
        EXPECT_AGREES(fixture_to_u32, fx_to_u32, real(-0.99, 4.29e9));
    }
}

TEST_P(TranslatedFixture, MemoryControlCallsBulkAndVectorsAgreeWithNative) {
    for (int i = 0; i < 1000; ++i) {
        const uint32_t a = u32(), b = u32();
        EXPECT_AGREES(fixture_memory_widths, fx_memory_widths, u64(), a);
        EXPECT_AGREES(fixture_control, fx_control, a, b);
        EXPECT_AGREES(fixture_recursion, fx_recursion, a, b);
        EXPECT_AGREES(fixture_indirect, fx_indirect, a, b, u32());
        EXPECT_AGREES(fixture_bulk, fx_bulk, a, b, u32());
        EXPECT_AGREES(fixture_vectors, fx_vectors, a, b, static_cast<float>(real(-1e18, 1e18)),
                      static_cast<float>(real(-4, 4)));
    }
    for (uint32_t a : kU32)
        for (float x : {0.0f, -0.0f, 1e-45f, -3.5f, 1e18f}) EXPECT_AGREES(fixture_vectors, fx_vectors, a, ~a, x, -x);
}

// Where WebAssembly traps (independent of any build: the instruction's own
// definition) the call fails, and a call after it works.
TEST_P(TranslatedFixture, TrapsWhereWebAssemblyTraps) {
    // The fixture's memory is 17 pages of 64 KiB; the load rows below are placed relative to this
    // size.
    const uint64_t size = fixture_memory_size(f.get());
    ASSERT_EQ(size, 17u * 65536u);
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint32_t u = 0;
    uint64_t w = 0;
    // traps holds whether WebAssembly defines the call as a trap; call returns the routine's
    // status, 1 for a trap and 0 otherwise.
    struct Row {
        const char* what;
        std::function<uint32_t()> call;
        bool traps;
    };
    // Non-trapping rows sit beside their trapping neighbours: rem_s of INT_MIN by -1, the exact
    // -2^31 conversions, -0.999 to u32, and a load at size - 4 that ends exactly at the memory's
    // end, while size - 3 crosses it by one byte.
    const std::vector<Row> rows = {
        {"i32.div_s by zero", [&] { return fixture_div_s(f.get(), 1, 0, &i32); }, true},
        {"i32.div_s of INT_MIN by -1", [&] { return fixture_div_s(f.get(), INT32_MIN, -1, &i32); }, true},
        {"i32.rem_s of INT_MIN by -1", [&] { return fixture_rem_s(f.get(), INT32_MIN, -1, &i32); }, false},
        {"i32.rem_s by zero", [&] { return fixture_rem_s(f.get(), 5, 0, &i32); }, true},
        {"i32.div_u by zero", [&] { return fixture_div_u(f.get(), 5, 0, &u); }, true},
        {"i32.rem_u by zero", [&] { return fixture_rem_u(f.get(), 5, 0, &u); }, true},
        {"i64.div_s of INT64_MIN by -1", [&] { return fixture_div_s64(f.get(), INT64_MIN, -1, &i64); }, true},
        {"i64.rem_u by zero", [&] { return fixture_rem_u64(f.get(), 5, 0, &w); }, true},
        {"i32.trunc_f32_s of NaN", [&] { return fixture_to_i32(f.get(), kNaN, &i32); }, true},
        {"i32.trunc_f32_s of 2^31", [&] { return fixture_to_i32(f.get(), 2147483648.0f, &i32); }, true},
        {"i32.trunc_f32_s below -2^31", [&] { return fixture_to_i32(f.get(), -2147483904.0f, &i32); }, true},
        {"i32.trunc_f32_s of -2^31", [&] { return fixture_to_i32(f.get(), -2147483648.0f, &i32); }, false},
        {"i32.trunc_f32_s of inf", [&] { return fixture_to_i32(f.get(), kInf, &i32); }, true},
        {"i64.trunc_f64_s of 2^63", [&] { return fixture_to_i64(f.get(), 9223372036854775808.0, &i64); }, true},
        {"i64.trunc_f64_s of -inf", [&] { return fixture_to_i64(f.get(), -HUGE_VAL, &i64); }, true},
        {"i64.trunc_f64_s of -2^63", [&] { return fixture_to_i64(f.get(), -9223372036854775808.0, &i64); }, false},
        {"i32.trunc_f64_u of -1", [&] { return fixture_to_u32(f.get(), -1.0, &u); }, true},
        {"i32.trunc_f64_u of 2^32", [&] { return fixture_to_u32(f.get(), 4294967296.0, &u); }, true},
        {"i32.trunc_f64_u of -0.999", [&] { return fixture_to_u32(f.get(), -0.999, &u); }, false},
        {"unreachable", [&] { return fixture_unreachable(f.get()); }, true},
        {"call_indirect of another type", [&] { return fixture_wrong_indirect(f.get(), 3, &u); }, true},
        {"load of the memory's last word", [&] { return fixture_load_at(f.get(), uint32_t(size - 4), &u); }, false},
        {"load one byte past the memory", [&] { return fixture_load_at(f.get(), uint32_t(size - 3), &u); }, true},
        {"load at the top of the address space", [&] { return fixture_load_at(f.get(), 0xfffffffcu, &u); }, true},
        {"load wrapping past 2^32", [&] { return fixture_load_at(f.get(), 0xffffffffu, &u); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row runs on the same fixture, so later rows also show that an earlier trap left
        // nothing behind.
        EXPECT_EQ(row.call(), row.traps ? 1u : 0u);
        // After each row, trapping or not, a plain 7 / 2 must succeed and give 3 (truncation
        // toward zero), showing that the fixture recovered.
        ASSERT_EQ(fixture_div_s(f.get(), 7, 2, &i32), 0u);
        EXPECT_EQ(i32, 3);
    }
    // The two non-trapping edge rows also give the values WebAssembly defines: INT_MIN rem -1 is
    // 0, and -2^31 truncates to INT32_MIN.
    ASSERT_EQ(fixture_rem_s(f.get(), INT32_MIN, -1, &i32), 0u);
    EXPECT_EQ(i32, 0);
    ASSERT_EQ(fixture_to_i32(f.get(), -2147483648.0f, &i32), 0u);
    EXPECT_EQ(i32, INT32_MIN);
}

// Runs each test twice, named GuardRegion for true and BoundsChecked for false; the guarded run
// skips itself where SetUp finds no guard region.
INSTANTIATE_TEST_SUITE_P(Forms, TranslatedFixture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& form) {
                             return std::string(form.param ? "GuardRegion" : "BoundsChecked");
                         });

}  // namespace
