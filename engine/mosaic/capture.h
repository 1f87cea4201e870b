#pragma once
// A neural amp capture as a rig text carries it: the network's architecture
// and layout, its weights as base64 text (weights.h) and descriptive fields.
// The layout stays a JSON tree for the capture reader to read key by key.

#include <optional>
#include <string>
#include <string_view>

#include "engine/json/record.h"
#include "engine/json/result.h"
#include "engine/json/value.h"

namespace korvane::mosaic {

struct Capture {
    std::string name;
    std::string file;
    std::string architecture;
    json::Value config;
    std::string weights;
    double sample_rate = 0.0;
    std::string version;
    std::string gear_type;
    std::string gear;
    std::string tone_type;
    std::string modeled_by;
    std::optional<double> loudness;
};

// Whether a new text needs a new model: texts byte for byte, config trees by
// kind and value (json::same_value: 16 and 16.0 differ, member order does
// not count), numbers by value with NaN never equal, and a missing loudness
// equal only to a missing one.
bool operator==(const Capture& a, const Capture& b);

// Object or array form (6 to 12 values); null only for loudness.
const json::Record<Capture>& capture_record();

Result<Capture> read_capture(std::string_view text);
// null gives none.
Result<std::optional<Capture>> read_optional_capture(std::string_view text);

}  // namespace korvane::mosaic
