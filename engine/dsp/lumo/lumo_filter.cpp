#include "engine/dsp/lumo/lumo_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace korvane::lumo {
namespace {

constexpr float kSecondStageDamping = 1.4142135f;
constexpr float kVowels[5][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};

float saturate(float u) noexcept { return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f); }

float clamp01(float v) noexcept { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

struct SvfCoefficients {
    float a1, a2, a3;
    explicit SvfCoefficients(float g, float k) noexcept : a1(1.0f / (1.0f + g * (g + k))), a2(g * a1), a3(g * a2) {}
};

struct SvfOut {
    float lp, bp;
};

inline SvfOut svf(float in, const SvfCoefficients& c, float* s) noexcept {
    const float e = in - s[1];
    const float bp = c.a1 * s[0] + c.a2 * e;
    const float lp = s[1] + c.a2 * s[0] + c.a3 * e;
    s[0] = 2.0f * bp - s[0];
    s[1] = 2.0f * lp - s[1];
    return {lp, bp};
}

}  // namespace

void LumoFilter::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    const auto base = static_cast<std::size_t>(std::trunc(sample_rate / 25.0f)) + 8;
    comb_length_ = std::bit_ceil(base);
    comb_line_.assign(2 * comb_length_, 0.0f);
    reset();
}

void LumoFilter::reset() noexcept {
    std::fill(comb_line_.begin(), comb_line_.end(), 0.0f);
    for (auto& channel : svf_) std::fill(std::begin(channel), std::end(channel), 0.0f);
    for (auto& channel : ladder_) std::fill(std::begin(channel), std::end(channel), 0.0f);
    comb_damp_[0] = comb_damp_[1] = 0.0f;
    comb_write_ = 0;
    primed_ = false;
    steps_left_ = 0;
}

void LumoFilter::set(const FilterSettings& s, std::size_t frames) noexcept {
    steps_left_ = 0;
    if (frames == 0) return;
    const float sr = sample_rate_;
    const float fc = std::fmin(std::fmax(s.cutoff, 16.0f), 0.46f * sr);
    const float r = clamp01(s.res);
    type_ = static_cast<FilterType>(std::min<std::uint64_t>(s.type, 9));
    float k;
    switch (type_) {
        case FilterType::ladder:
            k = 3.9f * r;
            break;
        case FilterType::comb:
            k = 0.985f * r;
            break;
        case FilterType::formant:
            k = 1.0f / (16.0f * r + 4.0f);
            break;
        default:
            k = 1.0f / (0.707f * std::pow(40.0f, r));
            break;
    }
    const Ramp target{std::tan(std::numbers::pi_v<float> * fc / sr), k, clamp01(s.drive), clamp01(s.mix)};
    if (!primed_) {
        previous_ = target;
        previous_cutoff_ = fc;
        primed_ = true;
    }
    const float n = static_cast<float>(frames);
    now_ = previous_;
    step_ = {(target.g - previous_.g) / n, (target.k - previous_.k) / n, (target.drive - previous_.drive) / n,
             (target.mix - previous_.mix) / n};
    steps_left_ = frames;
    driven_ = target.drive > 0.0f || previous_.drive > 0.0f;

    const float morph = clamp01(s.morph);
    damping_ = 0.9f * morph;
    if (comb_length_ != 0) {
        const float longest = static_cast<float>(comb_length_ - 2);
        const float from = std::clamp(sr / previous_cutoff_, 2.0f, longest);
        const float to = std::clamp(sr / fc, 2.0f, longest);
        delay_ = from;
        delay_step_ = (to - from) / n;
    }
    const float p = 4.0f * morph;
    const int j = std::min(static_cast<int>(std::floor(p)), 3);
    const float t = p - static_cast<float>(j);
    for (int i = 0; i < 3; ++i) {
        const float f =
            std::clamp((kVowels[j][i] + (kVowels[j + 1][i] - kVowels[j][i]) * t) * fc / 1000.0f, 30.0f, 0.45f * sr);
        formant_g_[i] = std::tan(std::numbers::pi_v<float> * f / sr);
    }
    previous_ = target;
    previous_cutoff_ = fc;
}

template <FilterType T>
void LumoFilter::frame(float& left, float& right) noexcept {
    if (steps_left_ != 0) {
        now_.g += step_.g;
        now_.k += step_.k;
        now_.drive += step_.drive;
        now_.mix += step_.mix;
        delay_ += delay_step_;
        --steps_left_;
    }
    const float g = now_.g, k = now_.k, m = now_.mix;
    float drive_gain = 1.0f, drive_norm = 1.0f;
    if (driven_) {
        drive_gain = 1.0f + 7.0f * now_.drive;
        drive_norm = 1.0f / std::sqrt(drive_gain);
    }
    auto drive = [&](float x) { return driven_ ? saturate(std::clamp(drive_gain * x, -3.0f, 3.0f)) * drive_norm : x; };

    float* io[2] = {&left, &right};
    if constexpr (T == FilterType::ladder) {
        const float inv = 1.0f / (1.0f + g), G = g * inv, G2 = G * G, G3 = G2 * G, G4 = G2 * G2;
        const float norm = 1.0f / (1.0f + k * G4);
        for (int c = 0; c < 2; ++c) {
            float* s = ladder_[c];
            const float x = *io[c];
            const float S = G3 * s[0] + G2 * s[1] + G * s[2] + s[3];
            float u = ((1.0f + 0.5f * k) * drive(x) - k * S * inv) * norm;
            u = saturate(std::clamp(u, -3.0f, 3.0f));
            for (int i = 0; i < 4; ++i) {
                const float v = (u - s[i]) * G;
                const float y = s[i] + v;
                s[i] = y + v;
                u = y;
            }
            *io[c] = x + m * (u - x);
        }
    } else if constexpr (T == FilterType::comb) {
        const std::size_t M = comb_length_, mask = M - 1;
        if (M == 0) return;  // not prepared: no line to run on
        const float pos = static_cast<float>(comb_write_ + M) - delay_;
        const auto i0 = static_cast<std::size_t>(pos);
        const float f = pos - static_cast<float>(i0);
        for (int c = 0; c < 2; ++c) {
            float* line = comb_line_.data() + static_cast<std::size_t>(c) * M;
            const float x = *io[c];
            const float a = line[i0 & mask], b = line[(i0 + 1) & mask];
            const float read = a + f * (b - a);
            float& h = comb_damp_[c];
            h = read + damping_ * (h - read);
            const float w = drive(x) + k * h + 1e-20f;
            line[comb_write_] = w;
            *io[c] = x + m * ((1.0f - 0.5f * k) * w - x);
        }
        comb_write_ = (comb_write_ + 1) & mask;
    } else if constexpr (T == FilterType::formant) {
        const SvfCoefficients c1(formant_g_[0], k), c2(formant_g_[1], k), c3(formant_g_[2], k);
        for (int c = 0; c < 2; ++c) {
            const float x = *io[c], in = drive(x);
            float* s = svf_[c];
            const float wet =
                2.0f * k * (svf(in, c1, s).bp + 0.6f * svf(in, c2, s + 2).bp + 0.35f * svf(in, c3, s + 4).bp);
            *io[c] = x + m * (wet - x);
        }
    } else {
        constexpr bool two_stages = T == FilterType::lp24 || T == FilterType::hp24;
        const SvfCoefficients first(g, k);
        const SvfCoefficients second = two_stages ? SvfCoefficients(g, kSecondStageDamping) : first;
        for (int c = 0; c < 2; ++c) {
            const float x = *io[c], in = drive(x);
            float* s = svf_[c];
            const SvfOut o = svf(in, first, s);
            float wet;
            if constexpr (T == FilterType::lp12) {
                wet = o.lp;
            } else if constexpr (T == FilterType::lp24) {
                wet = svf(o.lp, second, s + 2).lp;
            } else if constexpr (T == FilterType::hp12) {
                wet = in - k * o.bp - o.lp;
            } else if constexpr (T == FilterType::hp24) {
                const float hp = in - k * o.bp - o.lp;
                const SvfOut o2 = svf(hp, second, s + 2);
                wet = hp - kSecondStageDamping * o2.bp - o2.lp;
            } else if constexpr (T == FilterType::bp) {
                wet = k * o.bp;
            } else if constexpr (T == FilterType::notch) {
                wet = in - k * o.bp;
            } else {
                wet = 2.0f * o.lp - in + k * o.bp;
            }
            *io[c] = x + m * (wet - x);
        }
    }
}

template <FilterType T>
void LumoFilter::run(float* left, float* right, std::size_t frames) noexcept {
    for (std::size_t i = 0; i < frames; ++i) frame<T>(left[i], right[i]);
}

void LumoFilter::step(float& left, float& right) noexcept {
    switch (type_) {
        case FilterType::lp12:
            frame<FilterType::lp12>(left, right);
            break;
        case FilterType::lp24:
            frame<FilterType::lp24>(left, right);
            break;
        case FilterType::hp12:
            frame<FilterType::hp12>(left, right);
            break;
        case FilterType::hp24:
            frame<FilterType::hp24>(left, right);
            break;
        case FilterType::bp:
            frame<FilterType::bp>(left, right);
            break;
        case FilterType::notch:
            frame<FilterType::notch>(left, right);
            break;
        case FilterType::peak:
            frame<FilterType::peak>(left, right);
            break;
        case FilterType::ladder:
            frame<FilterType::ladder>(left, right);
            break;
        case FilterType::comb:
            frame<FilterType::comb>(left, right);
            break;
        default:
            frame<FilterType::formant>(left, right);
            break;
    }
}

void LumoFilter::process(const FilterSettings& settings, float* left, float* right, std::size_t frames) noexcept {
    if (frames == 0) return;
    set(settings, frames);
    switch (type_) {
        case FilterType::lp12:
            run<FilterType::lp12>(left, right, frames);
            break;
        case FilterType::lp24:
            run<FilterType::lp24>(left, right, frames);
            break;
        case FilterType::hp12:
            run<FilterType::hp12>(left, right, frames);
            break;
        case FilterType::hp24:
            run<FilterType::hp24>(left, right, frames);
            break;
        case FilterType::bp:
            run<FilterType::bp>(left, right, frames);
            break;
        case FilterType::notch:
            run<FilterType::notch>(left, right, frames);
            break;
        case FilterType::peak:
            run<FilterType::peak>(left, right, frames);
            break;
        case FilterType::ladder:
            run<FilterType::ladder>(left, right, frames);
            break;
        case FilterType::comb:
            run<FilterType::comb>(left, right, frames);
            break;
        default:
            run<FilterType::formant>(left, right, frames);
            break;
    }
}

}  // namespace korvane::lumo
