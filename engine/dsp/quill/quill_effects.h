#pragma once
// The Quill's tape delay (two taps with wow, a filtered and soft-clipped
// loop), its spring reverb (six allpasses into two damped cross-fed lines)
// and the soft-knee output stage.
#include <array>
#include <cstddef>
#include <vector>

namespace korvane::dsp {

// Sync divisions 4/1 ... 1/32 in beats, by their choice index 1..13 (0 is off).
double quill_sync_beats(unsigned index);

class QuillTapeDelay {
public:
    void prepare(float sample_rate);
    void clear();
    bool empty() const { return buffer_.empty(); }
    std::size_t length() const { return buffer_.size(); }

    // Time in seconds, capped at 2: the sync division at the tempo, or the time in ms.
    static double delay_seconds(unsigned sync, double tempo_bpm, float delay_ms);
    // Per run: the target time and the loop low-pass coefficient.
    void set_run(double seconds, float tone_hz);
    // One voice sample in; the two taps out (before the send).
    void tick(float voice, float feedback, float& tap1, float& tap2);

private:
    float read(float delay) const;

    std::vector<float> buffer_;
    std::size_t write_ = 0;
    double wow_phase_ = 0.0;
    float rate_ = 48000.0f;
    float smoothed_ = 0.0f;
    float target_ = 0.0f;
    float tone_coeff_ = 1.0f;
    float low_ = 0.0f;
    float high_ = 0.0f;
};

class QuillSpring {
public:
    static constexpr std::size_t kStages = 6;

    void prepare(float sample_rate);
    void clear();
    bool empty() const { return allpass_[0].buffer.empty(); }
    std::size_t stage_length(std::size_t i) const { return allpass_[i].buffer.size(); }
    std::size_t line_a_length() const { return line_a_.buffer.size(); }
    std::size_t line_b_length() const { return line_b_.buffer.size(); }

    // Per run, from `spring_tone` and `spring_decay`.
    void set_run(float tone, float decay);
    // Adds the spring's output at `send` to both sides.
    void tick(float& left, float& right, float send);

private:
    struct Line {
        std::vector<float> buffer;
        std::size_t position = 0;
        float damped = 0.0f;
    };
    std::array<Line, kStages> allpass_;
    Line line_a_, line_b_;
    float damping_ = 0.5f;
    float feedback_ = 0.76f;
};

// Level then a soft knee above 0.708: never beyond full scale.
float quill_output_stage(float sample, float gain);

}  // namespace korvane::dsp
