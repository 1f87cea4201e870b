// The instrument readers on any bytes: instrument.json and the Keel state.
// Oracles: whatever reads writes and reads back to the same record; the
// normal order is stable; checking never fails; the playable instrument built
// from it (with made-up files) keeps its invariants; a state never fails and
// round-trips through its writer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/dsp/sampled/instrument_manifest.h"
#include "engine/dsp/sampled/instrument_reading.h"
#include "engine/dsp/sampled/loaded_instrument.h"
#include "engine/dsp/sampled/sampled_state.h"

namespace {

using namespace korvane;
using namespace korvane::sampled;

// Aborting is how a failed oracle is reported, so the fuzzer keeps the input that reached it.
void check(bool ok) {
    if (!ok) std::abort();
}

// A list is valid when every index is below count and the indices strictly rise, so both
// duplicates and out-of-order entries fail; an empty list passes.
bool valid_list(const ArticulationList& list, std::size_t count) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] >= count || (i > 0 && list[i] <= list[i - 1])) return false;
    }
    return true;
}

// True when the manifest level, or any sample's gain, tuning or optional peak, is not finite; only
// then is the round trip below excused.
bool infinite_db(const InstrumentManifest& m) {
    if (!std::isfinite(m.level_db)) return true;
    for (const Articulation& a : m.articulations) {
        for (const Zone& z : a.zones) {
            for (const Layer& l : z.layers) {
                for (const Sample& s : l.rr) {
                    if (!std::isfinite(s.gain_db) || !std::isfinite(s.tune_cents)) return true;
                    if (s.peak_db && !std::isfinite(*s.peak_db)) return true;
                }
            }
        }
    }
    return false;
}

// Checks what the assembler must keep for any manifest: index lists valid against the articulation
// count, one legato, release and noise list per articulation, keyswitches in range, and every
// sample with at least one buffer, a playable span inside its longest buffer, and a finite,
// non-negative gain and a positive ratio.
void check_instrument(const LoadedInstrument& inst) {
    const std::size_t n = inst.articulations.size();
    check(valid_list(inst.selectable, n));
    check(inst.legato.size() == n && inst.releases.size() == n && inst.noises.size() == n);
    for (std::size_t x = 0; x < n; ++x) {
        check(valid_list(inst.legato[x], n) && valid_list(inst.releases[x], n) && valid_list(inst.noises[x], n));
    }
    // -1 is the only value allowed below zero; widening to int64_t keeps the comparison with n
    // signed.
    for (const std::int16_t k : inst.keyswitches) check(k >= -1 && k < static_cast<std::int64_t>(n));
    check(inst.strings <= kMaxStrings && inst.outputs >= 1 && inst.outputs <= kMaxOutputs);
    for (const LoadedArticulation& a : inst.articulations) {
        for (const LoadedZone& z : a.zones) {
            check(!z.layers.empty());
            for (const LoadedVelocityLayer& l : z.layers) {
                check(!l.samples.empty());
                for (const LoadedSample& s : l.samples) {
                    check(s.buffers[0] || s.buffers[1]);
                    const double longest =
                        std::max(s.buffers[0] ? s.buffers[0]->frames : 0.0, s.buffers[1] ? s.buffers[1]->frames : 0.0);
                    // start must lie more than one frame before end; for example, with start 0 the
                    // end must be above 1.
                    check(0.0 <= s.start && s.start < s.end - 1.0 && s.end <= longest);
                    if (s.looped) check(s.loop_end - s.loop_start >= kMinLoopFrames && s.loop_end <= s.end - 1.0);
                    check(std::isfinite(s.gain) && s.gain >= 0.0f && std::isfinite(s.ratio) && s.ratio > 0.0);
                }
            }
        }
    }
}

// Runs the manifest oracles on one input; a read failure ends the run early, once its message has
// been checked.
void fuzz_manifest(std::string_view text) {
    const Result<InstrumentManifest> read = read_instrument_manifest(text);
    if (!read.ok()) {
        // Every read error must give its position, so a message without " at line " fails.
        check(read.error().find(" at line ") != std::string::npos);
        return;
    }
    // An infinite dB (a number past the float range) is written as null and does not read back.
    const std::string written = json::write(read.value(), instrument_manifest_record());
    const Result<InstrumentManifest> back = read_instrument_manifest(written);
    check(infinite_db(read.value()) ||
          (back.ok() && json::write(back.value(), instrument_manifest_record()) == written));

    // Sorting an already sorted manifest must change nothing; equality is judged on the written
    // text.
    InstrumentManifest sorted = read.value();
    sort_zones(sorted);
    InstrumentManifest twice = sorted;
    sort_zones(twice);
    check(json::write(twice, instrument_manifest_record()) == json::write(sorted, instrument_manifest_record()));
    (void)check_profile(sorted);

    // Files of made-up lengths and rates, one in five failing.
    const LoadedInstrument inst =
        assemble_instrument(sorted, 1, 48000.0, [](std::string_view file) -> std::optional<DecodedSample> {
            // Each made-up file comes from the hash of its name, so a name decodes the same way
            // every time within one run. For example, h = 1234 does not fail (1234 % 5 is 4), has
            // 1234 frames, and (1234 / 5) % 5 = 1 picks 44100. Zero frames are possible.
            std::size_t h = std::hash<std::string_view>{}(file);
            if (h % 5 == 0) return std::nullopt;
            auto pcm = std::make_shared<assets::PcmBuffer>();
            pcm->frames = h % 200000;
            const double rates[] = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0};
            return DecodedSample{std::move(pcm), rates[(h / 5) % 5]};
        });
    // The assembled instrument must keep its invariants even with failed and zero-length files.
    check_instrument(inst);
}

// The state reader takes any text and reports no failure.
void fuzz_state(std::string_view text) {
    const SampledState state = read_sampled_state(std::string(text));
    const std::optional<std::string> written = write_sampled_state(state);
    // The writer returns text exactly when the instrument, id or articulation field is set; an
    // empty state writes nothing.
    check(written.has_value() == (state.instrument || state.id || state.articulation));
    // Reading back the written result, present or not, must give the same state.
    check(read_sampled_state(written) == state);
}

}  // namespace

// The libFuzzer entry point: the same bytes go to both readers, and returning 0 tells the fuzzer
// that the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz_manifest(text);
    fuzz_state(text);
    return 0;
}
