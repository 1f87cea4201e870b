#include "engine/dsp/chop/slice_spec.h"

#include <utility>

#include "engine/json/json.h"

namespace korvane::dsp {
namespace {

using json::optional;
using json::required;

const json::Record<Slice>& slice_record() {
    static const json::Record<Slice> r("Slice", required("s", &Slice::s), required("e", &Slice::e),
                                       optional("pitch", &Slice::pitch), optional("gain_db", &Slice::gain_db),
                                       optional("tune", &Slice::tune), optional("rev", &Slice::rev),
                                       optional("name", &Slice::name));
    return r;
}

const json::Record<SliceSpec>& slice_spec_record() {
    static const json::Record<SliceSpec> r("SliceSpec", optional("source", &SliceSpec::source),
                                           optional("from", &SliceSpec::from), optional("how", &SliceSpec::how),
                                           optional("slices", &SliceSpec::slices, json::array_of(slice_record())));
    return r;
}

}  // namespace

Result<SliceSpec> read_slice_spec(std::string_view text) { return json::read(text, slice_spec_record()); }

SliceSpec slice_spec_or_empty(std::optional<std::string_view> text) {
    if (!text) return {};
    Result<SliceSpec> spec = read_slice_spec(*text);
    return spec.ok() ? std::move(spec.value()) : SliceSpec{};
}

}  // namespace korvane::dsp
