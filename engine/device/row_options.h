#pragma once
#include <cmath>
#include <limits>
#include <span>
#include <string_view>

#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/param_row.h"
#include "engine/device/options.h"

namespace korvane {

// Option values of one built-in device row. A name missing from the map, or
// holding NaN, reads as the row's default: only the framework replaces NaN,
// and devices embedding others pass their maps directly.
class RowOptions {
public:
    // Only built-in rows: a community module registered under a built-in key
    // must not change a built-in device's defaults.
    explicit RowOptions(std::string_view key) {
        for (std::span<const catalogue::BuiltinRow> rows : {catalogue::main_rows(), catalogue::further_rows()})
            for (const catalogue::BuiltinRow& row : rows)
                if (row.key == key) {
                    params_ = row.params;
                    return;
                }
    }

    // NaN for a name the row does not have.
    double default_of(std::string_view name) const {
        for (const catalogue::ParamRow& p : params_)
            if (p.name == name) return p.default_value;
        return std::numeric_limits<double>::quiet_NaN();
    }

    double get(const Options& options, std::string_view name) const {
        const auto it = options.find(name);
        if (it == options.end() || std::isnan(it->second)) return default_of(name);
        return it->second;
    }

    float get_f32(const Options& options, std::string_view name) const {
        return static_cast<float>(get(options, name));
    }

    std::span<const catalogue::ParamRow> params() const { return params_; }

private:
    std::span<const catalogue::ParamRow> params_;
};

}  // namespace korvane
