#pragma once
// The chord device's parameter values as its readers take them: a name the
// map lacks (or holds NaN for) is the catalogue default, and rounding is
// half away from zero.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/device/options.h"
#include "engine/device/row_options.h"

namespace korvane::verdant {

class ChordParams {
public:
    explicit ChordParams(const Options& options) : options_(options) {}

    double value(std::string_view name) const { return row().get(options_, name); }
    bool on(std::string_view name) const { return value(name) > 0.5; }
    double clamped(std::string_view name, double lo, double hi) const { return std::clamp(value(name), lo, hi); }
    // Rounded and limited to a range far past every parameter's, so that
    // infinities and huge values keep their side.
    int rounded(std::string_view name) const {
        return static_cast<int>(std::clamp(std::round(value(name)), -kFar, kFar));
    }
    int rounded_in(std::string_view name, int lo, int hi) const { return std::clamp(rounded(name), lo, hi); }

private:
    static constexpr double kFar = 1 << 20;
    static const RowOptions& row() {
        static const RowOptions verdant("verdant");
        return verdant;
    }
    const Options& options_;
};

}  // namespace korvane::verdant
