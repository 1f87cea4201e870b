#pragma once
// Small devices with known behaviour, planted in tests to prove the kit and
// the every-device table: an echo effect that can carry one chosen fault, a
// one-pole low-pass, a pure delay, a cubic shaper, a filter bank that feeds
// back denormals, a sine instrument that may play its notes out of list
// order, and a recorder of what it was given.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/catalogue/builtin_row.h"
#include "engine/device/device.h"

namespace korvane::testing {

enum class PlantedFault {
    none,
    allocates_in_process,
    allocates_in_set_param,
    allocates_in_apply_options,
    allocates_in_reset,
    locks_in_process,
    allocates_in_handle_message,
    nan_param_poisons,  // a NaN through set_param reaches the output
    impulse_explodes,   // full-scale samples come out 60 dB louder
    latency_wanders,    // latency changes from block to block
    keeps_tail_after_reset,
    keeps_glide_after_reset,  // a reset leaves its gain gliding where a fresh echo starts on it
    keeps_tone_after_reset,   // a reset leaves the state of the filter its tone switch brings in
    hums_in_silence,          // adds a constant offset to everything
    unstable_at_high_rate,    // its echo blows up above 96 kHz
    garbage_text_breaks,      // a text that is not its own makes it output NaN
    notes_in_silence,         // process_events sends a note every block, whatever comes in
    notes_past_the_block,     // process_events sends a note one frame after its block
    notes_where_listed,       // the synth plays each note at its own frame, whatever the order listed
};

// "planted_echo": gain_db, feedback, tone. y = gain·x + feedback·e, with e
// = y[n - 64], or with tone on e low-passed by a one-pole; the gain glides to
// a new value in about 5 ms.
const catalogue::BuiltinRow& planted_echo_row();
std::unique_ptr<Device> make_planted_echo(PlantedFault fault = PlantedFault::none);

// "planted_one_pole": cutoff_hz. y[n] = (1 - a)·x[n] + a·y[n-1], a = exp(-2π·fc / rate);
// a state below the smallest normal float is zeroed at the end of a block.
const catalogue::BuiltinRow& planted_one_pole_row();
std::unique_ptr<Device> make_planted_one_pole();
double planted_one_pole_coefficient(double cutoff_hz, double sample_rate);

// "planted_delay": delay_frames. y[n] = x[n - d].
const catalogue::BuiltinRow& planted_delay_row();
std::unique_ptr<Device> make_planted_delay();

// "planted_cubic": amount. y = x + amount·x³.
const catalogue::BuiltinRow& planted_cubic_row();
std::unique_ptr<Device> make_planted_cubic();

// "planted_denormals": a bank of slow one-pole filters whose states sink
// into the denormal range in silence and stay there without flush-to-zero.
const catalogue::BuiltinRow& planted_denormals_row();
std::unique_ptr<Device> make_planted_denormals();

// "planted_synth", an instrument: level_db, release_ms; 16 sine voices.
const catalogue::BuiltinRow& planted_synth_row();
std::unique_ptr<Device> make_planted_synth(PlantedFault fault = PlantedFault::none);

// Writes input + sidechain (left to left, right to right) and keeps what
// each process call was given, in storage made by prepare.
class PlantedRecorder final : public Device {
public:
    struct Call {
        std::size_t frames = 0;
        std::uint64_t sample_position = 0;
        double tempo = 0.0;
        std::uint32_t numerator = 0, denominator = 0;
        bool playing = false;
        float sample_rate = 0.0f;
        std::size_t sidechain_frames = 0;  // 0 without a sidechain
        std::size_t event_count = 0;
        std::array<NoteEvent, 32> events{};  // the first 32
    };

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options&) override {}
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override { calls_.clear(); }

    std::span<const Call> calls() const { return calls_; }

private:
    std::vector<Call> calls_;
};

}  // namespace korvane::testing
