#pragma once
// The voice (the device's own input) split into 8 to 32 bands whose envelopes
// shape the same bands of a carrier: the own synth, playing the sung notes,
// a held chord, harmony from the key or MIDI notes, or another track fed to
// the "Carrier" input. Consonants bring in noise, a gate keeps spill from
// playing the carrier, and neighbouring bands are spread left and right.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/device/row_options.h"
#include "engine/dsp/pitch/pitch_tracker.h"
#include "engine/dsp/vocoder/carrier_notes.h"
#include "engine/dsp/vocoder/vocoder_bands.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

class VocoderDevice final : public Device {
public:
    // Rings: gated band envelopes and band peaks, 32 values at every meter push.
    static constexpr std::size_t kEnvelopeRing = 0, kPeakRing = 1;
    // Value slots.
    static constexpr std::size_t kBandsSlot = 0, kSungSlot = 1, kLowestSlot = 2, kClassesSlot = 3, kConsonantSlot = 4,
                                 kInputPeakSlot = 5, kOutputPeakSlot = 6, kGateSlot = 7, kCarrierTrackSlot = 8;
    static constexpr std::size_t kControlPeriod = 16;

    VocoderDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

    const VocoderBandLayout& layout() const { return layout_; }
    const CarrierNotes& notes() const { return notes_; }
    const ScaleMask& mask() const { return notes_.settings.mask; }
    std::span<const float> envelopes() const { return {envelope_.data(), layout_.count}; }
    std::span<const float> carrier_levels() const { return {carrier_level_.data(), layout_.count}; }
    std::span<const float> band_gains() const { return {band_gain_.data(), layout_.count}; }
    float gate() const { return gate_; }
    float fade() const { return fade_; }
    float smoothed_formant() const { return formant_smoothed_; }
    float consonant_amount() const { return consonant_; }
    bool band_change_pending() const { return band_change_pending_; }
    std::size_t meter_period() const { return meter_period_; }

private:
    void design_bands();
    void clear_bands();
    void control_tick();
    void push_meters();

    RowOptions row_{"vocoder"};
    PitchTracker tracker_;
    CarrierNotes notes_;
    std::shared_ptr<DeviceMeters> meters_;

    // Applied settings.
    bool sidechain_carrier_ = false;
    std::size_t band_setting_ = 20;
    float noise_ = 0.04f;
    VocoderBandSettings bands_;  // count, range, sharpness, tilt, width and formant as applied
    float clarity_ = 0.6f, consonants_ = 0.6f;
    float attack_ms_ = 3.0f, release_ms_ = 60.0f;
    float gate_db_ = -60.0f;
    float mix_ = 1.0f, output_gain_ = 1.0f;
    bool freeze_ = false;

    // The present design and the values it was made with.
    VocoderBandLayout layout_;
    VocoderBandSettings designed_{.count = 0, .low_hz = 0.0f, .high_hz = 0.0f, .sharpness = 0.0f};
    BandPassBank analysis_;
    BandPassBank carrier_;
    std::array<float, kMostVocoderBands> envelope_{};
    std::array<float, kMostVocoderBands> carrier_level_{};
    std::array<float, kMostVocoderBands> band_gain_{};
    std::array<float, kMostVocoderBands> band_peak_{};
    std::array<BiquadSection, 5> all_pass_left_{};
    std::array<BiquadSection, 5> all_pass_right_{};
    BiquadSection consonant_high_{};
    BiquadSection consonant_low_{};

    std::size_t control_counter_ = 0;
    std::size_t meter_counter_ = 0;
    std::size_t meter_period_ = 60;
    float sample_rate_ = 48000.0f;
    float formant_smoothed_ = 0.0f;
    float fade_ = 1.0f;
    float attack_ = 0.0f, release_ = 0.0f;
    float high_level_ = 0.0f, low_level_ = 0.0f, consonant_ = 0.0f, voice_power_ = 0.0f, gate_ = 0.0f;
    static constexpr std::uint32_t kNoiseSeed = 625341585u;
    static constexpr float kOffset = 1e-18f;  // against denormals, its sign flipped every sample
    std::uint32_t noise_state_ = kNoiseSeed;
    float mix_smoothed_ = 1.0f, output_smoothed_ = 1.0f;
    float offset_ = kOffset;
    bool band_change_pending_ = false;
    bool applied_ = false;  // since the last prepare
};

}  // namespace korvane::dsp
