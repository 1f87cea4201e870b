/*
 * Parses a chop device's slice spec from JSON text using field tables that are each built once:
 * slice_record describes one cut, and slice_spec_record adds the spec's own fields plus a rule for
 * the slice list. read_slice_spec uses the full list rule and keeps every slice.
 * slice_spec_or_empty uses a rule that keeps the first kPlayedSlices slices but still checks the
 * rest, and it turns absent or rejected text into a default SliceSpec.
 */
#include "engine/dsp/chop/slice_spec.h"

#include <utility>

#include "engine/json/json.h"

namespace korvane::dsp {
namespace {

using json::optional;
using json::required;

const json::Record<Slice>& slice_record() {
    // s and e are required. The listing order is also the position order for the array form: in
    // the tests, [0, 2, 61.3, -6, 0.5, true, "ah"] fills s, e, pitch, gain_db, tune, rev and name
    // in turn.
    static const json::Record<Slice> r("Slice", required("s", &Slice::s), required("e", &Slice::e),
                                       optional("pitch", &Slice::pitch), optional("gain_db", &Slice::gain_db),
                                       optional("tune", &Slice::tune), optional("rev", &Slice::rev),
                                       optional("name", &Slice::name));
    return r;
}

// Both spec tables come from this builder, so they differ only in the rule passed for the slices
// list.
json::Record<SliceSpec> slice_spec_record(json::ArrayOf<json::Record<Slice>> slices) {
    return json::Record<SliceSpec>("SliceSpec", optional("source", &SliceSpec::source),
                                   optional("from", &SliceSpec::from), optional("how", &SliceSpec::how),
                                   optional("slices", &SliceSpec::slices, std::move(slices)));
}

const json::Record<SliceSpec>& slice_spec_record() {
    static const json::Record<SliceSpec> r = slice_spec_record(json::array_of(slice_record()));
    return r;
}

// What the device plays: the first cuts only, the rest checked and dropped.
const json::Record<SliceSpec>& played_slice_spec_record() {
    static const json::Record<SliceSpec> r = slice_spec_record(json::first_of<kPlayedSlices>(slice_record()));
    return r;
}

}  // namespace

Result<SliceSpec> read_slice_spec(std::string_view text) { return json::read(text, slice_spec_record()); }

SliceSpec slice_spec_or_empty(std::optional<std::string_view> text) {
    if (!text) return {};
    Result<SliceSpec> spec = json::read(*text, played_slice_spec_record());
    // Any failure, even in a slice past the kept ones, discards the whole spec rather than keeping
    // part of it.
    return spec.ok() ? std::move(spec.value()) : SliceSpec{};
}

}  // namespace korvane::dsp
