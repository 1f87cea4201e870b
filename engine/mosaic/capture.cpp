/*
 * Reads captures through the JSON record reader and compares them field by field. capture_record
 * lists all twelve fields once, each as required or optional, in the order the array-form tests
 * use for positions. Both readers share that one static record; read_optional_capture wraps it so
 * a JSON null gives no capture.
 */
#include "engine/mosaic/capture.h"

#include "engine/json/compare.h"
#include "engine/json/json.h"

namespace korvane::mosaic {

using json::optional;
using json::required;

bool operator==(const Capture& a, const Capture& b) {
    // config goes through json::same_value rather than ==, and the doubles use plain ==, so a NaN
    // sample_rate or loudness makes a capture unequal even to itself.
    return a.name == b.name && a.file == b.file && a.architecture == b.architecture &&
           json::same_value(a.config, b.config) && a.weights == b.weights && a.sample_rate == b.sample_rate &&
           a.version == b.version && a.gear_type == b.gear_type && a.gear == b.gear && a.tone_type == b.tone_type &&
           a.modeled_by == b.modeled_by && a.loudness == b.loudness;
}

const json::Record<Capture>& capture_record() {
    // Built once, on first use, and shared by every read.
    static const json::Record<Capture> r(
        "Capture", required("name", &Capture::name), optional("file", &Capture::file),
        required("architecture", &Capture::architecture), required("config", &Capture::config),
        required("weights", &Capture::weights), required("sample_rate", &Capture::sample_rate),
        optional("version", &Capture::version), optional("gear_type", &Capture::gear_type),
        optional("gear", &Capture::gear), optional("tone_type", &Capture::tone_type),
        optional("modeled_by", &Capture::modeled_by), optional("loudness", &Capture::loudness));
    return r;
}

Result<Capture> read_capture(std::string_view text) { return json::read(text, capture_record()); }

Result<std::optional<Capture>> read_optional_capture(std::string_view text) {
    // nullable lets a whole-text null mean no capture, while any other text must be a complete
    // capture.
    return json::read(text, json::nullable(capture_record()));
}

}  // namespace korvane::mosaic
