// Draws the Tolva panel images and writes them, with the panel description,
// as a C source of read-only byte arrays. Everything is procedural and seeded,
// so every build yields the same bytes.
//   tolva_art <panel.json> <output folder>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Single-precision pi, used for the wave phase and the spark angles.
constexpr float kPi = 3.14159265f;

// Straight, non-premultiplied colour; add and grain can push channels outside 0..1, and only
// to_byte clamps them. Defaults to opaque black.
struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;
};

// Unpacks 0xRRGGBB with shifts and 8-bit masks; for example 0xff8020 gives r = 1, g = 128/255 ≈
// 0.502, b = 32/255 ≈ 0.125. Any bits above 24 are ignored.
Rgba rgb(int hex, float a = 1.0f) {
    return {static_cast<float>((hex >> 16) & 255) / 255.0f, static_cast<float>((hex >> 8) & 255) / 255.0f,
            static_cast<float>(hex & 255) / 255.0f, a};
}

// Per-channel linear interpolation, alpha included: t = 0 gives x and t = 1 gives y.
Rgba mix(Rgba x, Rgba y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// Scales only the colour channels and keeps alpha, so darkening passes never make pixels
// transparent.
Rgba scaled(Rgba c, float k) { return {c.r * k, c.g * k, c.b * k, c.a}; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Hermite ramp 3t² − 2t³ on the clamped t. With e0 > e1 the ramp falls, as draw_background uses
// it: (0.5, 0.2, x) is 1 at x = 0.2 and 0 at x = 0.5.
float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// Coverage of a shape from its signed distance (negative inside), about one
// pixel of antialiasing.
float coverage(float distance) { return clamp01(0.5f - distance); }

// Straight-alpha canvas.
class Canvas {
public:
    // Pixels are row-major. The count is computed in size_t, so w * h is not formed in int
    // arithmetic.
    Canvas(int w, int h, Rgba fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, fill) {}
    int width() const { return w_; }
    int height() const { return h_; }
    // No bounds check here: callers must pass coordinates inside the canvas. blend and add do
    // their own clipping.
    Rgba& at(int x, int y) { return px_[static_cast<size_t>(y) * w_ + x]; }
    const Rgba& at(int x, int y) const { return px_[static_cast<size_t>(y) * w_ + x]; }

    // Source-over with coverage `k`.
    void blend(int x, int y, Rgba c, float k) {
        // Writes outside the canvas are dropped, so shapes may scan bounding boxes that reach past
        // the edges.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        // Effective source alpha is the colour's alpha times coverage. Example: opaque red at k =
        // 0.5 over opaque blue gives oa = 1 and (0.5, 0, 0.5). Over a transparent pixel, oa = 0.5
        // and r stays 1, so only alpha fades, as straight alpha requires.
        float sa = clamp01(c.a * k);
        if (sa <= 0.0f) return;
        Rgba& d = at(x, y);
        float oa = sa + d.a * (1.0f - sa);
        if (oa <= 0.0f) return;
        d.r = (c.r * sa + d.r * d.a * (1.0f - sa)) / oa;
        d.g = (c.g * sa + d.g * d.a * (1.0f - sa)) / oa;
        d.b = (c.b * sa + d.b * d.a * (1.0f - sa)) / oa;
        d.a = oa;
    }

    // Additive light for glows. It ignores and keeps the destination alpha and can exceed 1 per
    // channel; the excess is clipped only at encoding.
    void add(int x, int y, Rgba c, float k) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        Rgba& d = at(x, y);
        d.r += c.r * k;
        d.g += c.g * k;
        d.b += c.b * k;
    }

private:
    int w_, h_;
    // Row-major storage of w_ * h_ pixels; index y * w_ + x.
    std::vector<Rgba> px_;
};

// Hash-based value noise and its fractal sum.
uint32_t hash(int x, int y, uint32_t seed) {
    // Mixes the coordinates and the seed with 32-bit unsigned multiplies and xor-shifts;
    // wraparound is defined for unsigned types. Negative coordinates convert modulo 2^32, and
    // equal inputs always give equal output, which keeps the images reproducible.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Keeps the low 24 bits and divides by 2^24 − 1, giving a value in [0, 1] inclusive.
float lattice(int x, int y, uint32_t seed) { return static_cast<float>(hash(x, y, seed) & 0xffffff) / 16777215.0f; }

// floor, not truncation, picks the cell, so negative coordinates work: x = −0.5 gives ix = −1 and
// fx = 0.5.
float value_noise(float x, float y, uint32_t seed) {
    int ix = static_cast<int>(std::floor(x));
    int iy = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(ix);
    float fy = y - static_cast<float>(iy);
    // Eased weights 3f² − 2f³ make the interpolation flat at cell corners, avoiding visible
    // creases along the lattice.
    float ux = fx * fx * (3 - 2 * fx);
    float uy = fy * fy * (3 - 2 * fy);
    float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    // Equivalent to lerp(lerp(a, b, ux), lerp(c, d, ux), uy); the result stays in [0, 1] and
    // equals the lattice value at integer points.
    return (a + (b - a) * ux) + ((c + (d - c) * ux) - (a + (b - a) * ux)) * uy;
}

// Each octave multiplies the frequency by 2.03, halves the amplitude and offsets the seed by 101.
// Dividing by the amplitude sum (0.96875 for five octaves) keeps the result within 0..1.
float fbm(float x, float y, uint32_t seed, int octaves = 5) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * value_noise(x, y, seed + static_cast<uint32_t>(i) * 101u);
        norm += amp;
        x *= 2.03f;
        y *= 2.03f;
        amp *= 0.5f;
    }
    return sum / norm;
}

// Linear congruential generator on 32-bit unsigned state, with wraparound modulo 2^32. A given
// seed always replays the same sequence, so inserting or reordering draws changes every later
// value from the same generator.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    float next() {
        state_ = state_ * 1664525u + 1013904223u;
        // Top 24 bits over 2^24, so next() lies in [0, 1) and never reaches 1.
        return static_cast<float>(state_ >> 8) / 16777216.0f;
    }
    // Uniform in [lo, hi); hi itself is never returned.
    float range(float lo, float hi) { return lo + (hi - lo) * next(); }

private:
    uint32_t state_;
};

// Signed distances.
float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    // Projects p onto ab and clamps t to 0..1, so the ends behave as round caps. The 1e-6 floor
    // keeps a zero-length segment from dividing by zero; it then measures distance to the point a.
    // Example: p = (5, 3) on a = (0, 0), b = (10, 0) gives t = 0.5 and distance 3. The result is
    // never negative; callers subtract a half width to get inside/outside.
    float vx = bx - ax, vy = by - ay;
    float wx = px - ax, wy = py - ay;
    float t = clamp01((wx * vx + wy * vy) / std::max(vx * vx + vy * vy, 1e-6f));
    float dx = wx - vx * t, dy = wy - vy * t;
    return std::sqrt(dx * dx + dy * dy);
}

// Negative inside. Example: the box (0, 0, 100, 50) with r = 10 at its centre (50, 25) gives qx =
// −40, qy = −15, ox = oy = 0, hence −15 − 10 = −25, the distance to the nearer long edge.
float rounded_rect_distance(float px, float py, float x, float y, float w, float h, float r) {
    float cx = x + w / 2, cy = y + h / 2;
    float qx = std::fabs(px - cx) - (w / 2 - r);
    float qy = std::fabs(py - cy) - (h / 2 - r);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// Scans the bounding box padded by 2 px so the one-pixel antialiased rim is covered, and samples
// pixel centres (+0.5).
void fill_circle(Canvas& c, float cx, float cy, float r, Rgba col) {
    int x0 = static_cast<int>(cx - r - 2), x1 = static_cast<int>(cx + r + 2);
    int y0 = static_cast<int>(cy - r - 2), y1 = static_cast<int>(cy + r + 2);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
            c.blend(x, y, col, coverage(std::sqrt(dx * dx + dy * dy) - r));
        }
}

// Additive falloff strength · (1 − dist/r)², reaching zero at radius r; r must be positive.
void glow_circle(Canvas& c, float cx, float cy, float r, Rgba col, float strength) {
    int x0 = static_cast<int>(cx - r - 2), x1 = static_cast<int>(cx + r + 2);
    int y0 = static_cast<int>(cy - r - 2), y1 = static_cast<int>(cy + r + 2);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
            float t = 1.0f - std::sqrt(dx * dx + dy * dy) / r;
            if (t > 0) c.add(x, y, col, strength * t * t);
        }
}

// A capsule of the given width, shaded by coverage of (distance to segment − half width) at each
// pixel centre.
void stroke_segment(Canvas& c, float ax, float ay, float bx, float by, float width, Rgba col) {
    float r = width / 2;
    int x0 = static_cast<int>(std::min(ax, bx) - r - 2), x1 = static_cast<int>(std::max(ax, bx) + r + 2);
    int y0 = static_cast<int>(std::min(ay, by) - r - 2), y1 = static_cast<int>(std::max(ay, by) + r + 2);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            c.blend(x, y, col,
                    coverage(segment_distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, ax, ay, bx,
                                              by) -
                             r));
}

// Distance to a polyline; used for glowing strokes drawn in one pass.
float polyline_distance(const std::vector<std::array<float, 2>>& pts, float px, float py) {
    // Minimum over consecutive segments. With fewer than two points it stays 1e9, so nothing is
    // drawn.
    float best = 1e9f;
    for (size_t i = 1; i < pts.size(); ++i)
        best = std::min(best, segment_distance(px, py, pts[i - 1][0], pts[i - 1][1], pts[i][0], pts[i][1]));
    return best;
}

// --- Images -----------------------------------------------------------------

Canvas draw_background() {
    // Opaque 960 × 540 panel; every pixel is overwritten by the loop, so the fill colour only
    // matters until then.
    const int w = 960, h = 540;
    Canvas c(w, h, rgb(0x14180f));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // Vertical position 0 at the top and nearly 1 at the bottom, driving the base
            // gradient.
            float v = static_cast<float>(y) / h;
            Rgba base = mix(rgb(0x222d18), rgb(0x0c1009), v);
            float algae = fbm(fx / 180.0f, fy / 120.0f, 7);
            float fine = fbm(fx / 22.0f, fy / 22.0f, 19, 3);
            // High values of the large-scale noise blend in up to 55 % of the moss colour; low
            // values (the falling ramp 0.5→0.2) darken up to 50 %.
            float moss = smoothstep(0.45f, 0.75f, algae);
            base = mix(base, rgb(0x34401c), moss * 0.55f);
            base = mix(base, rgb(0x0a0d08), smoothstep(0.5f, 0.2f, algae) * 0.5f);
            // Per-pixel hash noise ±0.025 plus fine noise ±0.04, applied more strongly to green
            // and weakly to blue.
            float grain = (lattice(x, y, 3) - 0.5f) * 0.05f + (fine - 0.5f) * 0.08f;
            base = {base.r + grain, base.g + grain * 1.1f, base.b + grain * 0.6f, 1};
            // Reeds rising from the bottom edge.
            float dx = (fx - w * 0.5f) / (w * 0.5f), dy = (fy - h * 0.5f) / (h * 0.5f);
            // dx and dy are normalised so the edges sit at ±1 and the corners near 1.41. Darkening
            // ramps between radius 0.4 and 1.4, so the corners are scaled by 0.55.
            float vignette = 1.0f - 0.45f * smoothstep(0.4f, 1.4f, std::sqrt(dx * dx + dy * dy));
            // Assigned rather than blended, making every pixel opaque before the drawing passes.
            c.at(x, y) = scaled(base, vignette);
        }
    }
    // One generator feeds the reeds and then the fireflies, so the reed count and draw order fix
    // where the fireflies land.
    Random rnd(11);
    for (int i = 0; i < 70; ++i) {
        float x = rnd.range(0, w);
        // Reed tips lie between 55 % and 90 % of the height, so reeds are roughly 54 to 243 px
        // tall.
        float top = rnd.range(h * 0.55f, h * 0.9f);
        float bend = rnd.range(-30, 30);
        float width = rnd.range(1.5f, 4.0f);
        Rgba col = mix(rgb(0x0a0e07), rgb(0x1e2a12), rnd.next());
        col.a = 0.55f;
        const int steps = 12;
        for (int s = 0; s < steps; ++s) {
            float t0 = static_cast<float>(s) / steps, t1 = static_cast<float>(s + 1) / steps;
            // t = 0 is the bottom edge. The horizontal offset bend · t² curves mostly near the
            // tip, and the width tapers to 30 % at the top.
            float y0 = h - (h - top) * t0, y1 = h - (h - top) * t1;
            stroke_segment(c, x + bend * t0 * t0, y0, x + bend * t1 * t1, y1, width * (1.0f - 0.7f * t1), col);
        }
    }
    // Inset windows behind the stage image and the knob row, and the bite knob well.
    struct Inset {
        float x, y, w, h, r;
    };
    // Each entry is x, y, w, h and corner radius; the draw loop scans 12 px beyond each rectangle
    // so the outer shadow fits.
    const Inset insets[] = {{410, 66, 460, 320, 14}, {404, 392, 470, 112, 14}, {118, 195, 204, 236, 18}};
    for (const Inset& in : insets) {
        for (int y = static_cast<int>(in.y) - 12; y < static_cast<int>(in.y + in.h) + 12; ++y)
            for (int x = static_cast<int>(in.x) - 12; x < static_cast<int>(in.x + in.w) + 12; ++x) {
                float d = rounded_rect_distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, in.x,
                                                in.y, in.w, in.h, in.r);
                // Soft outer shadow, a lit rim and a darker, recessed face.
                if (d > 0) c.blend(x, y, rgb(0x000000), 0.35f * (1.0f - smoothstep(0.0f, 10.0f, d)));
                // Coverage of |d + 0.5| − 0.8 lights a band about 1.6 px wide centred half a pixel
                // inside the edge.
                c.blend(x, y, rgb(0x6d7a45), 0.35f * coverage(std::fabs(d + 0.5f) - 0.8f));
                if (d < 0) {
                    float depth = smoothstep(0.0f, 18.0f, -d);
                    // Inside, a dark layer of 45 % opacity at the edge deepens to 60 % from 18 px
                    // inward.
                    c.blend(x, y, rgb(0x070906), 0.45f + 0.15f * depth);
                }
            }
    }
    // Corner screws.
    const float screws[][2] = {{18, 18}, {942, 18}, {18, 522}, {942, 522}};
    // Layers are drawn in order, each blended over the last: offset shadow, body, highlight
    // shifted up-left, then the slot.
    for (const auto& s : screws) {
        fill_circle(c, s[0] + 1, s[1] + 1.5f, 7, rgb(0x000000, 0.5f));
        fill_circle(c, s[0], s[1], 7, rgb(0x5c6048));
        fill_circle(c, s[0] - 1, s[1] - 1, 5.5f, rgb(0x80856a));
        stroke_segment(c, s[0] - 4, s[1] + 3, s[0] + 4, s[1] - 3, 1.6f, rgb(0x2a2c20));
    }
    // Fireflies.
    for (int i = 0; i < 24; ++i) {
        // Fireflies are confined to x 20..400; each is an additive glow plus a tiny core.
        float x = rnd.range(20, 400), y = rnd.range(20, 520);
        glow_circle(c, x, y, rnd.range(6, 14), rgb(0xffb45a), 0.10f);
        fill_circle(c, x, y, 0.9f, rgb(0xffd08a, 0.8f));
    }
    return c;
}

// A stage of the fuzz: a swamp at dusk with the signal as a glowing wave,
// cleaner at stage 0, torn and burning at stage 3.
Canvas draw_stage(int stage) {
    // Stages 0..3 map wild to 0, 1/3, 2/3 and 1; main only passes those four.
    const int w = 440, h = 300;
    const float wild = static_cast<float>(stage) / 3.0f;
    Canvas c(w, h, rgb(0x000000));
    const float horizon = 150.0f;
    Rgba sky_top = mix(rgb(0x101a10), rgb(0x2a0f06), wild);
    Rgba sky_low = mix(rgb(0x2c3a1c), rgb(0x7a3510), wild);
    Rgba water_top = mix(rgb(0x1c2714), rgb(0x3a1d0c), wild);
    Rgba water_low = rgb(0x070a05);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float fx = static_cast<float>(x), fy = static_cast<float>(y);
            Rgba col;
            // Sky above the horizon line at y = 150; the mist seed differs per stage.
            if (fy < horizon) {
                col = mix(sky_top, sky_low, smoothstep(0, horizon, fy));
                float mist = fbm(fx / 70.0f, fy / 25.0f, 31 + stage);
                col = mix(col, mix(rgb(0x4a5a30), rgb(0xb0551c), wild), smoothstep(0.55f, 0.9f, mist) * 0.35f);
            } else {
                // t runs 0 at the horizon to 1 at the bottom; sqrt makes the water darken fastest
                // just below the horizon.
                float t = (fy - horizon) / (h - horizon);
                col = mix(water_top, water_low, std::sqrt(t));
                // Noise stretched far more in x than y (x/40 against y/3) gives thin horizontal
                // ripple bands; brightness then varies between 0.85 and 1.15.
                float ripple = value_noise(fx / 40.0f, fy / 3.0f + 7.0f * t, 57);
                col = scaled(col, 0.85f + 0.3f * ripple);
                float scum = fbm(fx / 50.0f, fy / 12.0f, 77);
                col = mix(col, rgb(0x2f3a16), smoothstep(0.6f, 0.8f, scum) * 0.5f);
            }
            float grain = (lattice(x, y, 5 + static_cast<uint32_t>(stage)) - 0.5f) * 0.04f;
            c.at(x, y) = {col.r + grain, col.g + grain, col.b + grain, 1};
        }
    // Tree line and reeds on the horizon.
    for (int x = 0; x < w; ++x) {
        float fx = static_cast<float>(x);
        // A one-dimensional silhouette (fixed noise y), between 18 and 58 px above the horizon.
        float top = horizon - 18.0f - 30.0f * fbm(fx / 45.0f, 3.0f, 91, 4) - 10.0f * value_noise(fx / 6.0f, 1.0f, 93);
        // coverage(top − y) antialiases only the top edge; rows below it are covered to 0.95 down
        // to two pixels past the horizon.
        for (int y = static_cast<int>(top); y < static_cast<int>(horizon) + 2; ++y)
            c.blend(x, y, rgb(0x050704), coverage(top - static_cast<float>(y)) * 0.95f);
    }
    // Per-stage generator, drawn from in order by the reeds, bubbles and sparks.
    Random rnd(100 + static_cast<uint32_t>(stage));
    for (int i = 0; i < 40; ++i) {
        float x = rnd.range(0, w), len = rnd.range(20, 70), lean = rnd.range(-8, 8);
        // Reeds rise from 12 px below the horizon, with a lean of up to ±8 px.
        stroke_segment(c, x, horizon + 12, x + lean, horizon + 12 - len, rnd.range(1.0f, 2.2f), rgb(0x040503, 0.9f));
    }
    // The wave: a sine shaped by ever harder clipping, then torn by sputter.
    const float drive = 1.0f + 9.0f * wild * wild + 1.5f * wild;
    std::vector<std::array<float, 2>> pts;
    Random tear(500 + static_cast<uint32_t>(stage));
    for (int i = 0; i <= 220; ++i) {
        float t = static_cast<float>(i) / 220.0f;
        // Two and a half sine cycles across 221 points.
        float phase = t * 2.0f * kPi * 2.5f;
        float s = std::sin(phase) + 0.25f * wild * std::sin(3.0f * phase + 0.4f);
        // Dividing by tanh(drive) maps s = 1 to 1, so raising the drive flattens the peaks towards
        // a square wave without changing the height; the added harmonic can push |y| slightly past
        // 1.
        float y = std::tanh(drive * s) / std::tanh(drive);
        // tear is advanced at every stage, but at stage 0 the jitter is zero; at stage 3 it is
        // ±0.09.
        y += wild * wild * 0.18f * (tear.next() - 0.5f);
        if (stage == 3 && std::fabs(s) < 0.18f) y *= 0.1f;  // sputter: the wave cuts out near zero
        // Spans x 20..420, centred 8 px below the horizon, with an amplitude of 55 to 65 px.
        pts.push_back({20.0f + t * (w - 40.0f), horizon + 8.0f - y * (55.0f + 10.0f * wild)});
    }
    Rgba core = mix(rgb(0xc8f08a), rgb(0xffe2a0), wild);
    Rgba halo = mix(rgb(0x6fd04a), rgb(0xff5a10), wild);
    // The halo reaches 10 px at stage 0 and 26 px at stage 3.
    const float glow_radius = 10.0f + 16.0f * wild;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each pixel tests all 220 segments, about 29 million distance evaluations per stage;
            // this pass dominates the run time.
            float d = polyline_distance(pts, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            if (d < glow_radius) {
                float g = 1.0f - d / glow_radius;
                c.add(x, y, halo, (0.35f + 0.35f * wild) * g * g);
            }
            // The core line has a half width of 1.2 to 2.1 px.
            c.blend(x, y, core, coverage(d - (1.2f + 0.9f * wild)));
        }
    // Reflection of the glow on the water.
    for (int y = static_cast<int>(horizon) + 70; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float shimmer = value_noise(static_cast<float>(x) / 9.0f, static_cast<float>(y) / 2.0f, 401);
            // The fade falls from 1 at y = 220 towards 0 at the bottom, over 80 rows.
            float fade = 1.0f - static_cast<float>(y - horizon - 70) / (h - horizon - 70);
            c.add(x, y, halo, 0.12f * fade * smoothstep(0.6f, 0.9f, shimmer) * (0.5f + wild));
        }
    // Bubbles and, as it gets wilder, sparks.
    const int bubbles = 6 + stage * 10;
    for (int i = 0; i < bubbles; ++i) {
        float x = rnd.range(10, w - 10), y = rnd.range(horizon + 30, h - 8), r = rnd.range(1.5f, 4.5f + wild * 3);
        fill_circle(c, x, y, r, rgb(0x9fb07a, 0.25f));
        // A small highlight offset up-left inside each bubble.
        fill_circle(c, x - r * 0.35f, y - r * 0.35f, r * 0.35f, rgb(0xe8f0d0, 0.5f));
    }
    // Spark counts per stage are 0, 12, 48 and 108.
    const int sparks = stage * stage * 12;
    for (int i = 0; i < sparks; ++i) {
        // range(0, 220) is below 220 and truncates to 0..219, so the index is always valid (the
        // last point is never chosen).
        const auto& p = pts[static_cast<size_t>(rnd.range(0, static_cast<float>(pts.size() - 1)))];
        float ang = rnd.range(0, 2 * kPi), len = rnd.range(4, 14 + 10 * wild);
        float x0 = p[0], y0 = p[1], x1 = x0 + std::cos(ang) * len, y1 = y0 + std::sin(ang) * len;
        stroke_segment(c, x0, y0, x1, y1, 1.2f, rgb(0xffc060, 0.8f));
        // An additive glow at each spark's tip.
        glow_circle(c, x1, y1, 5, rgb(0xff7a1a), 0.4f);
    }
    // The swamp's eyes watch harder the louder it gets.
    if (stage > 0) {
        // The eyes sit at x 330 and 352, 30 px above the horizon.
        float ex = 330.0f, ey = horizon - 30.0f;
        for (int e = 0; e < 2; ++e) {
            float x = ex + static_cast<float>(e) * 22.0f;
            glow_circle(c, x, ey, 10.0f + 6.0f * wild, rgb(0xff5a10), 0.3f * wild + 0.1f);
            fill_circle(c, x, ey, 3.2f + wild, mix(rgb(0xd0e060), rgb(0xffd040), wild));
            fill_circle(c, x, ey, 1.2f, rgb(0x000000));
        }
    }
    // Vignette.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Normalised like the panel vignette; the corners (≈1.41) are scaled to about 0.51.
            float dx = (static_cast<float>(x) - w / 2.0f) / (w / 2.0f), dy = (static_cast<float>(y) - h / 2.0f) / (h / 2.0f);
            c.at(x, y) = scaled(c.at(x, y), 1.0f - 0.5f * smoothstep(0.5f, 1.5f, std::sqrt(dx * dx + dy * dy)));
        }
    return c;
}

// A knob seen from above, pointer straight up; the panel turns it.
Canvas draw_knob() {
    // Transparent 256 × 256 canvas. Per pixel, layers go shadow, skirt (r 110), bevel (r 88), cap
    // (r 82), then the ring at r 99, which lands on the skirt band.
    const int n = 256;
    Canvas c(n, n, Rgba{0, 0, 0, 0});
    const float cx = 128, cy = 128;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            float dx = px - cx, dy = py - cy;
            float r = std::sqrt(dx * dx + dy * dy);
            float ang = std::atan2(dy, dx);
            // Shadow under the knob.
            float sdx = px - cx - 4, sdy = py - cy - 7;
            float sr = std::sqrt(sdx * sdx + sdy * sdy);
            // The shadow is offset (4, 7) and fades between radius 100 and 124.
            c.blend(x, y, rgb(0x000000), 0.55f * (1.0f - smoothstep(100.0f, 124.0f, sr)));
            // Knurled skirt.
            float ridge = 0.5f + 0.5f * std::cos(ang * 48.0f);
            float light = 0.55f + 0.45f * std::cos(ang + 2.3f);
            Rgba skirt = mix(rgb(0x1a1d14), rgb(0x5a5e48), light * (0.55f + 0.45f * ridge));
            c.blend(x, y, skirt, coverage(r - 110.0f));
            // Bevel ring.
            Rgba bevel = mix(rgb(0x2b2e22), rgb(0xb8b898), clamp01(0.5f - 0.5f * (dx + dy) / std::max(r, 1.0f)));
            c.blend(x, y, bevel, coverage(r - 88.0f));
            // Cap: brushed dark metal with a soft highlight.
            float brush = value_noise(r / 1.5f, 3.0f, 17) * 0.06f;
            float hx = px - (cx - 30), hy = py - (cy - 34);
            float highlight = 1.0f - smoothstep(0.0f, 95.0f, std::sqrt(hx * hx + hy * hy));
            Rgba cap = mix(rgb(0x1c2016), rgb(0x6a6e56), highlight * 0.8f);
            cap = {cap.r + brush, cap.g + brush, cap.b + brush, 1};
            c.blend(x, y, cap, coverage(r - 82.0f));
            // Orange ring just inside the skirt reads at any size.
            c.blend(x, y, rgb(0xff7a1a, 0.9f), coverage(std::fabs(r - 99.0f) - 2.0f));
        }
    // Pointer: a bright bar with a dark keyline, from near the centre to the rim.
    stroke_segment(c, cx, cy - 24, cx, cy - 104, 17, rgb(0x100c06, 0.85f));
    stroke_segment(c, cx, cy - 26, cx, cy - 102, 11, rgb(0xff8a2a));
    stroke_segment(c, cx - 1.5f, cy - 30, cx - 1.5f, cy - 98, 3.5f, rgb(0xffd9a0, 0.9f));
    fill_circle(c, cx, cy, 9, rgb(0x0e100b, 0.9f));
    return c;
}

// Letters as strokes: each glyph a list of segments in a 100 x 130 box.
struct Stroke {
    // Endpoints in glyph units of the 100 × 130 box.
    float ax, ay, bx, by;
};

// Builds the stroke list on every call. Only T, L, V, A and O draw; any other character returns
// 1e9 and is invisible.
float glyph_distance(char ch, float x, float y) {
    std::vector<Stroke> s;
    switch (ch) {
        case 'T': s = {{5, 10, 95, 10}, {50, 10, 50, 120}}; break;
        case 'L': s = {{15, 5, 15, 120}, {15, 120, 82, 120}}; break;
        case 'V': s = {{5, 8, 50, 122}, {50, 122, 95, 8}}; break;
        case 'A': s = {{5, 122, 50, 8}, {50, 8, 95, 122}, {24, 82, 76, 82}}; break;
        default: break;
    }
    float d = 1e9f;
    for (const Stroke& st : s) d = std::min(d, segment_distance(x, y, st.ax, st.ay, st.bx, st.by));
    // O is an ellipse with radii 45 and 57. |e − 1| · 50 approximates the distance: it is 50/45 of
    // the true value on the horizontal axis and 50/57 on the vertical.
    if (ch == 'O') {
        float dx = (x - 50) / 45.0f, dy = (y - 65) / 57.0f;
        float e = std::sqrt(dx * dx + dy * dy);
        d = std::fabs(e - 1.0f) * 50.0f;
    }
    return d;
}

Canvas draw_logo() {
    // Transparent 360 × 125 canvas for the word.
    const int w = 360, h = 125;
    Canvas c(w, h, Rgba{0, 0, 0, 0});
    const char* word = "TOLVA";
    // The glyph box scales to 72 × 93.6 px while letters advance 63, so neighbouring boxes
    // overlap. Letter origins are 20, 83, 146, 209 and 272; A ends at 344.
    const float scale = 0.72f, origin_x = 20, origin_y = 8, advance = 63;
    auto word_distance = [&](float px, float py) {
        float best = 1e9f;
        for (int i = 0; word[i]; ++i) {
            float gx = (px - origin_x - advance * static_cast<float>(i)) / scale;
            float gy = (py - origin_y) / scale;
            // The point is mapped into glyph units, and the distance is scaled back to pixels.
            best = std::min(best, glyph_distance(word[i], gx, gy) * scale);
        }
        // The 7.5-px offset makes strokes 15 px thick.
        return best - 7.5f;  // stroke half width
    };
    Random rnd(808);
    struct Drip {
        float x, y, len, r;
    };
    std::vector<Drip> drips;
    // Scans upward from y = 100 for the first point at least 3 px inside a letter. An x that
    // misses every letter adds no drip and draws no len or r, shifting later draws.
    for (int i = 0; i < 9; ++i) {
        float x = rnd.range(30, 330);
        for (float y = 100; y > 20; y -= 1.0f) {
            if (word_distance(x, y) < -3.0f) {
                drips.push_back({x, y, rnd.range(8, 22), rnd.range(2.5f, 4.5f)});
                break;
            }
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            float d = word_distance(px, py);
            for (const Drip& dr : drips) {
                // The drip's radius grows from 0.6 r at its top to r at its end, and the min joins
                // it to the letters.
                float dd = segment_distance(px, py, dr.x, dr.y, dr.x, dr.y + dr.len) -
                           dr.r * (0.6f + 0.4f * clamp01((py - dr.y) / dr.len));
                d = std::min(d, dd);
            }
            // Glow, outline and fill with a molten gradient and a mossy grain.
            if (d > 0) c.blend(x, y, rgb(0xff6a10), 0.35f * (1.0f - smoothstep(0.0f, 9.0f, d)));
            // A dark outline reaching 2.5 px past the edge.
            c.blend(x, y, rgb(0x120d05), coverage(d - 2.5f));
            // Vertical gradient over y 10..110.
            float t = clamp01((py - 10) / 100.0f);
            Rgba fill = mix(rgb(0xffd27a), rgb(0xe0500c), t);
            float grain = (fbm(px / 6.0f, py / 6.0f, 303, 3) - 0.5f) * 0.25f;
            fill = {fill.r + grain, fill.g + grain * 0.8f, fill.b + grain * 0.4f, 1};
            // coverage(d + 1) is full at d ≤ −1.5 and zero at d ≥ −0.5, so the fill stops about 1
            // px inside and the outline stays visible.
            c.blend(x, y, fill, coverage(d + 1.0f));
            // Highlight along the upper edges.
            float hd = word_distance(px, py + 2.5f);
            // clamp01(hd + 1) is 1 where the point 2.5 px lower lies outside the shape and 0 where
            // it is over 1 px inside, so only fill near an edge below gets lit.
            c.blend(x, y, rgb(0xfff2d0, 0.55f), coverage(d + 1.0f) * clamp01(hd + 1.0f));
        }
    return c;
}

// --- Output -------------------------------------------------------------------

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); }

// libpng write callback; the io pointer is the output vector registered by png_set_write_fn.
void append_png(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}

// Nothing to flush for an in-memory buffer.
void flush_png(png_structp) {}

// Appends to out without clearing it, so a failure can leave partial bytes.
bool encode_png(const Canvas& c, bool alpha, std::vector<uint8_t>& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> row(static_cast<size_t>(c.width()) * channels);
    // libpng reports errors by longjmp to this point, where both structs are freed and false is
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_png, flush_png);
    png_set_IHDR(png, info, static_cast<png_uint_32>(c.width()), static_cast<png_uint_32>(c.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Level 9 gives the smallest PNGs at the cost of encoding time.
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            const Rgba& p = c.at(x, y);
            // PNG stores straight alpha, matching the canvas, so channels convert directly after
            // clamping.
            uint8_t* o = &row[static_cast<size_t>(x) * channels];
            o[0] = to_byte(p.r);
            o[1] = to_byte(p.g);
            o[2] = to_byte(p.b);
            // Opaque images are written as RGB and drop the alpha channel.
            if (alpha) o[3] = to_byte(p.a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// One table entry: name and file bytes.
struct Asset {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Success is judged from the stream state after the write.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Emits one static array per asset as decimal bytes, 32 per line. Names are written unescaped
// inside quotes, so they must not contain quotes or backslashes.
std::string c_source(const std::vector<Asset>& assets) {
    std::ostringstream s;
    s << "/* Generated by tolva_art. */\n#include \"modules/tolva/tolva_assets.h\"\n\n";
    for (size_t i = 0; i < assets.size(); ++i) {
        // C forbids zero-length arrays, so an empty asset gets one element while its recorded
        // length stays 0.
        s << "static const uint8_t asset_" << i << "[" << std::max<size_t>(assets[i].bytes.size(), 1) << "] = {";
        for (size_t j = 0; j < assets[i].bytes.size(); ++j) {
            if (j % 32 == 0) s << "\n";
            s << static_cast<unsigned>(assets[i].bytes[j]) << ",";
        }
        s << "\n};\n";
    }
    // The table is sized by TOLVA_ASSET_COUNT from the header, which must equal the eight entries
    // built in main.
    s << "\nconst TolvaAsset tolva_assets[TOLVA_ASSET_COUNT] = {\n";
    for (size_t i = 0; i < assets.size(); ++i)
        s << "    {\"" << assets[i].name << "\", asset_" << i << ", " << assets[i].bytes.size() << "u},\n";
    s << "};\n";
    return s.str();
}

}  // namespace

// Exit code 2 means wrong usage, 1 means an I/O or encoding failure; the output folder must
// already exist.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolva_art <panel.json> <output folder>\n");
        return 2;
    }
    std::ifstream panel_file(argv[1], std::ios::binary);
    if (!panel_file) {
        std::fprintf(stderr, "tolva_art: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<Asset> ordered;
    // The panel description is copied byte for byte as the first table entry.
    ordered.push_back({"panel.json", std::vector<uint8_t>(std::istreambuf_iterator<char>(panel_file), {})});

    struct Image {
        std::string name;
        Canvas canvas;
        bool alpha;
    };
    // Table order: panel, background, the four stages, knob, logo.
    std::vector<Image> images;
    // The push order is the table order, which code reading tolva_assets relies on by index.
    images.push_back({"bg.png", draw_background(), false});
    for (int stage = 0; stage < 4; ++stage)
        images.push_back({"tolva" + std::to_string(stage) + ".png", draw_stage(stage), false});
    images.push_back({"knob.png", draw_knob(), true});
    images.push_back({"logo.png", draw_logo(), true});

    const std::string out_dir = argv[2];
    // Each PNG is written as a separate file and also embedded in the source.
    for (const Image& image : images) {
        Asset a;
        a.name = image.name;
        if (!encode_png(image.canvas, image.alpha, a.bytes)) {
            std::fprintf(stderr, "tolva_art: cannot encode %s\n", a.name.c_str());
            return 1;
        }
        if (!write_file(out_dir + "/" + a.name, a.bytes)) {
            std::fprintf(stderr, "tolva_art: cannot write %s\n", a.name.c_str());
            return 1;
        }
        ordered.push_back(std::move(a));
    }
    // The generated source is written last, only after every image has succeeded.
    std::string source = c_source(ordered);
    std::vector<uint8_t> bytes(source.begin(), source.end());
    if (!write_file(out_dir + "/tolva_assets_data.c", bytes)) {
        std::fprintf(stderr, "tolva_art: cannot write the asset source\n");
        return 1;
    }
    return 0;
}
