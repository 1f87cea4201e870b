#include "modules/tolva/dsp/tolva_dsp.h"

#include "modules/tolva/dsp/tolva_alloc.h"
#include "modules/tolva/dsp/tolva_descriptor.h"
#include "modules/tolva/dsp/tolva_lanes.h"
#include "modules/tolva/dsp/tolva_math.h"
#include "modules/tolva/dsp/tolva_params.h"

static float clampf(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

static float db_to_gain(float db) { return tolva_powf(10.0f, db / 20.0f); }

void tolva_build_taps(float taps[TOLVA_TAP_SLOTS]) {
    float sum = 0.0f;
    for (int i = 0; i < TOLVA_TAPS; ++i) {
        int m = i - 24;
        float fm = (float)m;
        float h = m != 0 ? tolva_sinf(0.70685834f * fm) / (fm * TOLVA_PI) : 0.225f;
        float fi = (float)i;
        float w = 0.42f - 0.5f * tolva_cosf(TOLVA_TWO_PI * fi / 48.0f) +
                  0.08f * tolva_cosf(4.0f * TOLVA_PI * fi / 48.0f);
        taps[i] = h * w;
        sum += taps[i];
    }
    for (int i = TOLVA_TAPS; i < TOLVA_TAP_SLOTS; ++i) taps[i] = 0.0f;
    for (int i = 0; i < TOLVA_TAP_SLOTS; ++i) taps[i] = taps[i] / sum;
}

static void clear_channels(TolvaState* s) { tolva_memset(s->channel, 0, sizeof s->channel); }

/* A filter state that went non-finite (an overflowing input) would stay so:
   such a channel starts again from silence. */
static void clear_if_broken(ChannelState* c) {
    float sum = c->tone_s1 + c->tone_s2 + c->pre_lp + c->fuzz_lp + c->post_lp;
    for (int j = 0; j < 4; ++j) sum += c->xover[j];
    if (!tolva_isfinite(sum)) tolva_memset(c, 0, sizeof *c);
}

static void replace_buffer(FloatVec* v, uint32_t frames) {
    float* fresh = (float*)tolva_alloc_zeroed(frames * (uint32_t)sizeof(float));
    tolva_free(v->data);
    v->data = fresh;
    v->len = frames;
}

/* Where the smoothed values start, after prepare and after reset alike, so
   that a reset module plays as a freshly prepared one. */
static void start_glides(TolvaState* s) {
    s->drive = 1.0f;
    s->sputter = 0.0f;
    s->tone = 0.1f;
    s->sub = 1.0f;
    s->crossover = 110.0f;
    s->output = 1.0f;
}

void tolva_prepare(TolvaState* s, float fs, int32_t max_frames) {
    float taps[TOLVA_TAP_SLOTS];
    tolva_build_taps(taps);

    float u = 0.45f * fs;
    if (tolva_isnan(u)) u = 1600.0f;
    if (!(u < 1600.0f)) u = 1600.0f;
    float tone = tolva_tanf(TOLVA_PI * u / fs);

    tolva_write_descriptor(s, TOLVA_LATENCY);

    float close = 1.0f - tolva_expf(-1.0f / (0.04f * fs));
    float open = 1.0f - tolva_expf(-1.0f / (0.001f * fs));
    float smooth = 1.0f - tolva_expf(-1.0f / (0.02f * fs));
    float env = 1.0f - tolva_expf(-1.0f / (0.015f * fs));

    s->sample_rate = fs;
    tolva_memcpy(s->taps, taps, sizeof taps);
    clear_channels(s);

    s->close_coef = close;
    s->open_coef = open;
    s->env_coef = env;
    s->smooth_coef = smooth;
    s->gate_env = 0.0f;
    s->gate_gain = 0.0f;
    s->mode = 0;

    s->drive_target = 15.848933f;
    s->sputter_target = 0.3f;
    s->tone_target = tone;
    s->sub_target = 1.0f;
    s->crossover_target = 110.0f;
    s->output_target = 1.0f;
    s->gate_threshold = 0.00001f;

    start_glides(s);

    int32_t frames = max_frames < 1 ? 1 : max_frames;
    if (frames > TOLVA_MAX_BUFFER) frames = TOLVA_MAX_BUFFER;
    replace_buffer(&s->left, (uint32_t)frames);
    replace_buffer(&s->right, (uint32_t)frames);
}

void tolva_set_param(TolvaState* s, int32_t index, float value) {
    if (index < 0 || index >= TOLVA_PARAM_COUNT || s->mode == TOLVA_NOT_PREPARED) return;
    const TolvaParam* p = &tolva_params[index];
    float v = tolva_isfinite(value) ? clampf(value, p->min, p->max) : p->def;
    switch (index) {
        case TOLVA_BITE_DB: s->drive_target = db_to_gain(v); break;
        case TOLVA_SPUTTER: s->sputter_target = v / 100.0f; break;
        case TOLVA_GATE_DB: {
            float g = db_to_gain(v);
            s->gate_threshold = g * g;
            break;
        }
        case TOLVA_MUD_HZ: {
            float limit = 0.45f * s->sample_rate;
            float hz = limit < v ? limit : v;
            s->tone_target = tolva_tanf(TOLVA_PI * hz / s->sample_rate);
            break;
        }
        case TOLVA_SUB: s->sub_target = v / 100.0f * 2.0f; break;
        case TOLVA_SUB_HZ: s->crossover_target = v; break;
        default: s->output_target = db_to_gain(v); break;
    }
}

void tolva_reset(TolvaState* s) {
    if (s->mode == TOLVA_NOT_PREPARED) return;
    clear_channels(s);
    s->mode = 0;
    s->gate_env = 0.0f;
    s->gate_gain = 0.0f;
    start_glides(s);
}

/* The block runs in chunks of frames, stage by stage: first what the two
   channels share and what runs through time (smoothing, gate, crossover),
   then the filters and curves whose lanes are independent, four frames at a
   time, then the one-pole inside the fuzz, and last the tone filters. Each
   lane performs its sample's operations in the order of the one-sample form,
   so the bits are those of running the samples one after another. */
#define TOLVA_CHUNK 64
#define TOLVA_UP_HISTORY (TOLVA_UP_LEN - 1)
#define TOLVA_DOWN_FRAMES (TOLVA_DOWN_LEN / 4)
#define TOLVA_DOWN_HISTORY (TOLVA_DOWN_FRAMES - 1)

/* What the frames of one chunk share; one entry per frame, padded with
   zeros to a whole number of lane groups. */
typedef struct SharedFrames {
    float drive[TOLVA_CHUNK], output[TOLVA_CHUNK], sub[TOLVA_CHUNK], gate_gain[TOLVA_CHUNK];
    float sputter[TOLVA_CHUNK], tone[TOLVA_CHUNK], crossover[TOLVA_CHUNK];
    float bias[TOLVA_CHUNK], bias_out[TOLVA_CHUNK], dead[TOLVA_CHUNK], makeup[TOLVA_CHUNK];
    float hp_coef[TOLVA_CHUNK], pre_coef[TOLVA_CHUNK], a1[TOLVA_CHUNK], a2[TOLVA_CHUNK], a3[TOLVA_CHUNK];
    float b1[TOLVA_CHUNK], b2[TOLVA_CHUNK], b3[TOLVA_CHUNK];
} SharedFrames;

/* One channel's samples of a chunk. Histories run in time order, the
   frames before the chunk first; oversampled values are kept one row per
   phase so that four frames of one phase sit side by side. */
typedef struct ChannelFrames {
    float x[TOLVA_CHUNK];
    float delayed[TOLVA_CHUNK];
    float h[TOLVA_UP_HISTORY + TOLVA_CHUNK];
    float shaped[4][TOLVA_CHUNK];
    float smoothed[4][TOLVA_CHUNK];
    float z[4][TOLVA_DOWN_HISTORY + TOLVA_CHUNK];
    float d[TOLVA_CHUNK];
} ChannelFrames;

static inline __attribute__((always_inline)) float curve(float x) { return tolva_tanh_approx(x); }

static inline __attribute__((always_inline)) lanes_f curve_lanes(lanes_f x) {
    lanes_f t = x * x;
    lanes_f num = ((t + lanes_splat(378.0f)) * t + lanes_splat(17325.0f)) * t + lanes_splat(135135.0f);
    lanes_f den = ((lanes_splat(28.0f) * t + lanes_splat(3150.0f)) * t + lanes_splat(62370.0f)) * t +
                  lanes_splat(135135.0f);
    return num * x / den;
}

static float flush_tiny(float x) { return tolva_fabsf(x) < 1e-20f ? 0.0f : x; }

static float min_or_one(float q) {
    if (tolva_isnan(q)) return 1.0f;
    return q < 1.0f ? q : 1.0f;
}

/* Parameter smoothing and the gate, one frame after another. */
static void run_shared(TolvaState* s, SharedFrames* f, ChannelFrames* ch, const float* left, const float* right,
                       uint32_t n) {
    const float c = s->smooth_coef;
    for (uint32_t i = 0; i < n; ++i) {
        float in_l = tolva_isfinite(left[i]) ? left[i] : 0.0f;
        float in_r = tolva_isfinite(right[i]) ? right[i] : 0.0f;
        ch[0].x[i] = in_l;
        ch[1].x[i] = in_r;

        s->drive += (s->drive_target - s->drive) * c;
        s->output += (s->output_target - s->output) * c;
        s->sputter += (s->sputter_target - s->sputter) * c;
        s->tone += (s->tone_target - s->tone) * c;
        s->sub += (s->sub_target - s->sub) * c;
        s->crossover += (s->crossover_target - s->crossover) * c;

        float env = ((in_l * in_l + in_r * in_r) * 0.5f - s->gate_env) * s->env_coef + s->gate_env;
        /* Kept finite, so the shared gate cannot stick for both channels. */
        s->gate_env = !(env >= 1e-20f) ? 0.0f : env < 1e30f ? env : 1e30f;

        if (s->gate_env > s->gate_threshold) {
            s->mode = 1;
        } else if (s->gate_env < s->gate_threshold * 0.25f) {
            s->mode = 0;
        }
        if (s->mode == 1) {
            s->gate_gain += (1.0f - s->gate_gain) * s->open_coef;
        } else {
            s->gate_gain += (0.0f - s->gate_gain) * s->close_coef;
        }
        if (s->gate_gain < 1e-9f) s->gate_gain = 0.0f;

        f->drive[i] = s->drive;
        f->output[i] = s->output;
        f->sub[i] = s->sub;
        f->gate_gain[i] = s->gate_gain;
        f->sputter[i] = s->sputter;
        f->tone[i] = s->tone;
        f->crossover[i] = s->crossover;
    }
}

/* The coefficients a frame derives from its smoothed values. */
static void frame_coefs(SharedFrames* f, uint32_t i, float fs) {
    float bias = f->sputter[i] * 0.9f + 0.15f;
    f->bias[i] = bias;
    f->bias_out[i] = curve(clampf(bias, -TOLVA_CURVE_LIMIT, TOLVA_CURVE_LIMIT));

    const float xo = f->crossover[i];
    f->hp_coef[i] = min_or_one(TOLVA_TWO_PI * xo * 0.7f / fs);
    f->pre_coef[i] = min_or_one(TOLVA_TWO_PI * xo * 0.5f / fs);
    float v = TOLVA_PI * xo / fs;
    float g = v * (v * v / 3.0f + 1.0f);
    float a1 = 1.0f / ((g + 1.4142135f) * g + 1.0f);
    f->a1[i] = a1;
    f->a2[i] = a1 * g;
    f->a3[i] = a1 * g * g;

    float dead = f->sputter[i] * 0.3f;
    f->dead[i] = dead;
    f->makeup[i] = 1.0f / (1.0f - 0.8f * dead);

    const float tg = f->tone[i];
    float b1 = 1.0f / ((tg + 1.1f) * tg + 1.0f);
    f->b1[i] = b1;
    f->b2[i] = tg * b1;
    f->b3[i] = tg * b1 * tg;
}

static inline lanes_f min_or_one_lanes(lanes_f q) { return lanes_select(q < lanes_splat(1.0f), q, lanes_splat(1.0f)); }

/* The same coefficients for four frames at once. */
static void lane_coefs(SharedFrames* f, uint32_t i, float fs) {
    const lanes_f limit = lanes_splat(TOLVA_CURVE_LIMIT);
    const lanes_f rate = lanes_splat(fs);
    const lanes_f one = lanes_splat(1.0f);
    lanes_f sputter = lanes_load(&f->sputter[i]);
    lanes_f bias = sputter * lanes_splat(0.9f) + lanes_splat(0.15f);
    lanes_store(&f->bias[i], bias);
    lanes_store(&f->bias_out[i], curve_lanes(lanes_clamp(bias, -limit, limit)));

    lanes_f xo = lanes_load(&f->crossover[i]);
    lanes_store(&f->hp_coef[i], min_or_one_lanes(lanes_splat(TOLVA_TWO_PI) * xo * lanes_splat(0.7f) / rate));
    lanes_store(&f->pre_coef[i], min_or_one_lanes(lanes_splat(TOLVA_TWO_PI) * xo * lanes_splat(0.5f) / rate));
    lanes_f v = lanes_splat(TOLVA_PI) * xo / rate;
    lanes_f g = v * (v * v / lanes_splat(3.0f) + one);
    lanes_f a1 = one / ((g + lanes_splat(1.4142135f)) * g + one);
    lanes_store(&f->a1[i], a1);
    lanes_store(&f->a2[i], a1 * g);
    lanes_store(&f->a3[i], a1 * g * g);

    lanes_f dead = sputter * lanes_splat(0.3f);
    lanes_store(&f->dead[i], dead);
    lanes_store(&f->makeup[i], one / (one - lanes_splat(0.8f) * dead));

    lanes_f tg = lanes_load(&f->tone[i]);
    lanes_f b1 = one / ((tg + lanes_splat(1.1f)) * tg + one);
    lanes_store(&f->b1[i], b1);
    lanes_store(&f->b2[i], tg * b1);
    lanes_store(&f->b3[i], tg * b1 * tg);
}

static int same_bits(float a, float b) {
    uint32_t x, y;
    __builtin_memcpy(&x, &a, sizeof x);
    __builtin_memcpy(&y, &b, sizeof y);
    return x == y;
}

/* Once the smoothing has settled, every frame of a chunk derives the same
   coefficients: they are computed once and copied. */
static void run_coefs(SharedFrames* f, uint32_t n, uint32_t groups, float fs) {
    int settled = 1;
    for (uint32_t i = 1; i < n && settled; ++i)
        settled = same_bits(f->sputter[i], f->sputter[0]) && same_bits(f->tone[i], f->tone[0]) &&
                  same_bits(f->crossover[i], f->crossover[0]);
    if (!settled) {
        for (uint32_t i = 0; i < groups; i += TOLVA_LANES) lane_coefs(f, i, fs);
        return;
    }
    frame_coefs(f, 0, fs);
    float* rows[] = {f->bias, f->bias_out, f->dead, f->makeup, f->hp_coef, f->pre_coef,
                     f->a1,   f->a2,       f->a3,   f->b1,     f->b2,      f->b3};
    for (uint32_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        const lanes_f value = lanes_splat(rows[r][0]);
        for (uint32_t i = 0; i < groups; i += TOLVA_LANES) lanes_store(&rows[r][i], value);
    }
}

/* One channel's filters that run through time at the base rate, held in
   locals while a chunk runs. */
typedef struct SplitState {
    float s1, s2, s3, s4, pre_lp;
    uint32_t sub_index;
} SplitState;

static inline __attribute__((always_inline)) void split_frame(SplitState* st, ChannelState* c, ChannelFrames* cf,
                                                             const SharedFrames* f, uint32_t i) {
    const float x = cf->x[i];
    const float a1 = f->a1[i], a2 = f->a2[i], a3 = f->a3[i];
    float e = x - st->s2;
    float band = a1 * st->s1 + a2 * e;
    float low = st->s2 + a2 * st->s1 + a3 * e;
    float e2 = low - st->s4;
    float band2 = a1 * st->s3 + a2 * e2;
    float low2 = st->s4 + a2 * st->s3 + a3 * e2;
    st->s1 = 2.0f * band - st->s1;
    st->s2 = 2.0f * low - st->s2;
    st->s3 = 2.0f * band2 - st->s3;
    st->s4 = 2.0f * low2 - st->s4;

    c->sub_ring[st->sub_index] = low2;
    cf->delayed[i] = c->sub_ring[(st->sub_index + TOLVA_SUB_RING - TOLVA_SUB_DELAY) % TOLVA_SUB_RING];
    st->sub_index = (st->sub_index + 1) % TOLVA_SUB_RING;

    st->pre_lp += (x - st->pre_lp) * f->pre_coef[i];
    cf->h[TOLVA_UP_HISTORY + i] = (x - st->pre_lp) * f->drive[i];
}

/* Crossover, clean-band delay and the fuzz input, through time; the two
   channels side by side so that their chains overlap. */
static void run_split(TolvaState* s, const SharedFrames* f, ChannelFrames* ch, uint32_t n) {
    SplitState st[2];
    for (int k = 0; k < 2; ++k) {
        const ChannelState* c = &s->channel[k];
        st[k] = (SplitState){c->xover[0], c->xover[1], c->xover[2], c->xover[3], c->pre_lp, c->sub_index};
    }
    for (uint32_t i = 0; i < n; ++i) {
        split_frame(&st[0], &s->channel[0], &ch[0], f, i);
        split_frame(&st[1], &s->channel[1], &ch[1], f, i);
    }
    for (int k = 0; k < 2; ++k) {
        ChannelState* c = &s->channel[k];
        c->xover[0] = st[k].s1;
        c->xover[1] = st[k].s2;
        c->xover[2] = st[k].s3;
        c->xover[3] = st[k].s4;
        c->pre_lp = st[k].pre_lp;
        c->sub_index = st[k].sub_index;
    }
}

/* The bias, the first curve, the dead zone and the make-up gain of one
   phase's four interpolated frames. */
static inline __attribute__((always_inline)) lanes_f shape_lanes(lanes_f a, lanes_f bias, lanes_f bias_out,
                                                                lanes_f dead, lanes_f makeup) {
    const lanes_f limit = lanes_splat(TOLVA_CURVE_LIMIT);
    lanes_f y = lanes_clamp(a * lanes_splat(4.0f) + bias, -limit, limit);
    y = curve_lanes(y) - bias_out;
    y = lanes_select(y > dead, y - dead, lanes_select(y < -dead, y + dead, lanes_splat(0.0f)));
    return makeup * y;
}

/* Interpolation to four times the rate, then shaping, for the four frames
   from i of one channel: the four phases share each input and sum side by
   side. `taps` holds every tap in all lanes. */
static inline __attribute__((always_inline)) void shape_group(const lanes_f* taps, const SharedFrames* f,
                                                             ChannelFrames* cf, uint32_t i) {
    const lanes_f zero = lanes_splat(0.0f);
    /* Addressed from the oldest input up, so that every offset is a
       constant the wasm code can carry in its loads. */
    const float* oldest = &cf->h[i];
    lanes_f a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int j = 0; j < TOLVA_UP_LEN; ++j) {
        const lanes_f h = lanes_load(oldest + (TOLVA_UP_HISTORY - j));
        a0 += taps[4 * j] * h;
        a1 += taps[4 * j + 1] * h;
        a2 += taps[4 * j + 2] * h;
        a3 += taps[4 * j + 3] * h;
    }
    const lanes_f bias = lanes_load(&f->bias[i]);
    const lanes_f bias_out = lanes_load(&f->bias_out[i]);
    const lanes_f dead = lanes_load(&f->dead[i]);
    const lanes_f makeup = lanes_load(&f->makeup[i]);
    lanes_store(&cf->shaped[0][i], shape_lanes(a0, bias, bias_out, dead, makeup));
    lanes_store(&cf->shaped[1][i], shape_lanes(a1, bias, bias_out, dead, makeup));
    lanes_store(&cf->shaped[2][i], shape_lanes(a2, bias, bias_out, dead, makeup));
    lanes_store(&cf->shaped[3][i], shape_lanes(a3, bias, bias_out, dead, makeup));
}

/* The 3500 Hz one-pole inside the fuzz, the one filter that runs through
   every oversampled value, over frames [from, to) of both channels. */
static inline __attribute__((always_inline)) void smooth_frames(float* l, float* r, ChannelFrames* ch, float k3500,
                                                               uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        for (int p = 0; p < 4; ++p) {
            *l += (ch[0].shaped[p][i] - *l) * k3500;
            *r += (ch[1].shaped[p][i] - *r) * k3500;
            ch[0].smoothed[p][i] = *l;
            ch[1].smoothed[p][i] = *r;
        }
    }
}

/* Shaping runs a group ahead of the one-pole, so that its lanes fill the
   time the one-pole's chain leaves idle. */
static void run_shape(TolvaState* s, const lanes_f* taps, const SharedFrames* f, ChannelFrames* ch, float k3500,
                      uint32_t n, uint32_t groups) {
    float l = s->channel[0].fuzz_lp, r = s->channel[1].fuzz_lp;
    for (uint32_t i = 0; i <= groups; i += TOLVA_LANES) {
        if (i < groups) {
            shape_group(taps, f, &ch[0], i);
            shape_group(taps, f, &ch[1], i);
        }
        if (i > 0) smooth_frames(&l, &r, ch, k3500, i - TOLVA_LANES, i < n ? i : n);
    }
    s->channel[0].fuzz_lp = l;
    s->channel[1].fuzz_lp = r;
}

/* The asymmetric output curve of four frames of one phase. */
static inline __attribute__((always_inline)) lanes_f output_curve_lanes(lanes_f smoothed) {
    const lanes_f limit = lanes_splat(TOLVA_CURVE_LIMIT);
    lanes_f w = lanes_splat(3.0f) * smoothed;
    lanes_i positive = w > lanes_splat(0.0f);
    lanes_f d = lanes_splat(1.5f) * w;
    lanes_f arg = lanes_select(positive, lanes_select(d < limit, d, limit), lanes_select(w > -limit, w, -limit));
    lanes_f z = curve_lanes(arg);
    return lanes_select(positive, z, lanes_splat(0.85f) * z);
}

/* The output curve for the four frames from i of one channel, then
   decimation back to the base rate. Tap 4k + q weighs the value 4k + q
   oversampled steps before the frame's newest: phase 3 - q of the frame k
   before. */
static inline __attribute__((always_inline)) void decimate_group(const lanes_f* taps, ChannelFrames* cf, uint32_t i) {
    for (int p = 0; p < 4; ++p)
        lanes_store(&cf->z[p][TOLVA_DOWN_HISTORY + i], output_curve_lanes(lanes_load(&cf->smoothed[p][i])));
    const float* z0 = &cf->z[0][i];
    const float* z1 = &cf->z[1][i];
    const float* z2 = &cf->z[2][i];
    const float* z3 = &cf->z[3][i];
    lanes_f d = lanes_splat(0.0f);
    for (int k = 0; k < TOLVA_DOWN_FRAMES; ++k) {
        const int at = TOLVA_DOWN_HISTORY - k;
        d += taps[4 * k] * lanes_load(z3 + at);
        d += taps[4 * k + 1] * lanes_load(z2 + at);
        d += taps[4 * k + 2] * lanes_load(z1 + at);
        d += taps[4 * k + 3] * lanes_load(z0 + at);
    }
    lanes_store(&cf->d[i], d);
}

typedef struct MixState {
    float tone_s1, tone_s2, post_lp;
} MixState;

static inline __attribute__((always_inline)) float mix_frame(MixState* st, const SharedFrames* f,
                                                            const ChannelFrames* cf, uint32_t i) {
    float te = cf->d[i] - st->tone_s2;
    float tband = f->b2[i] * te + f->b1[i] * st->tone_s1;
    float tlow = f->b3[i] * te + f->b2[i] * st->tone_s1 + st->tone_s2;
    st->tone_s1 = 2.0f * tband - st->tone_s1;
    st->tone_s2 = 2.0f * tlow - st->tone_s2;

    st->post_lp += (tlow - st->post_lp) * f->hp_coef[i];
    float fuzz = tlow - st->post_lp;

    float o = (fuzz * 0.22f * f->gate_gain[i] + f->sub[i] * cf->delayed[i]) * f->output[i];
    return tolva_isfinite(o) ? o : 0.0f;
}

/* Decimation, then the tone low-pass, high-pass and mix with the clean band
   through time; the decimation runs a group ahead of the mix. */
static void run_mix(TolvaState* s, const lanes_f* taps, const SharedFrames* f, ChannelFrames* ch, float* left,
                    float* right, uint32_t n, uint32_t groups) {
    MixState st[2];
    for (int k = 0; k < 2; ++k) {
        const ChannelState* c = &s->channel[k];
        st[k] = (MixState){c->tone_s1, c->tone_s2, c->post_lp};
    }
    for (uint32_t g = 0; g <= groups; g += TOLVA_LANES) {
        if (g < groups) {
            decimate_group(taps, &ch[0], g);
            decimate_group(taps, &ch[1], g);
        }
        if (g == 0) continue;
        for (uint32_t i = g - TOLVA_LANES, end = g < n ? g : n; i < end; ++i) {
            left[i] = mix_frame(&st[0], f, &ch[0], i);
            right[i] = mix_frame(&st[1], f, &ch[1], i);
        }
    }
    for (int k = 0; k < 2; ++k) {
        ChannelState* c = &s->channel[k];
        c->tone_s1 = st[k].tone_s1;
        c->tone_s2 = st[k].tone_s2;
        c->post_lp = st[k].post_lp;
    }
}

/* The rings hold the newest value at their index and older ones after it;
   the chunk's histories hold them in time order. */
static void load_histories(const ChannelState* c, ChannelFrames* cf) {
    for (uint32_t k = 0; k < TOLVA_UP_HISTORY; ++k)
        cf->h[TOLVA_UP_HISTORY - 1 - k] = c->up_ring[(c->up_index + k) % TOLVA_UP_LEN];
    for (uint32_t k = 0; k < 4 * TOLVA_DOWN_HISTORY; ++k)
        cf->z[3 - k % 4][TOLVA_DOWN_HISTORY - 1 - k / 4] = c->down_ring[(c->down_index + k) % TOLVA_DOWN_LEN];
}

static void store_histories(ChannelState* c, const ChannelFrames* cf, uint32_t n) {
    uint32_t up = (c->up_index + TOLVA_UP_LEN * TOLVA_CHUNK - n) % TOLVA_UP_LEN;
    for (uint32_t k = 0; k < TOLVA_UP_LEN; ++k) {
        float h = cf->h[TOLVA_UP_HISTORY + n - 1 - k];
        uint32_t at = (up + k) % TOLVA_UP_LEN;
        c->up_ring[at] = h;
        c->up_ring[at + TOLVA_UP_LEN] = h;
    }
    c->up_index = up;
    uint32_t down = (c->down_index + TOLVA_DOWN_LEN * TOLVA_CHUNK - 4 * n) % TOLVA_DOWN_LEN;
    for (uint32_t k = 0; k < TOLVA_DOWN_LEN; ++k) {
        float z = cf->z[3 - k % 4][TOLVA_DOWN_HISTORY + n - 1 - k / 4];
        uint32_t at = (down + k) % TOLVA_DOWN_LEN;
        c->down_ring[at] = z;
        c->down_ring[at + TOLVA_DOWN_LEN] = z;
    }
    c->down_index = down;
}

static void run_chunk(TolvaState* s, const lanes_f* taps, float* left, float* right, uint32_t n, float k3500) {
    SharedFrames f;
    ChannelFrames ch[2];
    const uint32_t groups = (n + TOLVA_LANES - 1) / TOLVA_LANES * TOLVA_LANES;

    run_shared(s, &f, ch, left, right, n);
    /* The lanes past the last frame compute on zeros and are never read. */
    for (uint32_t i = n; i < groups; ++i) {
        f.drive[i] = f.sputter[i] = f.tone[i] = f.crossover[i] = 0.0f;
        ch[0].h[TOLVA_UP_HISTORY + i] = ch[1].h[TOLVA_UP_HISTORY + i] = 0.0f;
        for (int p = 0; p < 4; ++p) ch[0].smoothed[p][i] = ch[1].smoothed[p][i] = 0.0f;
    }
    run_coefs(&f, n, groups, s->sample_rate);
    run_split(s, &f, ch, n);
    load_histories(&s->channel[0], &ch[0]);
    load_histories(&s->channel[1], &ch[1]);
    run_shape(s, taps, &f, ch, k3500, n, groups);
    run_mix(s, taps, &f, ch, left, right, n, groups);
    store_histories(&s->channel[0], &ch[0], n);
    store_histories(&s->channel[1], &ch[1], n);
}

void tolva_process(TolvaState* s, int32_t frames) {
    if (s->mode == TOLVA_NOT_PREPARED) return;
    uint32_t n = frames < 0 ? 0u : (uint32_t)frames;
    if (n > s->left.len) n = s->left.len;
    if (s->right.len < n) tolva_abort();

    const float k3500 = 1.0f - tolva_expf(-21991.148f / (4.0f * s->sample_rate));
    float* left = s->left.data;
    float* right = s->right.data;
    lanes_f taps[TOLVA_TAP_SLOTS];
    for (int j = 0; j < TOLVA_TAP_SLOTS; ++j) taps[j] = lanes_splat(s->taps[j]);
    for (uint32_t at = 0; at < n; at += TOLVA_CHUNK) {
        uint32_t count = n - at < TOLVA_CHUNK ? n - at : TOLVA_CHUNK;
        run_chunk(s, taps, left + at, right + at, count, k3500);
    }

    for (int ch = 0; ch < 2; ++ch) {
        ChannelState* cs = &s->channel[ch];
        clear_if_broken(cs);
        for (int j = 0; j < 4; ++j) cs->xover[j] = flush_tiny(cs->xover[j]);
        cs->tone_s1 = flush_tiny(cs->tone_s1);
        cs->tone_s2 = flush_tiny(cs->tone_s2);
        cs->fuzz_lp = flush_tiny(cs->fuzz_lp);
    }
}
