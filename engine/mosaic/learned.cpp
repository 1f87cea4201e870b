/*
 * Defines the JSON codecs for the learned network record and the checks that turn a parsed Learned
 * into decoded weights. Each codec is a function-local static built once and shared by the read
 * functions. check_learned range-checks the architecture first, then asks the base64 decoder for
 * exactly network_value_count plus cab_taps floats and refuses any non-finite value.
 * tcn_receptive_field uses saturating arithmetic.
 */
#include "engine/mosaic/learned.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/json/json.h"
#include "engine/mosaic/weights.h"

namespace korvane::mosaic {

using json::optional;
using json::required;

// The defaulted == compares floats, so a NaN in in_gain makes a record unequal even to itself.
bool rig_settings_eq(const Learned& a, const Learned& b) { return a == b; }

const json::UnitEnum<ArchKind>& arch_kind_codec() {
    static const json::UnitEnum<ArchKind> codec("ArchKind", {{"tcn", ArchKind::tcn}, {"gru", ArchKind::gru}});
    return codec;
}

const json::Record<Arch>& arch_record() {
    static const json::Record<Arch> r("Arch", required("kind", &Arch::kind, arch_kind_codec()),
                                      required("inputs", &Arch::inputs), required("width", &Arch::width),
                                      optional("kernel", &Arch::kernel), optional("dilations", &Arch::dilations));
    return r;
}

const json::Record<Learned>& learned_record() {
    static const json::Record<Learned> r("Learned", required("arch", &Learned::arch, arch_record()),
                                         required("in_gain", &Learned::in_gain),
                                         required("cab_taps", &Learned::cab_taps),
                                         required("weights", &Learned::weights), optional("solo", &Learned::solo));
    return r;
}

Result<Arch> read_arch(std::string_view text) { return json::read(text, arch_record()); }

Result<Learned> read_learned(std::string_view text) { return json::read(text, learned_record()); }

Result<std::optional<Learned>> read_optional_learned(std::string_view text) {
    return json::read(text, json::nullable(learned_record()));
}

std::uint64_t network_value_count(const Arch& arch) {
    const std::uint64_t h = arch.width;
    const std::uint64_t i = arch.inputs;
    // GRU of width 1 with 1 input: 1 * (3 + 3 + 5) + 1 = 12.
    if (arch.kind == ArchKind::gru) return h * (3 * i + 3 * h + 5) + 1;
    const std::uint64_t layers = arch.dilations.size();
    // TCN of width 1, 1 input, kernel 1 and one dilation: 1 * (1 + (1 + 2) * 1 + 1) + 1 = 6.
    return h * (i + (h * arch.kernel + 2) * layers + 1) + 1;
}

std::optional<CheckedLearned> check_learned(const Learned& learned) {
    const Arch& arch = learned.arch;
    if (arch.width < 1 || arch.width > 64) return std::nullopt;
    if (arch.inputs < 1 || arch.inputs > 8) return std::nullopt;
    // Kernel and dilations are checked only for a TCN; a GRU's are ignored whatever they hold.
    if (arch.kind == ArchKind::tcn) {
        if (arch.kernel < 1 || arch.kernel > 8) return std::nullopt;
        if (arch.dilations.empty() || arch.dilations.size() > 16) return std::nullopt;
        for (std::uint64_t d : arch.dilations) {
            if (d < 1 || d > 4096) return std::nullopt;
        }
    }
    if (learned.in_gain.size() != arch.inputs) return std::nullopt;
    if (learned.cab_taps < 16 || learned.cab_taps > 8192) return std::nullopt;
    // The count is computed only after the range checks, so it stays small. The widest TCN gives N
    // = 526913.
    std::optional<std::vector<float>> values =
        decode_weights_base64(learned.weights, network_value_count(arch) + learned.cab_taps);
    if (!values) return std::nullopt;
    if (!std::all_of(values->begin(), values->end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
    return CheckedLearned{arch, learned.in_gain, learned.cab_taps, learned.solo, std::move(*values)};
}

std::optional<std::uint64_t> tcn_receptive_field(const Arch& arch) {
    if (arch.kind != ArchKind::tcn) return std::nullopt;
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t span = 0;
    // Saturating add: when d exceeds the headroom top - span, span pins at top instead of
    // wrapping.
    for (std::uint64_t d : arch.dilations) span = d > top - span ? top : span + d;
    // A kernel of 0 is treated like 1: no extra taps, so the field is 1.
    const std::uint64_t taps = arch.kernel > 0 ? arch.kernel - 1 : 0;
    // Guards 1 + taps * span from overflowing. For kernel 3 with dilations {1, 2, 4, 8}, span is
    // 15 and taps is 2, giving 31.
    if (taps != 0 && span > (top - 1) / taps) return top;
    return 1 + taps * span;
}

}  // namespace korvane::mosaic
