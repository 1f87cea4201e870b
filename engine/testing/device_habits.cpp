/*
 * Checks for one device built from a catalogue key, each giving an empty text on a pass and a
 * description of what went wrong otherwise. rig_with builds a DeviceRig at a chosen rate and
 * transport state and hands it options, and options_toward_maximum derives moved values from the
 * rig's catalogue row. The allocation check clears the rig's records, drives the audio-thread
 * calls twice and then reads the counts. The reset check compares a used-and-reset rig with a
 * fresh one sample for sample, and the NaN check compares poisoned options with none.
 */
#include "engine/testing/device_habits.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::testing {
namespace {

// Gives nullopt when no device is built for the key; options are applied only to a built rig,
// through the rig's apply_options, which merges them into its stored options and counts the call.
std::optional<DeviceRig> rig_with(std::string_view key, float sample_rate, const Options& options,
                                  bool playing = true) {
    RigSettings settings;
    settings.sample_rate = sample_rate;
    settings.transport.playing = playing;
    auto rig = DeviceRig::for_key(key, settings);
    if (rig) rig->apply_options(options);
    return rig;
}

std::string no_device(std::string_view key) { return "no device is built for \"" + std::string(key) + "\""; }

}  // namespace

// Parameters not in the row keep the rig's current value. Example: default -12 and max 0 give -12
// + 0.37 × 12 = -7.56. A max below the default moves the value downward.
Options options_toward_maximum(const DeviceRig& rig) {
    Options o = rig.options();
    if (rig.row() != nullptr)
        for (const catalogue::ParamRow& p : rig.row()->params)
            o[std::string(p.name)] = p.default_value + 0.37 * (p.max - p.default_value);
    return o;
}

std::string audio_thread_allocates_or_locks(std::string_view key) {
    auto rig = rig_with(key, 48000.0f, default_options(key));
    if (!rig) return no_device(key);
    // Building and the first apply_options are counted too, so the records are cleared to leave
    // only the calls below.
    rig->clear_records();
    const Options changed = options_toward_maximum(*rig);
    std::vector<float> l = white_noise(0, 1024, 1), r = white_noise(0, 1024, 2);
    // The key is the same noise on both sides.
    const std::vector<float> key_l = white_noise(-6, 1024, 3), key_r = key_l;
    for (int round = 0; round < 2; ++round) {
        rig->apply_options(round == 0 ? changed : default_options(key));
        // Size 0 exercises an empty block.
        for (const std::size_t n : {0u, 1u, 64u, 200u, 256u, 1024u}) {
            const auto left = std::span(l).first(n), right = std::span(r).first(n);
            rig->process_block(left, right);
            rig->process_block(left, right, {}, std::span(key_l).first(n), std::span(key_r).first(n));
            // The key is shorter than the block and differs per side. For n = 200 that is 66 and
            // 100 frames; for n = 1 both are empty.
            rig->process_block(left, right, {}, std::span(key_l).first(n / 3), std::span(key_r).first(n / 2));
        }
        // run_events calls process_events even for devices that are not note effects: two blocks
        // of 128 frames with no notes.
        rig->set_param(0, 0.5);
        rig->run_events(256, BlockSizes::fixed(128), {});
        rig->reset();
        // The message is made outside any counted call, so only handling it is recorded.
        auto message = make_device_message(7);
        rig->handle_message(*message);
        rig->latency();
    }
    // Counts from both rounds add up, because records were cleared only once, before the loop.
    return rig->counts().clean() ? std::string() : rig->counts().describe();
}

std::string reset_differs_from_fresh(std::string_view key, float sample_rate) {
    const StereoBuffer noise(white_noise(0, 20000, 4), white_noise(0, 20000, 5));
    const StereoBuffer probe(white_noise(-10, 9000, 6), white_noise(-10, 9000, 7));
    // Both activated with the moved values, so that devices whose later
    // changes glide start alike.
    auto plain = rig_with(key, sample_rate, default_options(key), false);
    if (!plain) return no_device(key);
    const Options moved = options_toward_maximum(*plain);
    auto used = rig_with(key, sample_rate, moved, false);
    auto fresh = rig_with(key, sample_rate, moved, false);
    if (!used || !fresh) return no_device(key);
    // prepare re-activates both rigs identically, reapplying their stored options and text.
    used->prepare(sample_rate);
    fresh->prepare(sample_rate);
    // Blocks of 333 frames, capped by max_block; uncapped, that is 60 blocks and a last one of 20.
    used->run(noise, BlockSizes::fixed(333), {}, &noise);  // keyed, for the key paths
    used->reset();
    const StereoBuffer a = used->run(probe, BlockSizes::fixed(256));
    const StereoBuffer b = fresh->run(probe, BlockSizes::fixed(256));
    // The comparison is exact, with no tolerance. The first differing frame is reported.
    for (std::size_t i = 0; i < a.frames(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return "after reset frame " + std::to_string(i) + " differs from a fresh device";
    return {};
}

std::string nan_options_differ_from_absent(std::string_view key) {
    const StereoBuffer in(white_noise(0, 9000, 8), white_noise(0, 9000, 9));
    Options poisoned = default_options(key);
    for (auto& [name, value] : poisoned) value = std::numeric_limits<double>::quiet_NaN();
    auto a = rig_with(key, 48000.0f, poisoned);
    // This rig still holds the row defaults from its activation; only an empty set is applied on
    // top.
    auto b = rig_with(key, 48000.0f, Options{});
    if (!a || !b) return no_device(key);
    const StereoBuffer out = a->run(in, BlockSizes::fixed(256), {}, &in);
    // Only the left channel is compared.
    if (out.left != b->run(in, BlockSizes::fixed(256), {}, &in).left)
        return "NaN options play otherwise than no options";
    if (first_non_finite(out.left)) return "NaN options give non-finite output";
    if (!std::isfinite(a->device().meters()->value(0))) return "NaN options give a non-finite meter value 0";
    return {};
}

}  // namespace korvane::testing
