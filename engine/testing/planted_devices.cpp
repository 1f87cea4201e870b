/*
 * Provides devices whose output is known exactly, each paired with a catalogue row of parameters:
 * an echo and a synth that a PlantedFault can make misbehave in one chosen way, a one-pole
 * low-pass, a pure delay, a cubic shaper, a bank of decaying filters, and a recorder of the calls
 * it receives. apply_options reads every row parameter from the options map, falling back to the
 * row's default, and values normally pass through sane() before use. The factories at the end hand
 * out each device and its row.
 */
#include "engine/testing/planted_devices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/device/event_cursor.h"

namespace korvane::testing {
namespace {

using catalogue::BuiltinRow;
using catalogue::ParamRow;

// A missing name gives the fallback.
double option_or(const Options& options, std::string_view name, double fallback) {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

// Every row parameter from the map, through `set` (index, value).
template <class Set>
void apply_row(std::span<const ParamRow> params, const Options& options, Set&& set) {
    // Options without "feedback", for example, give the echo its row default of 0.25.
    for (std::size_t i = 0; i < params.size(); ++i) set(i, option_or(options, params[i].name, params[i].default_value));
}

// A NaN or missing value reads as the row's default, then clamps to range.
double sane(double v, const ParamRow& row) {
    // Any non-finite value, infinity as well as NaN, becomes the default rather than being
    // clamped; a finite 40 dB gain clamps to 12.
    if (!std::isfinite(v)) return row.default_value;
    return std::clamp(v, row.min, row.max);
}

constexpr ParamRow kEchoParams[] = {
    {"gain_db", "dB", "gain before the echo", -24.0, 12.0, 0.0},
    {"feedback", "", "echo feedback", 0.0, 0.5, 0.25},
    {"tone", "bool", "a one-pole low-pass on the echo", 0.0, 1.0, 0.0},
};
constexpr BuiltinRow kEchoRow{"planted_echo", "Planted echo", "test effect", kEchoParams, catalogue::kEffect};

class PlantedEcho final : public Device {
public:
    explicit PlantedEcho(PlantedFault fault) : fault_(fault) {}

    void prepare(float sample_rate, std::size_t max_block) override {
        (void)max_block;
        rate_ = sample_rate;
        // Each channel's echo line holds 64 frames, so the echo returns 64 frames after the input.
        line_[0].assign(kLength, 0.0f);
        line_[1].assign(kLength, 0.0f);
        at_ = 0;
        tone_state_[0] = tone_state_[1] = 0.0f;
        // The per-frame step of a one-pole glide with a 5 ms time constant: at 48000 it is 1 -
        // exp(-1/240) ≈ 0.00416.
        glide_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * sample_rate)));
        // Cleared so that the next apply_options snaps the gain instead of gliding to it.
        snapped_ = false;
    }
    void apply_options(const Options& options) override {
        if (fault_ == PlantedFault::allocates_in_apply_options) scratch_text_ = std::string(64, 'a');
        apply_row(kEchoParams, options, [this](std::size_t i, double v) { store(i, v); });
        // Only the first apply after prepare jumps the gain; later applies leave process to glide
        // it.
        if (!snapped_) gain_ = gain_target_;
        snapped_ = true;
    }
    void set_text(std::optional<std::string_view> text) override {
        // broken_ is set here and never cleared, so after one such text every later output sample
        // carries a NaN.
        if (fault_ == PlantedFault::garbage_text_breaks && text && !text->empty() && text->front() != '{')
            broken_ = true;
    }
    bool set_param(std::size_t index, double value) override {
        if (fault_ == PlantedFault::allocates_in_set_param) scratch_text_ = std::string(64, 'p');
        return store(index, value);
    }
    bool store(std::size_t index, double value) {
        // Indices past the three parameters are refused.
        if (index >= std::size(kEchoParams)) return false;
        const double v =
            fault_ == PlantedFault::nan_param_poisons && std::isnan(value) ? value : sane(value, kEchoParams[index]);
        // dB to linear: -6 dB gives about 0.501, and 12 dB about 3.98.
        if (index == 0) gain_target_ = static_cast<float>(std::pow(10.0, v / 20.0));
        if (index == 1) feedback_ = static_cast<float>(v);
        if (index == 2) tone_ = v > 0.5;
        return true;
    }
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        (void)context;
        if (fault_ == PlantedFault::allocates_in_process) scratch_ = std::make_unique<float[]>(left.size() + 1);
        // Deferred, so the mutex is locked only under locks_in_process.
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (fault_ == PlantedFault::locks_in_process) lock.lock();
        float feedback = feedback_;
        // Under unstable_at_high_rate, feedback of up to 0.5 becomes up to 4 above 96 kHz, so the
        // echo grows each round.
        if (fault_ == PlantedFault::unstable_at_high_rate && rate_ > 96000.0f) feedback *= 8.0f;
        // The offset is added after the line is written, so it reaches the output but not the
        // feedback loop.
        const float offset = fault_ == PlantedFault::hums_in_silence ? 1e-3f
                             : broken_                               ? std::numeric_limits<float>::quiet_NaN()
                                                                     : 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i) {
            float* ch[2] = {&left[i], &right[i]};
            // The gain advances once per frame and is shared by both channels.
            gain_ += glide_ * (gain_target_ - gain_);
            for (std::size_t c = 0; c < 2; ++c) {
                float x = *ch[c];
                // Under impulse_explodes, any sample above 0.9 in magnitude is scaled by 1000.
                if (fault_ == PlantedFault::impulse_explodes && std::abs(x) > 0.9f) x *= 1000.0f;
                // Read before the write below, so this is the sample stored 64 frames ago.
                float echo = line_[c][at_];
                // The filter runs only while it is on, so its state is left over from the last time.
                if (tone_) echo = tone_state_[c] += 0.5f * (echo - tone_state_[c]);
                const float y = gain_ * x + feedback * echo;
                line_[c][at_] = y;
                *ch[c] = y + offset;
            }
            at_ = (at_ + 1) % kLength;
        }
        // Counts calls to process; latency() reads it.
        ++blocks_;
    }
    void reset() override {
        if (fault_ == PlantedFault::allocates_in_reset) scratch_text_ = std::string(64, 'r');
        // keeps_tail_after_reset returns before anything is cleared.
        if (fault_ == PlantedFault::keeps_tail_after_reset) return;
        std::fill(line_[0].begin(), line_[0].end(), 0.0f);
        std::fill(line_[1].begin(), line_[1].end(), 0.0f);
        if (fault_ != PlantedFault::keeps_glide_after_reset) gain_ = gain_target_;
        if (fault_ != PlantedFault::keeps_tone_after_reset) tone_state_[0] = tone_state_[1] = 0.0f;
    }
    void process_events(std::size_t frames, const ProcessContext& context, std::span<const NoteEvent> input,
                        bool flag, NoteEventList& output) override {
        // notes_in_silence pushes a note-on at frame 0 in every call, whatever the input.
        if (fault_ == PlantedFault::notes_in_silence) output.push({0, 0x90, 60, 100, 3});
        if (fault_ == PlantedFault::notes_past_the_block)
            output.push({static_cast<std::uint32_t>(frames), 0x80, 60, 0, 3});
        Device::process_events(frames, context, input, flag, output);
    }
    bool handle_message(DeviceMessage& message) override {
        (void)message;
        if (fault_ == PlantedFault::allocates_in_handle_message) scratch_text_ = std::string(64, 'm');
        return false;
    }
    std::uint32_t latency() const override {
        // Under latency_wanders the reported latency cycles through 0, 1 and 2 as blocks are
        // processed.
        return fault_ == PlantedFault::latency_wanders ? static_cast<std::uint32_t>(blocks_ % 3) : 0;
    }

private:
    static constexpr std::size_t kLength = 64;
    PlantedFault fault_;
    float rate_ = 48000.0f;
    // The gain glides to its target in about 5 ms; the first apply after
    // prepare and a reset snap it.
    float gain_ = 1.0f, gain_target_ = 1.0f, glide_ = 1.0f, feedback_ = 0.25f;
    bool snapped_ = false, broken_ = false, tone_ = false;
    float tone_state_[2] = {0.0f, 0.0f};
    // Two circular lines, one per channel, sharing the write position at_.
    std::vector<float> line_[2];
    std::size_t at_ = 0;
    std::uint64_t blocks_ = 0;
    // Only ever allocated by the allocates_in_process fault.
    std::unique_ptr<float[]> scratch_;
    std::string scratch_text_;
    std::mutex mutex_;
};

constexpr ParamRow kOnePoleParams[] = {{"cutoff_hz", "Hz", "cutoff", 10.0, 20000.0, 1000.0}};
constexpr BuiltinRow kOnePoleRow{"planted_one_pole", "Planted one-pole", "test low-pass", kOnePoleParams,
                                 catalogue::kEffect};

class PlantedOnePole final : public Device {
public:
    void prepare(float sample_rate, std::size_t) override {
        rate_ = sample_rate;
        // The coefficient depends on the rate, so it is recomputed here.
        update();
    }
    void apply_options(const Options& options) override {
        apply_row(kOnePoleParams, options, [this](std::size_t i, double v) { set_param(i, v); });
    }
    bool set_param(std::size_t index, double value) override {
        if (index != 0) return false;
        cutoff_ = sane(value, kOnePoleParams[0]);
        update();
        return true;
    }
    void process(std::span<float> left, std::span<float> right, const ProcessContext&) override {
        for (std::size_t i = 0; i < left.size(); ++i) {
            // y = (1 - a)·x + a·y kept in double, the recurrence whose response the measurement
            // tests check.
            state_[0] = (1.0 - a_) * left[i] + a_ * state_[0];
            state_[1] = (1.0 - a_) * right[i] + a_ * state_[1];
            left[i] = static_cast<float>(state_[0]);
            right[i] = static_cast<float>(state_[1]);
        }
        // A state below what its float output can carry is let go, or in
        // silence it would settle on a denormal double for ever.
        for (double& s : state_)
            if (std::abs(s) < 0x1.0p-126) s = 0.0;
    }
    void reset() override { state_[0] = state_[1] = 0.0; }

private:
    void update() { a_ = planted_one_pole_coefficient(cutoff_, rate_); }
    double rate_ = 48000.0, cutoff_ = 1000.0, a_ = 0.0;
    double state_[2] = {0.0, 0.0};
};

constexpr ParamRow kDelayParams[] = {{"delay_frames", "", "delay in frames", 0.0, 48000.0, 0.0}};
constexpr BuiltinRow kDelayRow{"planted_delay", "Planted delay", "test delay", kDelayParams, catalogue::kEffect};

class PlantedDelay final : public Device {
public:
    void prepare(float, std::size_t) override {
        // One slot more than the largest delay: with 48001 slots, a delay of 48000 reads the
        // oldest sample before it is overwritten.
        for (auto& l : line_) l.assign(static_cast<std::size_t>(kDelayParams[0].max) + 1, 0.0f);
        at_ = 0;
    }
    void apply_options(const Options& options) override {
        apply_row(kDelayParams, options, [this](std::size_t i, double v) { set_param(i, v); });
    }
    bool set_param(std::size_t index, double value) override {
        if (index != 0) return false;
        // Rounded to the nearest whole frame: 36.6 becomes 37.
        delay_ = static_cast<std::size_t>(std::lround(sane(value, kDelayParams[0])));
        return true;
    }
    void process(std::span<float> left, std::span<float> right, const ProcessContext&) override {
        const std::size_t size = line_[0].size();
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Written before the read, so a delay of 0 passes the input straight through.
            line_[0][at_] = left[i];
            line_[1][at_] = right[i];
            // Adding size before subtracting keeps the unsigned index from wrapping: at_ 5 with
            // delay 37 reads slot 47969 of 48001.
            const std::size_t from = (at_ + size - delay_) % size;
            left[i] = line_[0][from];
            right[i] = line_[1][from];
            at_ = (at_ + 1) % size;
        }
    }
    void reset() override {
        for (auto& l : line_) std::fill(l.begin(), l.end(), 0.0f);
    }

private:
    std::vector<float> line_[2];
    std::size_t at_ = 0, delay_ = 0;
};

constexpr ParamRow kCubicParams[] = {{"amount", "", "cubic term", -1.0, 1.0, 0.0}};
constexpr BuiltinRow kCubicRow{"planted_cubic", "Planted cubic", "test shaper", kCubicParams, catalogue::kEffect};

class PlantedCubic final : public Device {
public:
    void prepare(float, std::size_t) override {}
    void apply_options(const Options& options) override {
        apply_row(kCubicParams, options, [this](std::size_t i, double v) { set_param(i, v); });
    }
    bool set_param(std::size_t index, double value) override {
        if (index != 0) return false;
        amount_ = static_cast<float>(sane(value, kCubicParams[0]));
        return true;
    }
    void process(std::span<float> left, std::span<float> right, const ProcessContext&) override {
        for (std::span<float> ch : {left, right})
            for (float& x : ch) x = x + amount_ * x * x * x;
    }
    void reset() override {}

private:
    float amount_ = 0.0f;
};

// A row with no parameters; apply_options has nothing to read.
constexpr BuiltinRow kDenormalsRow{
    "planted_denormals", "Planted denormals", "test filter bank", {}, catalogue::kEffect};

class PlantedDenormals final : public Device {
public:
    void prepare(float, std::size_t) override { reset(); }
    void apply_options(const Options&) override {}
    void process(std::span<float> left, std::span<float> right, const ProcessContext&) override {
        for (std::size_t i = 0; i < left.size(); ++i) {
            float* ch[2] = {&left[i], &right[i]};
            for (std::size_t c = 0; c < 2; ++c) {
                const float x = *ch[c];
                float sum = 0.0f;
                // Decays until a step of the state rounds to nothing, then
                // holds a denormal for ever.
                for (float& s : state_[c]) {
                    // Each of the 8 accumulators has a DC gain of 1/(1 - 0.99) = 100.
                    s = s * kPole + x;
                    sum += s;
                }
                *ch[c] = sum * (1.0f / (kFilters * 100.0f));
            }
        }
    }
    void reset() override {
        for (auto& bank : state_) bank.fill(0.0f);
    }

private:
    static constexpr std::size_t kFilters = 8;
    static constexpr float kPole = 0.99f;
    std::array<float, kFilters> state_[2]{};
};

constexpr ParamRow kSynthParams[] = {
    {"level_db", "dB", "level of each voice", -48.0, 6.0, -12.0},
    {"release_ms", "ms", "release time", 1.0, 2000.0, 50.0},
};
constexpr BuiltinRow kSynthRow{"planted_synth", "Planted synth", "test instrument", kSynthParams,
                               catalogue::kInstrument};

class PlantedSynth final : public Device {
public:
    explicit PlantedSynth(PlantedFault fault) : fault_(fault) {}
    void prepare(float sample_rate, std::size_t) override {
        rate_ = sample_rate;
        reset();
    }
    void apply_options(const Options& options) override {
        apply_row(kSynthParams, options, [this](std::size_t i, double v) { set_param(i, v); });
    }
    bool set_param(std::size_t index, double value) override {
        if (index >= std::size(kSynthParams)) return false;
        const double v = sane(value, kSynthParams[index]);
        // The default of -12 dB gives about 0.251 per voice.
        if (index == 0) level_ = static_cast<float>(std::pow(10.0, v / 20.0));
        if (index == 1) release_ms_ = v;
        return true;
    }
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        EventCursor events(context.events, left.size());
        // The release step per frame is relative to the voice's peak: 50 ms at 48000 gives 1/2400,
        // so every voice falls to 0 in 2400 frames whatever its velocity.
        const float release_step = static_cast<float>(1000.0 / (release_ms_ * rate_));
        for (std::size_t i = 0; i < left.size(); ++i) {
            // notes_where_listed scans every event each frame by its listed frame, firing late
            // events on the last frame; otherwise the cursor hands out, in turn, the events due
            // before the next frame.
            if (fault_ == PlantedFault::notes_where_listed) {
                for (const NoteEvent& e : context.events)
                    if (e.frame == i || (e.frame >= left.size() && i + 1 == left.size())) handle(e);
            } else {
                while (events.due_before(i + 1)) handle(events.take());
            }
            float sum = 0.0f;
            for (Voice& v : voices_) {
                // A voice with no gain is silent and skipped.
                if (v.gain <= 0.0f) continue;
                sum += v.gain * static_cast<float>(std::sin(v.phase));
                // The phase stays within one turn so that sin keeps its precision.
                v.phase = std::fmod(v.phase + v.step, 2.0 * std::numbers::pi);
                // Clamped at 0, so a released voice ends silent and becomes free for reuse.
                if (v.released) v.gain = std::max(0.0f, v.gain - release_step * v.peak);
            }
            // Both channels get the same mono sum.
            left[i] = right[i] = sum * level_;
        }
    }
    void reset() override {
        for (Voice& v : voices_) v = {};
    }

private:
    struct Voice {
        std::uint8_t key = 0;
        double phase = 0.0, step = 0.0;
        // Both start at velocity/127; peak keeps that value to scale the release.
        float gain = 0.0f, peak = 0.0f;
        bool released = false;
        // The clock_ value at the strike; smaller means struck earlier.
        std::uint64_t age = 0;
    };
    void handle(const NoteEvent& e) {
        const std::uint8_t kind = e.status & 0xF0;
        // A note-on with velocity 0 falls through to the release branch below.
        if (kind == 0x90 && e.data2 > 0) {
            // Prefers a silent voice or one struck earlier than the current pick; with all 16
            // sounding, this takes the voice struck first.
            Voice* v = &voices_[0];
            for (Voice& c : voices_)
                if (c.gain <= 0.0f || c.age < v->age) v = &c;
            // Equal temperament from key 69 at 440 Hz, so key 60 is about 261.6 Hz; the step is
            // capped at 0.45 of the rate.
            const double hz = 440.0 * std::pow(2.0, (e.data1 - 69) / 12.0);
            *v = {e.data1,
                  0.0,
                  2.0 * std::numbers::pi * std::min(hz, 0.45 * rate_) / rate_,
                  e.data2 / 127.0f,
                  e.data2 / 127.0f,
                  false,
                  ++clock_};
        } else if (kind == 0x80 || kind == 0x90) {
            // Every voice with this key is released, including any that are already silent.
            for (Voice& v : voices_)
                if (v.key == e.data1) v.released = true;
        } else if (kind == 0xB0 && e.data1 == 123) {
            for (Voice& v : voices_) v.released = true;
        }
    }
    PlantedFault fault_;
    double rate_ = 48000.0, release_ms_ = 50.0;
    float level_ = 0.25f;
    std::array<Voice, 16> voices_{};
    // Counts strikes and gives each new voice its age.
    std::uint64_t clock_ = 0;
};

}  // namespace

const BuiltinRow& planted_echo_row() { return kEchoRow; }
std::unique_ptr<Device> make_planted_echo(PlantedFault fault) { return std::make_unique<PlantedEcho>(fault); }

const BuiltinRow& planted_one_pole_row() { return kOnePoleRow; }
std::unique_ptr<Device> make_planted_one_pole() { return std::make_unique<PlantedOnePole>(); }
double planted_one_pole_coefficient(double cutoff_hz, double sample_rate) {
    return std::exp(-2.0 * std::numbers::pi * cutoff_hz / sample_rate);
}

const BuiltinRow& planted_delay_row() { return kDelayRow; }
std::unique_ptr<Device> make_planted_delay() { return std::make_unique<PlantedDelay>(); }

const BuiltinRow& planted_cubic_row() { return kCubicRow; }
std::unique_ptr<Device> make_planted_cubic() { return std::make_unique<PlantedCubic>(); }

const BuiltinRow& planted_denormals_row() { return kDenormalsRow; }
std::unique_ptr<Device> make_planted_denormals() { return std::make_unique<PlantedDenormals>(); }

const BuiltinRow& planted_synth_row() { return kSynthRow; }
std::unique_ptr<Device> make_planted_synth(PlantedFault fault) { return std::make_unique<PlantedSynth>(fault); }

void PlantedRecorder::prepare(float, std::size_t) {
    calls_.clear();
    // Reserved once here; process records only while the size is below this capacity, so recording
    // never grows the vector during processing.
    calls_.reserve(1 << 16);
}

void PlantedRecorder::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    if (calls_.size() < calls_.capacity()) {
        Call c;
        c.frames = left.size();
        c.sample_position = context.sample_position;
        c.tempo = context.tempo;
        c.numerator = context.numerator;
        c.denominator = context.denominator;
        c.playing = context.playing;
        c.sample_rate = context.sample_rate;
        c.sidechain_frames = context.has_sidechain() ? context.sidechain_left.size() : 0;
        c.event_count = context.events.size();
        // Copies at most as many events as a Call holds, while event_count keeps the full number.
        std::copy_n(context.events.begin(), std::min(context.events.size(), c.events.size()), c.events.begin());
        calls_.push_back(c);
    }
    // Any sidechain is added into the output, so a test can see that it arrived.
    if (context.has_sidechain())
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] += context.sidechain_left[i];
            right[i] += context.sidechain_right[i];
        }
}

}  // namespace korvane::testing
