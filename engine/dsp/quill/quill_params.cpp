/*
 * Finds the Quill's parameter rows by scanning the two built-in catalogue tables for the key
 * "quill", and answers each row's kind from its unit; when no entry matches, the span is empty.
 */
#include "engine/dsp/quill/quill_params.h"

#include <span>
#include <string_view>

#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/param_kind.h"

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
    // Both bounds are checked, so an empty table or an index past kQuillParamCount answers
    // continuous.
    if (row >= rows.size() || row >= kQuillParamCount) return kRowContinuous;
    return static_cast<QuillRowKind>(catalogue::param_kind("quill", rows[row].unit));
}

std::span<const catalogue::ParamRow> quill_param_rows() { return quill_rows(); }

}  // namespace korvane::dsp
