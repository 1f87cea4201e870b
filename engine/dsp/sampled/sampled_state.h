#pragma once
// The Keel device's state text: which instrument it plays (its folder and
// its id) and which articulation is selected.
#include <filesystem>
#include <optional>
#include <string>

namespace korvane::sampled {

struct SampledState {
    std::optional<std::string> instrument;  // the instrument's folder
    std::optional<std::string> id;          // its id or name, to find it again
    std::optional<std::string> articulation;

    bool operator==(const SampledState&) const = default;
};

// Never fails: no text, or one that cannot be read, gives every field absent.
SampledState read_sampled_state(const std::optional<std::string>& text);

// A compact object of the present fields in declared order; no text when
// every field is absent.
std::optional<std::string> write_sampled_state(const SampledState& state);

// The state naming the first instrument of the instruments folder, or no
// text when it holds none.
std::optional<std::string> default_sampled_state();

// The stored folder while it holds an instrument.json; else the instrument
// found by the id, or by the folder's name when no id was stored.
std::optional<std::filesystem::path> resolve_sampled_instrument(const SampledState& state);

}  // namespace korvane::sampled
