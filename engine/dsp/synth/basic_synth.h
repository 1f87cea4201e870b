#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"

namespace korvane::dsp {

// One sounding note of the basic synth.
struct SynthVoice {
    enum Stage : std::uint8_t { kIdle = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    std::uint64_t stamp = 0;  // the note counter at this voice's last note-on
    float velocity = 0.0f;
    float phase = 0.0f;
    float step = 0.0f;  // cycles per sample
    float level = 0.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    std::uint8_t note = 0;
    std::uint8_t stage = kIdle;
    // The filter's last two inputs and outputs: a new design continues from them.
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    bool active() const { return stage != kIdle; }
};

// The 16-voice subtractive synth: saw, square, sine or triangle through a
// resonant low-pass per voice, an ADSR, the same mono mix on both sides.
class BasicSynth final : public MeteredDevice {
public:
    static constexpr std::size_t kVoices = 16;

    BasicSynth();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

    std::span<const SynthVoice, kVoices> voices() const { return voices_; }

private:
    struct Settings {
        float attack_ms, decay_ms, sustain, release_ms, cutoff, resonance, gain_db;
        std::uint8_t wave;
    };

    void derive();
    void design_filter(SynthVoice& voice) const;
    // A held note's new filter takes over its signal history.
    static void carry_filter_history(SynthVoice& voice);
    void note_on(std::uint8_t note, std::uint8_t velocity);
    void note_off(std::uint8_t note);
    void release_all();
    void render(std::span<float> left, std::span<float> right, std::size_t from, std::size_t to);

    RowOptions row_{"synth"};
    std::array<SynthVoice, kVoices> voices_{};
    std::uint64_t note_counter_ = 0;
    float sample_rate_ = 48000.0f;
    Settings settings_{};
    float attack_step_ = 0.0f;
    float decay_factor_ = 0.0f;
    float sustain_ = 0.7f;
    float release_factor_ = 0.0f;
    float cutoff_ = 6000.0f;
    float resonance_ = 0.8f;
    float gain_ = 0.25f;
    std::uint8_t wave_ = 0;
};

}  // namespace korvane::dsp
