#pragma once
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/dynamics/dc_blocker.h"
#include "engine/dsp/dynamics/glide_set.h"

namespace korvane::dsp {

// Character compressor with a fixed -10 dBFS threshold: the input gain drives
// it, four stepped ratios bring their own knees, `all` blends in a harder
// curve with slower attack and faster release, and a tanh colour stage grows
// with the reduction.
class FetDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 3;

    FetDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    // Absent (or NaN) names take the catalogue defaults.
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    // Clears the envelope and the DC blockers; settings and their glides stay.
    void reset() override;

private:
    enum Setting : std::size_t { kInputGain, kOutputGain, kMix, kSlope, kKneeDb, kAll, kSettings };

    void update_time_coeffs();

    RowOptions row_{"fet"};
    DcBlocker dc_left_;
    DcBlocker dc_right_;
    float sample_rate_ = 48000.0f;
    GlideSet<kSettings> glides_{{2.0f, 1.0f, 1.0f, 0.75f, 6.0f, 0.0f}};
    float attack_us_ = 200.0f;
    float release_ms_ = 250.0f;
    float attack_coeff_ = 0.0f;
    float release_coeff_ = 0.0f;
    float all_attack_coeff_ = 0.0f;
    float all_release_coeff_ = 0.0f;
    float envelope_ = 0.0f;
};

}  // namespace korvane::dsp
