/*
 * Derives per-row data for the Lumo parameters from the catalogue's "lumo" row: kinds from units,
 * defaults, value curves and the smoothed-row list. Each is built once into a function-local
 * static on first call. It also holds the value-to-normal mapping that curve_value inverts.
 */
#include "engine/dsp/lumo/lumo_params.h"

#include <algorithm>
#include <vector>

#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/param_choices.h"
#include "engine/catalogue/param_index.h"
#include "engine/catalogue/param_kind.h"

namespace korvane::lumo {
namespace {

// Searches main rows, then further rows. If no row has the key the span is empty, leaving defaults
// at 0 and curves at their default RowCurve.
std::span<const catalogue::ParamRow> lumo_rows() {
    for (std::span<const catalogue::BuiltinRow> rows : {catalogue::main_rows(), catalogue::further_rows()})
        for (const catalogue::BuiltinRow& row : rows)
            if (row.key == "lumo") return row.params;
    return {};
}

RowCurve curve_of(const catalogue::ParamRow& p) {
    RowCurve c{static_cast<float>(p.min), static_cast<float>(p.max), kLinear};
    // Logarithmic needs a positive minimum; an Hz or s row whose range starts at or below 0 stays
    // linear.
    if ((p.unit == "Hz" || p.unit == "s") && c.min > 0.0f)
        c.curve = kLogarithmic;
    else if (p.unit == "ms")
        c.curve = kCubic;
    return c;
}

}  // namespace

std::span<const catalogue::ParamRow> lumo_param_rows() {
    static const std::span<const catalogue::ParamRow> rows = lumo_rows();
    return rows;
}

LumoParamKind lumo_param_kind(std::size_t row) {
    return static_cast<LumoParamKind>(catalogue::param_kind("lumo", lumo_param_rows()[row].unit));
}

const std::array<float, kLumoRowCount>& lumo_row_defaults() {
    static const std::array<float, kLumoRowCount> defaults = [] {
        std::array<float, kLumoRowCount> d{};
        const auto rows = lumo_param_rows();
        for (std::size_t r = 0; r < kLumoRowCount && r < rows.size(); ++r)
            d[r] = static_cast<float>(rows[r].default_value);
        return d;
    }();
    return defaults;
}

const std::array<RowCurve, kLumoRowCount>& lumo_row_curves() {
    static const std::array<RowCurve, kLumoRowCount> curves = [] {
        std::array<RowCurve, kLumoRowCount> c{};
        const auto rows = lumo_param_rows();
        for (std::size_t r = 0; r < kLumoRowCount && r < rows.size(); ++r) c[r] = curve_of(rows[r]);
        return c;
    }();
    return curves;
}

std::span<const std::uint16_t> lumo_smoothed_params() {
    static const std::vector<std::uint16_t> rows = [] {
        std::vector<std::uint16_t> out;
        const auto names = lumo_destination_names();
        for (std::size_t d = 1; d < names.size(); ++d)
            if (auto row = catalogue::lumo_param_index(names[d])) out.push_back(static_cast<std::uint16_t>(*row));
        return out;
    }();
    return rows;
}

std::span<const std::string_view> lumo_table_names() { return *catalogue::lumo_param_choices(osc_row(0, kOscTable)); }

std::span<const std::string_view> lumo_destination_names() {
    return *catalogue::lumo_param_choices(mod_row(0, kModDst));
}

float lumo_value_to_normal(std::size_t row, float value) {
    const RowCurve& c = lumo_row_curves()[row];
    if (std::isnan(value)) return 0.0f;
    float n = 0.0f;
    if (c.curve == kLogarithmic)
        n = std::log(std::max(value, c.min) / c.min) / std::log(c.max / c.min);
    else if (c.max > c.min)
        n = (value - c.min) / (c.max - c.min);
    n = std::clamp(n, 0.0f, 1.0f);
    // The cube root undoes curve_value's n³; a linear row with max equal to min stays at 0.
    return c.curve == kCubic ? std::cbrt(n) : n;
}

}  // namespace korvane::lumo
