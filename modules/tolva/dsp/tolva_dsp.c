#include "modules/tolva/dsp/tolva_dsp.h"

#include "modules/tolva/dsp/tolva_alloc.h"
#include "modules/tolva/dsp/tolva_descriptor.h"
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

    s->drive = 1.0f;
    s->sputter = 0.0f;
    s->tone = 0.1f;
    s->sub = 1.0f;
    s->crossover = 110.0f;
    s->output = 1.0f;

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
}

/* Coefficients of one sample shared by both channels. */
typedef struct SampleCoefs {
    float bias, bias_out;
    float hp_coef, pre_coef;
    float a1, a2, a3;
    float b1, b2, b3;
    float dead, makeup;
    float k3500;
} SampleCoefs;

static inline __attribute__((always_inline)) float curve(float x) { return tolva_tanh_approx(x); }

static inline __attribute__((always_inline)) float channel_step(ChannelState* c, const float* taps,
                                                                 const SampleCoefs* k, float x,
                                                                 float drive, float sub,
                                                                 float gate_gain, float output) {
    /* Crossover: two state-variable low-pass stages (fourth-order Linkwitz-Riley). */
    float s1 = c->xover[0], s2 = c->xover[1], s3 = c->xover[2], s4 = c->xover[3];
    float e = x - s2;
    float band = k->a1 * s1 + k->a2 * e;
    float low = s2 + k->a2 * s1 + k->a3 * e;
    float e2 = low - s4;
    float band2 = k->a1 * s3 + k->a2 * e2;
    float low2 = s4 + k->a2 * s3 + k->a3 * e2;
    c->xover[0] = 2.0f * band - s1;
    c->xover[1] = 2.0f * low - s2;
    c->xover[2] = 2.0f * band2 - s3;
    c->xover[3] = 2.0f * low2 - s4;

    c->sub_ring[c->sub_index] = low2;
    float delayed = c->sub_ring[(c->sub_index + TOLVA_SUB_RING - TOLVA_SUB_DELAY) % TOLVA_SUB_RING];
    c->sub_index = (c->sub_index + 1) % TOLVA_SUB_RING;

    uint32_t up = c->up_index == 0 ? TOLVA_UP_LEN - 1 : c->up_index - 1;
    c->up_index = up;
    c->pre_lp += (x - c->pre_lp) * k->pre_coef;
    float h = (x - c->pre_lp) * drive;
    c->up_ring[up] = h;
    c->up_ring[up + TOLVA_UP_LEN] = h;

    const float* history = &c->up_ring[up];
    float fuzz_lp = c->fuzz_lp;
    uint32_t down = c->down_index;
    for (int p = 0; p < 4; ++p) {
        float a = 0.0f;
        for (int j = 0; j < TOLVA_UP_LEN; ++j) a += taps[p + 4 * j] * history[j];
        float y = clampf(a * 4.0f + k->bias, -TOLVA_CURVE_LIMIT, TOLVA_CURVE_LIMIT);
        y = curve(y) - k->bias_out;
        if (y > k->dead) {
            y = y - k->dead;
        } else if (y < -k->dead) {
            y = y + k->dead;
        } else {
            y = 0.0f;
        }
        fuzz_lp += (k->makeup * y - fuzz_lp) * k->k3500;
        float w = 3.0f * fuzz_lp;
        float z;
        if (w > 0.0f) {
            float d = 1.5f * w;
            z = curve(d < TOLVA_CURVE_LIMIT ? d : TOLVA_CURVE_LIMIT);
        } else {
            z = 0.85f * curve(w > -TOLVA_CURVE_LIMIT ? w : -TOLVA_CURVE_LIMIT);
        }
        down = down == 0 ? TOLVA_DOWN_LEN - 1 : down - 1;
        c->down_ring[down] = z;
        c->down_ring[down + TOLVA_DOWN_LEN] = z;
    }
    c->fuzz_lp = fuzz_lp;
    c->down_index = down;

    const float* recent = &c->down_ring[down];
    float d = 0.0f;
    for (int j = 0; j < TOLVA_DOWN_LEN; ++j) d += taps[j] * recent[j];

    float te = d - c->tone_s2;
    float tband = k->b2 * te + k->b1 * c->tone_s1;
    float tlow = k->b3 * te + k->b2 * c->tone_s1 + c->tone_s2;
    c->tone_s1 = 2.0f * tband - c->tone_s1;
    c->tone_s2 = 2.0f * tlow - c->tone_s2;

    c->post_lp += (tlow - c->post_lp) * k->hp_coef;
    float fuzz = tlow - c->post_lp;

    float out = (fuzz * 0.22f * gate_gain + sub * delayed) * output;
    return tolva_isfinite(out) ? out : 0.0f;
}

static float flush_tiny(float x) { return tolva_fabsf(x) < 1e-20f ? 0.0f : x; }

static float min_or_one(float q) {
    if (tolva_isnan(q)) return 1.0f;
    return q < 1.0f ? q : 1.0f;
}

void tolva_process(TolvaState* s, int32_t frames) {
    if (s->mode == TOLVA_NOT_PREPARED) return;
    uint32_t n = frames < 0 ? 0u : (uint32_t)frames;
    if (n > s->left.len) n = s->left.len;
    if (s->right.len < n) tolva_abort();

    const float fs = s->sample_rate;
    SampleCoefs k;
    k.k3500 = 1.0f - tolva_expf(-21991.148f / (4.0f * fs));
    const float c = s->smooth_coef;
    float* left = s->left.data;
    float* right = s->right.data;

    for (uint32_t i = 0; i < n; ++i) {
        float in_l = tolva_isfinite(left[i]) ? left[i] : 0.0f;
        float in_r = tolva_isfinite(right[i]) ? right[i] : 0.0f;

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

        k.bias = s->sputter * 0.9f + 0.15f;
        k.bias_out = curve(clampf(k.bias, -TOLVA_CURVE_LIMIT, TOLVA_CURVE_LIMIT));

        const float f = s->crossover;
        k.hp_coef = min_or_one(TOLVA_TWO_PI * f * 0.7f / fs);
        k.pre_coef = min_or_one(TOLVA_TWO_PI * f * 0.5f / fs);
        float v = TOLVA_PI * f / fs;
        float g = v * (v * v / 3.0f + 1.0f);
        k.a1 = 1.0f / ((g + 1.4142135f) * g + 1.0f);
        k.a2 = k.a1 * g;
        k.a3 = k.a2 * g;

        k.dead = s->sputter * 0.3f;
        k.makeup = 1.0f / (1.0f - 0.8f * k.dead);

        const float tg = s->tone;
        k.b1 = 1.0f / ((tg + 1.1f) * tg + 1.0f);
        k.b2 = tg * k.b1;
        k.b3 = k.b2 * tg;

        left[i] = channel_step(&s->channel[0], s->taps, &k, in_l, s->drive, s->sub, s->gate_gain, s->output);
        right[i] = channel_step(&s->channel[1], s->taps, &k, in_r, s->drive, s->sub, s->gate_gain, s->output);
    }

    for (int ch = 0; ch < 2; ++ch) {
        ChannelState* cs = &s->channel[ch];
        clear_if_broken(cs);
        for (int j = 0; j < 4; ++j) cs->xover[j] = flush_tiny(cs->xover[j]);
        cs->tone_s1 = flush_tiny(cs->tone_s1);
        cs->tone_s2 = flush_tiny(cs->tone_s2);
        cs->fuzz_lp = flush_tiny(cs->fuzz_lp);
        cs->pre_lp = flush_tiny(cs->pre_lp);
        cs->post_lp = flush_tiny(cs->post_lp);
    }
}
