#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device/device.h"
#include "engine/device/options.h"
#include "engine/dsp/chop/chop_sample_cache.h"
#include "engine/dsp/chop/slice_spec.h"

namespace korvane::dsp {

// One entry of the cut table, in frames of the recording; while its rate is
// unknown start and end hold -1 - seconds.
struct ChopCut {
    double start = 0.0;
    double end = 0.0;
    std::optional<float> pitch;
    float gain = 1.0f;
    float tune = 0.0f;
    bool reverse = false;
};

struct ChopVoice {
    enum State : std::uint8_t { kIdle = 0, kPlaying = 1, kReleasing = 2 };

    std::uint64_t cut = 0;
    double position = 0.0;  // frames of the recording
    double rate = 1.0;      // recording frames per output frame
    double target_rate = 1.0;
    float pan_left = 1.0f, pan_right = 1.0f;
    std::uint64_t serial = 0;  // the largest is the newest voice
    double stutter_countdown = 0.0;
    float envelope = 0.0f;
    float velocity_gain = 1.0f;
    float kill_fade = 1.0f;  // below 1: falling to 0 over 4 ms
    std::uint8_t note = 0;
    std::uint8_t state = kIdle;
    bool held = false;
    bool pad = false;
};

struct ChopNote {
    std::size_t cut;
    float shift;  // semitones
    bool pad;
};

// The chop parameters, in catalogue order.
enum ChopParam : std::size_t {
    kChopLevelDb,
    kChopKeymap,
    kChopSplit,
    kChopSlice,
    kChopPitchLock,
    kChopRoot,
    kChopTranspose,
    kChopPlay,
    kChopAttackMs,
    kChopReleaseMs,
    kChopGlideMs,
    kChopMono,
    kChopStutter,
    kChopReverse,
    kChopVelocity,
    kChopFilter,
    kChopCutoff,
    kChopResonance,
    kChopWobble,
    kChopWobbleRate,
    kChopDrive,
    kChopCrush,
    kChopSquash,
    kChopComp,
    kChopDelay,
    kChopDelaySync,
    kChopDelayFeedback,
    kChopReverb,
    kChopReverbSize,
    kChopWidth,
    kChopParamCount
};

using ChopValues = std::array<double, kChopParamCount>;

// One recording cut into at most 48 slices, played from the keyboard through
// a filter, drive, crush and four built-in effects. Running out of memory in
// a call leaves the device without a recording, or without the effect that
// could not be set up; nothing is thrown out of a call.
class ChopDevice final : public Device {
public:
    static constexpr std::size_t kMaxCuts = kPlayedSlices;
    static constexpr std::size_t kVoices = 16;
    static constexpr std::size_t kSubBlock = 4096;
    static constexpr std::size_t kHeldKeys = 16;
    enum Effect : std::size_t { kSquash, kCompressor, kDelay, kReverb, kEffectCount };

    using EffectMaker = std::unique_ptr<Device> (*)(std::string_view key);

    ChopDevice();
    // Builds its four effects with `make_effect` in place of create_device.
    explicit ChopDevice(EffectMaker make_effect);
    ~ChopDevice() override;

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void set_text(std::optional<std::string_view> text) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    void set_offline(bool offline) override;
    std::shared_ptr<DeviceMeters> meters() const override;

    void apply_chop_values(const ChopValues& values);
    std::optional<ChopNote> map_chop_note(std::uint8_t note) const;

    std::span<const ChopVoice, kVoices> voices() const { return voices_; }
    std::span<const ChopCut> cuts() const { return {cuts_.data(), cut_count_}; }
    std::uint64_t selected_cut() const { return selected_; }
    bool has_recording() const { return active_ != nullptr; }
    const CachedSampleHandle& recording() const { return active_; }
    const Options& effect_options(Effect effect) const { return effect_options_[effect]; }

private:
    void take_over(CachedSampleHandle sample);
    void read_text(std::optional<std::string_view> text);
    void configure_effect(Effect effect) noexcept;
    void write_effect_options(Effect effect);
    double stutter_period(double tempo) const;
    double rate_for(float shift) const;
    double start_position(std::size_t cut) const;
    bool plays_backwards(std::size_t cut) const;
    void handle_event(const NoteEvent& event, double tempo);
    void note_on(std::uint8_t note, std::uint8_t velocity, double tempo);
    void note_off(std::uint8_t note);
    void render_voices(std::size_t from, std::size_t to, double tempo);
    void run_chain(std::size_t frames, const ProcessContext& context);

    std::vector<float> scratch_left_, scratch_right_;
    std::optional<std::string> loaded_source_;
    std::array<ChopCut, kMaxCuts> cuts_{};
    std::size_t cut_count_ = 0;
    std::array<ChopVoice, kVoices> voices_{};
    std::shared_ptr<ChopSampleSlot> slot_;  // none after a text that ran out of memory
    std::array<std::unique_ptr<Device>, kEffectCount> effects_;
    std::shared_ptr<DeviceMeters> meters_;
    CachedSampleHandle active_;
    std::uint64_t serial_ = 0;
    std::uint64_t selected_ = 0;
    double last_slice_knob_ = -1.0;
    std::array<std::uint8_t, kHeldKeys> held_{};
    std::size_t held_count_ = 0;
    ChopValues values_{};
    std::array<std::array<float, 2>, 2> filter_state_{};  // per channel: ic1, ic2
    double wobble_phase_ = 0.0;
    std::array<float, 2> crush_hold_{};
    float crush_counter_ = 0.0f;
    std::array<Options, kEffectCount> effect_options_;
    float sample_rate_ = 48000.0f;
    float target_gain_ = 0.70794576f;
    float smoothed_gain_ = 0.70794576f;
    float drive_normaliser_ = 1.0f;
    float block_peak_ = 0.0f;
    bool configure_all_ = true;
    bool reset_pending_ = false;  // from prepare to the first block
    bool offline_ = false;
};

}  // namespace korvane::dsp
