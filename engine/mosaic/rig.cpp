/*
 * Reads a Rig from JSON through a field table that uses the instrument codec and the nullable
 * report, learned and capture records; read_rig applies that table to text.
 */
#include "engine/mosaic/rig.h"

#include "engine/json/json.h"

namespace korvane::mosaic {

using json::optional;
using json::required;

// Instrument names are the strings guitar and bass.
const json::UnitEnum<RigInstrument>& rig_instrument_codec() {
    static const json::UnitEnum<RigInstrument> codec(
        "RigInstrument", {{"guitar", RigInstrument::guitar}, {"bass", RigInstrument::bass}});
    return codec;
}

const json::Record<Rig>& rig_record() {
    // report, learned and nam may be absent or an explicit null.
    static const json::Record<Rig> r(
        "Rig", required("format", &Rig::format), required("name", &Rig::name),
        required("instrument", &Rig::instrument, rig_instrument_codec()), required("voicing", &Rig::voicing),
        required("gain_db", &Rig::gain_db), required("tight_hz", &Rig::tight_hz), required("push_db", &Rig::push_db),
        required("sag", &Rig::sag), optional("low_clean", &Rig::low_clean), required("cab_db", &Rig::cab_db),
        required("level_db", &Rig::level_db), optional("report", &Rig::report, json::nullable(report_record())),
        optional("target", &Rig::target), optional("target_rms", &Rig::target_rms),
        optional("learned", &Rig::learned, json::nullable(learned_record())),
        optional("nam", &Rig::nam, json::nullable(capture_record())));
    return r;
}

Result<Rig> read_rig(std::string_view text) { return json::read(text, rig_record(), kMaxRigEntries); }

}  // namespace korvane::mosaic
