#pragma once
// The Mosaic device text: an amp and cabinet matched elsewhere, with its
// voicing, gain staging, cabinet curve, output level and the optional match
// report, A/B target, learned network and capture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/record.h"
#include "engine/json/result.h"
#include "engine/json/unit_enum.h"
#include "engine/mosaic/capture.h"
#include "engine/mosaic/learned.h"
#include "engine/mosaic/report.h"
#include "engine/mosaic/rig_instrument.h"

namespace korvane::mosaic {

// Points of cab_db: value i is the level at 25 x 2^(i/6) Hz.
inline constexpr std::size_t kCabPoints = 60;
// The list and map entries a rig text may hold in all (cabinet points, report
// curves and limits, a capture's layout...): far beyond any real rig, and what
// bounds the memory a rig takes whatever its text.
inline constexpr std::size_t kMaxRigEntries = std::size_t{1} << 16;

struct Rig {
    std::uint32_t format = 0;
    std::string name;
    RigInstrument instrument = RigInstrument::guitar;
    std::string voicing;
    double gain_db = 0.0;
    double tight_hz = 0.0;
    double push_db = 0.0;
    double sag = 0.0;
    double low_clean = 0.0;
    std::vector<float> cab_db;  // any length reads; a playable rig has kCabPoints
    double level_db = 0.0;
    std::optional<Report> report;
    std::optional<std::string> target;
    double target_rms = 0.0;
    std::optional<Learned> learned;
    std::optional<Capture> nam;  // when present, the amp model; learned is then unused
};

// Text "guitar" / "bass" or the one-key object form ({"bass": null}).
const json::UnitEnum<RigInstrument>& rig_instrument_codec();
// Object or array form (11 to 16 values); null only for report, target,
// learned and nam. No value is range-checked here.
const json::Record<Rig>& rig_record();

// One JSON value and only white space after it; any fault refuses the whole
// text with the reader's message, line and column.
Result<Rig> read_rig(std::string_view text);

}  // namespace korvane::mosaic
