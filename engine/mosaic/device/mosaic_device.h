#pragma once
// The amp and cabinet device: plays the rig it receives as its text, with
// ten knobs as offsets on it and an A/B switch to the section it was matched
// to. Without a usable rig it plays the built-in guitar "crunch".

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/mosaic/chain/chain_params.h"
#include "engine/mosaic/chain/resampled_block.h"
#include "engine/mosaic/chain/rig_chain.h"
#include "engine/mosaic/device/amp_model.h"
#include "engine/mosaic/rig.h"
#include "engine/mosaic/voicing.h"

namespace korvane::mosaic {

inline constexpr std::size_t mosaic_knob_count = 10;

class MosaicDevice final : public MeteredDevice {
public:
    MosaicDevice();
    ~MosaicDevice() override;

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void set_text(std::optional<std::string_view> text) override;
    bool set_param(std::size_t index, double value) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override;

    // For tests: what is playing and what waits.
    const Rig& rig() const { return rig_; }
    bool has_pending() const { return pending_.has_value(); }
    bool has_model() const { return model_ != nullptr; }
    const ChainParams& smoothed() const { return smoothed_; }
    const ChainParams& targets() const { return targets_; }
    float fade() const { return fade_; }

private:
    // Swaps the runtime's rig, target and model with the playing ones and
    // hands the replaced ones back in it.
    void install(RigRuntime& runtime);
    // The parameter targets from the knobs and the playing rig.
    void apply_targets(bool with_ab);
    void set_time_steps();
    RigChain& playing_chain(std::size_t channel);
    void design_filters();
    void smooth();
    void begin_segment();
    void end_segment();
    void hand_over_to_right();
    // m samples of both channels (the left alone, copied right, when mono).
    void run_piece(float* left, float* right, std::size_t m, bool mono);
    void mix_target(float* left, float* right, std::size_t m);

    RowOptions row_{"mosaic"};
    std::array<RigChain, 2> chains_;
    Rig rig_;
    std::optional<RigRuntime> pending_;
    std::optional<RigRuntime> retired_;
    std::optional<std::string> text_;
    const Voicing* voicing_ = nullptr;
    std::unique_ptr<AmpModel> model_;
    std::array<float, mosaic_knob_count> knobs_{};
    std::uint64_t mono_count_ = 0;
    std::shared_ptr<const TargetAudio> target_;
    std::uint64_t target_pos_ = 0;
    float sample_rate_ = 48000.0f;
    float fade_ = 1.0f;
    ChainParams smoothed_;
    ChainParams targets_;
    float ab_target_ = 0.0f;
    float ab_mix_ = 0.0f;
    float loudness_ = 0.0f;
    bool snap_ = true;
    bool was_mono_ = false;
    bool was_playing_ = false;
    // Nothing has played since prepare: a new rig goes in at once.
    bool silent_since_prepare_ = true;
    bool fading_out_ = false;
    // The control grid: samples of the current segment so far, where its ramps start from, its output power.
    static constexpr std::size_t control_block = 64;
    std::size_t segment_fill_ = 0;
    ChainParams segment_from_;
    double segment_power_ = 0.0;
    float ab_step_ = 0.0f;
    float ab_gain_ = 1.0f;
    float smoothing_step_ = 0.0f;
    float loudness_step_ = 0.0f;
    float fade_step_ = 0.0f;
    ResampleScratch resample_scratch_;
    std::array<float, control_block> input_gain_ramp_{}, cab_blend_ramp_{}, level_ramp_{};
};

std::unique_ptr<Device> new_mosaic_device();

}  // namespace korvane::mosaic
