#pragma once
#include <cmath>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/modulation/modulation_math.h"
#include "engine/dsp/modulation/synced_lfo.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// Level modulation per channel from the LFO clock in four shapes; a
// right-channel offset of 180 degrees makes it an auto-pan.
class TremoloDevice final : public MeteredDevice {
public:
    enum Shape : std::size_t { kSine, kTriangle, kSquare, kFallingSaw };

    TremoloDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    RowOptions row_{"tremolo"};
    SmoothedValue depth_, phase_, mix_;
    std::size_t shape_ = kSine;
    float gain_left_ = 1.0f, gain_right_ = 1.0f;
    SyncedLfoState lfo_;
    float sample_rate_ = 48000.0f;
    float rate_hz_ = 4.0f;
    float sync_beats_ = 0.0f;
    float gain_coefficient_ = 0.01f;
};

// The shape's value in [-1, 1] at a phase in cycles, of a float or of Lanes.
template <class T>
T tremolo_shape(std::size_t shape, T phase) {
    const T f = wrap_phase(phase);
    switch (shape) {
        case TremoloDevice::kTriangle:
            return 1.0f - 4.0f * magnitude(f - 0.5f);
        case TremoloDevice::kSquare:
            return f < 0.5f ? broadcast<T>(1.0f) : broadcast<T>(-1.0f);
        case TremoloDevice::kFallingSaw:
            return 1.0f - 2.0f * f;
        default:
            return rising_sine_at(f);
    }
}

}  // namespace korvane::dsp
