/*
 * Turns a flat map of tune options into TuneOptions. Choices are rounded and clamped, and the key,
 * scale and custom note switches become one state per pitch class. When follow_project is on and a
 * non-negative _pkey is present, the project's key and scale replace the device's own before the
 * note states are built. Hard tune then overrides speed, humanize, vibrato and amount. The
 * remaining values are clamped, or converted from cents, decibels and semitones into the units
 * TuneSettings holds. The voice range table, and the mix look-ahead derived from it, are kept here
 * as well.
 */
#include "engine/dsp/pitch/tune_settings.h"

#include <algorithm>
#include <cmath>

#include "engine/device/row_options.h"
#include "engine/filters/sample_count.h"
#include "engine/theory/key_scale.h"
#include "engine/theory/tune_scale.h"

namespace korvane::dsp {
namespace {

// Ordered as the voice index. The look-ahead is in milliseconds: the mid range's 16 ms is 768
// samples at 48000 Hz.
constexpr VoiceRange kRanges[] = {
    {"low", "Bass / Baritone", 60.0f, 440.0f, 20.0f},
    {"mid", "Alto / Tenor", 90.0f, 720.0f, 16.0f},
    {"high", "Soprano", 140.0f, 1200.0f, 10.0f},
    {"instrument", "Instrument", 60.0f, 1200.0f, 20.0f},
};

// Rounded half away from zero and limited to [0, top].
unsigned whole_in(double v, unsigned top) {
    // 1.5 gives 2, and −0.4 rounds to −0, which is not above 0, so it gives 0. 9 with top 2 gives
    // 2. NaN fails the r > 0.0 test and also gives 0.
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    return r >= top ? top : static_cast<unsigned>(r);
}

// A choice index; NaN gives 0.
unsigned choice(const RowOptions& row, const Options& options, std::string_view name, unsigned top) {
    // A missing name falls back to the row default, but a present NaN gives 0 rather than the
    // default, unlike the values read through row.get.
    const auto it = options.find(name);
    if (it == options.end()) return whole_in(row.default_of(name), top);
    return std::isnan(it->second) ? 0 : whole_in(it->second, top);
}

// Truncated toward zero; negative and NaN give 0.
unsigned truncated_in(double v, unsigned top) {
    // 4.9 gives 4, and −4 gives 0.
    if (!(v > 0.0)) return 0;
    return v >= top ? top : static_cast<unsigned>(v);
}

}  // namespace

std::span<const VoiceRange> voice_ranges() { return kRanges; }

std::uint64_t mix_look_ahead(const VoiceRange& range, float sample_rate) {
    // The mid range's 16 ms at 44100 Hz is 705.6 samples, rounded to 706.
    return sample_count(std::round(static_cast<double>(range.look_ahead_ms) * 0.001 * sample_rate));
}

TuneOptions read_tune_options(const Options& options) {
    const RowOptions row("tune");
    auto value = [&](std::string_view name) { return row.get(options, name); };
    // Strictly above 0.5, so a switch set to exactly 0.5 reads as off.
    auto on = [&](std::string_view name) { return value(name) > 0.5; };

    TuneOptions read;
    TuneSettings& s = read.settings;
    const bool hard_tune = on("hard_tune");
    read.mix_mode = on("mode");
    s.formant_follow = on("formant_follow");
    s.midi_target = on("midi_target");
    // Four ranges give voice 0 to 3 and twelve keys give key 0 to 11. A scale of kCustomScale
    // selects the per-note switches.
    read.voice = choice(row, options, "voice", 3);
    unsigned key = choice(row, options, "key", 11);
    unsigned scale = choice(row, options, "scale", theory::kCustomScale);

    const auto project_key = options.find("_pkey");
    // A negative _pkey means the project has no key, and the device's own key and scale are kept.
    if (on("follow_project") && project_key != options.end() && project_key->second >= 0.0) {
        key = truncated_in(project_key->second, 11);
        // A missing _pscale gives the chromatic scale. A present one is truncated, so negatives
        // become 0 and anything past the built-in scales clamps to kCustomScale − 1.
        const auto project_scale = options.find("_pscale");
        // The project never picks the custom scale: it has no note switches.
        scale = project_scale == options.end() ? theory::kChromaticScale
                                               : truncated_in(project_scale->second, theory::kCustomScale - 1);
    }

    // Built-in scales are marked by the theory helper. The custom scale rounds each switch into
    // kNoteOff to kNoteBypass, so 9 becomes 2.
    if (scale < theory::kCustomScale) {
        theory::mark_scale_notes(scale, key, s.note_states);
    } else {
        for (std::size_t i = 0; i < 12; ++i)
            s.note_states[i] = static_cast<std::uint8_t>(whole_in(value(kNoteSwitches[i]), kNoteBypass));
    }

    // Hard tune forces instant, full correction with no humanize or vibrato. The vibrato depth,
    // rate and delay below are still read.
    if (hard_tune) {
        s.speed_ms = 0.0f;
        s.humanize = 0.0f;
        s.vibrato = 0.0f;
        s.amount = 1.0f;
    } else {
        s.speed_ms = static_cast<float>(std::max(0.0, value("speed_ms")));
        s.humanize = static_cast<float>(std::clamp(value("humanize"), 0.0, 1.0));
        s.vibrato = static_cast<float>(std::clamp(value("vibrato"), 0.0, 1.0));
        s.amount = static_cast<float>(std::clamp(value("amount"), 0.0, 1.0));
    }
    s.vib_depth = static_cast<float>(std::max(0.0, value("vib_depth")));
    s.vib_rate_hz = static_cast<float>(value("vib_rate_hz"));
    s.vib_delay_ms = static_cast<float>(value("vib_delay_ms"));

    // Tolerance is given in cents: 20 becomes 0.2 semitones, and a negative value becomes 0.
    s.tolerance_st = static_cast<float>(std::max(0.0, value("tolerance")) * 0.01);
    s.transpose_st = static_cast<float>(value("transpose") + value("fine") * 0.01);
    // The reference clamps to 400–480 Hz, so 466 gives +0.994 semitones and 520 is read as 480,
    // giving +1.506. Detune is added in cents, so −50 gives −0.5.
    s.grid_offset_st = static_cast<float>(12.0 * std::log2(std::clamp(value("reference_hz"), 400.0, 480.0) / 440.0) +
                                          value("detune") * 0.01);
    // ±12 semitones maps to a ratio from 0.5 to 2.0. A formant of −30 is read as −12, giving 0.5.
    s.formant_ratio = static_cast<float>(std::exp2(std::clamp(value("formant"), -12.0, 12.0) / 12.0));
    s.mix = static_cast<float>(std::clamp(value("mix"), 0.0, 1.0));
    // Decibels to a linear gain with no clamp: −6 dB gives about 0.501.
    s.output_gain = static_cast<float>(std::pow(10.0, value("output_db") / 20.0));
    // The range ends pass through unclamped, in MIDI note numbers.
    s.range_low = static_cast<float>(value("range_low"));
    s.range_high = static_cast<float>(value("range_high"));
    return read;
}

}  // namespace korvane::dsp
