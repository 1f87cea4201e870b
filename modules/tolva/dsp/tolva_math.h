#ifndef TOLVA_MATH_H
#define TOLVA_MATH_H

#ifdef __cplusplus
extern "C" {
#endif
/* Single-precision maths of the module. Written out here so that the
   translated module and a native build of the same source agree bit for bit. */

#define TOLVA_PI 3.14159265f
#define TOLVA_TWO_PI 6.28318531f

float tolva_sinf(float x);
float tolva_cosf(float x);
float tolva_tanf(float x);
float tolva_expf(float x);
float tolva_logf(float x);
float tolva_powf(float x, float y);

static inline int tolva_isfinite(float x) { return x - x == 0.0f; }
static inline int tolva_isnan(float x) { return x != x; }
static inline float tolva_fabsf(float x) { return x < 0.0f ? -x : x; }

#ifdef __cplusplus
}
#endif
#endif
