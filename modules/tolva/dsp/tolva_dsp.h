#ifndef TOLVA_DSP_H
#define TOLVA_DSP_H
/* The Tolva fuzz: a clean sub band under a fourfold-oversampled, sputtering
   fuzz with a gate. All arithmetic is single precision and its order is part
   of the sound: the translated module and the native build must agree. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOLVA_TAPS 49
#define TOLVA_TAP_SLOTS 52
#define TOLVA_SUB_RING 32
#define TOLVA_SUB_DELAY 12
#define TOLVA_UP_LEN 13
#define TOLVA_DOWN_LEN 52
#define TOLVA_LATENCY 12
#define TOLVA_MAX_BUFFER 65536
#define TOLVA_NOT_PREPARED 2

typedef struct FloatVec {
    float* data;
    uint32_t len;
} FloatVec;

typedef struct ByteVec {
    uint8_t* data;
    uint32_t len;
    uint32_t cap;
} ByteVec;

typedef struct ChannelState {
    float sub_ring[TOLVA_SUB_RING];
    float down_ring[2 * TOLVA_DOWN_LEN];
    float xover[4];
    float up_ring[2 * TOLVA_UP_LEN];
    float tone_s1, tone_s2;
    uint32_t up_index;
    uint32_t down_index;
    float pre_lp;
    float fuzz_lp;
    float post_lp;
    uint32_t sub_index;
} ChannelState;

typedef struct TolvaState {
    FloatVec left;
    FloatVec right;
    ByteVec descriptor;
    float sample_rate;
    float taps[TOLVA_TAP_SLOTS];
    ChannelState channel[2];
    float smooth_coef;
    float drive_target, sputter_target, tone_target, sub_target, crossover_target, output_target;
    float gate_threshold;
    float drive, sputter, tone, sub, crossover, output;
    float gate_env;
    float env_coef;
    float gate_gain;
    float open_coef, close_coef;
    uint8_t mode; /* 0 gate closed, 1 gate open, TOLVA_NOT_PREPARED */
} TolvaState;

#define TOLVA_STATE_INIT {.mode = TOLVA_NOT_PREPARED}

void tolva_prepare(TolvaState* s, float sample_rate, int32_t max_frames);
void tolva_set_param(TolvaState* s, int32_t index, float value);
void tolva_process(TolvaState* s, int32_t frames);
void tolva_reset(TolvaState* s);

/* The shaping curve, a Pade form of tanh; callers clamp to +-TOLVA_CURVE_LIMIT. */
#define TOLVA_CURVE_LIMIT 4.97f
static inline float tolva_tanh_approx(float x) {
    float t = x * x;
    float num = ((t + 378.0f) * t + 17325.0f) * t + 135135.0f;
    float den = ((28.0f * t + 3150.0f) * t + 62370.0f) * t + 135135.0f;
    return num * x / den;
}

/* Builds the 49 taps (plus three zeros) into `taps`, normalised to unity DC gain. */
void tolva_build_taps(float taps[TOLVA_TAP_SLOTS]);

#ifdef __cplusplus
}
#endif
#endif
