#pragma once
// Replays a few seconds of its input in windows laid on the beat grid: at
// half speed, by repeating the first slice, by playing slices backwards, or
// slowing to a halt. A pattern picks which of every eight windows are hit;
// every jump of the read position is covered by an equal-power crossfade.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"

namespace korvane::dsp {

enum class HalftimeMode : std::uint8_t { halftime = 0, stutter = 1, reverse = 2, tape_stop = 3 };

// Where a mode reads at `elapsed` samples into a window starting at `start`.
struct HalftimeRead {
    double position = 0.0;
    double speed = 1.0;
    float gain = 1.0f;
    std::int64_t slice = 0;
};

HalftimeRead halftime_mapping(HalftimeMode mode, double start, double length, double slice_samples, double elapsed);

// History length for a sample rate: the smallest power of two holding six seconds.
std::size_t halftime_history_length(float sample_rate);

// Catmull-Rom through four samples at fraction f of the way from p1 to p2.
inline float catmull_rom(float p0, float p1, float p2, float p3, float f) {
    return p1 + f * (p2 - p0) * 0.5f + f * f * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
           f * f * f * (1.5f * (p1 - p2) + 0.5f * (p3 - p0));
}

class HalftimeDevice final : public MeteredDevice {
public:
    // Value slots: window phase, read progress, window index mod 8, wet amount,
    // window length in seconds, 1 when the window was clipped.
    static constexpr std::size_t kPhaseSlot = 0, kProgressSlot = 1, kWindowSlot = 2, kWetSlot = 3, kLengthSlot = 4,
                                 kClippedSlot = 5;

    HalftimeDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

    std::size_t history_length() const { return history_left_.size(); }

private:
    static constexpr std::int64_t kNoWindow = std::numeric_limits<std::int64_t>::min();

    struct Reader {
        double position = 0.0;
        double speed = 0.0;
        float gain = 0.0f;
    };

    HalftimeRead mapping(double start, double length, double elapsed) const;
    // Hands the playback at `elapsed` - 1 to the fade reader and starts a crossfade.
    void start_crossfade(double start, double length, double elapsed);
    void read(double x, float& left, float& right) const;

    RowOptions row_{"halftime"};
    std::vector<float> history_left_;
    std::vector<float> history_right_;
    std::uint64_t mask_ = 0;
    std::uint64_t write_ = 0;
    std::uint64_t history_start_ = 0;
    double length_beats_ = 4.0;
    double slice_beats_ = 0.25;
    std::int64_t window_index_ = kNoWindow;
    double window_start_ = 0.0;
    double window_length_ = 1.0;
    std::int64_t slice_index_ = 0;
    double free_beat_ = 0.0;
    std::uint64_t expected_position_ = 0;  // the transport position continuing the last block
    bool has_expected_position_ = false;
    double last_beat_ = 0.0;
    Reader fade_;
    // A new device glides from all wet to its target; reset starts it there again.
    static constexpr float kWetAtStart = 1.0f;
    float wet_ = kWetAtStart;
    float wet_coefficient_ = 0.0f;
    float sample_rate_ = 48000.0f;
    std::uint32_t pattern_ = 255;
    float mix_ = 1.0f;
    float smooth_ms_ = 4.0f;
    std::uint32_t crossfade_left_ = 0;
    std::uint32_t crossfade_length_ = 1;
    bool active_ = true;
    bool has_window_ = false;
    bool window_hit_ = true;
    bool window_clipped_ = false;
    HalftimeMode mode_ = HalftimeMode::halftime;
};

}  // namespace korvane::dsp
