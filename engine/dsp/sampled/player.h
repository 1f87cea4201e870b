#pragma once
// Keel: plays one sampled instrument from the instruments folder, loaded on a
// thread of its own and taken up at the start of a process call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/sampled/instrument_loader.h"
#include "engine/dsp/sampled/profile/default_profile.h"
#include "engine/dsp/sampled/profile/fretted_profile.h"
#include "engine/dsp/sampled/profile/note_profile.h"
#include "engine/dsp/sampled/voice.h"

namespace korvane::sampled {

inline constexpr std::size_t kSampledParams = 12;

class SampledPlayer final : public Device {
public:
    static constexpr std::size_t kSubBlock = 4096;
    static constexpr std::uint64_t kOfflineWaitSeconds = 60;

    SampledPlayer();
    ~SampledPlayer() override;

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void set_text(std::optional<std::string_view> text) override;
    bool set_param(std::size_t index, double value) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    void set_offline(bool offline) override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

    const PlaySettings& settings() const { return settings_; }
    const VoicePool& voices() const { return pool_; }
    std::size_t selected_articulation() const { return selected_; }
    float running_gain() const { return gain_.value; }
    // Where loaders publish; benchmarks and tests may publish into it too.
    InstrumentSlot& slot() { return *slot_; }
    // Waits for the requested instrument; true when it arrived or none is asked for.
    bool wait_for_load(std::uint64_t seconds);

private:
    void derive_settings();
    void select_articulation();
    void start_load();
    void take_up_instrument();
    void handle_event(const NoteEvent& event);
    void render_voices(std::span<float> left, std::span<float> right);
    void output_stage(std::span<float> left, std::span<float> right, float tone_coef);
    void report_newest(std::uint64_t before);
    void publish();
    void reset_profiles();
    NoteProfile& profile();

    std::array<float, kSampledParams> params_{};
    PlaySettings settings_;
    std::optional<std::string> text_;
    std::optional<InstrumentLoadRequest> request_;
    std::shared_ptr<InstrumentSlot> slot_;
    VoicePool pool_;
    DefaultProfile default_profile_;
    FrettedProfile fretted_profile_;
    std::size_t profile_index_ = 0;
    const LoadedInstrument* active_ = nullptr;
    const LoadedInstrument* previous_ = nullptr;
    std::uint64_t wanted_articulation_ = 0;
    std::size_t selected_ = 0;
    float rate_ = 48000.0f;
    // Linear ramps of a fixed length, so that the output does not depend on
    // how the host splits its blocks.
    struct Ramp {
        float value = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::uint32_t left = 0;

        void jump(float v) { value = target = v, step = 0.0f, left = 0; }
        float next(float goal, std::uint32_t frames) {
            if (goal != target) {
                target = goal;
                left = frames;
                step = (goal - value) / static_cast<float>(frames);
            }
            if (left == 0) return value;
            value = --left == 0 ? target : value + step;
            return value;
        }
    };
    Ramp gain_{1.0f, 1.0f};
    Ramp tone_;
    float blend_ = 0.0f;
    std::array<float, 2> low_pass_{};
    std::uint64_t event_time_ = 0;
    std::uint64_t transport_ = 0;
    std::size_t sub_block_start_ = 0;
    std::array<float, 128> note_levels_{};
    std::uint32_t random_ = kRandomSeed;
    std::uint32_t report_counter_ = 0;
    bool offline_ = false;
    bool started_ = false;
    std::shared_ptr<DeviceMeters> meters_;
};

}  // namespace korvane::sampled
