#pragma once
// Runs a Device the way the plug-in framework does: activation on the main
// thread, then stereo blocks of given sizes with a ProcessContext (tempo,
// time signature, a transport that advances while playing, an optional
// sidechain, note events split per block). Every audio-thread call it makes
// is wrapped in a RealtimeCounter and runs with flush-to-zero on (the
// framework's ScopedFlushDenormals) or off, whatever mode the caller is in;
// the floating-point flags the last block raised are kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/builtin_row.h"
#include "engine/device/device.h"
#include "engine/testing/float_flags.h"
#include "engine/testing/note_stream.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::testing {

struct StereoBuffer {
    std::vector<float> left;
    std::vector<float> right;

    StereoBuffer() = default;
    explicit StereoBuffer(std::size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
    explicit StereoBuffer(std::vector<float> both) : left(both), right(std::move(both)) {}
    StereoBuffer(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}

    std::size_t frames() const { return left.size(); }
};

// Block lengths to cut a run into; each is limited to what is left and to
// the rig's largest block.
class BlockSizes {
public:
    static BlockSizes fixed(std::size_t frames);
    // The sizes in turn, starting over after the last.
    static BlockSizes cycle(std::vector<std::size_t> sizes);
    // Uniformly random sizes in [smallest, largest], the same for one seed.
    static BlockSizes random(std::size_t smallest, std::size_t largest, std::uint64_t seed = 1);

    std::size_t next();

private:
    std::vector<std::size_t> sizes_;
    std::size_t index_ = 0;
    std::size_t smallest_ = 0, largest_ = 0;
    std::mt19937_64 random_;
    bool is_random_ = false;
};

struct Transport {
    double tempo = 120.0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    bool playing = true;
    std::uint64_t position = 0;  // samples; advances by each block while playing
};

struct RigSettings {
    float sample_rate = 48000.0f;
    std::size_t max_block = 1024;
    Transport transport;
    // The framework runs devices with flush-to-zero and denormals-are-zero;
    // without them denormals show in the flags.
    bool flush_denormals = true;
    bool offline = false;
    std::optional<std::string> text;  // passed to set_text at activation
    // Parameter values the framework holds at activation, over the row's defaults.
    Options values;
    // Blocks go to process_events as the framework runs a note effect.
    bool note_effect = false;
};

// Allocations, frees and locks seen in each kind of audio-thread call.
struct AudioThreadCounts {
    RealtimeCounts process, set_param, apply_options, process_events, handle_message, reset, latency;

    RealtimeCounts total() const;
    bool clean() const;
    // "process: 2 allocations; set_param: 1 lock", or empty when clean.
    std::string describe() const;
};

class DeviceRig {
public:
    // `row` gives parameter names, ranges and defaults; it may be null.
    DeviceRig(std::unique_ptr<Device> device, const catalogue::BuiltinRow* row, RigSettings settings = {});
    // The device create_device builds for the key with its catalogue row, or none.
    static std::optional<DeviceRig> for_key(std::string_view key, RigSettings settings = {});

    // The framework's activation: prepare, meters, set_text, apply_options of
    // every value, set_offline.
    void activate();
    // Activation again at a new rate.
    void prepare(float sample_rate, std::size_t max_block = 1024);

    Device& device() { return *device_; }
    const catalogue::BuiltinRow* row() const { return row_; }
    bool is_instrument() const { return row_ != nullptr && row_->is_instrument(); }
    const RigSettings& settings() const { return settings_; }
    Transport& transport() { return settings_.transport; }
    // The values the framework would hold: every row parameter by name.
    const Options& options() const { return options_; }

    // Audio-thread calls, counted.
    bool set_param(std::size_t index, double value);
    void apply_options(const Options& options);
    // As the framework applies one change: the stored value, then set_param,
    // then apply_options of every value when set_param was not handled.
    void change_param(std::size_t index, double value);
    bool change_param(std::string_view name, double value);
    void reset();
    bool handle_message(DeviceMessage& message);
    std::uint32_t latency();

    // Main-thread call.
    void set_text(std::optional<std::string_view> text);

    // One block in place; advances the transport. Sidechain spans may be empty.
    void process_block(std::span<float> left, std::span<float> right, std::span<const NoteEvent> events = {},
                       std::span<const float> sidechain_left = {}, std::span<const float> sidechain_right = {});
    // A whole run: input cut into blocks, notes (absolute frames, sorted)
    // handed to the block they fall in, a sidechain the same length as the
    // input or none.
    StereoBuffer run(const StereoBuffer& input, BlockSizes blocks, std::span<const TimedNote> notes = {},
                     const StereoBuffer* sidechain = nullptr);
    StereoBuffer run_silence(std::size_t frames, BlockSizes blocks, std::span<const TimedNote> notes = {});
    // process_events over `frames` in blocks; the output notes with absolute frames.
    std::vector<TimedNote> run_events(std::size_t frames, BlockSizes blocks, std::span<const TimedNote> notes);

    const AudioThreadCounts& counts() const { return counts_; }
    // Events a note effect sent from its blocks, and how many of them lay
    // outside their block or were not MIDI (a size other than 1 to 3, a data
    // byte of 128 or more).
    std::size_t events_sent() const { return events_sent_; }
    // What a note effect sent from the last block process_block ran.
    std::span<const NoteEvent> last_block_sent() const { return {event_output_.data(), last_block_sent_}; }
    std::size_t malformed_events() const { return malformed_events_; }
    // The latency read after each block since the last clear.
    std::span<const std::uint32_t> block_latencies() const { return latencies_; }
    // The denormal-operand and underflow flags the device raised in the last
    // block (set, like the mode, inside the framework's flush scope).
    FloatFlags last_block_flags() const { return last_block_flags_; }
    // Counts and latencies.
    void clear_records();

private:
    template <class Call>
    auto counted(RealtimeCounts& into, Call&& call);
    ProcessContext transport_context() const;
    void note_effect_block(std::size_t frames, std::span<const NoteEvent> events, NoteEventList& output);
    void gather_notes(std::span<const TimedNote> notes, std::size_t& next, std::size_t pos, std::size_t n);

    std::unique_ptr<Device> device_;
    const catalogue::BuiltinRow* row_;
    RigSettings settings_;
    Options options_;
    AudioThreadCounts counts_;
    std::vector<std::uint32_t> latencies_;
    std::vector<NoteEvent> block_events_;
    std::vector<NoteEvent> event_output_;
    std::shared_ptr<DeviceMeters> meters_;
    FloatFlags last_block_flags_, last_call_flags_;
    std::size_t events_sent_ = 0, malformed_events_ = 0;
    std::size_t last_block_sent_ = 0;
};

}  // namespace korvane::testing
