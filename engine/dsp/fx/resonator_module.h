#pragma once
#include <array>
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/masked_line.h"

namespace korvane::fx {

// Five damped feedback strings tuned to the latest note in a chord shape,
// excited by the mono input less its DC and panned from left to right.
// Parameters: tune (semitones), chord (0 unison, 1 octaves, 2 fifths, 3 major,
// 4 minor, 5 sus), decay, damping, mix.
class ResonatorModule final : public FxModule {
public:
    static constexpr std::size_t kStrings = 5;
    static constexpr std::size_t kChords = 6;
    // Each string's interval from the tuned note, in semitones, by chord.
    static constexpr std::array<std::array<float, kStrings>, kChords> kChordIntervals = {{
        {0, 0, 12, 12, 24},
        {0, 12, 24, -12, 36},
        {0, 7, 12, 19, 24},
        {0, 4, 7, 12, 16},
        {0, 3, 7, 12, 15},
        {0, 5, 7, 12, 17},
    }};

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    std::size_t line_length() const { return lines_[0].length(); }
    // The delay string k glides toward for a note, in samples.
    float target_delay(std::span<const float> params, float note_hz, std::size_t k) const;

private:
    std::array<MaskedLine, kStrings> lines_;
    std::size_t write_pos_ = 0;
    float sample_rate_ = 48000.0f;
    std::array<float, kStrings> damp_state_{};
    std::array<float, kStrings> delay_{};  // 0: jump to the target
    float dc_ = 0.0f;
};

}  // namespace korvane::fx
