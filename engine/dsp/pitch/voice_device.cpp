/*
 * Puts a tune engine behind a smaller set of voice options. apply_options translates pitch,
 * formant, robot and quantize settings into a full tune option map, hands it to the engine and
 * takes the engine's look-ahead as the device latency. process copies each block's finite input
 * into power-of-two dry rings and lets the engine overwrite the buffers in place. Unless every
 * stage is neutral, it then applies a smoothed tanh drive, a dry/wet mix against the dry copy read
 * latency_ samples back, and an output gain. prepare sizes the rings and smoothing for the rate
 * and clears applied_, so the next apply_options resets the smoothers onto its targets.
 */
#include "engine/dsp/pitch/voice_device.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "engine/device/device_options.h"
#include "engine/device/row_options.h"
#include "engine/dsp/pitch/tanh_shaper.h"
#include "engine/theory/key_scale.h"

namespace korvane::dsp {
namespace {

// A power of two, which the masking in process needs. prepare replaces it with a length sized to
// the rate.
constexpr std::size_t kFirstDryLength = 8192;
constexpr float kMostDriveDb = 36.0f;

// These are the only names the tune map holds, and set_tune ignores any other, so tune options
// outside this list are never set by this device.
constexpr std::string_view kTuneKeys[] = {
    "hard_tune", "voice",   "key",     "scale",     "follow_project", "_pkey",  "_pscale", "speed_ms",
    "humanize",  "vibrato", "amount",  "tolerance", "transpose",      "detune", "formant", "mix",
    "mode",      "note_c",  "note_cs", "note_d",    "note_ds",        "note_e", "note_f",  "note_fs",
    "note_g",    "note_gs", "note_a",  "note_as",   "note_b",
};

}  // namespace

// Every tune key starts at 0 before the row defaults fill them in.
VoiceDevice::VoiceDevice() : dry_left_(kFirstDryLength, 0.0f), dry_right_(kFirstDryLength, 0.0f) {
    for (std::string_view key : kTuneKeys) tune_options_.emplace(std::string(key), 0.0);
    apply_options(default_options("voice"));
}

void VoiceDevice::set_tune(std::string_view name, double value) {
    // Only names made by the constructor: applying options never inserts.
    const auto it = tune_options_.find(name);
    if (it != tune_options_.end()) it->second = value;
}

void VoiceDevice::apply_options(const Options& options) {
    const RowOptions row("voice");
    auto value = [&](std::string_view name) { return row.get_f32(options, name); };
    auto on = [&](std::string_view name) { return value(name) > 0.5f; };

    const float pitch = std::clamp(value("pitch"), -12.0f, 12.0f);
    const bool robot = on("robot");
    // Robot implies snapping, so both modes share the detune and amount settings below.
    const bool snapping = robot || on("quantize");
    set_tune("transpose", pitch);
    set_tune("formant", std::clamp(value("formant"), -12.0f, 12.0f));
    set_tune("voice", value("voice"));
    set_tune("mode", value("mode"));
    set_tune("mix", 1.0);
    set_tune("tolerance", 0.0);
    set_tune("humanize", 0.0);
    // Snapping searches the key for the sung pitch plus the shift; the
    // transpose then lands the voice on that key note.
    set_tune("detune", snapping ? -100.0 * pitch : 0.0);
    // Without snapping the amount is 0, so the engine corrects nothing and only transpose and
    // formant act. With quantize and pitch 3, detune is −300 cents, which moves the grid 3
    // semitones down before the +3 transpose.
    set_tune("amount", snapping ? 1.0 : 0.0);
    set_tune("hard_tune", robot ? 1.0 : 0.0);
    // Quantize glides over 12 ms. Robot is instant and also sets hard_tune.
    set_tune("speed_ms", snapping && !robot ? 12.0 : 0.0);
    set_tune("vibrato", robot ? 0.0 : 1.0);
    if (robot) {
        set_tune("follow_project", 0.0);
        set_tune("scale", theory::kCustomScale);
        // robot_note is rounded into 0–11. It is the only class switched on in the custom scale,
        // so every sung note snaps to it.
        const float note = std::clamp(std::round(value("robot_note")), 0.0f, 11.0f);
        for (std::size_t i = 0; i < 12; ++i) set_tune(kNoteSwitches[i], static_cast<float>(i) == note ? 1.0 : 0.0);
    } else {
        set_tune("follow_project", value("follow_project"));
        set_tune("key", value("key"));
        set_tune("scale", std::clamp(value("scale"), 0.0f, 12.0f));
    }
    // The project key is remembered across applies, so a map without _pkey keeps the last one. A
    // _pkey without _pscale selects the chromatic scale.
    if (const auto key = options.find("_pkey"); key != options.end()) {
        project_key_ = key->second;
        const auto scale = options.find("_pscale");
        project_scale_ = scale != options.end() ? scale->second : theory::kChromaticScale;
    }
    set_tune("_pkey", project_key_);
    set_tune("_pscale", project_scale_);

    engine_.apply_options(tune_options_);
    // The latency follows the engine's look-ahead, so a mode or voice change shows up at once.
    latency_ = engine_.look_ahead();

    drive_target_ = std::clamp(value("drive_db"), 0.0f, kMostDriveDb);
    mix_target_ = std::clamp(value("mix"), 0.0f, 1.0f);
    // Decibels to a linear gain, with no clamp.
    gain_target_ = std::pow(10.0f, value("output_db") / 20.0f);
    // The first apply after a prepare starts on its values, the engine's too.
    if (!applied_) reset();
    applied_ = true;
}

void VoiceDevice::prepare(float sample_rate, std::size_t max_block) {
    rate_ = sample_rate;
    engine_.prepare(sample_rate, max_block);
    engine_.apply_options(tune_options_);
    latency_ = engine_.look_ahead();
    // The block plus the longest look-ahead, 20 ms, with room to spare.
    const float wanted = static_cast<float>(max_block) + std::floor(0.025f * sample_rate);
    // At 48000 Hz with 1024-sample blocks, 1024 + 1200 = 2224 rounds up to 4096. At 192000 Hz with
    // 512, 512 + 4800 = 5312 rounds up to 8192.
    const std::size_t length =
        std::max<std::size_t>(4096, std::bit_ceil(static_cast<std::size_t>(std::max(0.0f, wanted))));
    dry_left_.assign(length, 0.0f);
    dry_right_.assign(length, 0.0f);
    // A one-pole coefficient with a 20 ms time constant: at 48000 Hz it is 1 − e^(−1/960) ≈
    // 0.00104. Below 50 Hz the time constant stays at one sample.
    const float coefficient = 1.0f - std::exp(-1.0f / std::max(0.02f * sample_rate, 1.0f));
    drive_.coefficient = mix_.coefficient = gain_.coefficient = coefficient;
    reset();
    // Cleared after the reset, so the next apply_options resets again with its own targets.
    applied_ = false;
}

void VoiceDevice::reset() {
    // Clears the engine, the rings, the write position and the shaper memories, and jumps each
    // smoother to its target.
    engine_.reset();
    std::fill(dry_left_.begin(), dry_left_.end(), 0.0f);
    std::fill(dry_right_.begin(), dry_right_.end(), 0.0f);
    write_ = 0;
    shaper_left_ = shaper_right_ = 0.0f;
    drive_.value = drive_target_;
    mix_.value = mix_target_;
    gain_.value = gain_target_;
}

std::uint32_t VoiceDevice::latency() const {
    // The 64-bit look-ahead is clamped to the largest 32-bit count.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(latency_, std::numeric_limits<std::uint32_t>::max()));
}

// Both the target and the current value must be neutral, so a smoother still gliding toward
// neutral keeps the post stage running until it arrives.
bool VoiceDevice::neutral() const {
    return drive_target_ <= 0.0f && drive_.value <= 1e-4f && mix_target_ >= 1.0f && mix_.value >= 0.999999f &&
           std::fabs(gain_target_ - 1.0f) <= 1e-6f && std::fabs(gain_.value - 1.0f) <= 1e-6f;
}

void VoiceDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = left.size();
    // length − 1 is a valid index mask only because every ring length is a power of two.
    const std::uint64_t length = dry_left_.size(), mask = length - 1;
    for (std::size_t i = 0; i < n; ++i) {
        // As the engine reads it: a non-finite sample is silence.
        dry_left_[(write_ + i) & mask] = std::isfinite(left[i]) ? left[i] : 0.0f;
        dry_right_[(write_ + i) & mask] = std::isfinite(right[i]) ? right[i] : 0.0f;
    }
    // The engine writes its output into left and right, which is why the dry copies are taken
    // first.
    engine_.process(left, right, context);

    // When neutral, the engine's output passes through unchanged. The smoothers are not stepped,
    // but they already sit at their targets.
    if (!neutral()) {
        for (std::size_t i = 0; i < n; ++i) {
            drive_.step(drive_target_);
            mix_.step(mix_target_);
            gain_.step(gain_target_);
            // Reads the dry sample latency_ behind output sample i. With write_ 100, latency 768,
            // length 4096 and i 0, this gives index 3428. Adding length keeps the unsigned sum
            // from wrapping while latency_ is at most length.
            const std::uint64_t at = (length + write_ - latency_ + i) & mask;
            const float d = drive_.value;
            // 6 dB of drive gives g ≈ 1.995, and then scale = 0.25 / tanh(0.499) ≈ 0.542.
            const float g = std::pow(10.0f, d / 20.0f);
            // The shaped signal fades in linearly and replaces the wet one fully from 6 dB of
            // drive.
            const float blend = std::min(d / 6.0f, 1.0f);
            // A steady sample of 0.25 keeps its level at every drive.
            const float scale = 0.25f / std::tanh(0.25f * g);
            auto post = [&](float wet, float dry, float& memory) {
                if (d > 1e-4f) {
                    const float driven = g * wet;
                    const float shaped = tanh_adaa(driven, memory);
                    // The shaper keeps the previous driven sample. It is zeroed while drive is
                    // off, so re-enabling starts from silence.
                    memory = driven;
                    wet += blend * (shaped * scale - wet);
                } else {
                    memory = 0.0f;
                }
                // The mix crossfades from the delayed dry sample to the processed wet one, then
                // the gain applies to both.
                return (dry + mix_.value * (wet - dry)) * gain_.value;
            };
            left[i] = post(left[i], dry_left_[at], shaper_left_);
            right[i] = post(right[i], dry_right_[at], shaper_right_);
        }
    }
    // Advances by the block and wraps, so the next block's dry samples follow on in the ring.
    write_ = (write_ + n) & mask;
}

}  // namespace korvane::dsp
