#pragma once
// One mark per period of the input, at a waveform peak, for pitch-synchronous
// resynthesis: seeded after a locked tracker analysis (reaching back over the
// look-ahead in mix mode), extended one measured period at a time, dropped
// when the tracker unlocks or the periodicity fades.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/dsp/pitch/input_rings.h"

namespace korvane::dsp {

struct PitchMark {
    double position = 0.0;  // sample counter
    float period = 0.0f;    // input samples
};

// Result of one correlation search around a period guess.
struct PeriodMatch {
    bool found = false;
    float period = 0.0f;
    float confidence = 0.0f;
};

class PitchMarks {
public:
    static constexpr std::size_t kRingLength = 64;
    static constexpr std::size_t kScratchLength = 4096;
    static constexpr std::size_t kMostBackwardMarks = 24;
    // The largest period guess whose lag search fits the scratch space.
    static constexpr float kLongestGuess = 23000.0f;

    PitchMarks() : scratch_(kScratchLength, 0.0f) {}

    // All marks gone, the period estimate back to 100 samples.
    void clear();
    void deactivate() { active_ = false; }
    bool active() const { return active_; }
    float estimate() const { return estimate_; }
    std::uint64_t count() const { return count_; }
    double last_position() const { return last_position_; }
    float last_period() const { return last_period_; }

    // After each tracker analysis: `period` in input samples, used while locked.
    void after_analysis(bool locked, float period, const InputRings& rings, std::uint64_t now,
                        std::uint64_t look_ahead);
    // Seeds the marks from the newest period of input.
    void place(float period, const InputRings& rings, std::uint64_t now, std::uint64_t look_ahead);
    // One sample's upkeep: a new mark when the next period's input is in.
    void extend(const InputRings& rings, std::uint64_t now);
    // The mark that governs input position x: its position and period.
    PitchMark find(double x) const;

    // Correlates the period ending at `at` with the one `direction` (+1 or
    // −1) of it, over lags near the guess, on the mono ring.
    PeriodMatch analyse_window(const InputRings& rings, std::uint64_t now, std::int64_t at, float guess, int direction);

private:
    void push(PitchMark mark) { ring_[count_++ % kRingLength] = mark; }
    void schedule_check(double mark, float estimate);

    std::array<PitchMark, kRingLength> ring_{};
    std::vector<float> scratch_;  // reference and candidate windows, then the correlation of every lag
    std::uint64_t count_ = 0;
    double last_position_ = 0.0;
    std::uint64_t next_check_ = 0;
    float last_period_ = 0.0f;
    float period_change_ = 0.0f;
    float estimate_ = 100.0f;
    std::uint8_t low_confidence_count_ = 0;
    std::uint8_t jump_count_ = 0;
    bool active_ = false;
};

}  // namespace korvane::dsp
