// Every device key that create_device builds goes through every check of the
// kit; planted devices prove that the checks pass sound devices and catch
// faulty ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "engine/catalogue/builtin_rows.h"
#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device_table/device_limits.h"
#include "engine/testing/device_checks.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/planted_devices.h"
#include "engine/testing/signals.h"

namespace {

using namespace korvane::testing;

// The sanitizer tree checks memory, not tails: a shorter soak keeps it quick.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSoakSeconds = 10.0;
#else
constexpr double kSoakSeconds = 60.0;
#endif

std::vector<std::string> built_keys() {
    std::vector<std::string> keys;
    for (auto rows : {korvane::catalogue::main_rows(), korvane::catalogue::further_rows()})
        for (const auto& row : rows)
            if (korvane::create_device(row.key)) keys.emplace_back(row.key);
    return keys;
}

std::string case_name(const std::string& key) {
    std::string name;
    for (char c : key) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

void expect_passes(const DeviceUnderTest& device) {
    for (const DeviceCheck& check : device_checks()) {
        SCOPED_TRACE(check.name);
        for (const std::string& failure : check.run(device)) ADD_FAILURE() << check.name << ": " << failure;
    }
}

class EveryDevice : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryDevice, PassesEveryCheck) {
    DeviceUnderTest device = device_for_key(GetParam(), limits_for_key(GetParam()));
    device.soak_seconds = kSoakSeconds;
    expect_passes(device);
}

INSTANTIATE_TEST_SUITE_P(Built, EveryDevice, ::testing::ValuesIn(built_keys()),
                         [](const auto& param_info) { return case_name(param_info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryDevice);

struct Planted {
    const char* name;
    std::unique_ptr<korvane::Device> (*make)();
    const korvane::catalogue::BuiltinRow& (*row)();
};

std::unique_ptr<korvane::Device> sound_echo() { return make_planted_echo(); }
std::unique_ptr<korvane::Device> sound_synth() { return make_planted_synth(); }

const Planted kPlanted[] = {
    {"echo", &sound_echo, &planted_echo_row},
    {"synth", &sound_synth, &planted_synth_row},
    {"one_pole", &make_planted_one_pole, &planted_one_pole_row},
    {"delay", &make_planted_delay, &planted_delay_row},
    {"cubic", &make_planted_cubic, &planted_cubic_row},
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedDevice : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedDevice, PassesEveryCheck) {
    const Planted& p = GetParam();
    expect_passes({p.name, p.make, &p.row(), {}, kSoakSeconds});
}

INSTANTIATE_TEST_SUITE_P(Sound, PlantedDevice, ::testing::ValuesIn(kPlanted),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct Caught {
    PlantedFault fault;
    const char* check;
    const char* says;  // a piece of the failure text
};

const Caught kCaught[] = {
    {PlantedFault::allocates_in_process, "blocks", "process: "},
    {PlantedFault::allocates_in_set_param, "parameters", "set_param: "},
    {PlantedFault::allocates_in_apply_options, "parameters", "apply_options: "},
    {PlantedFault::allocates_in_reset, "reset", "reset: "},
    {PlantedFault::locks_in_process, "silence", "locks"},
    {PlantedFault::allocates_in_handle_message, "messages", "handle_message: "},
    {PlantedFault::nan_param_poisons, "parameters", "= nan through set_param: non-finite"},
    {PlantedFault::impulse_explodes, "impulse", "above the ceiling"},
    {PlantedFault::latency_wanders, "blocks", "latency moved"},
    {PlantedFault::keeps_tail_after_reset, "reset", "should be silent"},
    {PlantedFault::keeps_tail_after_reset, "fresh", "differs from a fresh instance"},
    {PlantedFault::keeps_glide_after_reset, "fresh", "differs from a fresh instance"},
    // Only with its switch on, which no quarter-way move reaches.
    {PlantedFault::keeps_tone_after_reset, "fresh", "with tone = 1: after the reset the output differs"},
    {PlantedFault::hums_in_silence, "silence", "should be silent"},
    {PlantedFault::hums_in_silence, "soak", "does not decay"},
    {PlantedFault::unstable_at_high_rate, "rates", "at 192000 Hz: non-finite"},
    {PlantedFault::garbage_text_breaks, "texts", "after a garbage text: non-finite"},
};

void PrintTo(const Caught& c, std::ostream* os) { *os << c.check << " catching '" << c.says << "'"; }

class TableCatches : public ::testing::TestWithParam<Caught> {};

TEST_P(TableCatches, APlantedFault) {
    const Caught& c = GetParam();
    const DeviceUnderTest sound{"echo", [] { return make_planted_echo(); }, &planted_echo_row(), {}, 5.0};
    EXPECT_TRUE(run_device_check(sound, c.check).empty());
    DeviceUnderTest faulty = sound;
    faulty.make = [f = c.fault] { return make_planted_echo(f); };
    const CheckFailures failures = run_device_check(faulty, c.check);
    ASSERT_FALSE(failures.empty());
    bool said = false;
    for (const std::string& f : failures) said = said || f.find(c.says) != std::string::npos;
    EXPECT_TRUE(said) << "first failure: " << failures.front();
}

INSTANTIATE_TEST_SUITE_P(Faults, TableCatches, ::testing::ValuesIn(kCaught), [](const auto& param_info) {
    return std::string(param_info.param.check) + "_" + std::to_string(param_info.index);
});

// The soak runs without the framework's flush-to-zero: a bank whose states
// hold denormals for ever in silence is caught by the flags it raises.
TEST(DeviceTable, TheSoakCatchesDenormalsKeptInSilence) {
    const DeviceUnderTest bank{"denormals", &make_planted_denormals, &planted_denormals_row(), {}, 5.0};
    const CheckFailures failures = run_device_check(bank, "soak");
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find("still computes with denormals"), std::string::npos) << failures.front();
    for (const char* other : {"rates", "blocks", "reset", "silence", "impulse"})
        EXPECT_TRUE(run_device_check(bank, other).empty()) << other << " runs flushed, as the framework does";
}

// A synth that plays each note at its own frame where the list says later,
// and the same list in time order, play apart.
TEST(DeviceTable, TheOrderCheckCatchesNotesPlayedOutOfListOrder) {
    const DeviceUnderTest sound{"synth", &sound_synth, &planted_synth_row(), {}, 5.0};
    EXPECT_TRUE(run_device_check(sound, "order").empty());
    DeviceUnderTest faulty = sound;
    faulty.make = [] { return make_planted_synth(PlantedFault::notes_where_listed); };
    const CheckFailures failures = run_device_check(faulty, "order");
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().find("play other than in time order"), std::string::npos) << failures.front();
}

// A note effect runs through process_events only; its settings may arrive as messages.
TEST(DeviceTable, NoteEffectsAreCheckedByTheNotesTheySend) {
    const DeviceLimits note_effect{.note_effect = true};
    auto planted = [&](PlantedFault fault, DeviceLimits limits) {
        return DeviceUnderTest{"echo", [fault] { return make_planted_echo(fault); }, &planted_echo_row(), limits, 5.0};
    };
    expect_passes(planted(PlantedFault::none, note_effect));
    const std::pair<PlantedFault, const char*> caught[] = {
        {PlantedFault::notes_in_silence, "silence"},
        {PlantedFault::notes_in_silence, "reset"},
        {PlantedFault::notes_past_the_block, "blocks"},
        {PlantedFault::notes_past_the_block, "messages"},
    };
    for (const auto& [fault, check] : caught)
        EXPECT_FALSE(run_device_check(planted(fault, note_effect), check).empty()) << check;

    // Options computed on the main thread may allocate; nothing else may.
    DeviceLimits messages = note_effect;
    messages.options_as_messages = true;
    EXPECT_FALSE(
        run_device_check(planted(PlantedFault::allocates_in_apply_options, note_effect), "parameters").empty());
    EXPECT_TRUE(run_device_check(planted(PlantedFault::allocates_in_apply_options, messages), "parameters").empty());
    EXPECT_FALSE(run_device_check(planted(PlantedFault::allocates_in_set_param, messages), "parameters").empty());
}

TEST(DeviceTable, BlockSizesCoverOneTo1024) {
    const auto sizes = table_block_sizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), 1u);
    EXPECT_EQ(sizes.back(), 1024u);
    for (std::size_t n = 1; n <= 64; ++n) EXPECT_NE(std::find(sizes.begin(), sizes.end(), n), sizes.end()) << n;
    for (std::size_t n : {127u, 128u, 129u, 511u, 512u, 513u, 1023u})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), n), sizes.end()) << n;
}

// A device at mix 1 plays no dry signal, also after its mix has glided there:
// the output equals that of the same device at mix 1 from the start (the mix
// only weighs the two paths). A glide that stopped short of 1 left the dry
// signal 87 dB down for good. The chorus takes its mix at once (and keeps
// half of the dry signal at mix 1 by design).
TEST(DeviceTable, MixOneHoldsNoDrySignalAfterAMove) {
    struct Row {
        const char* key;
        korvane::Options also;  // so that the wet path differs from the dry one
    };
    const Row rows[] = {{"delay", {}}, {"reverb", {}}, {"chorus", {}}, {"flanger", {}},
                        {"phaser", {}}, {"retro", {}}, {"fet", {}},    {"opto", {}},
                        {"buscomp", {{"threshold_db", -30.0}}}};
    const StereoBuffer noise(white_noise(-12, 48000 * 2, 3), white_noise(-12, 48000 * 2, 4));
    for (const Row& row : rows) {
        const char* key = row.key;
        SCOPED_TRACE(key);
        const auto options_at = [&](double mix) {
            korvane::Options options = korvane::default_options(key);
            for (const auto& [name, value] : row.also) options[name] = value;
            options["mix"] = mix;
            return options;
        };
        // Prepared again and reset, so that the mix starts on its value
        // whether the device snaps its glides on the first apply or on reset.
        const auto rig_at = [&](double mix) {
            auto rig = korvane::testing::DeviceRig::for_key(key, {});
            rig->prepare(48000.0f);
            rig->apply_options(options_at(mix));
            rig->reset();
            return std::move(*rig);
        };
        auto moved = rig_at(0.5), straight = rig_at(1.0);
        const StereoBuffer head(std::vector<float>(noise.left.begin(), noise.left.begin() + 4800),
                                std::vector<float>(noise.right.begin(), noise.right.begin() + 4800));
        for (auto* rig : {&moved, &straight}) {
            rig->run(head, BlockSizes::fixed(256));
            rig->apply_options(options_at(1.0));
        }
        const StereoBuffer a = moved.run(noise, BlockSizes::fixed(256));
        const StereoBuffer b = straight.run(noise, BlockSizes::fixed(256));
        // Past 1.5 s every mix glide (30 ms at most) has landed.
        double leak = 0.0, level = 0.0;
        for (std::size_t i = 72000; i < b.frames(); ++i) {
            leak =
                std::max({leak, std::fabs(double{a.left[i]} - b.left[i]), std::fabs(double{a.right[i]} - b.right[i])});
            level = std::max({level, std::fabs(double{b.left[i]}), std::fabs(double{b.right[i]})});
        }
        EXPECT_GT(level, 1e-3);
        EXPECT_LE(leak, 1e-6 * 0.25) << "leak " << 20 * std::log10(std::max(leak, 1e-30) / 0.25) << " dB";
    }
}

TEST(DeviceTable, AKeyThatBuildsNothingFails) {
    EXPECT_FALSE(run_device_check(device_for_key("no-such-device"), "silence").empty());
    EXPECT_FALSE(run_device_check(device_for_key("eq"), "no-such-check").empty());
}

}  // namespace
