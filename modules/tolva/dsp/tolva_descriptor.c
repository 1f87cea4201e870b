/*
 * Builds the module's compact JSON self-description in a growable byte buffer, and formats floats
 * as short fixed-point decimal text without an exponent. The push helpers append to a ByteVec;
 * tolva_write_descriptor writes the keys in a fixed order, one object per entry of tolva_params,
 * then hands the buffer to the state. tolva_ensure_descriptor builds the text only when none is
 * cached.
 */
#include "modules/tolva/dsp/tolva_descriptor.h"

#include "modules/tolva/dsp/tolva_alloc.h"
#include "modules/tolva/dsp/tolva_params.h"

static void push_bytes(ByteVec* v, const char* bytes, uint32_t n) {
    /* Capacity starts at 256 and doubles until the bytes fit: len 250, n 20 and cap 256 give 512.
       Existing bytes are copied over before the old buffer is freed. */
    if (v->len + n > v->cap) {
        uint32_t cap = v->cap ? v->cap : 256;
        while (cap < v->len + n) cap *= 2;
        uint8_t* grown = (uint8_t*)tolva_alloc_zeroed(cap);
        if (v->len) tolva_memcpy(grown, v->data, v->len);
        tolva_free(v->data);
        v->data = grown;
        v->cap = cap;
    }
    tolva_memcpy(v->data + v->len, bytes, n);
    v->len += n;
}

static void push_text(ByteVec* v, const char* text) {
    uint32_t n = 0;
    while (text[n]) ++n;
    push_bytes(v, text, n);
}

/* The do-while makes zero produce "0". Digits are collected backwards, then reversed into out. No
   terminator is written; the caller uses the returned length. */
static uint32_t format_unsigned(uint64_t v, char* out) {
    char rev[24];
    uint32_t n = 0;
    do {
        rev[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (uint32_t i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
    return n;
}

static void push_number(ByteVec* v, float x) {
    char text[48];
    push_bytes(v, text, tolva_format_float(x, text));
}

/* Digits of |v| with `decimals` places, rounded half up; v is finite and
   below 2^63 after scaling. */
static uint32_t format_fixed(double magnitude, uint32_t decimals, char* out) {
    double scale = 1.0;
    for (uint32_t i = 0; i < decimals; ++i) scale *= 10.0;
    /* Adding 0.5 before truncating rounds half up: 0.125 with 2 decimals scales to 12.5, which
       becomes 13 and is written as "0.13". */
    uint64_t scaled = (uint64_t)(magnitude * scale + 0.5);
    uint64_t whole = scaled;
    for (uint32_t i = 0; i < decimals; ++i) whole /= 10;
    uint32_t n = format_unsigned(whole, out);
    if (decimals) {
        char frac[24];
        uint64_t rest = scaled;
        for (uint32_t i = 0; i < decimals; ++i) {
            frac[decimals - 1 - i] = (char)('0' + rest % 10);
            rest /= 10;
        }
        uint32_t keep = decimals;
        while (keep && frac[keep - 1] == '0') --keep;
        if (keep) {
            out[n++] = '.';
            for (uint32_t i = 0; i < keep; ++i) out[n++] = frac[i];
        }
    }
    return n;
}

/* Reads only digits and at most one point, because the sign is written before the text passed in. */
static double parse_fixed(const char* text, uint32_t n) {
    double value = 0.0;
    double place = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        if (text[i] == '.') {
            place = 1.0;
            continue;
        }
        if (place == 0.0) {
            value = value * 10.0 + (text[i] - '0');
        } else {
            place /= 10.0;
            value += (text[i] - '0') * place;
        }
    }
    return value;
}

uint32_t tolva_format_float(float v, char* out) {
    uint32_t n = 0;
    /* A NaN has no JSON form, so it is written as "0". */
    if (v != v) {
        out[0] = '0';
        return 1;
    }
    if (v < 0.0f) {
        out[n++] = '-';
        v = -v;
    }
    double magnitude = (double)v;
    if (magnitude >= 9.2e18) {
        /* Values this large are whole; no parameter comes near them. */
        return n + format_unsigned((uint64_t)9.2e18, out + n);
    }
    /* Whole values are written with no point. */
    if (magnitude == (double)(uint64_t)magnitude) return n + format_unsigned((uint64_t)magnitude, out + n);
    uint32_t decimals = 1;
    double scale = 10.0;
    /* Tries 1, 2, … decimals and stops at the first text that reads back as the same float: 0.1f
       gives "0.1" at one decimal. The loop also stops before the scaled value leaves the uint64
       range. */
    for (; decimals <= 17 && magnitude * scale < 1.8e19; ++decimals, scale *= 10.0) {
        uint32_t len = format_fixed(magnitude, decimals, out + n);
        if ((float)parse_fixed(out + n, len) == v) return n + len;
    }
    return n + format_fixed(magnitude, decimals - 1, out + n);
}

void tolva_write_descriptor(TolvaState* s, uint32_t latency) {
    ByteVec text = {0, 0, 0};
    char digits[24];
    push_text(&text, "{\"abi\":1,\"name\":\"Tolva\",\"kind\":\"effect\",\"latency\":");
    push_bytes(&text, digits, format_unsigned(latency, digits));
    push_text(&text, ",\"params\":[");
    for (int i = 0; i < TOLVA_PARAM_COUNT; ++i) {
        const TolvaParam* p = &tolva_params[i];
        if (i) push_text(&text, ",");
        push_text(&text, "{\"name\":\"");
        push_text(&text, p->name);
        push_text(&text, "\",\"min\":");
        push_number(&text, p->min);
        push_text(&text, ",\"max\":");
        push_number(&text, p->max);
        push_text(&text, ",\"default\":");
        push_number(&text, p->def);
        push_text(&text, ",\"unit\":\"");
        push_text(&text, p->unit);
        push_text(&text, "\",\"help\":\"");
        push_text(&text, p->help);
        push_text(&text, "\"}");
    }
    push_text(&text, "]}");
    /* The old cached text is freed, and the state takes ownership of the new buffer. */
    tolva_free(s->descriptor.data);
    s->descriptor = text;
}

void tolva_ensure_descriptor(TolvaState* s) {
    /* A length of zero means no text is cached. */
    if (s->descriptor.len == 0) tolva_write_descriptor(s, 0);
}
