#pragma once
// The program's own amp network as a rig text carries it: a TCN or a GRU with
// its cabinet taps, and the check that turns the record into weight values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/record.h"
#include "engine/json/result.h"
#include "engine/json/unit_enum.h"

namespace korvane::mosaic {

enum class ArchKind : std::uint8_t { tcn, gru };

struct Arch {
    ArchKind kind = ArchKind::tcn;
    std::uint64_t inputs = 0;
    std::uint64_t width = 0;
    std::uint64_t kernel = 0;
    std::vector<std::uint64_t> dilations;

    bool operator==(const Arch&) const = default;
};

struct Learned {
    Arch arch;
    std::vector<float> in_gain;
    std::uint64_t cab_taps = 0;
    std::string weights;  // base64 of the network's values, then the cabinet taps
    bool solo = false;

    bool operator==(const Learned&) const = default;
};

// A learned record whose weights decoded: the network's values first, the
// cabinet taps (48 kHz) from index network_value_count(arch) on.
struct CheckedLearned {
    Arch arch;
    std::vector<float> in_gain;
    std::uint64_t cab_taps = 0;
    bool solo = false;
    std::vector<float> weights;
};

// Every field equal: numbers exactly (NaN never equal), lists element by
// element, texts byte for byte. The device keeps a built network only while
// this holds.
bool rig_settings_eq(const Learned& a, const Learned& b);

// Text "tcn" / "gru" or the one-key object form ({"gru": null}).
const json::UnitEnum<ArchKind>& arch_kind_codec();
// Object or array form: Arch 3 to 5 values, Learned 4 to 5.
const json::Record<Arch>& arch_record();
const json::Record<Learned>& learned_record();

Result<Arch> read_arch(std::string_view text);
Result<Learned> read_learned(std::string_view text);
// null gives none.
Result<std::optional<Learned>> read_optional_learned(std::string_view text);

// N, the network's value count: GRU H(3I + 3H + 5) + 1, TCN H(I + (HK + 2)L + 1) + 1.
// Meant for records within the checked ranges.
std::uint64_t network_value_count(const Arch& arch);

// None when any check fails, in this order: width 1-64, inputs 1-8, for a TCN
// kernel 1-8 with 1-16 dilations of 1-4096, one in_gain per input, cab_taps
// 16-8192, weights strict base64 of exactly N + cab_taps floats, all finite.
std::optional<CheckedLearned> check_learned(const Learned& learned);

// A TCN's receptive field, 1 + (K - 1) x (sum of dilations), saturating
// rather than wrapping (a kernel of 0 counts as 1); none for a GRU.
std::optional<std::uint64_t> tcn_receptive_field(const Arch& arch);

}  // namespace korvane::mosaic
