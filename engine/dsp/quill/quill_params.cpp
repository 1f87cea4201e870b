#include "engine/dsp/quill/quill_params.h"

#include <span>
#include <string_view>

#include "engine/catalogue/builtin_rows.h"

namespace korvane::dsp {
namespace {

// The built-in table only: a community row never stands in for the Quill.
std::span<const catalogue::ParamRow> quill_rows() {
    for (std::span<const catalogue::BuiltinRow> rows : {catalogue::main_rows(), catalogue::further_rows()})
        for (const catalogue::BuiltinRow& row : rows)
            if (row.key == "quill") return row.params;
    return {};
}

}  // namespace

QuillRowKind quill_row_kind(std::size_t row) {
    const std::span<const catalogue::ParamRow> rows = quill_rows();
    if (row >= rows.size() || row >= kQuillParamCount) return kRowContinuous;
    const std::string_view unit = rows[row].unit;
    if (unit == "st" || unit == "oct" || unit == "steps") return kRowStepped;
    if (unit == "bool") return kRowSwitch;
    if (unit == "enum") return kRowChoice;
    return kRowContinuous;
}

std::span<const catalogue::ParamRow> quill_param_rows() { return quill_rows(); }

}  // namespace korvane::dsp
