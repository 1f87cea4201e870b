#pragma once
// The Lumo stereo multimode filter: zero-delay-feedback state-variable types,
// a saturating ladder, a damped comb and a three-band vowel formant, with
// drive and dry/wet. Coefficients are set once per block and ramped per sample.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::lumo {

enum class FilterType : std::uint64_t { lp12, lp24, hp12, hp24, bp, notch, peak, ladder, comb, formant };

struct FilterSettings {
    std::uint64_t type = 0;  // FilterType; anything above 8 is the formant
    float cutoff = 1000.0f;  // Hz
    float res = 0.0f;        // 0..1
    float drive = 0.0f;      // 0..1
    float morph = 0.0f;      // 0..1: formant vowel, comb damping
    float mix = 1.0f;        // dry/wet 0..1
};

class LumoFilter {
public:
    // Allocates the comb line for the rate, then resets.
    void prepare(float sample_rate);
    // Clears every state and the comb line; the next block starts at its own
    // settings without a ramp. Never allocates.
    void reset() noexcept;
    // Clears the integrator and ladder states that have decayed below 1e-20,
    // for callers that run without flush-to-zero, between blocks.
    void settle() noexcept;

    // Starts a block of `frames` steps ramping from the last block's values.
    void set(const FilterSettings& settings, std::size_t frames) noexcept;
    // One stereo frame of the block started by set(), in place.
    void step(float& left, float& right) noexcept;
    // set() and one step per frame.
    void process(const FilterSettings& settings, float* left, float* right, std::size_t frames) noexcept;

    float sample_rate() const noexcept { return sample_rate_; }
    std::size_t comb_length() const noexcept { return comb_length_; }

private:
    struct Ramp {
        float g = 0, k = 0, drive = 0, mix = 0;
    };

public:
    // Left in lane 0, right in lane 1: the channels share every coefficient.
    using Lanes = float __attribute__((vector_size(16)));

private:
    // Everything a frame reads or writes; a block runs on a copy of it on the
    // stack, so the compiler need not fear that the audio aliases the states.
    struct Block {
        Lanes svf[6] = {};  // two stages' integrators, then the third formant band's
        Lanes ladder[4] = {};
        Lanes comb_damp = {};
        std::size_t comb_write = 0;
        Ramp now, step;
        std::size_t steps_left = 0;
        bool driven = false;
        float damping = 0.0f;  // comb: 0.9 morph
        float delay = 2.0f, delay_step = 0.0f;
        float formant_g[3] = {};
    };
    template <FilterType T>
    static void frame(Block& b, const Ramp& now, float delay, float* line, std::size_t length, float& left,
                      float& right) noexcept;
    template <FilterType T>
    void run(float* left, float* right, std::size_t frames) noexcept;

    std::vector<float> comb_line_;  // left half, then right half
    std::size_t comb_length_ = 0;   // M, a power of two
    float sample_rate_ = 48000.0f;
    Ramp previous_;
    float previous_cutoff_ = 0.0f;
    bool primed_ = false;
    FilterType type_ = FilterType::lp12;
    Block block_;
};

// The same, by the names the voices and rack modules use.
inline void prepare_lumo_filter(LumoFilter& filter, float sample_rate) { filter.prepare(sample_rate); }
inline void lumo_filter(LumoFilter& filter, const FilterSettings& settings, float* left, float* right,
                        std::size_t frames) noexcept {
    filter.process(settings, left, right, frames);
}

}  // namespace korvane::lumo
