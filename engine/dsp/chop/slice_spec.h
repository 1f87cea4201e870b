#pragma once
// The chop device's text: which recording it plays and where its cuts lie.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::dsp {

struct Slice {
    double s = 0.0;              // start, seconds into the recording
    double e = 0.0;              // end, seconds, exclusive
    std::optional<float> pitch;  // sung pitch as a MIDI note number
    float gain_db = 0.0f;
    float tune = 0.0f;  // semitones
    bool rev = false;
    std::string name;

    bool operator==(const Slice&) const = default;
};

struct SliceSpec {
    std::optional<std::string> source;
    std::string from;
    std::string how;
    std::vector<Slice> slices;

    bool operator==(const SliceSpec&) const = default;
};

Result<SliceSpec> read_slice_spec(std::string_view text);

// The cuts a device plays: the first ones of a spec.
inline constexpr std::size_t kPlayedSlices = 48;

// What the device makes of its text: an absent or unreadable one is the empty
// spec, and only the first kPlayedSlices slices are kept (later ones are
// checked all the same).
SliceSpec slice_spec_or_empty(std::optional<std::string_view> text);

}  // namespace korvane::dsp
