#pragma once
// Analyses the stereo input in overlapping Hann frames, finds the bins that
// stand out of a smoothed spectrum and turns only those down, with cuts that
// come in and let go at the attack and release speeds. Works on the linked
// pair, on mid and side each, or on mid or side alone; one frame of latency.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/device/row_options.h"
#include "engine/dsp/vocal_rhythm/resonance_detection.h"
#include "engine/fft/complex_fft.h"

namespace korvane::dsp {

enum class ResonanceStereo : std::uint8_t { linked = 0, mid_side = 1, mid = 2, side = 3 };

// The spectra of two real frames a and b transformed together as a + i·b,
// separated for bins 0..N/2.
void separate_channels(std::span<const std::complex<float>> packed, std::span<std::complex<float>> a,
                       std::span<std::complex<float>> b);

class ResonanceDevice final : public Device {
public:
    static constexpr std::size_t kDisplayBands = 128;
    // Scope rings: input mono, output mono, the band cuts of each frame.
    static constexpr std::size_t kInputRing = 0, kOutputRing = 1, kBandRing = 2;
    // Value slots: largest cut in dB, Nyquist frequency, frame size, 1 once a frame is done.
    static constexpr std::size_t kCutSlot = 0, kNyquistSlot = 1, kFrameSlot = 2, kRunningSlot = 3;

    ResonanceDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override { return static_cast<std::uint32_t>(frame_); }
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

    std::span<const float> cuts(std::size_t channel) const { return channel == 0 ? cut0_ : cut1_; }
    std::span<const float> smoothed_power(std::size_t channel) const { return channel == 0 ? power0_ : power1_; }
    const ResonanceBins& bins() const { return bins_; }
    std::span<const std::array<std::uint16_t, 2>> display_bands() const { return bands_; }

private:
    void compute_steps();
    void rebuild_weights();
    void process_frame();
    void push_display_bands();

    RowOptions row_{"resonance"};
    std::unique_ptr<fft::ComplexFft> forward_;
    std::unique_ptr<fft::ComplexFft> inverse_;
    fft::ComplexBuffer spectrum_{0};
    fft::ComplexBuffer transformed_{0};
    std::vector<float> window_;
    std::vector<float> input_left_, input_right_;
    std::vector<float> ready_left_, ready_right_;
    std::vector<float> sum_left_, sum_right_;
    std::vector<std::complex<float>> channel0_, channel1_;
    std::vector<float> power0_, power1_;
    std::vector<float> cut0_, cut1_;
    ResonanceWork work_;
    ResonanceBins bins_;
    std::vector<std::array<std::uint16_t, 2>> bands_;
    std::shared_ptr<DeviceMeters> meters_;
    std::size_t frame_ = 1024;
    std::size_t hop_ = 256;
    std::size_t fill_ = 0;
    float output_gain_ = 1.0f;
    float output_step_ = 0.002f;
    float sample_rate_ = 48000.0f;
    ResonanceDetection detection_;
    float sharpness_ = 0.6f;
    float low_hz_ = 200.0f, high_hz_ = 16000.0f;
    float attack_ms_ = 5.0f, release_ms_ = 120.0f;
    float power_step_ = 0.1f;
    float mix_ = 1.0f;
    float output_target_ = 1.0f;
    bool delta_ = false;
    bool applied_ = false;  // since the last prepare
    ResonanceStereo stereo_ = ResonanceStereo::linked;
};

}  // namespace korvane::dsp
