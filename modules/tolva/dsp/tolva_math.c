/*
 * Single-precision sin, cos, tan, exp, log and pow, computed from float arithmetic and bit
 * reinterpretation alone. The three trigonometric functions share reduce_quadrant, which returns a
 * remainder within pi/4 and a quadrant; the quadrant picks the sin or cos kernel and its sign. exp
 * scales a polynomial by a power of two assembled in the exponent bits. log splits its argument
 * into exponent and mantissa. pow is exp(y·log x). Each function settles NaN, infinite and
 * out-of-range arguments before any reduction.
 */
#include "modules/tolva/dsp/tolva_math.h"

#include <stdint.h>

/* Reinterprets the 32 bits through a union, so the value is not converted. */
static float bits_to_float(uint32_t u) {
    union { uint32_t u; float f; } v;
    v.u = u;
    return v.f;
}

static uint32_t float_to_bits(float f) {
    union { uint32_t u; float f; } v;
    v.f = f;
    return v.u;
}

/* 2^k for k in the normal range. */
static float exp2_int(int k) { return bits_to_float((uint32_t)(k + 127) << 23); }

/* Past this the reduction loses every bit of the result (and the quadrant
   count would overflow); no caller comes near it. */
#define TOLVA_REDUCE_LIMIT 1.0e6f

/* Splits x into k quarter turns plus r with |r| <= pi/4 (Cody-Waite, three
   parts of pi/2 so that the reduction stays exact for the arguments used). */
static float reduce_quadrant(float x, int* quadrant) {
    const float two_over_pi = 0.636619772f;
    const float pio2_hi = 1.5703125f;
    const float pio2_mid = 4.83751297e-4f;
    const float pio2_lo = 7.54979013e-8f;
    float kf = x * two_over_pi;
    /* Rounds to the nearest quarter turn by adding ±0.5 and truncating toward zero. For x = 2.0:
       kf = 1.273, plus 0.5 gives 1.773, so k = 1 and r = 2 − 1.5708 = 0.429. */
    kf = kf < 0.0f ? kf - 0.5f : kf + 0.5f;
    int k = (int)kf;
    float fk = (float)k;
    /* pio2_hi has few mantissa bits, so fk·pio2_hi is exact for the quadrant counts in use. The
       two smaller parts then remove the rest of pi/2 in turn. */
    float r = x - fk * pio2_hi;
    r = r - fk * pio2_mid;
    r = r - fk * pio2_lo;
    *quadrant = k & 3;
    return r;
}

/* Taylor series on [-pi/4, pi/4]; the first omitted terms are below 2e-9. */
static float sin_kernel(float r) {
    float t = r * r;
    float p = 1.0f / 362880.0f;
    p = p * t - 1.0f / 5040.0f;
    p = p * t + 1.0f / 120.0f;
    p = p * t - 1.0f / 6.0f;
    return r + r * t * p;
}

static float cos_kernel(float r) {
    float t = r * r;
    float p = -1.0f / 3628800.0f;
    p = p * t + 1.0f / 40320.0f;
    p = p * t - 1.0f / 720.0f;
    p = p * t + 1.0f / 24.0f;
    return 1.0f - 0.5f * t + t * t * p;
}

float tolva_sinf(float x) {
    if (!tolva_isfinite(x)) return x - x;
    if (tolva_fabsf(x) > TOLVA_REDUCE_LIMIT) return 0.0f;
    int q;
    float r = reduce_quadrant(x, &q);
    /* sin(r + q·pi/2) is sin r, cos r, −sin r or −cos r for q = 0..3. A negative k still maps
       correctly through k & 3: for k = −1, q = 3 and sin(r − pi/2) = −cos r. */
    switch (q) {
        case 0: return sin_kernel(r);
        case 1: return cos_kernel(r);
        case 2: return -sin_kernel(r);
        default: return -cos_kernel(r);
    }
}

float tolva_cosf(float x) {
    if (!tolva_isfinite(x)) return x - x;
    if (tolva_fabsf(x) > TOLVA_REDUCE_LIMIT) return 0.0f;
    int q;
    float r = reduce_quadrant(x, &q);
    switch (q) {
        case 0: return cos_kernel(r);
        case 1: return -sin_kernel(r);
        case 2: return -cos_kernel(r);
        default: return sin_kernel(r);
    }
}

float tolva_tanf(float x) {
    if (!tolva_isfinite(x)) return x - x;
    if (tolva_fabsf(x) > TOLVA_REDUCE_LIMIT) return 0.0f;
    int q;
    float r = reduce_quadrant(x, &q);
    float s = sin_kernel(r);
    float c = cos_kernel(r);
    /* In odd quadrants tan(r + pi/2) = −cot r, so the ratio is inverted and negated. */
    return (q & 1) ? -c / s : s / c;
}

float tolva_expf(float x) {
    if (tolva_isnan(x)) return x;
    /* Above this x the result overflows and is +infinity, built from its bits. Below −103.98 it
       underflows to zero. */
    if (x > 88.72f) return bits_to_float(0x7f800000u);
    if (x < -103.98f) return 0.0f;
    const float log2e = 1.44269504f;
    const float ln2_hi = 0.693145752f;
    const float ln2_lo = 1.42860677e-6f;
    float kf = x * log2e;
    /* k = round(x·log2e), so r lies within ln2/2. ln2 is split into two parts, as pi/2 is in the
       trigonometric reduction. */
    kf = kf < 0.0f ? kf - 0.5f : kf + 0.5f;
    int k = (int)kf;
    float fk = (float)k;
    float r = x - fk * ln2_hi;
    r = r - fk * ln2_lo;
    /* |r| <= ln2 / 2: Taylor to r^8 leaves less than 1e-9. */
    float p = 1.0f / 40320.0f;
    p = p * r + 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    /* exp2_int is valid only for normal exponents, so a k outside −126..127 is applied as two
       factors. For x = −100: k = −144, giving 2^−126 · 2^−18. */
    if (k > 127) return p * exp2_int(127) * exp2_int(k - 127);
    if (k < -126) return p * exp2_int(-126) * exp2_int(k + 126);
    return p * exp2_int(k);
}

float tolva_logf(float x) {
    /* A NaN or any negative x, −infinity included, gives 0/0, which is NaN. A −0.0 is not below
       zero, so it goes on to the next test. */
    if (tolva_isnan(x) || x < 0.0f) return (x - x) / (x - x);
    /* Zero of either sign gives −infinity. */
    if (x == 0.0f) return -bits_to_float(0x7f800000u);
    if (!tolva_isfinite(x)) return x;
    int e = 0;
    /* A subnormal x is multiplied by 2^24 to make it normal, and the exponent is corrected by −24. */
    if (x < 1.17549435e-38f) {
        x *= 16777216.0f;
        e = -24;
    }
    uint32_t u = float_to_bits(x);
    e += (int)(u >> 23) - 127;
    float m = bits_to_float((u & 0x007fffffu) | 0x3f800000u);
    /* The mantissa starts in [1, 2). Halving it above √2 keeps it in [0.707, 1.414], which bounds
       |s| at 0.1716. */
    if (m > 1.41421356f) {
        m *= 0.5f;
        e += 1;
    }
    /* ln m = 2 atanh(s), |s| <= 0.1716. */
    float s = (m - 1.0f) / (m + 1.0f);
    float t = s * s;
    float p = 1.0f / 11.0f;
    p = p * t + 1.0f / 9.0f;
    p = p * t + 1.0f / 7.0f;
    p = p * t + 1.0f / 5.0f;
    p = p * t + 1.0f / 3.0f;
    float ln_m = 2.0f * s + 2.0f * s * t * p;
    const float ln2_hi = 0.693145752f;
    const float ln2_lo = 1.42860677e-6f;
    float fe = (float)e;
    /* e·ln2_hi is exact, so the small terms are summed first and added to it last. */
    return fe * ln2_hi + (ln_m + fe * ln2_lo);
}

float tolva_powf(float x, float y) {
    /* Returns 1 when y is 0 or x is 1, even if the other argument is NaN, because this test comes
       before the NaN test. */
    if (y == 0.0f || x == 1.0f) return 1.0f;
    if (tolva_isnan(x) || tolva_isnan(y)) return x + y;
    /* A zero base gives 0 for positive y and +infinity for zero or negative y. */
    if (x == 0.0f) return y > 0.0f ? 0.0f : bits_to_float(0x7f800000u);
    /* A negative base gives NaN even when y is a whole number. */
    if (x < 0.0f) return (x - x) / (x - x);
    return tolva_expf(y * tolva_logf(x));
}
