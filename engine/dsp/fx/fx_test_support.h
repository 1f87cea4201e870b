#pragma once
// Test-only helpers for the effect modules: parameter slices from the
// catalogue, a module driven the way its owners drive it, and references
// computed in double from the textbook formulas.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_index.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/fx/chunk_context.h"
#include "engine/dsp/fx/fx_module.h"
#include "engine/testing/device_rig.h"

namespace korvane::fx::test {

using Changes = std::initializer_list<std::pair<std::string_view, double>>;

// The catalogue defaults of a standalone row, some replaced by name.
inline std::vector<float> device_params(std::string_view key, Changes changes = {}) {
    const catalogue::BuiltinRow* row = catalogue::find_row(key);
    std::vector<float> values;
    for (const catalogue::ParamRow& p : row->params) {
        double v = p.default_value;
        for (const auto& [name, value] : changes)
            if (name == p.name) v = value;
        values.push_back(static_cast<float>(v));
    }
    return values;
}

// The Lumo rack's defaults of the `count` rows starting at `first`, some
// replaced by row name.
inline std::vector<float> rack_params(std::string_view first, std::size_t count, Changes changes = {}) {
    const catalogue::BuiltinRow* row = catalogue::find_row("lumo");
    const std::size_t at = *catalogue::lumo_param_index(first);
    std::vector<float> values;
    for (std::size_t i = at; i < at + count; ++i) {
        double v = row->params[i].default_value;
        for (const auto& [name, value] : changes)
            if (name == row->params[i].name) v = value;
        values.push_back(static_cast<float>(v));
    }
    return values;
}

// All Lumo row values at their catalogue defaults, some replaced by row name.
inline std::vector<float> lumo_values(Changes changes = {}) { return device_params("lumo", changes); }

// A module prepared at a rate, reset, and handed its parameters, as its owners start it.
template <class Module>
void start_module(Module& module, std::span<const float> params, float sample_rate) {
    module.prepare(sample_rate, kModuleBlock);
    module.reset();
    module.apply_params(params);
}

// The options of a key's row with some values replaced.
inline Options options_with(std::string_view key, Changes changes) {
    Options o = default_options(key);
    for (const auto& [name, value] : changes) o.insert_or_assign(std::string(name), value);
    return o;
}

// The key's device activated at the rate with these options.
inline testing::DeviceRig rig_for(std::string_view key, float sample_rate, const Options& options,
                                  testing::Transport transport = {}) {
    testing::RigSettings settings;
    settings.sample_rate = sample_rate;
    settings.transport = transport;
    auto rig = testing::DeviceRig::for_key(key, settings);
    rig->apply_options(options);
    return std::move(*rig);
}

// A module run over a whole buffer in place, in chunks of `chunk` frames
// (at most kModuleBlock), as the rack and the standalone devices run it: the
// context's position advances and its sidechain is cut to each chunk.
inline void run_module(FxModule& module, std::span<const float> params, testing::StereoBuffer& audio, float sample_rate,
                       const ProcessContext& context = {}, std::size_t chunk = kModuleBlock, float note_hz = 220.0f) {
    for (std::size_t f = 0; f < audio.frames(); f += chunk) {
        const std::size_t m = std::min(chunk, audio.frames() - f);
        const ProcessContext c = chunk_context(context, f, m);
        module.process(params, std::span(audio.left).subspan(f, m), std::span(audio.right).subspan(f, m),
                       ModuleContext{c, sample_rate, note_hz});
    }
}

// A biquad section in double with the Audio EQ Cookbook designs.
struct Biquad64 {
    enum Shape { kLowPass, kHighPass, kBell, kLowShelf, kHighShelf };
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    // The frequency limited to [10, 0.49 fs] and q raised to 0.05, as the engine's design does.
    static Biquad64 design(Shape shape, double fs, double f0, double q, double gain_db = 0.0) {
        f0 = std::clamp(f0, 10.0, 0.49 * fs);
        q = std::max(q, 0.05);
        const double w0 = 2 * std::numbers::pi * f0 / fs, c = std::cos(w0), al = std::sin(w0) / (2 * q);
        const double A = std::pow(10.0, gain_db / 40), s = 2 * std::sqrt(A) * al;
        std::array<double, 3> b{}, a{};
        switch (shape) {
            case kLowPass:
                b = {(1 - c) / 2, 1 - c, (1 - c) / 2};
                a = {1 + al, -2 * c, 1 - al};
                break;
            case kHighPass:
                b = {(1 + c) / 2, -(1 + c), (1 + c) / 2};
                a = {1 + al, -2 * c, 1 - al};
                break;
            case kBell:
                b = {1 + al * A, -2 * c, 1 - al * A};
                a = {1 + al / A, -2 * c, 1 - al / A};
                break;
            case kLowShelf:
                b = {A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s)};
                a = {(A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s};
                break;
            case kHighShelf:
                b = {A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
                     A * ((A + 1) + (A - 1) * c - s)};
                a = {(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s};
                break;
        }
        return {b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]};
    }
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    std::complex<double> response(double f, double fs) const {
        const std::complex<double> z1_ = std::polar(1.0, -2 * std::numbers::pi * f / fs), z2_ = z1_ * z1_;
        return (b0 + b1 * z1_ + b2 * z2_) / (1.0 + a1 * z1_ + a2 * z2_);
    }
};

// The trapezoidal state-variable filter's responses: the analog second-order
// prototypes at s = j tan(pi f / fs) / g, with g = tan(pi fc / fs) and
// damping k.
struct SvfResponse {
    std::complex<double> s;
    std::complex<double> d;

    SvfResponse(double f, double fc, double k, double fs) {
        const double g = std::tan(std::numbers::pi * fc / fs);
        s = {0.0, std::tan(std::numbers::pi * f / fs) / g};
        d = s * s + k * s + 1.0;
        k_ = k;
    }
    std::complex<double> low() const { return 1.0 / d; }
    std::complex<double> high() const { return s * s / d; }
    std::complex<double> band() const { return k_ * s / d; }  // unity at the centre
    std::complex<double> notch() const { return (s * s + 1.0) / d; }

private:
    double k_;
};

// The Lumo filter's damping for a resonance in [0, 1].
inline double svf_damping(double res) { return 1.0 / (0.707 * std::pow(40.0, std::clamp(res, 0.0, 1.0))); }

inline double to_db(double amplitude) { return 20.0 * std::log10(amplitude); }

}  // namespace korvane::fx::test
