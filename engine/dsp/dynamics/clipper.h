#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/dynamics/glide_set.h"
#include "engine/dsp/dynamics/oversampled_clip.h"

namespace korvane::dsp {

// Four-times oversampled clipper, hard to fully soft, followed by a short
// look-ahead gain at the base rate that keeps the ceiling a hard bound after
// decimation. 48 samples of latency at every rate; the dry path is delayed
// to match, for the delta output and the clip meter.
class ClipperDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 3;
    static constexpr std::uint32_t kLatency = 48;

    ClipperDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    // Absent (or NaN) names take the catalogue defaults.
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    // Clears every history, delay and ring and the meter peaks.
    void reset() override;
    std::uint32_t latency() const override { return kLatency; }

private:
    enum Setting : std::size_t { kInputGain, kOutputGain, kCeiling, kShape, kDelta, kSettings };
    static constexpr std::size_t kDryLength = 64;
    static constexpr std::size_t kGuardLength = 32;
    // The guard looks this many samples ahead.
    static constexpr std::size_t kGuardAhead = 16;

    // The gain the guard applies to the decimated pair it returns delayed.
    float guard_gain(float need);

    RowOptions row_{"clipper"};
    ClipTaps taps_ = ClipTaps::design();
    OversampledClip clip_left_;
    OversampledClip clip_right_;
    std::array<float, kDryLength> dry_left_{};
    std::array<float, kDryLength> dry_right_{};
    std::size_t dry_index_ = 0;
    std::array<float, kGuardLength> guard_needs_{};
    std::array<float, kGuardLength> guard_gains_{};
    std::array<float, kGuardLength> guard_delay_left_{};
    std::array<float, kGuardLength> guard_delay_right_{};
    std::size_t guard_index_ = 0;
    float guard_envelope_ = 1.0f;
    float guard_release_ = 0.99f;
    float held_in_ = 0.0f;
    float held_out_ = 0.0f;
    float meter_decay_ = 0.999f;
    GlideSet<kSettings> glides_{{1.0f, 1.0f, 0.891251f, 0.3f, 0.0f}};
};

}  // namespace korvane::dsp
