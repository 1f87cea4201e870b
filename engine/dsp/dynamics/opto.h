#pragma once
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/dynamics/dc_blocker.h"
#include "engine/dsp/dynamics/glide_set.h"

namespace korvane::dsp {

// Program-dependent leveller after a light-dependent cell: a fast stage
// releases half the reduction within about 60 ms, a slow stage holds the
// rest with a release that lengthens the longer and harder it has worked;
// a biased tube-style output stage.
class OptoDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 3;

    OptoDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    // Absent (or NaN) names take the catalogue defaults.
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    // Clears the cell, both stages, the memory and the DC blockers.
    void reset() override;

private:
    enum Setting : std::size_t { kThresholdDb, kGain, kMix, kWarmth, kLimit, kSettings };

    RowOptions row_{"opto"};
    DcBlocker dc_left_;
    DcBlocker dc_right_;
    float sample_rate_ = 48000.0f;
    GlideSet<kSettings> glides_{{-14.8f, 1.0f, 1.0f, 0.3f, 0.0f}};
    float cell_level_ = 0.0f;
    float fast_db_ = 0.0f;
    float slow_db_ = 0.0f;
    float memory_ = 0.0f;
    float reduction_db_ = 0.0f;
    float detector_attack_ = 0.0f;
    float detector_release_ = 0.0f;
    float fast_attack_ = 0.0f;
    float fast_release_ = 0.0f;
    float slow_attack_ = 0.0f;
    float memory_rise_ = 0.0f;
    float memory_fall_ = 0.0f;
};

}  // namespace korvane::dsp
